#pragma once
// What the recovery layers, the message printers, the error log and the signal handlers need of
// the process around them: its segment, its transaction, its latches and locks, its interpreter,
// its signals and its end. Process set-up plugs in the real ones. Until then the defaults describe
// a process with no process segment, no transaction, no latches or locks, no interpreter running
// and no process table, whose signals stay inside it.

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/str.h"

namespace kestrune {

class Layer;
class OpenFileReport;
struct StatusRequest;

/// Bits of the process segment's flags word that the printers set for the print channels'
/// error capture.
namespace print_flag {
inline constexpr std::int32_t new_error = 4;  // the next printed text begins a new error record
inline constexpr std::int32_t fatal = 8;      // a fatal message is being printed
inline constexpr std::int32_t warning = 0x10;
}  // namespace print_flag

/// The program a layer of the program kind is running.
struct RunningProgram {
  std::string name;
  std::int64_t code_offset = 0;
};

class ProcessHooks {
 public:
  virtual ~ProcessHooks() = default;

  /// Ends the process as `fin(code)` does, through `end_process`.
  [[noreturn]] void fin(int code);
  /// Ends the process at once with `status`, without `fin`, through `exit_process`.
  [[noreturn]] void exit_now(int status);

  /// The process segment's flags word; the default is a word of this process.
  virtual std::atomic<std::int32_t>& print_flags();
  /// Stores the process's exit status, when a fatal error ends it.
  virtual void set_exit_status(int status);
  /// The stored exit status; nothing when none was stored.
  virtual std::optional<int> exit_status() const;

  virtual bool transaction_active() const { return false; }
  /// The file-access user id, saved and restored by layers.
  virtual int auth_id() const;
  virtual void set_auth_id(int id);
  virtual bool job_leader() const { return true; }
  virtual int user_number() const;
  virtual std::int64_t signature() const;
  /// The login name of the process's user; nothing when the user database has none.
  virtual std::optional<std::string> login_name() const;
  /// The installation's home directory; empty when there is none.
  virtual std::string home() const;
  /// The directory of the engine's own programs and files.
  virtual std::string engine_root() const { return home(); }
  /// True in the replication daemons, which keep their own error log.
  virtual bool replication_daemon() const { return false; }
  /// The sentence being run.
  virtual std::string current_command() const { return {}; }
  /// True while the process waits for suspended file updates to resume.
  virtual bool updates_suspended() const { return false; }

  /// Latches and locks. Layers note how many latches are held when they are entered and release
  /// those taken since when a fatal error unwinds them.
  virtual std::size_t latches_held() const { return 0; }
  /// Releases held latches, newest first, until `keep` remain.
  virtual void release_latches(std::size_t /*keep*/) {}
  /// Clears every record lock held under the process's lock-owner name, once per process: later
  /// calls, here or at `fin`, do nothing.
  virtual void clear_locks_once() {}
  /// Keeps a private copy of the process segment after a fault, for the end of the process.
  virtual void preserve_process_segment() {}

  /// The interpreter's state that a fatal error resets.
  virtual void clear_current_operands() {}
  /// Sets @SYSTEM.RETURN.CODE to -1.
  virtual void mark_command_failed() {}
  /// Makes @LEVEL the integer 0.
  virtual void reset_level() {}
  /// Called when a fatal error has been reported, before it unwinds.
  virtual void fatal_error_reported() {}
  /// The program that a layer of the program kind runs, when it has one.
  virtual std::optional<RunningProgram> running_program(const Layer& /*layer*/) const { return {}; }
  /// True while a national-language hook function runs; `leave_nls_hook` clears the mark.
  virtual bool in_nls_hook() const { return false; }
  virtual void leave_nls_hook() {}

  /// What `fin` and `exit_now` run; they must not return. The defaults flush standard output
  /// and exit, `end_process` with status -code when code is negative, else 0.
  virtual void end_process(int code);
  virtual void exit_process(int status);

  /// The status-request area of the system segment; null when the process has none.
  virtual StatusRequest* status_request_area() { return nullptr; }
  /// The reports that other parts of the engine write into a status reply. The defaults
  /// report nothing open and no events.
  virtual void report_open_files(OpenFileReport& report);
  virtual void copy_file_events(std::span<std::byte> area);
  virtual void copy_lock_events(std::span<std::byte> area);
  virtual void report_client_connections(std::span<std::byte> area);

  /// The terminal is switched to the operating system's mode around a child program, and back.
  virtual void terminal_to_os() {}
  virtual void terminal_to_engine() {}
  /// Runs a program with an argument vector (argv[0] included) and waits for it; its exit
  /// status, non-zero when it could not be run or was ended by a signal.
  virtual int run_program(const std::string& path, const std::vector<std::string>& argv);
  /// A path as the operating system is to see it: through the national-language map of
  /// operating-system names when that is on; as it is otherwise.
  virtual std::string os_path(STR path) const { return std::string(path); }
  /// Makes the directories and file of `relative` under a directory on another host; 0 or 1.
  /// The default reaches no other host.
  virtual int make_remote_path(STR /*base*/, STR /*relative*/) { return 1; }
};

/// The hooks in force: the ones plugged in, or the defaults.
ProcessHooks& process_hooks();
/// Plugs in `replacement`; null restores the defaults. The caller keeps it alive.
void set_process_hooks(ProcessHooks* replacement);

}  // namespace kestrune
