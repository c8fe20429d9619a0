#pragma once
// The signal layer that the engine's handlers are installed in. Signals are numbered as on Unix
// (1 hang-up, 2 interrupt, 3 quit, 4-8 and 10-13 faults, 14 alarm, 15 terminate, 16 and 17 the
// engine's own, 17 the status request). Process set-up plugs in the emulation that carries them
// between processes; until then the default keeps a table of this process's handlers, and a
// signal reaches a handler only when the process sends it to itself.

namespace kestrune {

using SignalHandler = void (*)(int signal);

struct SignalDisposition {
  enum class Kind { default_action, ignore, handler };
  Kind kind = Kind::default_action;
  SignalHandler handler = nullptr;

  static SignalDisposition of(SignalHandler h) { return {Kind::handler, h}; }
  static SignalDisposition ignored() { return {Kind::ignore, nullptr}; }
  bool operator==(const SignalDisposition&) const = default;
};

class SignalLayer {
 public:
  static constexpr int highest = 32;

  virtual ~SignalLayer() = default;
  /// Sets what signal `signal` (1 to 32) does; returns what it did before.
  virtual SignalDisposition install(int signal, SignalDisposition disposition) = 0;
  /// Runs the handler of `signal` now, as a signal sent to this process.
  virtual void send_to_self(int signal) = 0;
  /// Puts every signal back to its default action.
  virtual void reset_all() = 0;
  /// Passes the faults that the processor raises (illegal instruction, bus error, arithmetic
  /// fault, bad address) to `handler`, as the signal of that fault, and then ends the process
  /// with a failure status.
  virtual void catch_processor_faults(SignalHandler handler) = 0;
};

/// The signal layer in force: the one plugged in, or this process's own table.
SignalLayer& signal_layer();
/// Plugs in `replacement`; null restores the default. The caller keeps it alive.
void set_signal_layer(SignalLayer* replacement);

}  // namespace kestrune
