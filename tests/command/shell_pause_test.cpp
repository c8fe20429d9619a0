// A report that waits at its page pause on a terminal lets go of its scan's group latch at the
// input poll interval, so that another session can change the group meanwhile.

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/service/install.h"
#include "os/process_ids.h"
#include "platform/config.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

std::string zesh_path() {
  return (std::filesystem::path(os::executable_path()).parent_path() / "zesh").string();
}

void shell_environment(const std::string& home) {
  ::setenv("ZEHOME", home.c_str(), 1);
  ::setenv("TERM", "console", 1);
  for (const char* name : {"KESTRUNE_PROCESS_GROUP", "KESTRUNE_PARENT_PROCESS", "KESTRUNE_CONTROLLING_TERM"})
    ::unsetenv(name);
}

// A shell whose input and output are one pseudo-terminal or two pipes.
class Session {
 public:
  Session(const std::string& home, bool terminal) {
    const std::string account = home + "/accounts/DEMO";
    if (terminal) {
      pid_ = ::forkpty(&output_, nullptr, nullptr, nullptr);
      input_ = output_;
    } else {
      int in[2], out[2];
      if (::pipe(in) != 0 || ::pipe(out) != 0) return;
      pid_ = ::fork();
      if (pid_ == 0) {
        ::setsid();
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
      } else {
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        output_ = out[0];
      }
    }
    if (pid_ == 0) {
      shell_environment(home);
      ::execl(zesh_path().c_str(), "zesh", "-a", account.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~Session() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (input_ >= 0 && input_ != output_) ::close(input_);
    if (output_ >= 0) ::close(output_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool started() const { return pid_ > 0 && input_ >= 0; }
  void type(const std::string& keys) {
    ASSERT_EQ(::write(input_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // Reads until `text` appears or `seconds` pass; what came before it is dropped.
  bool shows(const std::string& text, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (seen.find(text) == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{output_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[512];
      const ssize_t n = ::read(output_, buffer, sizeof buffer);
      if (n <= 0) return false;
      seen.append(buffer, static_cast<std::size_t>(n));
    }
    seen.erase(0, seen.find(text) + text.size());
    return true;
  }

  std::string seen;

 private:
  pid_t pid_ = -1;
  int input_ = -1, output_ = -1;
};

class ReportPause : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = dir_ / "home";
    ASSERT_EQ(make_installation(home_, "test"), 0);
    ConfigRecord config;
    ASSERT_EQ(read_config(config, home_ + "/.zeconfig"), 0);
    config.input_poll = 1;
    ASSERT_EQ(write_config(config, home_ + "/.zeconfig"), 0);
  }
  testing::TempDir dir_;
  std::string home_;
};

TEST_F(ReportPause, AnotherSessionWritesTheGroupWhileTheReportWaits) {
  {
    // One group holds every record, so the report's scan has it latched at the pause.
    Session maker(home_, false);
    ASSERT_TRUE(maker.started());
    maker.type("CREATE.FILE WAITS\n");
    maker.type(
        "INSERT INTO DICT WAITS (@ID, TYPE, LOC, CONV, HEAD, FMT, SM) VALUES ('V', 'D', '1', '', 'V', '4L', "
        "'S');\n");
    for (int i = 10; i < 40; ++i)
      maker.type("INSERT INTO WAITS (@ID, V) VALUES ('" + std::to_string(i) + "', 'x');\n");
    maker.type("COUNT WAITS\n");
    ASSERT_TRUE(maker.shows("30 record(s) counted.", 30)) << maker.seen;
  }
  Session report(home_, true);
  ASSERT_TRUE(report.started());
  report.type("LIST WAITS V\r");
  ASSERT_TRUE(report.shows("Press any key to continue", 20)) << report.seen;

  Session writer(home_, false);
  ASSERT_TRUE(writer.started());
  writer.type("INSERT INTO WAITS (@ID, V) VALUES ('99', 'y');\n");
  EXPECT_TRUE(writer.shows("1 row inserted.", 15)) << "the writer waited for the report: " << writer.seen;

  report.type("N");
  EXPECT_TRUE(report.shows("record(s) listed.", 20)) << report.seen;
  writer.type("COUNT WAITS\n");
  EXPECT_TRUE(writer.shows("31 record(s) counted.", 15)) << writer.seen;
}

}  // namespace
}  // namespace kestrune
