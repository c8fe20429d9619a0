#pragma once
// The break keys. When the user presses the interrupt key (signal 2) or the quit key (signal 3),
// the engine stops what it is doing and asks what to do next: abort to the command level, carry
// on, log off, quit, or enter the debugger. The VOC records INTR.KEY, QUIT.KEY and SUSP.KEY say
// which answers a key offers; a record that offers one answer fixes it, with no prompt.

#include <optional>
#include <string>

#include "base/str.h"

namespace kestrune {

/// The bits of a break mask. With `fixed` set, the low seven bits are the answer's letter.
namespace break_bit {
inline constexpr int abort = 0x1;      // A
inline constexpr int carry_on = 0x2;   // C
inline constexpr int log_off = 0x4;    // L
inline constexpr int quit = 0x8;       // Q
inline constexpr int debugger = 0x10;  // D
inline constexpr int fixed = 0x80;
}  // namespace break_bit

/// The masks' places: 0 INTR.KEY (signal 2 and every signal but 3), 1 QUIT.KEY, 2 SUSP.KEY.
inline constexpr int break_key_count = 3;

/// What the break keys need of the rest of the engine. The defaults describe a process with no
/// VOC open, no debugger, no print channels and no process segment.
class BreakHooks {
 public:
  virtual ~BreakHooks() = default;
  /// Reads a VOC record; `voc_open` is false when the VOC cannot be opened.
  virtual bool voc_open() { return false; }
  virtual std::optional<std::string> read_voc(STR /*key*/) { return std::nullopt; }
  /// Non-zero while the process segment inhibits the break keys.
  virtual bool breaks_inhibited() { return false; }
  /// A program drives the process through pipes (the input-request marker is on): without a
  /// terminal, a break abandons the command instead of ending the process.
  virtual bool driven_through_pipes() { return false; }
  /// The duplicated standard output of the job, -1 when none.
  virtual int job_output() { return -1; }
  /// The debugger is loaded (RAIDchk), and entering it (RAIDint); clearing its flags (RAID_FLG).
  virtual bool debugger_available() { return false; }
  virtual void enter_debugger() {}
  virtual void clear_debugger_flags() {}
  /// Flushes the hold file; clears the page-pause bit of print unit 0; puts the terminal in the
  /// engine's mode.
  virtual void flush_hold_file() {}
  /// Writes out what the print channels hold for the terminal, so that what the key prints
  /// comes after it.
  virtual void flush_output() {}
  virtual void clear_page_pause() {}
  virtual void terminal_to_engine() {}
};
void set_break_hooks(BreakHooks* hooks);

/// Reads the three VOC records into the masks (a fixed Q for all three when the VOC cannot be
/// opened) and loads the help texts.
void initcatch();
int break_mask(int index);
/// The mask of one VOC record: 0 when absent; 0 with warning 20180 when it does not begin with
/// X; else the letters of field 2, or the one letter as a fixed answer.
int parse_break_record(const std::optional<std::string>& record, STR name);

/// The handler of signals 2 and 3.
void intr_handler(int signal);
/// The alarm handler while the prompt waits.
void intr_alarm_handler(int signal);
/// The handler of the signal that continues a process stopped by the suspend key (the system's
/// job control): the terminal goes back to the engine's mode, which the shell that continued
/// the process does not give back.
void continued_handler(int signal);

}  // namespace kestrune
