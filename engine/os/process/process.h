#pragma once
// Child processes, the environment and pipes. A child gets an argument vector, never a command
// line: no shell sees its arguments unless the program run is itself a shell.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "os/file.h"

namespace kestrune::os {

/// How a child is started. A descriptor of -1 leaves the child the parent's own.
struct SpawnOptions {
  int input = -1;
  int output = -1;
  int error = -1;
  bool null_input = false;   // standard input from the null device
  bool null_output = false;  // standard output and error to the null device
  bool new_session = false;  // the child leads a session and process group of its own
  int keep_fd = -1;          // a close-on-exec descriptor that this child inherits, by its number
  /// Runs the child as this user (name, user and group ids); needs privilege. A program that
  /// cannot then be run ends the child with exit code 127 (126 when the user cannot be taken).
  std::string user_name;
  int user_id = -1;
  int group_id = -1;
  /// Variables to set ("NAME=value") and to remove ("NAME") in the child's environment only.
  std::vector<std::string> set_env;
  std::vector<std::string> unset_env;
};

/// Starts `program` with `argv` (argv[0] is whatever the caller passes). A program without a "/"
/// is looked for on PATH. Every real signal has its default action in the child. The value is
/// the child's process id.
[[nodiscard]] Result spawn(const std::string& program, const std::vector<std::string>& argv,
                           const SpawnOptions& options);

/// What waiting for a child found.
struct ChildState {
  bool ended = false;  // false: still running (a poll), or the wait failed (`error` set)
  int code = 0;        // its exit code; 128 + the signal when a signal ended it
  int error = 0;
};
/// Waits for child `pid` (blocking, or a poll) and collects it once it has ended. An interrupted
/// blocking wait returns with `error` EINTR so that the caller can serve signals.
ChildState wait_child(int pid, bool block);

/// A descriptor that becomes readable when child `pid` ends, for waits that also serve signals.
/// The value is -1 (with the error) where the system has none; close it with `close_file`.
[[nodiscard]] Result open_process_fd(int pid);

/// The environment of this process.
std::optional<std::string> get_env(const std::string& name);
[[nodiscard]] Result set_env(const std::string& name, const std::string& value);
[[nodiscard]] Result unset_env(const std::string& name);

/// A pipe whose two ends are closed on exec.
struct Pipe {
  int read = -1;
  int write = -1;
};
[[nodiscard]] Result make_pipe(Pipe& pipe);
/// A duplicate of `fd`, closed on exec unless `inheritable`.
[[nodiscard]] Result duplicate(int fd, bool inheritable = false);
/// Reads what is there, at most the buffer, retrying interrupts: 0 at the end.
[[nodiscard]] Result read_some(int fd, std::span<char> buffer);
/// The byte count waiting to be read on a pipe or socket.
std::int64_t bytes_waiting(int fd);
/// The current position of `fd`, and moving it.
[[nodiscard]] Result seek(int fd, std::int64_t offset);
[[nodiscard]] Result position(int fd);

/// CPU time of this process, in milliseconds.
struct ProcessTimes {
  std::int64_t user_ms = 0;
  std::int64_t system_ms = 0;
};
ProcessTimes process_times();
/// A monotonic millisecond count.
std::int64_t tick_ms();
/// Gives the processor to another process once.
void yield();

}  // namespace kestrune::os
