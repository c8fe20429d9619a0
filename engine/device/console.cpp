#include "device/console.h"

#include "device/keys.h"
#include "device/print_channel.h"
#include "device/terminfo.h"
#include "os/file.h"
#include "os/files/stream.h"
#include "platform/segments/process_segment.h"

namespace kestrune {

TerminalSettings terminal_settings;
TerminalSettings saved_terminal_settings;
ConsoleState console;
std::FILE* Echo_file = stdout;
std::array<std::string, 4> console_escapes;

namespace {

// The codes that type the marks, chosen so that none is an editing key of the line.
constexpr unsigned char mark_keys[] = {31, 30, 29, 28, 20, 14};

void read_line_roles(TerminalSettings& s) {
  const os::TerminalModes& m = s.line;
  s.special[special::erase] = m.erase;
  s.special[special::word_erase] = m.word_erase;
  s.special[special::kill] = m.kill;
  s.special[special::retype] = m.retype;
  s.echo = (m.echo ? echo_bit::on : 0) | (m.echo_erase ? 4u : 0u) | (m.echo_erase ? 0x10u : 0u) |
           (m.echo_control ? echo_bit::control : 0);
  s.translate_newline_output = m.output_newline;
  s.map_carriage_return = m.map_cr_to_nl;
  s.expand_tabs_output = m.expand_tabs;
}

// A guard that gives the line back as it was found when the process ends.
struct LineRestorer {
  ~LineRestorer() { ttyunix(); }
};

}  // namespace

void console_attach(int input_fd, int output_fd) {
  console.input_fd = input_fd;
  console.output_fd = output_fd;
  console.output_is_terminal = os::is_terminal(output_fd);
  os::ignore_broken_pipe();
  terminal_stream_attach(output_fd);
}

os::TerminalSize terminal_window_size() {
  return console.output_is_terminal ? os::terminal_size(console.output_fd) : os::TerminalSize{};
}

void term_mode_set() {
  static LineRestorer restore_at_exit;
  TerminalSettings s;
  if (!os::is_terminal(console.input_fd) || !os::get_terminal_modes(console.input_fd, s.line).ok()) {
    s = TerminalSettings{};
    s.engine_mode = true;
    s.echo = echo_bit::on;
    terminal_settings = s;
    saved_terminal_settings = s;
    console.engine_mode_on = true;
    console.output_is_terminal = false;
    return;
  }
  s.have_line = true;
  // Whatever way the process ends, the line gets back the modes it was found with.
  os::keep_terminal_modes(console.input_fd);
  read_line_roles(s);
  saved_terminal_settings = s;
  s.engine_mode = true;
  s.echo |= echo_bit::control;
  s.invert_case = true;
  for (int i = 0; i < 6; ++i) s.special[special::continuation + i] = mark_keys[i];
  s.special[special::drop_controls] = 0;
  terminal_settings = s;
  console.engine_mode_on = true;
  console.output_is_terminal = os::is_terminal(console.output_fd);
  termset();
}

void termset() {
  const TerminalSettings& s = terminal_settings;
  if (!s.have_line) return;
  os::TerminalModes m = s.line;
  if (s.engine_mode) {
    m.canonical = false;
    m.echo = false;
    // The interrupt key stays the break key; the quit key is the other one where the account
    // gives it answers, and else the line passes its character on (the subvalue mark's key).
    if (!s.quit_key) m.quit = 0;
    m.min_bytes = 1;
    m.time_tenths = 0;
  }
  (void)os::set_terminal_modes(console.input_fd, m);
}

void set_quit_key(bool acts) {
  if (terminal_settings.quit_key == acts) return;
  terminal_settings.quit_key = acts;
  termset();
}

void ttyze() {
  if (!terminal_settings.have_line) return;
  console.engine_mode_on = true;
  terminal_settings.engine_mode = true;
  termset();
}

void ttyunix() {
  if (!terminal_settings.have_line) return;
  flush_all_output();
  console.engine_mode_on = false;
  terminal_settings.engine_mode = false;
  (void)os::restore_terminal_modes(console.input_fd, saved_terminal_settings.line);
}

void device_process_init() {
  console_attach(0, 1);
  term_mode_set();
  term_init();
  term.printer_width = print_template().width;
  term.printer_length = print_template().length;
  terminal_channel_init();
}

void device_texts_init(bool job_leader) {
  console_escapes = {"\033[=1D", "\033[=2D", "\033[=3D", "\033[=4D"};
  device_texts_fin();
  if (!Pshmseg) return;
  if (job_leader) Pshmseg->echo_descriptor = -1;
  const int fd = Pshmseg->echo_descriptor.load();
  if (fd < 0) return;
  // A copy, so that closing the stream leaves the job's descriptor open for its other processes.
  const os::Result copy = os::duplicate(fd);
  if (!copy.ok()) return;
  std::FILE* stream = os::stream_on(static_cast<int>(copy.value), "w");
  if (!stream) stream = os::stream_on(static_cast<int>(copy.value), "a");
  if (stream) {
    Echo_file = stream;
  } else {
    (void)os::close_file(static_cast<int>(copy.value));
  }
}

void device_texts_fin() {
  if (Echo_file && Echo_file != stdout) (void)os::close_stream(Echo_file);
  Echo_file = stdout;
}

void terminal_description_changed() {
  terminal_channel_description_changed();
  sinit();
}

}  // namespace kestrune
