#include "fuzz_support.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "base/process/settings.h"
#include "conv/settings.h"
#include "log/log_file.h"
#include "platform/home.h"
#include "platform/segments/kernel_names.h"
#include "support/temp_dir.h"

namespace kestrune::fuzzing {

namespace {

std::string account_path, home_path, run_path;
testing::TempDir* dir = nullptr;

// At the end of the process, when the engine's own state may be gone already: the
// installation's run directory and the private directory.
void remove_account() {
  std::error_code ignored;
  if (run_path.rfind("/dev/shm/", 0) == 0) std::filesystem::remove_all(run_path, ignored);
  delete dir;
  dir = nullptr;
}

void quiet() {
  const int null = ::open("/dev/null", O_RDWR);
  if (null < 0) return;
  (void)::dup2(null, STDIN_FILENO);
  (void)::dup2(null, STDOUT_FILENO);
  ::close(null);
}

[[noreturn]] void give_up(const char* what) {
  std::fprintf(stderr, "fuzz set-up failed: %s\n", what);
  std::abort();
}

// The signals that the engine forwards to its own signal layer when it starts. libFuzzer has
// handlers on some of them: SIGALRM is its -timeout, SIGINT and SIGTERM end the run with its
// statistics. The engine's forwarding would only set a pending bit that nothing reads here, so
// a hang would never be reported. The processor faults are given back apart, by taking the
// engine's fault report away: the sanitizers report a fault and libFuzzer keeps its input.
constexpr std::array forwarded_signals = {SIGHUP, SIGINT, SIGQUIT, SIGALRM, SIGTERM};

class SignalActions {
 public:
  SignalActions() {
    for (std::size_t i = 0; i < forwarded_signals.size(); ++i)
      ::sigaction(forwarded_signals[i], nullptr, &saved_[i]);
  }
  void restore() const {
    for (std::size_t i = 0; i < forwarded_signals.size(); ++i)
      ::sigaction(forwarded_signals[i], &saved_[i], nullptr);
  }

 private:
  std::array<struct sigaction, forwarded_signals.size()> saved_{};
};

}  // namespace

const std::string& account_dir() { return account_path; }
const std::string& home_dir() { return home_path; }

void start_account(const Records& vocabulary) {
  if (!account_path.empty()) return;
  dir = new testing::TempDir;
  std::atexit(remove_account);
  home_path = *dir / "home";
  account_path = *dir / "ACCOUNT";
  quiet();
  const SignalActions libfuzzer_actions;
  const testing::AccountEntry entry = testing::enter_account(home_path, account_path, vocabulary);
  if (entry.failed != nullptr) give_up(entry.failed);
  libfuzzer_actions.restore();
  remove_fault_report();
  // A conversion's result may be as long as a value can hold: a mask of many long runs, laid
  // once for each value of a long list, reaches gigabytes in seconds. That is what the codes
  // ask for and the engine fails it only past the largest value; here the limit is low, so that
  // the failure is reached and each input's time and memory stay small.
  conversion_settings().largest_result = std::size_t{1} << 20;
  settings().largest_value = std::size_t{1} << 20;  // the same for repeated texts (STR, STRS)
  // A damaged log that does not open is tried again at once: waiting for a maker is pointless here.
  log_open_retry_delay = std::chrono::milliseconds(0);
  run_path = run_directory(home_path).value_or("");
}

}  // namespace kestrune::fuzzing
