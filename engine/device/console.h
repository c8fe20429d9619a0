#pragma once
// The process's terminal: its standard streams, the terminal settings that input reads, and the
// switch between the engine's key-at-a-time mode and the operating system's line mode.

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/str.h"
#include "os/terminal.h"

namespace kestrune {

/// Bits of `TerminalSettings::echo`.
namespace echo_bit {
inline constexpr unsigned on = 0x1;
inline constexpr unsigned erase_style = 0x6;  // 0 the erase key, 2 backspace, 4 "\b \b", 6 printing
inline constexpr unsigned kill_style = 0x18;  // 0x10 erase on the screen, else a new line
inline constexpr unsigned control = 0x20;     // control bytes shown as ^X
inline constexpr unsigned final_newline = 0x40;
}  // namespace echo_bit

/// Roles of the special characters (indexes into `TerminalSettings::special`).
namespace special {
inline constexpr int erase = 6, word_erase = 7, kill = 8, retype = 10;
inline constexpr int line_end_1 = 11, line_end_2 = 12, line_end_3 = 13;
inline constexpr int continuation = 17, field_mark = 18, value_mark = 19, subvalue_mark = 20, text_mark = 21,
                     null_value = 22, drop_controls = 23;
}  // namespace special

/// The terminal settings of the process: what input echoes and edits, and the line's modes.
struct TerminalSettings {
  bool engine_mode = false;                 // the engine reads one key at a time, echoes and edits itself
  std::array<unsigned char, 24> special{};  // 1 to 23; 0 where unset
  bool echo_tabs_as_spaces = false;
  bool translate_newline_output = false;  // a line feed goes out as CR LF
  bool map_carriage_return = false;
  bool expand_tabs_output = false;
  unsigned echo = echo_bit::on;
  bool invert_case = false;  // typed letters change case
  // In the engine's mode the line's quit key (Ctrl-\ as a rule) raises the quit signal only
  // when the account's QUIT.KEY acts on it; else the key is a key like the others (the subvalue
  // mark).
  bool quit_key = false;
  os::TerminalModes line;  // the line as the system knows it
  bool have_line = false;  // false when standard input is no terminal
};
extern TerminalSettings terminal_settings;
/// The settings as they were when the process started; `ttyunix` puts them back.
extern TerminalSettings saved_terminal_settings;

/// The standard streams and what they are.
struct ConsoleState {
  int input_fd = 0;
  int output_fd = 1;
  int error_fd = 2;
  bool output_is_terminal = false;  // the terminal channel writes to a terminal
  bool engine_mode_on = false;
};
extern ConsoleState console;

/// Reads the line's modes into the settings and puts the terminal into the engine's mode.
/// Without a terminal, the settings are cleared to engine mode with echo, and standard output is
/// marked as no terminal.
void term_mode_set();
/// Applies `terminal_settings` to the line; in engine mode the line itself echoes and edits
/// nothing.
void termset();
/// Says whether the quit key raises the quit signal in the engine's mode, and applies it.
void set_quit_key(bool acts);
/// The engine's mode and the operating system's mode; nothing without a terminal.
void ttyze();
void ttyunix();

/// The window size of the terminal on standard output, zeros without one.
os::TerminalSize terminal_window_size();

/// Redirects the console to other descriptors (a pseudo-terminal in tests, a host's streams)
/// and looks again at what they are.
void console_attach(int input_fd, int output_fd);

/// Sets the process's terminal up: the standard streams, the description for TERM, the
/// engine's mode, the terminal channel and the key bindings.
void device_process_init();

/// The stream that terminal echo and the break prompt write to: standard output, or the echo
/// descriptor that the job's process segment names.
extern std::FILE* Echo_file;
/// The console's four escape texts, "\033[=1D" to "\033[=4D".
extern std::array<std::string, 4> console_escapes;
/// Readies the process's terminal texts: the console's escape texts, and the echo stream. The
/// job leader starts the job without an echo descriptor; a descriptor that the segment names is
/// opened (a copy of it) as the echo stream, which is otherwise standard output.
void device_texts_init(bool job_leader);
/// Closes an echo stream of the process's own; standard output again.
void device_texts_fin();

/// Called when a new terminal description is loaded: refreshes what is taken from it.
void terminal_description_changed();

}  // namespace kestrune
