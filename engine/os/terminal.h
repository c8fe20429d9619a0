#pragma once
// Terminals and serial lines: whether a descriptor is one, its modes, and putting the modes a
// process found back on every way out; single-byte reads with a time limit, and pseudo-terminals
// for tests.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "os/file.h"
#include "os/process_ids.h"

namespace kestrune::os {

bool is_character_device(int fd);
/// Whether `fd` is a pipe or FIFO.
bool is_pipe_fd(int fd);

/// A terminal's modes in the engine's own terms.
struct TerminalSettings {
  bool line_mode = true;  // canonical input with echo; otherwise characters as they come
  int minimum = 1;        // characters mode: the least count a read waits for
  int time_tenths = 0;    // characters mode: the time a read waits between characters
  bool echo = true;
  bool signals = true;  // the interrupt and quit keys raise signals
  bool map_cr_to_newline = true;
  int erase = 0x7F;
  int interrupt = 3;
  int quit = 0x1C;
  int start = 0x11;  // XON
  int stop = 0x13;   // XOFF
  int speed = 0;     // baud; 0 leaves it unchanged when set
  int char_size = 8;
  int stop_bits = 1;
  int parity = 0;  // 0 none, 1 even, 2 odd
  bool ignore_errors = false;
  bool mark_errors = false;  // bad characters are given as NUL
  bool output_flow = false;  // XON/XOFF on output
  bool input_flow = false;   // XON/XOFF on input
  bool hardware_flow = false;
};

[[nodiscard]] Result get_terminal(int fd, TerminalSettings& settings);
[[nodiscard]] Result set_terminal(int fd, const TerminalSettings& settings);

/// Remembers the modes of terminal `fd` as the process found them (once), and puts them back at
/// exit. `restore_terminal` puts them back now; it is safe in a signal handler.
void keep_terminal_modes(int fd);
void restore_terminal();

/// The modes of a terminal line that the engine reads and changes. `line` keeps the whole state
/// as read, so that setting what was read restores the line exactly.
struct TerminalModes {
  bool canonical = true;       // the line discipline collects and edits lines
  bool echo = true;            // typed bytes are echoed
  bool echo_erase = true;      // erase echoed as backspace-space-backspace
  bool echo_kill = true;       // kill erases the line on the screen
  bool echo_control = true;    // control bytes echoed as ^X
  bool signals = true;         // interrupt, quit and suspend keys raise signals
  bool map_cr_to_nl = true;    // a typed carriage return reads as a new line
  bool output_newline = true;  // a written new line goes out as CR LF
  bool expand_tabs = false;    // written tabs become spaces
  unsigned char erase = 127;   // 0 where a key is disabled
  unsigned char word_erase = 23;
  unsigned char kill = 21;
  unsigned char retype = 18;
  unsigned char interrupt = 3;
  unsigned char quit = 28;
  unsigned char end_of_file = 4;
  unsigned char min_bytes = 1;
  unsigned char time_tenths = 0;
  alignas(8) std::array<std::byte, 64> line{};
};

[[nodiscard]] Result get_terminal_modes(int fd, TerminalModes& modes);
/// Applies `modes` on top of `modes.line`, after output already written has been sent.
[[nodiscard]] Result set_terminal_modes(int fd, const TerminalModes& modes);
/// Sets exactly the state in `modes.line`.
[[nodiscard]] Result restore_terminal_modes(int fd, const TerminalModes& modes);

struct TerminalSize {
  int columns = 0;
  int lines = 0;
};
/// The window size of the terminal at `fd`; zeros when it has none.
TerminalSize terminal_size(int fd);

enum class ReadOutcome { byte, end, timed_out, interrupted, error };
struct ByteRead {
  ReadOutcome outcome;
  unsigned char byte = 0;
  int error = 0;
};
/// Reads one byte from `fd`, waiting at most `timeout_ms` (negative: no limit). A read
/// interrupted by a signal reports `interrupted`, so that the caller can deliver it.
/// A regular file is read ahead; the offset of its descriptor is set back to the first byte not
/// yet taken at the end of every line, and by `give_back_read_ahead`.
ByteRead read_byte(int fd, int timeout_ms);
/// Sets the offset of the file read ahead by `read_byte` back to the first byte not yet taken, so
/// that another reader of the descriptor (a child, the process that started this one) goes on there.
void give_back_read_ahead();
/// True when a byte can be read from `fd` at once (or its end has come).
bool input_waiting(int fd);
/// The byte count waiting in the input queue of a terminal or serial line, or the error of asking.
[[nodiscard]] Result queued_input(int fd);
/// Drops what was typed and not yet read.
void discard_typeahead(int fd);

/// Writes the whole buffer; an interrupted write goes on, a closed pipe reports EPIPE.
[[nodiscard]] Result write_stream(int fd, std::span<const char> bytes);

/// Keeps a write to a closed pipe from killing the process, so that it is reported as EPIPE.
void ignore_broken_pipe();

/// A pseudo-terminal pair. Both descriptors are closed on exec.
struct PseudoTerminal {
  int master = -1;
  int slave = -1;
  std::string slave_name;
};
[[nodiscard]] Result open_pseudo_terminal(PseudoTerminal& pty, int columns = 80, int lines = 24);

/// Duplicates `from` onto `to` (as dup2); returns the error.
[[nodiscard]] Result duplicate_onto(int from, int to);
/// A duplicate of `fd`, closed on exec.
[[nodiscard]] Result duplicate(int fd);

}  // namespace kestrune::os
