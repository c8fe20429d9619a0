#pragma once
// Raising messages: fatal errors unwind to the innermost recovery layer, warnings print and return.

#include <array>
#include <exception>
#include <span>
#include <string>

#include "base/messages/message.h"
#include "base/str.h"

namespace kestrune {

/// What a fatal error throws to the innermost layer. `status` is the message number, or the
/// status given to `fatal_error`; the layer's owner receives it.
struct FatalUnwind {
  int status;
};

/// What a fatal error throws instead, printing nothing, while a program has ON ERROR armed and no
/// transaction is active. The interpreter catches it at the instruction and takes the ON ERROR
/// branch; `on_error_code` holds the same number.
struct OnErrorTrap {
  int code;
};

/// Non-zero suppresses warnings (and is what they return). A fatal error keeps only the value 2.
extern int Warnmode;
/// The number of the last message raised, printed or not.
extern int last_message;
/// The interpreter's ON ERROR state.
extern bool on_error_armed;
extern int on_error_code;
/// The process that set the engine up, or -1. After a fork the child must not unwind the
/// parent's layers: a fatal error there ends it.
extern int _currentPid;

/// The built-in texts of faults and start-up failures, replaced at start-up by the fields of
/// message 10264 (`load_fault_texts`). They are printf formats.
enum class FaultText {
  critical = 0,      // a fault inside a critical section
  fatal = 1,         // a fatal error of the engine
  floating = 2,      // floating-point fault
  startup = 3,       // start-up failure: code, system error number
  reopen = 4,        // a file that cannot be opened again: path, system error number
  abnormal_end = 5,  // signal number, layer kind name
  in_program = 6,    // program name, code offset
  in_nls_hook = 7,
};
extern std::array<std::string, 8> fault_text;
/// Replaces the fault texts with the fields of message 10264 (value marks become new lines).
/// Raises fatal 10252 when the text is missing or has fewer than 7 fields, unless
/// `tolerate_missing`.
void load_fault_texts(bool tolerate_missing);

/// Raises `message`: prints it through the innermost layer's printer on channel 0, then unwinds
/// to that layer. With no layer, stores its number as the exit status and ends the process
/// through `fin(-1)`. Under ON ERROR outside a transaction throws `OnErrorTrap` instead.
/// A start-up message (one with a prefix) prints its start-up text.
[[noreturn]] void raise_fatal(const Message& message, std::span<const MessageArg> args);
/// As `raise_fatal`, and prints message `os_error` (the system's text of that error number) before
/// unwinding. With no layer it leaves the exit status alone.
[[noreturn]] void raise_mfatal(const Message& message, int os_error, std::span<const MessageArg> args);
/// Prints `message` as a warning through the innermost layer's printer and returns what the
/// printer returns; returns `Warnmode` without printing when that is set.
int raise_warning(const Message& message, std::span<const MessageArg> args);
/// As `raise_warning`, then prints message `os_error` when it is not 0.
int raise_mwarning(const Message& message, int os_error, std::span<const MessageArg> args);

template <class... A>
[[noreturn]] void fatal(const Message& message, const A&... args) {
  const MessageArg list[] = {MessageArg(args)..., MessageArg(0)};
  raise_fatal(message, std::span<const MessageArg>(list, sizeof...(A)));
}

/// `os_error` is the system error number of the failure being reported.
template <class... A>
[[noreturn]] void mfatal(const Message& message, int os_error, const A&... args) {
  const MessageArg list[] = {MessageArg(args)..., MessageArg(0)};
  raise_mfatal(message, os_error, std::span<const MessageArg>(list, sizeof...(A)));
}

template <class... A>
int warning(const Message& message, const A&... args) {
  const MessageArg list[] = {MessageArg(args)..., MessageArg(0)};
  return raise_warning(message, std::span<const MessageArg>(list, sizeof...(A)));
}

template <class... A>
int mwarning(const Message& message, int os_error, const A&... args) {
  const MessageArg list[] = {MessageArg(args)..., MessageArg(0)};
  return raise_mwarning(message, os_error, std::span<const MessageArg>(list, sizeof...(A)));
}

/// The bit of `Warnmode` that `QuietWarnings` sets.
inline constexpr int quiet_warnings_bit = 8;

/// Holds warnings back while it lives: they go to the error log only and leave `last_message`
/// as it was, for work whose failure leaves everything as it was and is no failure of the
/// command (the split of a file after a write, on a full disk). A fatal error still prints.
class QuietWarnings {
 public:
  QuietWarnings() : warnmode_(Warnmode), last_message_(last_message) { Warnmode |= quiet_warnings_bit; }
  ~QuietWarnings();
  QuietWarnings(const QuietWarnings&) = delete;
  QuietWarnings& operator=(const QuietWarnings&) = delete;

 private:
  int warnmode_, last_message_, unwinding_ = std::uncaught_exceptions();
};

/// The unwind statuses that end work without an error of their own: the layer that catches
/// one knows what ended it.
namespace unwind_code {
inline constexpr int normal_end = 50000;         // STOP, a paged listing left with Q: the work is done
inline constexpr int abort = 50001;              // ABORT, a stop word, A at the break prompt
inline constexpr int abort_login = 50002;        // ABORT.LOGIN, L at the break prompt
inline constexpr int quit = 50003;               // QUIT, an interrupt or terminate request
inline constexpr int logto_abort = 50006;        // LOGTO.ABORT
inline constexpr int keep_level = 50007;         // as any other, but @LEVEL is left alone
inline constexpr int procedure_refused = 50015;  // a word refused in SQL procedure-call mode
inline constexpr int input_ended = 50020;        // standard input has ended: the user is logged out
}  // namespace unwind_code

/// Unwinds to the innermost layer with `status`, printing nothing. Every status but `unwind_code::keep_level`
/// also resets @LEVEL. With no layer, or in a process other than the one that set the engine up, ends the
/// process through `fin(-1)`.
[[noreturn]] void fatal_error(int status);

/// Start-up failures, written to standard error. `fatal_shm` exits with status 1 at once;
/// the others end the process through `fin(-1)`.
[[noreturn]] void fatal_shm(int code, int os_error);
[[noreturn]] void fatal_dbinit(int code, int os_error);
[[noreturn]] void fatal_msg(STR text);
[[noreturn]] void fatal_reopen(STR path, int os_error);

}  // namespace kestrune
