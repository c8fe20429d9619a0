#pragma once
// A private installation for each test, and real processes to run in it.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "platform/config.h"
#include "platform/home.h"
#include "platform/segments/process_segment.h"
#include "platform/segments/process_table.h"
#include "platform/segments/system_segment.h"
#include "support/temp_dir.h"

namespace kestrune::testing {

/// Makes a home with the default configuration and points ZEHOME at it.
inline void make_home(const std::string& home, const ConfigRecord& config = default_config()) {
  ::mkdir(home.c_str(), 0755);
  ASSERT_EQ(write_config(config, home + "/.zeconfig"), 0);
}

inline void use_home(const std::string& home) {
  ::setenv("ZEHOME", home.c_str(), 1);
  reset_zehome();
}

/// Leaves every shared structure this process joined.
inline void leave_installation() {
  detach_process_table();
  shm_process_fin();
  library_detach();
}

/// Who a test process is: its own job.
inline ProcessIdentity this_process() {
  ProcessIdentity who;
  who.pid = ::getpid();
  who.process_group = ::getpid();
  who.user_id = ::getuid();
  who.effective_user_id = ::geteuid();
  who.login = "tester";
  return who;
}

/// Joins the installation as `init` does: signature, process segment and table entry.
inline bool start_process(const ProcessIdentity& who = this_process()) {
  if (shminit(1, who) != 0) return false;
  return attach_process_table(who) != nullptr;
}

class Installation : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = dir_ / "home";
    make_home(home_);
    use_home(home_);
  }
  void TearDown() override {
    leave_installation();
    // The segments of a test's homes live outside them, in the shared-memory file system.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path(), ignored)) {
      if (!std::filesystem::exists(entry.path() / ".zeconfig", ignored)) continue;
      const std::optional<std::string> run = run_directory(entry.path().string());
      if (run && run->rfind("/dev/shm/", 0) == 0) std::filesystem::remove_all(*run, ignored);
    }
    ::unsetenv("ZEHOME");
    reset_zehome();
  }

  TempDir dir_;
  std::string home_;
};

/// An installation with replication on and a ring of four pages, and this process in it.
class ReplicatingInstallation : public Installation {
 protected:
  void SetUp() override {
    Installation::SetUp();
    ConfigRecord config = default_config();
    config.replication = 1;
    config.ring_pages = 4;
    ASSERT_EQ(write_config(config, home_ + "/.zeconfig"), 0);
    ASSERT_TRUE(start_process());
  }
};

/// Runs `work` in a child process; its result is the child's exit code.
inline pid_t run_child(const std::function<int()>& work) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    int code = 99;
    try {
      code = work();
    } catch (...) {
      code = 98;
    }
    ::_exit(code);
  }
  return pid;
}

/// The exit code of a child, or 128 + the signal that ended it. A child that has not ended
/// within `limit` (long enough for any child of the tests under the sanitizers on a loaded
/// machine) is killed and reported, and gives -1.
inline int wait_child(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(240)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (auto pause = std::chrono::microseconds(100);; pause = std::min(pause * 2, decltype(pause)(20000))) {
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid) break;
    if (ended < 0 && errno != EINTR) {
      ADD_FAILURE() << "child " << pid << " cannot be waited for: " << std::strerror(errno);
      return -1;
    }
    if (std::chrono::steady_clock::now() > end) {
      ADD_FAILURE() << "child " << pid << " has not ended within " << limit.count() << " s; killed";
      ::kill(pid, SIGKILL);
      (void)::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(pause);
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

/// A one-way signal between processes: a pipe that one side writes a byte to.
class Signal {
 public:
  Signal() { EXPECT_EQ(::pipe(fds_), 0); }
  ~Signal() {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  void notify() { EXPECT_EQ(::write(fds_[1], "x", 1), 1); }
  void wait() {
    char byte;
    EXPECT_EQ(::read(fds_[0], &byte, 1), 1);
  }

 private:
  int fds_[2];
};

}  // namespace kestrune::testing
