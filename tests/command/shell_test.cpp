// The shell on a pseudo-terminal, as a user meets it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/install.h"
#include "os/process_ids.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

class ShellOnATerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = dir_ / "home";
    ASSERT_EQ(make_installation(home_, "test"), 0);
    const std::string zesh = (std::filesystem::path(os::executable_path()).parent_path() / "zesh").string();
    pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      ::setenv("ZEHOME", home_.c_str(), 1);
      ::setenv("TERM", "console", 1);
      for (const char* name :
           {"KESTRUNE_PROCESS_GROUP", "KESTRUNE_PARENT_PROCESS", "KESTRUNE_CONTROLLING_TERM"})
        ::unsetenv(name);
      ::execl(zesh.c_str(), "zesh", "-a", (home_ + "/accounts/DEMO").c_str(), static_cast<char*>(nullptr));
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

  // Reads what the terminal shows until `text` appears or the time is up.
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
    ASSERT_EQ(::write(master_, keys.data(), keys.size()), (ssize_t)keys.size());
  }
  // The shell's exit code once it has ended; -1 when it is still running after ten seconds.
  int exit_code() {
    int status = 0;
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      ::usleep(100000);
    }
    return -1;
  }

  testing::TempDir dir_;
  std::string home_;
  int master_ = -1;
  pid_t pid_ = -1;
  std::string screen_;
};

TEST_F(ShellOnATerminal, GreetsAndTheInterruptKeyStopsTheCommandNotTheShell) {
  ASSERT_TRUE(wait_for("Type WHO")) << screen_;
  ASSERT_TRUE(wait_for(">")) << screen_;
  type("SLEEP 30\r");
  ASSERT_TRUE(wait_for("\n"));
  ::usleep(300000);
  type("\x03");
  ASSERT_TRUE(wait_for(">", 5)) << "the prompt comes back at once: " << screen_;
  // The terminal inverts the case of typed letters: these arrive as DISPLAY Alive.
  type("display aLIVE\r");  // the shell switches case inversion off: letters stay as typed
  EXPECT_TRUE(wait_for("\naLIVE\r\n")) << screen_;
  type("quit\r");
  EXPECT_EQ(exit_code(), 0);
}

TEST_F(ShellOnATerminal, CtrlDOnAnEmptyLineLeaves) {
  ASSERT_TRUE(wait_for("Ctrl-D leaves")) << screen_;
  ASSERT_TRUE(wait_for(">")) << screen_;
  type("display x\r");
  ASSERT_TRUE(wait_for("\nx\r\n")) << screen_;
  ASSERT_TRUE(wait_for(">")) << screen_;
  type("\x04");
  EXPECT_EQ(exit_code(), 0) << screen_;
}

TEST_F(ShellOnATerminal, CtrlDOnALineWithTextDoesNotLeave) {
  ASSERT_TRUE(wait_for(">")) << screen_;
  type("who\x04");
  ::usleep(500000);
  EXPECT_EQ(::waitpid(pid_, nullptr, WNOHANG), 0) << "the shell ended: " << screen_;
}

}  // namespace
}  // namespace kestrune
