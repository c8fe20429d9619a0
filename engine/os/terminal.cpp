#include "os/terminal.h"

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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

}  // namespace kestrune::os
