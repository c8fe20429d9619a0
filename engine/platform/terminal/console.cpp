#include "platform/terminal/console.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "os/process/process.h"
#include "os/terminal.h"
#include "platform/signals/signals.h"
#include "platform/terminal/terminal_type.h"

namespace kestrune {
namespace {

constexpr int speed_table[16] = {0,   50,   75,   110,  134,  150,  200,   300,
                                 600, 1200, 1800, 2400, 4800, 9600, 19200, 38400};

struct ConsoleState {
  int pushed_back = -1;
  bool crlf = false;
  bool serving_remote = false;
  bool telnet_modes_known = false;
  TerminalModeRecord telnet_modes;
  std::string ahead;  // bytes read ahead from a terminal, in order
  std::size_t ahead_at = 0;
};

ConsoleState& console() {
  static ConsoleState s;
  return s;
}

bool telnet() {
  const int bits = get_ttytype();
  return (bits & tty_bit::telnet) && !(bits & tty_bit::console);
}

// Reads more of standard input: a terminal gives what was typed, a pipe or file one byte at a
// time, so that a child sharing it finds the rest. -1 at the end or on failure.
int read_more() {
  ConsoleState& s = console();
  const bool terminal = os::is_terminal(0);
  char buffer[256];
  const os::Result got = os::read_some(0, std::span<char>(buffer, terminal ? sizeof buffer : 1));
  if (got.value <= 0) return -1;
  s.ahead.assign(buffer, static_cast<std::size_t>(got.value));
  s.ahead_at = 0;
  return 0;
}

int next_ahead() {
  ConsoleState& s = console();
  if (s.ahead_at >= s.ahead.size()) return -1;
  return static_cast<unsigned char>(s.ahead[s.ahead_at++]);
}

std::uint32_t bits(std::uint32_t word, int shift, std::uint32_t mask) { return (word >> shift) & mask; }

void read_serial(const os::TerminalSettings& t, TerminalModeRecord& r) {
  r.mode = 2u | (static_cast<std::uint32_t>(t.minimum & 0xFF) << 2) |
           (static_cast<std::uint32_t>(t.time_tenths & 0xFF) << 10);
  r.start = static_cast<std::int16_t>(t.start);
  r.stop = static_cast<std::int16_t>(t.stop);
  r.speed_code = code_of_speed(t.speed);
  const std::uint32_t stop_bits = t.stop_bits == 2 ? 2 : 1;
  const std::uint32_t errors = t.ignore_errors ? 1 : t.mark_errors ? 3 : 0;
  r.control_flags = static_cast<std::uint32_t>(t.char_size & 0xF) | (stop_bits << 4) |
                    (static_cast<std::uint32_t>(t.parity) << 6) | (errors << 10);
  r.flags[5] = (t.output_flow ? 1u : 0u) | (t.input_flow ? 4u : 0u) | (t.hardware_flow ? 8u : 0u);
  r.flags[0] &= ~0x1Fu;
  r.flags[1] = (r.flags[1] & ~4u) | 3u;
  r.flags[2] &= ~0xFFu;
  r.flags[3] = (r.flags[3] & ~0x7FFu) | 0x200u;
  r.flags[4] &= ~0x7Fu;
  r.flags[6] = (r.flags[6] & ~1u) | 2u;
  r.flags[7] = 2;
  r.flags[8] &= ~0xFu;
  r.control[7] = 255;
  r.after_stop = 0;
}

void write_serial(const TerminalModeRecord& r, os::TerminalSettings& t) {
  std::uint32_t mode = r.mode;
  if ((mode & 3) == 1) mode = 2u | (1u << 2);  // line mode: characters as they come, at least one
  t.line_mode = false;
  t.echo = false;
  t.signals = false;
  t.map_cr_to_newline = false;
  t.minimum = static_cast<int>(bits(mode, 2, 0xFF));
  t.time_tenths = static_cast<int>(bits(mode, 10, 0xFF));
  if (r.start >= 0) t.start = r.start;
  if (r.stop >= 0) t.stop = r.stop;
  t.speed = speed_of_code(r.speed_code);
  if (const int size = static_cast<int>(bits(r.control_flags, 0, 0xF)); size >= 5 && size <= 8)
    t.char_size = size;
  t.stop_bits = bits(r.control_flags, 4, 3) == 2 ? 2 : 1;
  t.parity = static_cast<int>(bits(r.control_flags, 6, 0xF));
  const std::uint32_t errors = bits(r.control_flags, 10, 3);
  t.ignore_errors = errors == 1;
  t.mark_errors = errors == 2 || errors == 3;
  t.output_flow = r.flags[5] & 1;
  t.input_flow = (r.flags[5] & 1) && (r.flags[5] & 4);
  t.hardware_flow = r.flags[5] & 8;
}

}  // namespace

bool zent_isatty(int fd) {
  if (!telnet()) return os::is_terminal(fd);
  if (fd == 0) return true;
  if (fd == 1) return os::is_pipe_fd(1);
  return os::is_terminal(fd);
}

void zent_input_init() {
  if (os::is_terminal(0)) os::keep_terminal_modes(0);
}

int zent_getchar() {
  ConsoleState& s = console();
  if (s.pushed_back >= 0) return std::exchange(s.pushed_back, -1);
  const bool terminal = os::is_terminal(0);
  for (;;) {
    int c = next_ahead();
    if (c < 0) {
      std::fflush(stdout);
      if (ze_wait_for_object_alarmed(0) == 128) {
        errno = EINTR;
        return -1;
      }
      if (read_more() < 0) return -1;
      c = next_ahead();
    }
    if (c == '\r') {
      if (!terminal) continue;
      if (s.crlf) c = '\n';
    }
    return c;
  }
}

int zent_fgetc(std::FILE* stream) {
  if (stream != stdin || console().serving_remote) return std::fgetc(stream);
  return zent_getchar();
}

int zent_ungetc(int c, std::FILE* stream) {
  if (stream != stdin || console().serving_remote) return std::ungetc(c, stream);
  console().pushed_back = c;
  return c;
}

std::optional<std::string> zent_fgets(std::size_t size, std::FILE* stream) {
  std::string line;
  while (line.size() + 1 < size) {
    const int c = zent_fgetc(stream);
    if (c < 0) break;
    line += static_cast<char>(c);
    if (c == '\n') break;
  }
  if (line.empty()) return std::nullopt;
  return line;
}

bool stdin_has_input() {
  ConsoleState& s = console();
  if (s.serving_remote) return false;
  if (s.pushed_back >= 0 || s.ahead_at < s.ahead.size()) return true;
  return telnet() && os::bytes_waiting(0) > 0;
}

void stdin_flush_pipe() {
  if (!telnet()) return;
  char buffer[256];
  for (std::int64_t waiting; (waiting = os::bytes_waiting(0)) > 0;)
    if (os::read_some(0, std::span<char>(buffer, std::min<std::size_t>(sizeof buffer, waiting))).value <= 0)
      break;
}

void reset_input_thread() { clearinputthread(); }

void clearinputthread() {
  console().ahead.clear();
  console().ahead_at = 0;
}

void input_crlf_on() { console().crlf = true; }
void input_crlf_off() { console().crlf = false; }
bool input_crlf_get() { return console().crlf; }
void set_serving_remote_files(bool serving) { console().serving_remote = serving; }

int tty_set_modes(int fd, const TerminalModeRecord& record, int kind) {
  if (kind == 1 || kind == 2) {
    os::TerminalSettings t;
    if (!os::get_terminal(fd, t).ok()) return 1;
    write_serial(record, t);
    return os::set_terminal(fd, t).ok() ? 0 : 1;
  }
  if (kind != 0) fatal(msg::bad_terminal_kind, kind);
  ConsoleState& s = console();
  if (telnet()) {
    // The connection's line ends are the client's business: only the record is remembered.
    s.telnet_modes = record;
    s.telnet_modes_known = true;
    return 0;
  }
  if (!os::is_terminal(fd)) return 1;
  os::TerminalSettings t;
  if (!os::get_terminal(fd, t).ok()) return 1;
  t.line_mode = (record.mode & 3) == 0;
  t.echo = t.line_mode;
  if (!t.line_mode) {
    t.minimum = 1;
    t.time_tenths = 0;
  }
  s.crlf = record.flags[2] & 4;
  return os::set_terminal(fd, t).ok() ? 0 : 1;
}

int tty_get_modes(int fd, TerminalModeRecord& record, int kind) {
  if (kind == 1 || kind == 2) {
    os::TerminalSettings t;
    if (!os::get_terminal(fd, t).ok()) return 1;
    read_serial(t, record);
    return 0;
  }
  if (kind != 0) fatal(msg::bad_terminal_kind, kind);
  record = TerminalModeRecord{};
  ConsoleState& s = console();
  if (telnet()) {
    if (s.telnet_modes_known) record = s.telnet_modes;
    return 0;
  }
  if (!os::is_terminal(fd)) return 1;
  record.mode &= ~3u;
  record.local_flags = (record.local_flags & ~2u) | 1u | 4u;
  record.control[1] = 8;
  record.flags[2] = s.crlf ? (record.flags[2] | 4u) : (record.flags[2] & ~4u);
  return 0;
}

int comm_read_modes(char device_type, int fd, TerminalModeRecord& record) {
  if (device_type != 'S') return 1;
  return tty_get_modes(fd, record, 1);
}

int comm_write_modes(char device_type, int fd, const TerminalModeRecord& record) {
  if (device_type != 'S') return 1;
  return tty_set_modes(fd, record, 1);
}

int speed_of_code(int code) { return code > 0 && code < 16 ? speed_table[code] : 0; }

int code_of_speed(int baud) {
  for (int code = 1; code < 16; ++code)
    if (speed_table[code] == baud) return code;
  return 0;
}

}  // namespace kestrune
