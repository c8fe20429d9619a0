#pragma once
// The terminal in the operating system's mode while a child program runs, and back in the
// engine's however the run ends: a program that cannot be started ends the work with a fatal
// error, and the next line must not be read raw and echoed for all that.

#include "base/process/process_hooks.h"

namespace kestrune {

class TerminalForProgram {
 public:
  /// Through the process's hooks.
  explicit TerminalForProgram(ProcessHooks& hooks) : hooks_(&hooks) { hooks.terminal_to_os(); }
  /// Through the two switches given; none of them when not `active`.
  TerminalForProgram(void (*to_os)(), void (*to_engine)(), bool active = true)
      : to_engine_(active ? to_engine : nullptr) {
    if (active) to_os();
  }
  ~TerminalForProgram() {
    if (hooks_)
      hooks_->terminal_to_engine();
    else if (to_engine_)
      to_engine_();
  }
  TerminalForProgram(const TerminalForProgram&) = delete;
  TerminalForProgram& operator=(const TerminalForProgram&) = delete;

 private:
  ProcessHooks* hooks_ = nullptr;
  void (*to_engine_)() = nullptr;
};

}  // namespace kestrune
