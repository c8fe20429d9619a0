#pragma once
// Real Linux signals, as the engine's own signal layer uses them. The engine numbers its signals
// 1..32 as Unix does; a real signal that arrives only sets the matching bit in the word the signal
// layer names and wakes the process, and the handlers run later on the normal path.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "os/file.h"

namespace kestrune::os {

/// Forwards SIGHUP, SIGINT, SIGQUIT, SIGTERM and SIGALRM to the engine's signals 1, 2, 3, 15 and 14:
/// each sets bit n-1 of `*pending` and wakes `wake_fd`. Ignores SIGPIPE. `pending` may be
/// changed later with `set_forward_target`.
void start_signal_forwarding(std::atomic<std::int32_t>* pending, int wake_fd);
/// Gives the real signals back to their default actions (SIGPIPE included) and stops forwarding.
void stop_signal_forwarding();
void set_forward_target(std::atomic<std::int32_t>* pending);

/// Sends a real signal: engine numbers 1, 2, 3, 9 and 15 only (the others have no real
/// counterpart). The error is ESRCH when there is no such process, EINVAL for another number.
[[nodiscard]] Result send_real_signal(int pid, int engine_signal);
/// Whether process `pid` exists and is not a zombie that its parent has yet to collect.
bool process_running(int pid);

/// Arms (seconds > 0) or cancels (0) the real interval timer that raises SIGALRM once.
void set_alarm_timer(int seconds);

/// A wake-up socket: a datagram socket in the abstract namespace, so it needs no file and vanishes
/// with its process. Only a process of this process's user or group, or root, wakes it: the
/// datagrams of others are dropped. Not signalled when made.
class WakeSocket {
 public:
  WakeSocket() = default;
  ~WakeSocket();
  WakeSocket(const WakeSocket&) = delete;
  WakeSocket& operator=(const WakeSocket&) = delete;

  /// Binds the socket to `name`. Fails with EADDRINUSE when another process holds the name.
  [[nodiscard]] Result bind(const std::string& name);
  void close();
  int fd() const { return fd_; }
  bool bound() const { return fd_ >= 0; }

  /// Consumes every wake-up waiting; true when there was one.
  bool drain();

 private:
  int fd_ = -1;
};

/// A datagram socket in the abstract namespace that receives whole messages of any size, from a
/// process of this process's user or group, or root; the messages of others are dropped.
class Mailbox {
 public:
  Mailbox() = default;
  ~Mailbox();
  Mailbox(const Mailbox&) = delete;
  Mailbox& operator=(const Mailbox&) = delete;

  [[nodiscard]] Result bind(const std::string& name);
  void close();
  bool bound() const { return fd_ >= 0; }
  /// The size of the next message, or -1 when none waits.
  std::int64_t next_size();
  /// Takes the next message; false when none waits.
  bool receive(std::string& message);

 private:
  int fd_ = -1;
};

/// Sends one message to the mailbox bound to `name`. ECONNREFUSED when nobody holds the name.
[[nodiscard]] Result send_message(const std::string& name, std::string_view message);

/// Wakes the socket bound to `name`. False when nobody holds the name: its process is gone.
bool wake(const std::string& name);

/// Holds SIGPIPE back while it lives, for a library that writes to a socket without
/// MSG_NOSIGNAL, and takes back a SIGPIPE raised meanwhile that was not pending before.
class BrokenPipeHeld {
 public:
  BrokenPipeHeld();
  ~BrokenPipeHeld();
  BrokenPipeHeld(const BrokenPipeHeld&) = delete;
  BrokenPipeHeld& operator=(const BrokenPipeHeld&) = delete;

 private:
  unsigned long old_mask_[16];  // a sigset_t
  bool was_pending_ = false;
};

/// What a wait for a descriptor came to.
enum class WaitResult { ready, woken, timed_out, failed };

/// Waits until `fd` is readable or `wake_fd` is woken, at most `timeout_ms` (-1 for no limit).
/// Either descriptor may be -1. `woken` wins when both are ready. An interrupted wait reports
/// `woken`, since a forwarded signal has set its bit.
WaitResult wait_for(int fd, int wake_fd, int timeout_ms);
/// The same, waiting for `fd` to become writable instead when `writable`; an error or a hang-up
/// counts as ready.
WaitResult wait_for_events(int fd, bool writable, int wake_fd, int timeout_ms);

}  // namespace kestrune::os
