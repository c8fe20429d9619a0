#pragma once
// A shell on a pseudo-terminal in the DEMO account of a fresh installation: a test writes VOC
// records and object files into the account, starts the shell, types keys and waits for what
// the screen shows.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/service/install.h"
#include "os/process_ids.h"
#include "support/process_state.h"
#include "support/temp_dir.h"

namespace kestrune::test {

class ShellOnATerminal : public ::testing::Test {
 protected:
  static std::string bin_dir() { return std::filesystem::path(os::executable_path()).parent_path().string(); }

  void SetUp() override {
    home_ = dir_ / "home";
    ASSERT_EQ(make_installation(home_, "test"), 0);
    account_ = home_ + "/accounts/DEMO";
  }
  void TearDown() override {
    if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }
  void start_shell() {
    pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      ::setenv("ZEHOME", home_.c_str(), 1);
      ::setenv("TERM", "console", 1);
      for (const char* name :
           {"KESTRUNE_PROCESS_GROUP", "KESTRUNE_PARENT_PROCESS", "KESTRUNE_CONTROLLING_TERM"})
        ::unsetenv(name);
      const std::string zesh = bin_dir() + "/zesh";
      ::execl(zesh.c_str(), "zesh", "-a", account_.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  void put_voc(const std::string& id, const std::string& record) {
    const std::string input = dir_ / "record";
    std::ofstream(input, std::ios::binary) << record;
    const std::string command = "ZEHOME='" + home_ + "' '" + bin_dir() + "/script_voc_put' '" + account_ +
                                "/VOC' '" + id + "' < '" + input + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  // A program in the account's BP.O, which VOC names.
  void put_program(const std::string& name, const std::string& object) {
    std::filesystem::create_directories(account_ + "/BP.O");
    std::ofstream(account_ + "/BP.O/" + name, std::ios::binary) << object;
    put_voc("BP.O", "F\xFE" + account_ + "/BP.O");
  }
  // Reads the screen until `text` shows; the screen up to its end is then consumed.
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
  // Waits until the shell has read every key typed so far and has gone on to run what they ask
  // for: until it is `busy` (spends processor time on it) or else sleeps in it. False when it has
  // not within a minute.
  bool await_taken(bool busy) {
    const int terminal = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0) return false;
    const bool read = testing::await(
        [&] {
          int unread = 0;
          return ::ioctl(terminal, FIONREAD, &unread) == 0 && unread == 0;
        },
        std::chrono::seconds(60));
    ::close(terminal);
    if (!read) return false;
    return busy ? testing::await_busy(pid_) : testing::await_sleeping(pid_, std::chrono::seconds(60));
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
  std::string account_;
  int master_ = -1;
  pid_t pid_ = -1;
  std::string screen_;
};

}  // namespace kestrune::test
