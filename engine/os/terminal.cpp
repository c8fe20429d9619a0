#include "os/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace kestrune::os {
namespace {

struct Speed {
  speed_t code;
  int baud;
};
constexpr Speed speeds[] = {
    {B0, 0},       {B50, 50},     {B75, 75},       {B110, 110},     {B134, 134},     {B150, 150},
    {B200, 200},   {B300, 300},   {B600, 600},     {B1200, 1200},   {B1800, 1800},   {B2400, 2400},
    {B4800, 4800}, {B9600, 9600}, {B19200, 19200}, {B38400, 38400}, {B57600, 57600}, {B115200, 115200}};

struct Kept {
  int fd = -1;
  termios modes{};
};
Kept kept;
std::terminate_handler previous_terminate = nullptr;

// An exception that nobody catches ends the process without running exit's handlers.
[[noreturn]] void restore_then_terminate() {
  restore_terminal();
  if (previous_terminate) previous_terminate();
  std::abort();
}

}  // namespace

bool is_character_device(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode);
}

bool is_pipe_fd(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

Result get_terminal(int fd, TerminalSettings& s) {
  termios t;
  if (::tcgetattr(fd, &t) < 0) return Result{-1, errno};
  s.line_mode = t.c_lflag & ICANON;
  s.echo = t.c_lflag & ECHO;
  s.signals = t.c_lflag & ISIG;
  s.map_cr_to_newline = t.c_iflag & ICRNL;
  s.minimum = t.c_cc[VMIN];
  s.time_tenths = t.c_cc[VTIME];
  s.erase = t.c_cc[VERASE];
  s.interrupt = t.c_cc[VINTR];
  s.quit = t.c_cc[VQUIT];
  s.start = t.c_cc[VSTART];
  s.stop = t.c_cc[VSTOP];
  s.speed = 0;
  for (const Speed& sp : speeds)
    if (sp.code == ::cfgetispeed(&t)) s.speed = sp.baud;
  switch (t.c_cflag & CSIZE) {
    case CS5: s.char_size = 5; break;
    case CS6: s.char_size = 6; break;
    case CS7: s.char_size = 7; break;
    default: s.char_size = 8; break;
  }
  s.stop_bits = t.c_cflag & CSTOPB ? 2 : 1;
  s.parity = !(t.c_cflag & PARENB) ? 0 : (t.c_cflag & PARODD) ? 2 : 1;
  s.ignore_errors = t.c_iflag & IGNPAR;
  s.mark_errors = (t.c_iflag & INPCK) && !(t.c_iflag & IGNPAR);
  s.output_flow = t.c_iflag & IXON;
  s.input_flow = t.c_iflag & IXOFF;
  s.hardware_flow = t.c_cflag & CRTSCTS;
  return Result{};
}

Result set_terminal(int fd, const TerminalSettings& s) {
  termios t;
  if (::tcgetattr(fd, &t) < 0) return Result{-1, errno};
  auto set = [](auto& word, auto bits, bool on) { word = on ? (word | bits) : (word & ~bits); };
  set(t.c_lflag, ICANON, s.line_mode);
  set(t.c_lflag, ECHO, s.echo);
  set(t.c_lflag, ISIG, s.signals);
  set(t.c_iflag, ICRNL, s.map_cr_to_newline);
  t.c_cc[VMIN] = static_cast<cc_t>(s.minimum);
  t.c_cc[VTIME] = static_cast<cc_t>(s.time_tenths);
  t.c_cc[VSTART] = static_cast<cc_t>(s.start);
  t.c_cc[VSTOP] = static_cast<cc_t>(s.stop);
  for (const Speed& sp : speeds)
    if (s.speed != 0 && sp.baud == s.speed) {
      ::cfsetispeed(&t, sp.code);
      ::cfsetospeed(&t, sp.code);
    }
  t.c_cflag &= ~CSIZE;
  t.c_cflag |= s.char_size == 5 ? CS5 : s.char_size == 6 ? CS6 : s.char_size == 7 ? CS7 : CS8;
  set(t.c_cflag, CSTOPB, s.stop_bits == 2);
  set(t.c_cflag, PARENB, s.parity != 0);
  set(t.c_cflag, PARODD, s.parity == 2);
  set(t.c_iflag, IGNPAR, s.ignore_errors);
  set(t.c_iflag, INPCK, s.ignore_errors || s.mark_errors);
  set(t.c_iflag, IXON, s.output_flow);
  set(t.c_iflag, IXOFF, s.input_flow);
  set(t.c_cflag, CRTSCTS, s.hardware_flow);
  return ::tcsetattr(fd, TCSADRAIN, &t) < 0 ? Result{-1, errno} : Result{};
}

void keep_terminal_modes(int fd) {
  if (kept.fd >= 0 || ::tcgetattr(fd, &kept.modes) < 0) return;
  kept.fd = fd;
  std::atexit(restore_terminal);
  previous_terminate = std::set_terminate(restore_then_terminate);
}

void restore_terminal() {
  if (kept.fd >= 0) ::tcsetattr(kept.fd, TCSANOW, &kept.modes);
}

namespace {

static_assert(sizeof(termios) <= sizeof(TerminalModes::line));

termios line_of(const TerminalModes& modes) {
  termios t;
  std::memcpy(&t, modes.line.data(), sizeof t);
  return t;
}

void set_flag(tcflag_t& word, tcflag_t bit, bool on) { word = on ? (word | bit) : (word & ~bit); }

unsigned char key_of(cc_t c) { return c == _POSIX_VDISABLE ? 0 : c; }
cc_t key_to(unsigned char c) { return c == 0 ? _POSIX_VDISABLE : c; }

Result apply(int fd, const termios& t) {
  int rc;
  do rc = ::tcsetattr(fd, TCSADRAIN, &t);
  while (rc < 0 && errno == EINTR);
  return rc < 0 ? Result{-1, errno} : Result{};
}

}  // namespace

Result get_terminal_modes(int fd, TerminalModes& modes) {
  termios t;
  if (::tcgetattr(fd, &t) < 0) return Result{-1, errno};
  modes.line.fill(std::byte{0});
  std::memcpy(modes.line.data(), &t, sizeof t);
  modes.canonical = t.c_lflag & ICANON;
  modes.echo = t.c_lflag & ECHO;
  modes.echo_erase = t.c_lflag & ECHOE;
  modes.echo_kill = t.c_lflag & ECHOK;
  modes.echo_control = t.c_lflag & ECHOCTL;
  modes.signals = t.c_lflag & ISIG;
  modes.map_cr_to_nl = t.c_iflag & ICRNL;
  modes.output_newline = (t.c_oflag & OPOST) && (t.c_oflag & ONLCR);
  modes.expand_tabs = (t.c_oflag & TABDLY) == XTABS;
  modes.erase = key_of(t.c_cc[VERASE]);
  modes.word_erase = key_of(t.c_cc[VWERASE]);
  modes.kill = key_of(t.c_cc[VKILL]);
  modes.retype = key_of(t.c_cc[VREPRINT]);
  modes.interrupt = key_of(t.c_cc[VINTR]);
  modes.quit = key_of(t.c_cc[VQUIT]);
  modes.end_of_file = key_of(t.c_cc[VEOF]);
  modes.min_bytes = t.c_cc[VMIN];
  modes.time_tenths = t.c_cc[VTIME];
  return Result{};
}

Result set_terminal_modes(int fd, const TerminalModes& modes) {
  termios t = line_of(modes);
  set_flag(t.c_lflag, ICANON, modes.canonical);
  set_flag(t.c_lflag, ECHO, modes.echo);
  set_flag(t.c_lflag, ECHOE, modes.echo_erase);
  set_flag(t.c_lflag, ECHOK, modes.echo_kill);
  set_flag(t.c_lflag, ECHOCTL, modes.echo_control);
  set_flag(t.c_lflag, ISIG, modes.signals);
  set_flag(t.c_iflag, ICRNL, modes.map_cr_to_nl);
  set_flag(t.c_oflag, ONLCR, modes.output_newline);
  t.c_oflag = (t.c_oflag & ~TABDLY) | (modes.expand_tabs ? XTABS : TAB0);
  t.c_cc[VERASE] = key_to(modes.erase);
  t.c_cc[VWERASE] = key_to(modes.word_erase);
  t.c_cc[VKILL] = key_to(modes.kill);
  t.c_cc[VREPRINT] = key_to(modes.retype);
  t.c_cc[VINTR] = key_to(modes.interrupt);
  t.c_cc[VQUIT] = key_to(modes.quit);
  t.c_cc[VEOF] = key_to(modes.end_of_file);
  t.c_cc[VMIN] = modes.min_bytes;
  t.c_cc[VTIME] = modes.time_tenths;
  return apply(fd, t);
}

Result restore_terminal_modes(int fd, const TerminalModes& modes) { return apply(fd, line_of(modes)); }

TerminalSize terminal_size(int fd) {
  winsize w{};
  if (::ioctl(fd, TIOCGWINSZ, &w) < 0) return {};
  return TerminalSize{w.ws_col, w.ws_row};
}

namespace {

// Bytes read ahead from a regular file. Programs that the shell starts share its standard input,
// and so does whoever started the shell, so the file's offset must stand where our reading stands
// whenever anyone else can read: what is left is given back at the end of each line, and before a
// child starts. A pipe or a terminal cannot take bytes back, and is read a byte a call.
struct ReadAhead {
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;
  char bytes[4096];
  std::size_t next = 0;
  std::size_t end = 0;
};
ReadAhead ahead;

bool is_regular_file(int fd, struct stat& st) { return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode); }

bool holds_bytes_of(int fd) { return ahead.fd == fd && ahead.next < ahead.end; }

// Fills the buffer from a regular file; false when `fd` is not one or it is at its end.
bool fill_ahead(int fd, ssize_t& n) {
  struct stat st;
  if (!is_regular_file(fd, st)) return false;
  n = ::read(fd, ahead.bytes, sizeof ahead.bytes);
  if (n <= 0) return true;
  ahead.fd = fd;
  ahead.device = st.st_dev;
  ahead.inode = st.st_ino;
  ahead.next = 0;
  ahead.end = static_cast<std::size_t>(n);
  return true;
}

}  // namespace

