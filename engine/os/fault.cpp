#include "os/fault.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kestrune::os {
namespace {

struct FaultState {
  std::int64_t calls = 0;
  std::int64_t armed_at = 0;  // 0: nothing armed
  FaultAction action = FaultAction::fail;
  int error = EIO;

  FaultState() {
    const char* setting = std::getenv("KESTRUNE_FAULT");
    if (!setting || !*setting) return;
    char* rest = nullptr;
    const long long nth = std::strtoll(setting, &rest, 10);
    if (nth <= 0) return;
    armed_at = nth;
    if (rest && std::strcmp(rest, ":kill") == 0) {
      action = FaultAction::kill;
    } else if (rest && *rest == ':') {
      const long code = std::strtol(rest + 1, nullptr, 10);
      if (code > 0) error = static_cast<int>(code);
    }
  }
};

FaultState& state() {
  static FaultState s;
  return s;
}

}  // namespace

void arm_fault(std::int64_t nth, FaultAction action, int error) {
  FaultState& s = state();
  s.armed_at = nth > 0 ? s.calls + nth : 0;
  s.action = action;
  s.error = error;
}

void disarm_fault() { state().armed_at = 0; }

std::int64_t file_calls() { return state().calls; }

void reset_file_calls() { state().calls = 0; }

int fault_point() {
  FaultState& s = state();
  ++s.calls;
  if (s.armed_at == 0 || s.calls != s.armed_at) return 0;
  s.armed_at = 0;
  if (s.action == FaultAction::kill) ::kill(::getpid(), SIGKILL);
  return s.error;
}

}  // namespace kestrune::os
