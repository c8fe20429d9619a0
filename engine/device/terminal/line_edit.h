#pragma once
// The line editor: edits one line on the terminal, inline at the cursor or in a window at a
// screen position, with the editing functions that the key sequence trie binds.

#include <array>
#include <string>

#include "base/str.h"

namespace kestrune {

namespace edit_flag {
inline constexpr unsigned newline_at_end = 0x1;    // echo CR LF when the edit ends
inline constexpr unsigned end_when_full = 0x2;     // a character that fills the text ends the edit
inline constexpr unsigned cursor_sequences = 0x4;  // write @(-31) at the start, @(-32) at the end
inline constexpr unsigned follow_echo = 0x10;      // show nothing while echo is off or under HUSH
inline constexpr unsigned insert_mode = 0x20;      // start in insert mode
inline constexpr unsigned home_end = 0x40;         // start and end of line go to the start and end
inline constexpr unsigned end_of_input = 0x80;     // Ctrl-D on an empty line ends the edit
}  // namespace edit_flag

/// What `line_edit` returns when Ctrl-D on an empty line ended it, under `edit_flag::end_of_input`.
inline constexpr int edit_ended_input = -2;

/// The editor functions that end an edit: bit (code - 1) for codes 1 to 128.
struct ExitSet {
  std::array<unsigned char, 16> bits{};
  bool contains(int code) const {
    return code >= 1 && code <= 128 && (bits[(code - 1) / 8] >> ((code - 1) % 8)) & 1;
  }
  void add(int code) {
    if (code >= 1 && code <= 128) bits[(code - 1) / 8] |= static_cast<unsigned char>(1 << ((code - 1) % 8));
  }
};

/// Edits `text` in place. Toggling the insert mode leaves the new mode in the job's INPUT
/// settings (`InputStatementSettings::first`: 0 insert, 5 overwrite), from which callers start. `column` -1
/// edits inline; otherwise a field of `width` columns at (column, row). `cursor` is the character position
/// from 1, left where the edit ended. Returns the code of the function that ended the edit: 0 for Return or a
/// character that filled the text, or `edit_ended_input`. Positions and the maximum count whole characters;
/// with NLS on a character moves the screen by its display width.
int line_edit(unsigned flags, int column, int row, int width, std::string& text, int& cursor, int maximum,
              const ExitSet* exits);

/// Reads one key or key sequence and sets the function it invokes: 0 a printable character or
/// Return, 3 the erase key, 24 the kill key, the bound code of a sequence of the trie, -1 one
/// that is not bound. The bytes stay valid until the next call.
STR line_edit_getkey(int& code);

}  // namespace kestrune