void give_back_read_ahead() {
  if (ahead.fd < 0) return;
  const std::size_t left = ahead.end - ahead.next;
  struct stat st;
  // The descriptor may have been closed or pointed elsewhere since: then the bytes are not its own.
  if (left > 0 && is_regular_file(ahead.fd, st) && st.st_dev == ahead.device && st.st_ino == ahead.inode)
    ::lseek(ahead.fd, -static_cast<off_t>(left), SEEK_CUR);
  ahead.fd = -1;
  ahead.next = ahead.end = 0;
}

namespace {

ByteRead next_ahead() {
  const auto byte = static_cast<unsigned char>(ahead.bytes[ahead.next++]);
  if (byte == '\n') give_back_read_ahead();
  return ByteRead{ReadOutcome::byte, byte};
}

}  // namespace

ByteRead read_byte(int fd, int timeout_ms) {
  if (holds_bytes_of(fd)) return next_ahead();
  if (ahead.fd >= 0) give_back_read_ahead();
  // A regular file never waits, so the time limit does not matter to it.
  ssize_t got = 0;
  if (fill_ahead(fd, got)) {
    if (got > 0) return next_ahead();
    if (got == 0) return ByteRead{ReadOutcome::end};
    if (errno == EINTR) return ByteRead{ReadOutcome::interrupted};
    if (errno == EIO) return ByteRead{ReadOutcome::end};
    return ByteRead{ReadOutcome::error, 0, errno};
  }
  unsigned char byte;
  // Without a time limit a read waits as the poll would: the poll is needed only when the
  // descriptor does not wait.
  if (timeout_ms < 0) {
    const ssize_t n = ::read(fd, &byte, 1);
    if (n == 1) return ByteRead{ReadOutcome::byte, byte};
    if (n == 0) return ByteRead{ReadOutcome::end};
    if (errno == EINTR) return ByteRead{ReadOutcome::interrupted};
    if (errno == EIO) return ByteRead{ReadOutcome::end};
    if (errno != EAGAIN) return ByteRead{ReadOutcome::error, 0, errno};
  }
  pollfd p{fd, POLLIN, 0};
  const int ready = ::poll(&p, 1, timeout_ms);
  if (ready < 0)
    return errno == EINTR ? ByteRead{ReadOutcome::interrupted} : ByteRead{ReadOutcome::error, 0, errno};
  if (ready == 0) return ByteRead{ReadOutcome::timed_out};
  const ssize_t n = ::read(fd, &byte, 1);
  if (n == 1) return ByteRead{ReadOutcome::byte, byte};
  if (n == 0) return ByteRead{ReadOutcome::end};
  if (errno == EINTR) return ByteRead{ReadOutcome::interrupted};
  if (errno == EAGAIN) return ByteRead{ReadOutcome::timed_out};
  // A terminal whose other side has gone reads as an end, as a hang-up does.
  if (errno == EIO) return ByteRead{ReadOutcome::end};
  return ByteRead{ReadOutcome::error, 0, errno};
}

