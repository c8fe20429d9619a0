#pragma once
// Terminals and serial lines: whether a descriptor is one, its modes, and putting the modes a
// process found back on every way out.

#include <cstdint>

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

}  // namespace kestrune::os
