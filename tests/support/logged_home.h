#pragma once
// An installation with transaction logging on, one log file and a running log daemon, with the
// file organisations and the log plugged in: what the tests of logged changes and of the
// roll-forward start from. The daemon is stopped, and the seams unplugged, when the test ends.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include "fileorg/plug/plug.h"
#include "host/seams/log_seams.h"
#include "log/control.h"
#include "log/log_file.h"
#include "nls/session/session.h"
#include "platform/fixture.h"
#include "support/process_state.h"

namespace kestrune::testing {

/// How long a test waits for the log daemon to start or to take a checkpoint. The daemon syncs
/// its log as it starts and every data file it checkpoints, and on a machine busy with other
/// work a sync can take seconds: the limit only stops a test whose daemon never answers.
inline constexpr std::chrono::seconds daemon_wait{60};

/// Waits until the log daemon of the attached installation accepts records; false when it has
/// not within `daemon_wait`.
inline bool await_log_accepting() {
  return await([] { return log_control()->state.load() == log_state::accepting; }, daemon_wait);
}

class LoggedHome : public Installation {
 protected:
  void SetUp() override {
    home_ = dir_ / "home";
    ConfigRecord config = default_config();
    config.logging = 1;
    // The tests' processes run without national language support, as the logs then record,
    // whatever an earlier test of the program switched on.
    config.nls_on = 0;
    NLSon = 0;
    make_home(home_, config);
    use_home(home_);
    logs_ = home_ + "/logs";
    std::filesystem::create_directory(logs_);
    ASSERT_EQ(lg_create_log_file(logs_, 1, log_bytes_), 0);
    ASSERT_TRUE(start_process());
    start_daemon();
    ASSERT_TRUE(await_log_accepting());
    plug_file_organisations();
    plug_log();
  }
  void TearDown() override {
    unplug_log();
    unplug_file_organisations();
    if (daemon_ > 0) {
      ::kill(daemon_, SIGTERM);
      (void)wait_child(daemon_);
    }
    Installation::TearDown();
  }

  /// Stops the daemon and starts another, as a restart of the log service does.
  void restart_daemon() {
    ::kill(daemon_, SIGTERM);
    (void)wait_child(daemon_);
    start_daemon();
    (void)await_log_accepting();
  }

  /// Leaves the installation with the daemon, and comes back in to a segment made anew, as the
  /// next start after a crash finds it; a new daemon takes the next fresh log.
  void start_anew() {
    ::kill(daemon_, SIGTERM);
    (void)wait_child(daemon_);
    daemon_ = 0;
    leave_installation();
    ASSERT_TRUE(start_process());
    start_daemon();
    ASSERT_TRUE(await_log_accepting());
  }

  std::string logs_;
  pid_t daemon_ = 0;
  // The size of the one log file; a fixture that logs much sets more before SetUp.
  std::uint32_t log_bytes_ = 1 << 20;

  // The daemon is the one built beside the test program.
  void start_daemon() {
    daemon_ = ::fork();
    if (daemon_ != 0) return;
    const std::string path =
        (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "zelogd").string();
    ::execl(path.c_str(), "zelogd", "-d", logs_.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
};

}  // namespace kestrune::testing
