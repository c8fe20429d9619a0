// Running the roll-forward once per segment.

#include "recovery/startup.h"

#include <chrono>
#include <thread>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "log/control.h"
#include "log/log_file.h"
#include "log/raw_device.h"
#include "os/shared/shared.h"
#include "platform/segments/system_segment.h"
#include "recovery/log_status.h"
#include "recovery/roll_forward.h"

namespace kestrune {

std::string recovery_log_directory(const std::string& home) { return home + "/logs"; }

namespace {

// The logs are read where the log layer opens them; a start that cannot find them says so and
// leaves the roll-forward to the next one. On a raw device every log that has not been released
// is read, whatever its state letter.
std::optional<std::string> logs_to_roll_forward() {
  std::int32_t current = 0;
  (void)lg_current_log(current);
  std::optional<std::string> dir = lg_open_directory(current);
  if (dir && LG_rawinit(1) != 0) return std::nullopt;
  return dir;
}

}  // namespace

bool recover_once(const std::string& home) {
  LGCTL* control = log_control();
  if (!control || !DBshmseg || DBshmseg->config.logging == 0) return true;
  if (control->recovery_state.load() == 2) return true;
  const std::optional<std::string> log_dir = logs_to_roll_forward();
  if (!log_dir) return false;
  const std::int32_t me = os::process_id();
  for (;;) {
    std::int32_t state = control->recovery_state.load();
    if (state == 2) return true;
    if (state == 0 && control->recovery_state.compare_exchange_strong(state, 1)) break;
    if (state == 1) {
      // A roll-forward whose process died is taken over.
      std::int32_t runner = control->recovery_pid.load();
      if (runner != 0 && runner != me && !os::process_alive(runner) &&
          control->recovery_pid.compare_exchange_strong(runner, me))
        break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  control->recovery_pid.store(me);
  // A roll-forward that a fatal error ends is left for the next process to run again, rather
  // than held by a process that has given it up.
  struct GivenUp {
    LGCTL& control;
    bool finished = false;
    ~GivenUp() {
      if (finished) return;
      control.recovery_pid.store(0);
      control.recovery_state.store(0);
    }
  } given_up{*control};
  const RecoveryReport report = roll_forward(home, *log_dir);
  given_up.finished = true;
  if (report.repairs + report.changes > 0 || !report.refused.empty() || report.log_damaged)
    warning(msg::recovery_done, report.repairs, report.transactions, report.changes,
            static_cast<std::int64_t>(report.refused.size()));
  control->recovery_state.store(2);
  control->recovery_pid.store(0);
  return true;
}

}  // namespace kestrune
