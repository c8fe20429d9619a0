#pragma once
// Terminal descriptions: compiled terminfo entries, with the engine's own capability slots (the
// @(-n) codes, key lists, the characters that show the marks, NLS map names) after the
// standard ones.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/str.h"

namespace kestrune {

inline constexpr int terminfo_booleans = 29;
inline constexpr int terminfo_numbers = 12;
inline constexpr int terminfo_strings = 594;
/// The standard capabilities end here; the engine's own slots follow.
inline constexpr int standard_booleans = 26;
inline constexpr int standard_numbers = 11;
inline constexpr int standard_strings = 273;

/// Indexes of the standard capabilities used by the engine.
namespace cap {
inline constexpr int auto_right_margin = 1, newline_glitch = 4;  // booleans
inline constexpr int columns = 0, lines = 2;                     // numbers
inline constexpr int clear_screen = 5, column_address = 8, cursor_address = 10, cursor_left = 14,
                     cursor_right = 17, cursor_up = 19, reset = 104, row_address = 127;
inline constexpr int key_backspace = 55, key_clear = 57, key_dc = 59, key_down = 61, key_eol = 63,
                     key_left = 79, key_npage = 81, key_ppage = 82, key_right = 83, key_up = 87,
                     key_help = 168, key_refresh = 179, key_undo = 185;
// Engine slots.
inline constexpr int key_lists = 296;  // 296 to 308
inline constexpr int accept_keys = 298, erase_keys = 299;
inline constexpr int insert_space_key = 338, toggle_insert_key = 340;
inline constexpr int mark_graphics = 482, terminal_map = 483, printer_map = 484;
}  // namespace cap

/// One terminal description. Absent numbers are -1; absent strings are empty optionals.
struct TerminalDescription {
  std::string names;
  std::array<bool, terminfo_booleans> booleans{};
  std::array<int, terminfo_numbers> numbers;
  std::array<std::optional<std::string>, terminfo_strings> strings;

  TerminalDescription() { numbers.fill(-1); }
  /// String `slot`, empty when absent or out of range.
  STR string(int slot) const {
    return slot >= 0 && slot < terminfo_strings && strings[slot] ? STR(*strings[slot]) : STR();
  }
  bool has(int slot) const { return slot >= 0 && slot < terminfo_strings && strings[slot].has_value(); }
};

/// Decodes a compiled entry (16-bit or 32-bit numbers). `standard_only` keeps only the standard
/// capabilities, for entries that other programs share. Nothing when the bytes are not a whole,
/// sound entry.
std::optional<TerminalDescription> decode_terminfo(STR bytes, bool standard_only);

/// Encodes a description as a compiled entry with 16-bit numbers and every slot; the home's
/// entries are written so.
std::string encode_terminfo(const TerminalDescription& description);

/// Fills the engine slots that an entry leaves absent from standard capabilities, then their
/// literal defaults. `nls` adds the map-name defaults.
void fill_engine_slots(TerminalDescription& description, bool nls);

/// The directories searched for entries, in order: TERMINFO, the home's terminfo, then the
/// system's. Each comes with whether only its standard part is taken.
struct TerminfoDirectory {
  std::string path;
  bool standard_only;
};
std::vector<TerminfoDirectory> terminfo_directories();

/// Reads entry `name`: the first directory that has it gives the description; when that was not
/// the home, the home's entry of the same name gives the engine slots. Nothing when no sound
/// entry is found.
std::optional<TerminalDescription> read_tinfo(STR name);

/// The empty description: no booleans, no numbers, no strings.
TerminalDescription tinfo_builtin();

/// The process's terminal record: screen and printer sizes and the terminal channel's margins.
struct TerminalRecord {
  int width = 79;
  int length = 24;
  int bottom_margin = 0;
  int top_margin = 0;
  int printer_width = 132;
  int printer_length = 66;
  int pick_skip = 3;
  int skip = 0;
};
extern TerminalRecord term;

/// The default maps of the terminal and its printer, for descriptions that name none; the NLS
/// set-up of the process fills them.
extern std::string NLSdeftermmap;
extern std::string NLSdefptrmap;

/// The current description; never null after `term_init`.
extern std::unique_ptr<TerminalDescription> Terminfo;
/// The name of the type that was loaded ("console", or the builtin's empty name).
const std::string& terminal_type();

/// Loads the description for TERM (falling back to "console", then to the built-in one), sets
/// the screen size in `term`, and refreshes what depends on the description. Returns 0.
int term_init();
/// Loads the description of `type` as `term_init` does; for a change of terminal type.
int term_init_type(STR type);

/// The first call loads the line editor's key sequences for the terminal type; later calls do
/// nothing.
void term_reset_once();

/// The description as a dynamic array: the names, then 634 capability values in a fixed order.
/// `printable` shows booleans as Y or N and control characters in caret form.
std::string terminfo_dynarray(bool printable);

}  // namespace kestrune

namespace kestrune {

/// Compiles the text form of a description (data/terminfo): "names=...", "b<i>", "n<i>=<v>",
/// "s<i>=<text>" lines, with \E, ^X, \\ and \^ in texts. Nothing, with the line in `bad_line`,
/// when a line is not of that form.
std::optional<TerminalDescription> compile_terminfo_source(STR text, int* bad_line = nullptr);

/// Writes what an installation needs of the terminal: the compiled entries of the text
/// descriptions in `share`/terminfo under `home`/terminfo, and the key binding records of
/// `share`/terminals under `home`/SYS.TERMINALS. Returns the path that failed, if any.
std::optional<std::string> install_terminal_data(const std::string& home, const std::string& share);

}  // namespace kestrune