bool input_waiting(int fd) {
  if (holds_bytes_of(fd)) return true;
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

Result queued_input(int fd) {
  int count = 0;
  if (::ioctl(fd, FIONREAD, &count) < 0) return Result{-1, errno};
  return Result{count, 0};
}

void discard_typeahead(int fd) {
  if (ahead.fd == fd) give_back_read_ahead();
  ::tcflush(fd, TCIFLUSH);
}

Result write_stream(int fd, std::span<const char> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Result{static_cast<std::int64_t>(done), errno};
    done += static_cast<std::size_t>(n);
  }
  return Result{static_cast<std::int64_t>(done), 0};
}

void ignore_broken_pipe() { ::signal(SIGPIPE, SIG_IGN); }

Result open_pseudo_terminal(PseudoTerminal& pty, int columns, int lines) {
  winsize w{};
  w.ws_col = static_cast<unsigned short>(columns);
  w.ws_row = static_cast<unsigned short>(lines);
  char name[256] = {};
  if (::openpty(&pty.master, &pty.slave, name, nullptr, &w) < 0) return Result{-1, errno};
  ::fcntl(pty.master, F_SETFD, FD_CLOEXEC);
  ::fcntl(pty.slave, F_SETFD, FD_CLOEXEC);
  pty.slave_name = name;
  return Result{};
}

Result duplicate_onto(int from, int to) {
  if (ahead.fd == to) give_back_read_ahead();
  int rc;
  do rc = ::dup2(from, to);
  while (rc < 0 && errno == EINTR);
  return rc < 0 ? Result{-1, errno} : Result{rc, 0};
}

Result duplicate(int fd) {
  const int rc = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  return rc < 0 ? Result{-1, errno} : Result{rc, 0};
}

}  // namespace kestrune::os
