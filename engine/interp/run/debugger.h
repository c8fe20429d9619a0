#pragma once
// The least of a debugger: a program stops before an instruction, at a stop point or while
// stepping, and a command loop reads what to do next. A level's stop points are its debugger
// environment, made when the debugger first stops in it or a stop point is set, and gone with the
// level. The code of a dictionary item is never stopped in.
//
// Commands, read with `input` (so DATA answers them):
//   S or an empty line  run one instruction (into a called level too)
//   G                   go on to a stop point or the end
//   B n                 a stop point at code offset n of the running program; B alone lists them
//   D n                 remove the stop point at offset n
//   V name, V n         a variable, by name or by operand word: its kind and value
//   W                   the call stack, the current offset and its opcode
//   Q                   end the program as STOP does
//   A                   abort to the command level
//   H                   this list

#include <cstdint>

namespace kestrune {

struct Level;

/// Non-zero while a stop is asked for or any level has stop points: the object-code loop tests it
/// beside the pending-signal word and then calls `raid_check`.
extern int RAID_FLG;

/// Called by the loop before an instruction while `RAID_FLG` is set: opens the command loop when
/// the running level must stop here.
void raid_check();
/// True while a program level runs, so that the break key may offer the debugger.
bool RAIDchk();
/// Stops the running program before its next instruction (the break key's D, and RAID).
void RAIDint();
/// Forgets the debugger environment of `level`.
void RAIDpop_env(const Level* level);
/// Set while a program runs whose sentence asked for it (DEBUG.ON.FATAL): a fatal error raised
/// in the program opens the command loop where it was raised, before the error ends the program.
extern bool debug_on_fatal;
/// Sets `debug_on_fatal` for one program's run and gives back the value it found.
class DebugOnFatalScope {
 public:
  explicit DebugOnFatalScope(bool on) : saved_(debug_on_fatal) { debug_on_fatal = on; }
  ~DebugOnFatalScope() { debug_on_fatal = saved_; }
  DebugOnFatalScope(const DebugOnFatalScope&) = delete;
  DebugOnFatalScope& operator=(const DebugOnFatalScope&) = delete;

 private:
  bool saved_;
};
/// Called as a fatal error is raised: opens the command loop at the running program's level
/// while `debug_on_fatal` is set. An error raised in the loop itself does not open it again.
void raid_on_fatal();
/// Forgets every environment and any stop asked for: the end of a command at the command level,
/// and an abort.
void raid_pop_all();

}  // namespace kestrune
