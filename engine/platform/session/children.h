#pragma once
// Child processes: programs run and waited for, phantoms, the lock helper and pagers; the
// engine's own process group and parent, kept in the environment; and the list of background
// jobs.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/str.h"

namespace kestrune {

/// What the rest of the engine does around a child: the DATA stack, output diversion, print
/// channels and the return code. Plugged in by `host`; without it a child has no DATA lines, its
/// output goes to standard output and nothing else changes.
class ChildSurroundings {
 public:
  virtual ~ChildSurroundings() = default;
  /// Takes the queued DATA lines out of the stack, keeping a copy to give back.
  virtual std::string take_data() { return {}; }
  /// Puts the kept copy back without its first `consumed` bytes, or drops it (`keep` false).
  virtual void give_back_data(std::size_t /*consumed*/, bool /*keep*/) {}
  /// The file that DIVERT.OUT copies output to, when that is on.
  virtual std::optional<std::string> diversion() { return std::nullopt; }
  /// HUSH is on: a copied output is dropped.
  virtual bool hush() { return false; }
  /// Before a child: flush the print channels; after it: take them back.
  virtual void before_child() {}
  virtual void after_child() {}
  /// Stores @SYSTEM.RETURN.CODE.
  virtual void set_return_code(int /*code*/) {}
  /// The terminal's reset text, written after a child when asked.
  virtual std::string terminal_reset() { return {}; }
  /// Prints text on print channel 0.
  virtual void print(STR text);
};
void set_child_surroundings(ChildSurroundings* surroundings);
ChildSurroundings& child_surroundings();

/// The flags of `few`.
namespace run_flag {
inline constexpr int give_data = 0x2;        // the queued DATA lines are the child's input
inline constexpr int copy_output = 0x4;      // output to the terminal and the diversion, or none under HUSH
inline constexpr int keep_return = 0x8;      // leave @SYSTEM.RETURN.CODE alone
inline constexpr int terminal_input = 0x10;  // with give_data: keep the lines queued, read the terminal
inline constexpr int reset_terminal = 0x40;  // write the terminal's reset text afterwards
}  // namespace run_flag

/// Starts `program` with `argv` and the standard handles of `options`, without waiting: as the
/// logged-on user when a log-on has set one. The process id, or -1 with `error` set.
int spawn_child(const std::string& program, const std::vector<std::string>& argv, int input, int output,
                int error_output, int& error);

/// Runs `program` with the argument vector `argv` (argv[0] is the name the child sees) and waits
/// for it. Its exit code, or -1 (after a warning) when it could not be run. An engine child that
/// reports an abort unwinds the caller with that status.
int few(const std::string& program, const std::vector<std::string>& argv, int flags);
/// `few` with flags 0.
int callunix(const std::string& program, const std::vector<std::string>& argv);

/// Starts a phantom: a background engine process in a group and session of its own, its output
/// to `outfile` ("/dev/null": none), running `program` with the one argument `sentence`, as
/// `user` when one is given (the password is checked first). Its process id, or -1.
/// A close-on-exec descriptor that engine children (phantoms) inherit and no other program
/// does; -1 for none.
void set_engine_child_descriptor(int fd);
int phantom_start(const std::string& outfile, const std::string& program, const std::string& sentence,
                  const std::string& user, const std::string& password);
/// Starts the lock program with the arguments "LOCK" and `args`; it becomes a job. 0.
int lock_helper_start(const std::string& program, const std::string& args, int n);
/// Runs `program` with the argument vector and prints its output on print channel 0.
void pager(const std::string& program, const std::vector<std::string>& argv);

/// The engine's parent and group. The parent is read from KESTRUNE_PARENT_PROCESS at start
/// (2 when absent), which is then set to this process. A process without KESTRUNE_PROCESS_GROUP
/// leads its own group.
void setppid();
int getppid();
int getpgrp();
/// Removes KESTRUNE_PROCESS_GROUP, so that children started now lead groups of their own;
/// `nt_resetpgrp` puts it back.
void nt_setpgrp();
void nt_resetpgrp();

/// What waiting for a job found: `status` 0 when it ended (with `code`), `not_ended` when it
/// has not (or cannot be waited for).
struct JobStatus {
  static constexpr int not_ended = 0xFFFF;
  int status = not_ended;
  int code = 0;
};
/// Waits for (or polls) child `pid`, running signals during a blocking wait.
JobStatus nt_wait(int pid, bool block);

struct Job {
  int pid = 0;
  bool own_child = false;  // this process can collect it
  bool finished = false;
  JobStatus result;
  std::string text;
};
void job_add(int pid, bool own_child, const std::string& text);
/// Polls one job; it is marked finished when it has ended.
void job_wait(Job& job);
/// Waits for child `pid` and marks its job finished.
JobStatus job_reap(int pid);
/// Prints a line for every finished job (JOB 6 when its exit code is non-zero, else JOB 4) and
/// forgets it.
void job_report_finished();
/// Reports finished jobs as soon as signal 18 arrives (on), or stops doing so.
void set_sig18_handler(bool on);
const std::vector<Job>& jobs();

/// The child to end with signal 15 at `fin`, 0 for none.
int child_to_terminate();
void set_child_to_terminate(int pid);

/// User and system CPU time in milliseconds; returns a millisecond tick count.
std::int64_t get_process_times(std::int64_t times[4]);
/// Prints `prefix`, ": " and the text of the OS error `error` on standard error.
void nt_perror(const std::string& prefix, int error);
void nop();

}  // namespace kestrune
