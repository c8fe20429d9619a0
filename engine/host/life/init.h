#pragma once
// A process's life in the engine: `init` makes the process an engine process, `fin` ends it.
// A host program calls `init` once, before anything else of the engine, and ends with `fin`.

#include <string>

namespace kestrune {

/// How `fin` ends the process. The numbers are the host's.
enum class InitMode {
  exit = 0,          // the engine ends the process
  thread = 1,        // the engine runs in a thread of the host, which `fin` ends
  host_catches = 2,  // the host catches the end of the engine as an exception
};

/// What `fin` throws in the thread and host-catches modes. No recovery layer catches it; the
/// host's thread or its catch does. `code` is the exit code the process ends with.
struct FinUnwind {
  int code;
};

/// The name of this computer, read at start-up (at most 256 bytes).
extern std::string computer_name;
/// The path of the installation's message file, set at start-up unless set before: the home's
/// message catalogue, in engine text.
extern std::string _GSYSMSG;

/// Runs every start-up step of the engine for this process, holding signals until the end, so
/// that a signal that arrives meanwhile is delivered once, after start-up. Returns non-zero when
/// national language support is on. A step that fails ends the process as `mode` says, after a
/// message.
int init(int mode);
/// Stores the exit status for a waiting parent, releases what the process holds and ends the
/// process as `init`'s mode says, with exit code -code for a negative code, else 0. A process
/// other than the one that ran `init` (a child after a fork) exits at once with -1.
[[noreturn]] void fin(int code);

/// Gives the emulated signals 2 to 32 their defaults, then catches 2, 3, 15, 16 and 17 with the
/// abort handler.
void signals_reset();

/// Around a child: output is flushed and the job's process segment is offered to the child; and
/// taken back.
void Pfork();
void Punfork();

/// The exit code handed to the host in the thread mode.
extern int tl_ze_ret_code;

}  // namespace kestrune
