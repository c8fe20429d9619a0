// The debugger from the shell on a pseudo-terminal: the break key's D stops a program in a long
// loop, and A from the debugger goes back to the command level with nothing left behind.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/install.h"
#include "interp/object_codec.h"
#include "os/process_ids.h"
#include "support/assembler.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

std::string bin_dir() { return std::filesystem::path(os::executable_path()).parent_path().string(); }

// X = 0; loop: X = X + 1; while X < limit go to loop.
std::string counting_object(const std::string& name, int limit) {
  test::Assembler code;
  const CodeBuilder::Operand x = code.local("X");
  code.emit("move", {code.integer(0), x});
  const CodeBuilder::Label loop = code.new_label();
  code.place(loop);
  code.emit("add", {x, code.integer(1), x});
  code.emit("lt", {x, code.integer(limit), code.local()});
  code.emit_jump("jump_true", loop);
  code.emit("return", {});
  return encode_object_file(code.finish(name));
}

class DebuggerOnATerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = dir_ / "home";
    ASSERT_EQ(make_installation(home_, "test"), 0);
    const std::string account = home_ + "/accounts/DEMO";
    std::filesystem::create_directory(account + "/BP.O");
    std::ofstream(account + "/BP.O/LOOP", std::ios::binary) << counting_object("LOOP", 2000000000);
    std::ofstream(account + "/BP.O/SHORT", std::ios::binary) << counting_object("SHORT", 10);
    put_voc(account, "BP.O", "F\xFE" + account + "/BP.O");
    put_voc(account, "INTR.KEY",
            "X\xFE"
            "AD");
    pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      ::setenv("ZEHOME", home_.c_str(), 1);
      ::setenv("TERM", "console", 1);
      for (const char* name :
           {"KESTRUNE_PROCESS_GROUP", "KESTRUNE_PARENT_PROCESS", "KESTRUNE_CONTROLLING_TERM"})
        ::unsetenv(name);
      const std::string zesh = bin_dir() + "/zesh";
      ::execl(zesh.c_str(), "zesh", "-a", account.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  void TearDown() override {
    if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }
  void put_voc(const std::string& account, const std::string& id, const std::string& record) {
    const std::string input = dir_ / "record";
    std::ofstream(input, std::ios::binary) << record;
    const std::string command = "ZEHOME='" + home_ + "' '" + bin_dir() + "/script_voc_put' '" + account +
                                "/VOC' '" + id + "' < '" + input + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  bool wait_for(const std::string& text, int seconds = 10) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (screen_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[512];
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) return false;
      screen_.append(buffer, static_cast<std::size_t>(n));
    }
    screen_.erase(0, screen_.find(text) + text.size());
    return true;
  }
  void type(const std::string& keys) {
    ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  testing::TempDir dir_;
  std::string home_;
  int master_ = -1;
  pid_t pid_ = -1;
  std::string screen_;
};

TEST_F(DebuggerOnATerminal, TheBreakKeysDStopsALongLoopAndAGoesBackToTheCommandLevel) {
  ASSERT_TRUE(wait_for("Type WHO")) << screen_;
  ASSERT_TRUE(wait_for(">")) << screen_;
  type("RUN BP LOOP\r");
  ASSERT_TRUE(wait_for("\n"));
  ::usleep(300000);
  type("\x03");
  ASSERT_TRUE(wait_for("D,")) << "the break key offers the debugger: " << screen_;
  ASSERT_TRUE(wait_for("=")) << screen_;
  type("D\r");
  ASSERT_TRUE(wait_for("LOOP at offset ")) << screen_;
  ASSERT_TRUE(wait_for(":")) << screen_;
  type("V X\r");
  ASSERT_TRUE(wait_for("X (1): integer ")) << screen_;
  type("A\r");
  ASSERT_TRUE(wait_for(">", 5)) << "back at the command level: " << screen_;
  // Nothing of the debugger is left: the next program runs to its end without stopping.
  type("RUN BP SHORT\r");
  type("DISPLAY done\r");
  ASSERT_TRUE(wait_for("\ndone\r\n")) << screen_;
  EXPECT_EQ(screen_.find("SHORT at offset"), std::string::npos) << screen_;
  type("QUIT\r");
}

}  // namespace
}  // namespace kestrune
