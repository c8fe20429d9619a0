#pragma once
// Holding signals back while shared state is half changed. Code that must not be interrupted by a
// signal handler holds signals; a signal that arrives meanwhile only sets its pending bit, and is
// delivered when the outermost hold is released.

namespace kestrune {

/// The depth of signal holds in this process; 0 when signals are delivered as they come.
int signals_held();

/// Holds signals for its scope. `release()` ends the hold and, at depth 0, runs the signals that
/// became pending (their handlers may throw). The destructor of a hold not released only lowers the
/// depth: pending signals then wait for the next delivery point.
class SignalHold {
 public:
  SignalHold();
  ~SignalHold();
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;

  void release();

 private:
  bool held_ = true;
};

/// Raises and lowers the depth directly, for holds that span calls. `lower_signal_hold` runs the
/// pending signals when the depth reaches 0.
void raise_signal_hold();
void lower_signal_hold();

}  // namespace kestrune
