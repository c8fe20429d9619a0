#pragma once
// Reading a line from the user: the DATA stack first, then the terminal in the engine's
// key-at-a-time mode, or a line-buffered stream (the terminal in the system's mode, or a pipe).

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "base/str.h"

namespace kestrune {

struct nls_map;

/// Bits of the flags of `input`.
namespace input_flag {
inline constexpr unsigned echo_off = 0x1;          // passwords
inline constexpr unsigned end_at_maximum = 0x2;    // end as soon as the maximum is reached
inline constexpr unsigned no_final_newline = 0x4;  // do not echo the final newline
inline constexpr unsigned read_terminal = 0x8;     // read the terminal even with DATA pending
inline constexpr unsigned line_mode = 0x10;        // show no prompt and echo nothing
inline constexpr unsigned display_width = 0x20;    // count display columns; poll time-out
inline constexpr unsigned clear_field = 0x40;      // blank the value shown before the field
inline constexpr unsigned whole_line = 0x80;       // a stream's line whole, however long
/// One key press, not shown, and no line end after it: "press any key".
inline constexpr unsigned key_press = echo_off | end_at_maximum | no_final_newline;
}  // namespace input_flag

/// Reads one line and returns it without its line end; the bytes stay valid until the next
/// call. `prompt` is the prompt character (a code point with NLS on, 0 for none); `maximum` is
/// the longest line (0: 4096, or no limit under `input_flag::whole_line`), or negative to ask only
/// whether input is waiting ("1" or "0").
STR input(std::uint32_t prompt, int maximum, unsigned flags);
void input_set_len(int width);
/// For source -1 whether DATA is queued, else whether the console has input waiting.
int input_pending(int source);

/// The two input settings of INPUT, set by ASSIGN and read by SYSTEM (codes 4000 and 4001).
/// `first` is the line editor's mode, which it keeps here between edits: 0 insert, 5 overwrite;
/// `second` 3 reads the console through the line editor when no DATA is pending.
struct InputStatementSettings {
  int first = 0;
  int second = 0;
};
extern InputStatementSettings input_statement_settings;

/// The queued lines that INPUT reads before the terminal; each ends in a newline.
struct DataStack {
  std::deque<char> bytes;
  bool pending = false;       // DATA was added since the last clear; the job sees it too
  long handover_count = 0;    // bytes handed to a child and not yet read by it
  std::string handover_file;  // where they are handed over
};
extern DataStack Data_stack;

/// Queues `text`: each field mark ends a line, and a newline ends the text.
void DATAadd(STR text);
/// Marks DATA as pending without queuing anything.
void DATAmark_pending();
int DATAclear();
/// Takes up the job's DATA words as the process starts: the job leader clears them; another
/// process of the job takes the lines its parent handed over for it (and removes their file), and
/// lowers the job's count of handed-over bytes as it reads them.
void data_stack_init(bool job_leader);
/// The pending DATA with each line end as a field mark; empty when nothing is queued, nothing
/// when no DATA is pending.
std::optional<std::string> get_data_pending();

/// The timing and reactions of input, from the configuration and the job.
struct InputSettings {
  int inactivity_seconds = 0;   // AUTOLOGOUT; 0 none
  int poll_seconds = 0;         // the interval at which a waiting query lets go of its latches
  bool request_marker = false;  // a program drives the engine through pipes and wants 0x04
};
extern InputSettings input_settings;

/// Called while INPUT waits, at the poll interval: the query executor releases its read latches.
extern void (*input_wait_hook)();
/// Set by the trigger code of SQL tables: true while a trigger program runs, which may not read
/// the terminal (message 909058).
extern bool (*trigger_running)();
/// Set once the terminal input has ended; from then on every input is empty.
extern bool input_eof;
/// Forgets the DATA stack and the end of input, as at process start.
void input_reset();
/// The terminal's input map.
void Pset_terminal_input_map(const nls_map* map);
const nls_map* terminal_input_map();
/// Inverts the case of one internal character: through the locale when locales are on, else an
/// ASCII letter. False when the character cannot be taken.
bool input_invert_case(std::string& character);

}  // namespace kestrune
