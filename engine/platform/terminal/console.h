#pragma once
// Console input and terminal modes. Standard input is read on the engine's thread: a read waits
// for a byte or a signal, so an alarm or an interrupt ends a read without losing a byte. The
// engine's terminal-mode record is mapped onto the terminal's modes and those of serial lines.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace kestrune {

/// The fields of the terminal-mode record that this layer reads and writes.
struct TerminalModeRecord {
  /// Bits 0-1: 1 line mode, 2 character mode with timing; bits 2-9 the least character count;
  /// bits 10-17 the time between characters in tenths of a second.
  std::uint32_t mode = 0;
  /// Control characters: -1 unset, 255 for the byte one. `control[1]` is the erase character.
  std::int16_t control[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  std::int16_t start = -1;  // XON
  std::int16_t stop = -1;   // XOFF
  std::int32_t after_stop = 0;
  std::int32_t speed_code = 0;  // 0..15: 0, 50, 75, ... 38400 baud; 0 leaves the speed alone
  /// Bits 0-3 character size; 4-5 stop bits (1 one, 2 two, 0 one and a half); 6-9 parity (1 even,
  /// 2 odd, 0 none); 10-11 errors (1 abort, 2 replace by `error_char`, 3 replace by NUL).
  std::uint32_t control_flags = 0;
  std::int32_t error_char = 0;
  /// F1..F9. F3 (index 2) is the translation word: 4 a carriage return read becomes a new line;
  /// F6 (index 5) the flow word: 1 output XON/XOFF, 4 input XON/XOFF, 8 DTR.
  std::uint32_t flags[9] = {};
  std::uint32_t local_flags = 0;
};

/// The device behind `tty_set_modes` and `tty_get_modes`: 0 the console; 1 or 2 a serial line.
enum class TerminalKind { console = 0, serial = 1, serial_alternate = 2 };

/// Whether `fd` is a terminal. On a telnet connection standard input counts as one, and standard
/// output when it is a pipe.
bool zent_isatty(int fd);

/// Prepares console input and keeps the terminal's modes, to be put back at exit.
void zent_input_init();
/// Reads one byte of standard input; -1 at the end, or with errno EINTR when an alarm arrived
/// first (the byte then waits for the next read). Output waiting in standard output is flushed
/// before a read waits.
int zent_getchar();
int zent_fgetc(std::FILE* stream);
int zent_ungetc(int c, std::FILE* stream);
/// A line of at most `size` - 1 bytes, its new line kept; nothing when the input ended first.
std::optional<std::string> zent_fgets(std::size_t size, std::FILE* stream);
/// Whether a read would not wait: a pushed-back byte, or bytes in a telnet connection's pipe.
bool stdin_has_input();
/// Discards what waits in a telnet connection's input pipe.
void stdin_flush_pipe();
/// Standard input was redirected: forget what was read ahead from the old one.
void reset_input_thread();
/// Drops a byte read ahead.
void clearinputthread();
/// With the switch on, a carriage return read from a terminal becomes a new line.
void input_crlf_on();
void input_crlf_off();
bool input_crlf_get();
/// The process serves remote file requests: standard input is read with the plain stream calls.
void set_serving_remote_files(bool serving);

/// Sets or reads the modes of the device behind `fd`. 0, or 1 when they cannot be set or read.
int tty_set_modes(int fd, const TerminalModeRecord& record, int kind);
int tty_get_modes(int fd, TerminalModeRecord& record, int kind);
/// The same for an assigned device unit: only a serial line ("S") has modes; 1 for any other.
int comm_read_modes(char device_type, int fd, TerminalModeRecord& record);
int comm_write_modes(char device_type, int fd, const TerminalModeRecord& record);

/// The baud rate of a speed code, and the code of a rate (0 when not in the table).
int speed_of_code(int code);
int code_of_speed(int baud);

}  // namespace kestrune
