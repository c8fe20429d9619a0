#pragma once
// The engine's signals. A signal is a bit in the target's pending word and a wake-up of the
// target's kickstart socket; the target runs its handlers only where it chooses: when pending
// signals are run (at the end of a critical section, before an instruction) and inside the engine's
// waits. Nothing runs on another thread or inside a real signal handler, so a handler may throw.
//
// Numbers are the Unix ones, 1..32: 1 hang-up, 2 interrupt, 3 quit, 9 kill, 14 alarm,
// 15 terminate, 16 and 17 status request, 18 job finished, 27 message waiting. 16-19 and 27 are
// the engine's own and never reach the operating system.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "base/process/signal_layer.h"

namespace kestrune {

inline constexpr int signal_hangup = 1, signal_interrupt = 2, signal_quit = 3, signal_kill = 9,
                     signal_alarm = 14, signal_terminate = 15, signal_status = 16, signal_status_reply = 17,
                     signal_job_finished = 18, signal_continued = 25, signal_message = 27;

/// A signal's action: a handler, or one of the two values below. Both mean: the pending bit is
/// cleared and nothing runs.
inline constexpr SignalHandler signal_default = nullptr;
void signal_ignore(int signal);

/// An engine process as the signal layer reaches it: an entry of the process table.
struct SignalTarget {
  int pid;
  int group;
  std::atomic<std::int32_t>* pending;
};

/// The engine processes that signals can reach. The process table implements it and plugs
/// itself in when it is attached; without one, only this process and processes outside the
/// engine (by real signals) can be reached.
class SignalRoster {
 public:
  enum class Visit { keep, free_entry };
  virtual ~SignalRoster() = default;
  /// Calls `visit` for every entry in use, under the table's lock, never creating a segment.
  /// An entry for which it answers `free_entry` belongs to a process that is gone, and is freed.
  virtual void for_each(const std::function<Visit(SignalTarget&)>& visit) = 0;
};
void set_signal_roster(SignalRoster* roster);

/// This process's pending word (what the critical sections call `ntiflags`). It starts as a word of the
/// process's own and moves into the process table entry when one is taken (`set_pending_word`).
std::atomic<std::int32_t>& own_pending();
void set_pending_word(std::atomic<std::int32_t>* word);

/// The installation's prefix for the names of kernel objects, as `nt_signal_init` was given it.
const std::string& kernel_name_prefix();
/// The name of the kickstart socket of process `pid`.
std::string kickstart_name(int pid);

/// Binds the kickstart socket (named with `name_prefix`, the installation's prefix for kernel
/// names), clears the handler table, forwards the real signals and enables the layer. False, after
/// a log line, when the socket cannot be made.
[[nodiscard]] bool nt_signal_init(const std::string& name_prefix);
/// Disables the layer, gives real signals back their defaults and closes the kickstart socket.
void nt_signal_fin();
bool signals_enabled();

/// Sets the action of `sig` (1..32) and returns the previous one. The actions of 27 and 28 are
/// never changed here (the previous one is still returned). Out of range, or disabled: default.
SignalHandler signal(int sig, SignalHandler handler);
/// The action of 27, for the message service.
void set_msg_handler(SignalHandler handler);

/// Sends `sig` to process `pid` (> 0) or to every process of group `-pid` (< 0); 0 tests that the
/// target exists. 0 when sent, -1 when disabled, out of range or no live target (errno ESRCH for
/// a group with no member).
int kill_nocheck(int pid, int sig);
/// `kill_nocheck`, then runs this process's own pending signals (only 27 inside a critical section).
int kill(int pid, int sig);
/// Posts `sig` to this process; it runs at the next delivery point. 0, or -1 when disabled.
int raise(int sig);
/// Waits for a signal and runs it; -1 with errno EINTR. `tsort_pause` waits without running it.
int pause();
int tsort_pause();
/// Arms (seconds > 0) or cancels (0) the alarm: signal 14 after that many seconds. 0.
int alarm(int seconds);
/// Clears the pending bit of `sig` without running its handler.
void nt_check_reset(int sig);
/// Runs `sig` now: clears its bit and calls its handler. Inside a critical section (and for any
/// signal but 27) it only sets the bit.
void nt_deliver_signal(int sig);
/// Runs every pending signal, 1 to 32; a bit set by a handler meanwhile waits for the next call
/// when it is below the current one.
void run_pending_signals();
/// What a wait does when woken: runs 27 inside a critical section, else every pending signal.
/// For waits that sleep in slices (semaphores).
void serve_signals_in_wait();

/// Waits without limit for `fd` to become readable, running signals meanwhile. 0 when ready,
/// -1 when the wait failed.
int wait_object_signalled(int fd);
/// What a wait for a socket came to.
enum class SocketWait { ready, timed_out, failed };
/// Waits at most `timeout_ms` (-1: no limit) for `fd` to become readable, or writable when
/// `writable`, running signals meanwhile (a handler may end the wait by throwing). An error or
/// a hang-up on `fd` counts as ready.
SocketWait wait_object_signalled(int fd, bool writable, int timeout_ms);
/// The same, but a pending alarm (14) ends the wait with 128, after running the pending signals.
int ze_wait_for_object_alarmed(int fd);
/// Sleeps `seconds` in full, running signals as they come. 0.
int zesleep(int seconds);

}  // namespace kestrune
