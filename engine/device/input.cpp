#include "device/input.h"

#include <chrono>
#include <cstring>
#include <limits>
#include <vector>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/process/file_text.h"
#include "base/process/settings.h"
#include "device/console.h"
#include "device/print_channel.h"
#include "nls/map.h"
#include "nls/maps/map_stream.h"
#include "nls/session/collate.h"
#include "nls/session/map_walk.h"
#include "nls/session/session.h"
#include "nls/text.h"
#include "os/file.h"
#include "os/terminal.h"
#include "platform/segments/process_segment.h"
#include "platform/session/child_report.h"
#include "platform/signals/signals.h"

namespace kestrune {

DataStack Data_stack;
InputStatementSettings input_statement_settings;
InputSettings input_settings;
void (*input_wait_hook)() = nullptr;
bool (*trigger_running)() = nullptr;
bool input_eof = false;

namespace {

const nls_map* input_map = nullptr;
int input_clear_width = 0;
// The stream ended after a last line without a newline, which was returned: the next read
// reports the end.
bool end_reported_next = false;
std::string result_buffer;

constexpr int buffer_limit = 4096;
// The maximum of a line read whole: more than memory holds, and still room to count past it.
constexpr int unlimited = std::numeric_limits<int>::max() / 2;

enum class Timer { none, fatal_at_end, hook, poll_end };

// One read of the terminal or a pipe, with the time limits of the call. Time limits are kept by
// the poll in the read, so that what they do runs on the normal path.
class KeyReader final : public ByteStream {
 public:
  KeyReader(unsigned flags, bool armed) : flags_(flags), armed_(armed) {}

  int get() override {
    for (;;) {
      const Timer timer = armed_ ? current_timer() : Timer::none;
      const int seconds = timer == Timer::fatal_at_end ? input_settings.inactivity_seconds
                          : timer == Timer::none       ? 0
                                                       : input_settings.poll_seconds;
      if (timer == Timer::none) wait_for_key();
      const os::ByteRead r = os::read_byte(console.input_fd, timer == Timer::none ? -1 : seconds * 1000);
      switch (r.outcome) {
        case os::ReadOutcome::byte: hook_called_ = false; return r.byte;
        case os::ReadOutcome::interrupted: serve_signals_in_wait(); continue;
        case os::ReadOutcome::end:
        case os::ReadOutcome::error: return -1;
        case os::ReadOutcome::timed_out:
          if (timer == Timer::fatal_at_end) fatal(msg::input_timed_out);
          if (timer == Timer::hook) {
            hook_called_ = true;
            input_wait_hook();
            continue;
          }
          timed_out = true;
          return -1;
      }
    }
  }

  bool timed_out = false;

 private:
  // A terminal is waited on with the process's signals, so that the break key typed while the
  // user types acts at once (and may end the read) instead of waiting for the next key. Whether
  // the input is a terminal is asked once a read, not once a byte.
  void wait_for_key() {
    const int fd = console.input_fd;
    if (!terminal_ || terminal_fd_ != fd) {
      terminal_ = os::is_terminal(fd);
      terminal_fd_ = fd;
    }
    if (!*terminal_) return;
    while (!os::input_waiting(fd))
      if (wait_object_signalled(fd) < 0) return;
  }

  Timer current_timer() const {
    const int t = input_settings.inactivity_seconds, p = input_settings.poll_seconds;
    const bool short_limit = t != 0 && (p == 0 || t < p);
    if (input_wait_hook && !hook_called_ && p > 0) return short_limit ? Timer::fatal_at_end : Timer::hook;
    if ((flags_ & input_flag::display_width) && p > 0 && !hook_called_)
      return short_limit ? Timer::fatal_at_end : Timer::poll_end;
    return t != 0 ? Timer::fatal_at_end : Timer::none;
  }

  unsigned flags_;
  bool armed_;
  bool hook_called_ = false;
  std::optional<bool> terminal_;
  int terminal_fd_ = -1;
};

// The state of one call.
struct Call {
  unsigned flags = 0;
  int maximum = 0;
  int limit = 0;
  std::string prompt;  // display form
  bool prompt_shown = false;
  bool echo = false;
  bool engine_echoed = false;
  bool newline_due = false;
  std::string line;
  int columns = 0;
  int echo_column = 0;
  std::vector<int> tabs;
  bool erase_open = false;             // printing-style erase: "\" written, "/" not yet
  std::vector<const nls_map*> states;  // shift state before each character
};

const TerminalSettings& ts() { return terminal_settings; }
unsigned erase_style() { return ts().echo & echo_bit::erase_style; }
unsigned char sqlnul() { return settings().null_byte; }
bool is_special(unsigned char c, int role) { return ts().special[role] != 0 && c == ts().special[role]; }

OutputStream& echo_stream() {
  if (!Pctrl[0].unit) Popen(0);
  return *Pctrl[0].stream;
}
void echo_out(STR bytes) { echo_stream().write(bytes); }

void show_prompt(Call& c) {
  if (c.prompt_shown || c.prompt.empty()) return;
  echo_out(c.prompt);
  c.prompt_shown = true;
}

// Echoes one character whose display form is `display`.
void echo_character(Call& c, STR display) {
  if (display.size() != 1) {
    echo_out(display);
    c.echo_column += static_cast<int>(display.size());
    return;
  }
  const auto b = static_cast<unsigned char>(display[0]);
  if (b == '\t') {
    if (ts().echo_tabs_as_spaces) {
      const int n = 8 - c.echo_column % 8;
      echo_out(std::string(n, ' '));
      c.echo_column += n;
      if (c.tabs.size() < buffer_limit) c.tabs.push_back(n);
    } else {
      echo_out("\t");
      ++c.echo_column;
    }
    return;
  }
  if (ts().echo & echo_bit::control) {
    if (b < 32) {
      const char shown[] = {'^', static_cast<char>(b + 64)};
      echo_out(STR(shown, 2));
      c.echo_column += 2;
      return;
    }
    if (!NLSon && b != sqlnul() && ((b >= 127 && b <= 250) || b == 255)) {
      echo_out("^?");
      c.echo_column += 2;
      return;
    }
  }
  echo_out(display);
  ++c.echo_column;
}

bool took_two_columns(unsigned char b) {
  return (ts().echo & echo_bit::control) &&
         (b < 32 || (b >= 127 && !NLSon && b != sqlnul() && b < 251) || (b == 255 && !NLSon));
}

// Echoes the erasure of one single-byte character.
void input_echo_erase(Call& c, unsigned char b) {
  const unsigned style = erase_style();
  const char erase_key = static_cast<char>(ts().special[special::erase]);
  std::string fill = "\b";
  if (style == 6) {
    if (!c.erase_open) {
      echo_out("\\");
      c.erase_open = true;
    }
    fill = " ";
  }
  if (b == '\t') {
    if (ts().echo_tabs_as_spaces && !c.tabs.empty()) {
      const int n = c.tabs.back();
      c.tabs.pop_back();
      c.echo_column -= n;
      std::string out;
      for (int k = 0; k < n; ++k) out += fill;
      echo_out(out);
    } else {
      echo_out("\t");
    }
    return;
  }
  if (took_two_columns(b)) {
    if (style == 4)
      echo_out("\b \b\b \b");
    else if (style == 2)
      echo_out("\b\b");
    else if (style == 6)
      echo_out(b >= 127 ? std::string("^?") : std::string{'^', static_cast<char>(b + 64)});
    else
      echo_out(std::string(2, erase_key));
    c.echo_column -= 2;
    return;
  }
  if (style == 4)
    echo_out("\b \b");
  else if (style == 2)
    echo_out("\b");
  else if (style == 6)
    echo_out(std::string(1, static_cast<char>(b)));
  else
    echo_out(std::string(1, erase_key));
  --c.echo_column;
}

const nls_map* output_map() { return terminal_output_map(); }

std::string display_form(STR internal) {
  const nls_map* map = output_map();
  if (!NLSon || !map) return std::string(internal);
  std::string out;
  NLSSTRmap(internal, map, 0, out);
  return out;
}

int display_columns(STR internal) { return static_cast<int>(NLSDISlen(internal, output_map())); }

// Removes the last character of the line, echoing its erasure.
void erase_last(Call& c) {
  if (c.line.empty()) return;
  if (!NLSon) {
    if (c.echo) input_echo_erase(c, static_cast<unsigned char>(c.line.back()));
    c.line.pop_back();
    --c.columns;
    return;
  }
  if (!c.states.empty()) {
    const nls_map* before = c.states.back();
    c.states.pop_back();
    if (input_map && input_map->has_shifts()) NLSstream_state(1, &console, input_map, before);
  }
  std::size_t start = c.line.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(c.line[start]) & 0xC0) == 0x80) --start;
  const std::string removed = c.line.substr(start);
  c.line.resize(start);
  const std::string display = display_form(removed);
  const int width = display_columns(removed);
  if (c.echo) {
    if (display.size() == 1 && width <= 1)
      input_echo_erase(c, static_cast<unsigned char>(display[0]));
    else {
      c.echo_column -= width;
      const unsigned style = erase_style();
      std::string out;
      if (style == 6) {
        if (!c.erase_open) out += '\\';
        c.erase_open = true;
        out += display;
      } else {
        for (int k = 0; k < width; ++k)
          out += style == 4   ? "\b \b"
                 : style == 2 ? "\b"
                              : std::string(1, static_cast<char>(ts().special[special::erase]));
      }
      echo_out(out);
    }
  }
  c.columns -= (c.flags & input_flag::display_width) ? width : 1;
}

[[noreturn]] void end_of_input() {
  if (output_switches.exec_mode_flags & exec_mode::no_terminal_paging) fatal(msg::input_ended_abort);
  input_eof = true;
  fatal_error(unwind_code::input_ended);
}

void restart_line(Call& c) {
  echo_out("\n");
  echo_out(c.prompt);
  c.echo_column = 0;
  c.tabs.clear();
  c.erase_open = false;
}

void retype(Call& c) {
  restart_line(c);
  // With echo off the line is a secret: only the new line and the prompt are shown.
  if (!c.echo) return;
  if (!NLSon) {
    for (const char b : c.line) echo_character(c, STR(&b, 1));
    return;
  }
  for (std::size_t i = 0; i < c.line.size();) {
    const std::size_t n =
        std::min<std::size_t>(char_length(static_cast<unsigned char>(c.line[i])), c.line.size() - i);
    echo_character(c, display_form(STR(c.line).substr(i, n)));
    i += n;
  }
}

// Stores a one-byte character after the special mappings; true when the line ends.
bool store_byte(Call& c, unsigned char b, int m) {
  if (c.columns >= c.limit - m && !(c.flags & input_flag::end_at_maximum)) {
    echo_out("\a");
    return false;
  }
  bool ends = false;
  if (is_special(b, special::continuation)) {
    b = '_';
    ends = true;
  } else if (is_special(b, special::field_mark))
    b = 254;
  else if (is_special(b, special::value_mark))
    b = 253;
  else if (is_special(b, special::subvalue_mark))
    b = 252;
  else if (is_special(b, special::text_mark))
    b = 251;
  else if (is_special(b, special::null_value))
    b = sqlnul();
  if (b < 32 && ts().special[special::drop_controls] != 0) return false;
  c.line += static_cast<char>(b);
  c.columns += m;
  if (c.echo) {
    if (c.erase_open) {
      echo_out("/");
      c.erase_open = false;
    }
    const char byte = static_cast<char>(b);
    echo_character(c, NLSon && b < 0x80 ? display_form(STR(&byte, 1)) : std::string(1, byte));
  }
  return ends || c.columns >= c.limit;
}

void line_end(Call& c) {
  if (!(c.flags & input_flag::no_final_newline) && (c.echo || (ts().echo & echo_bit::final_newline))) {
    echo_out("\n");
    echo_stream().flush();
    c.newline_due = true;
  }
}

bool invert_letter(std::string& ch) {
  // Under a locale, its own case rules decide.
  if (NLSon && NLSlcmode) {
    std::string toggled;
    if (NLSLCMapCharUTF(ch, &toggled) == 0 && !toggled.empty()) {
      ch = toggled.substr(
          0, std::min<std::size_t>(char_length(static_cast<unsigned char>(toggled[0])), toggled.size()));
      return true;
    }
  }
  if (ch.size() != 1) return false;
  const char b = ch[0];
  if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')) ch[0] = static_cast<char>(b ^ 0x20);
  return true;
}

void character_mode(Call& c, bool armed, bool& timed_out) {
  if (input_settings.request_marker) flush_all_output();
  show_prompt(c);
  if (input_settings.request_marker) {
    echo_out("\x04");
    echo_stream().flush();
  }
  c.echo_column = static_cast<int>(c.prompt.size());
  if (Pctrl[0].unit) Pctrl[0].unit->line = 0;
  c.limit = (c.flags & input_flag::end_at_maximum) ? c.maximum : c.maximum + 1;
  KeyReader reader(c.flags, armed);
  for (;;) {
    echo_stream().flush();
    std::string ch;
    int m = 1;
    if (NLSon) {
      const nls_map* before = nullptr;
      if (input_map && input_map->has_shifts()) NLSstream_state(0, &console, input_map, before);
      const MappedCharacter mc = NLSgetc_mapped(reader, input_map);
      if (mc.status == -1)
        ch.clear();
      else {
        ch = std::string(mc.text);
        c.states.push_back(before);
      }
      if ((c.flags & input_flag::clear_field) && input_clear_width != 0 && !ch.empty()) {
        if (input_clear_width > 0)
          echo_out(std::string(input_clear_width, ' ') + std::string(input_clear_width, '\b'));
        input_clear_width = 0;
      }
      if (!ch.empty() && (c.flags & input_flag::display_width)) m = display_columns(ch);
    } else {
      const int b = reader.get();
      if (b >= 0) ch = std::string(1, static_cast<char>(b));
    }
    if (ch.empty()) {
      if (reader.timed_out) {
        timed_out = true;
        return;
      }
      end_of_input();
    }
    if (ts().invert_case) invert_letter(ch);
    if (ch.size() > 1) {
      if (c.columns >= c.limit - m && !(c.flags & input_flag::end_at_maximum)) {
        echo_out("\a");
        if (!c.states.empty()) c.states.pop_back();
        continue;
      }
      c.line += ch;
      c.columns += m;
      if (c.echo) echo_character(c, display_form(ch));
      if (c.columns >= c.limit) break;
      continue;
    }
    const auto b = static_cast<unsigned char>(ch[0]);
    if (is_special(b, special::erase))
      erase_last(c);
    else if (is_special(b, special::word_erase)) {
      while (!c.line.empty() && (c.line.back() == ' ' || c.line.back() == '\t')) {
        if (c.echo) input_echo_erase(c, static_cast<unsigned char>(c.line.back()));
        c.line.pop_back();
        --c.columns;
        if (!c.states.empty()) c.states.pop_back();
      }
      while (!c.line.empty() && c.line.back() != ' ' && c.line.back() != '\t') erase_last(c);
    } else if (is_special(b, special::kill)) {
      if ((ts().echo & echo_bit::kill_style) == 0x10) {
        while (!c.line.empty()) erase_last(c);
      } else {
        restart_line(c);
        c.line.clear();
        c.columns = 0;
        c.states.clear();
      }
    } else if (is_special(b, special::retype))
      retype(c);
    else if (b == 13 || b == 10 || is_special(b, special::line_end_1) || is_special(b, special::line_end_2) ||
             is_special(b, special::line_end_3)) {
      if (!c.states.empty()) c.states.pop_back();
      break;
    } else if (store_byte(c, b, m))
      break;
  }
  line_end(c);
}

// The DATA words of the job's process segment, which its engine children see.
DataHandOver* job_data() { return child_report().data; }

void set_data_pending(bool on) {
  Data_stack.pending = on;
  if (DataHandOver* job = job_data()) job->pending = on ? 1 : 0;
}

// Takes one character from the DATA stack; empty when it has run dry.
std::string take_data_character() {
  DataStack& d = Data_stack;
  if (d.bytes.empty()) return {};
  const std::size_t n =
      NLSon ? std::min<std::size_t>(char_length(static_cast<unsigned char>(d.bytes.front())), d.bytes.size())
            : 1;
  std::string ch(d.bytes.begin(), d.bytes.begin() + static_cast<long>(n));
  d.bytes.erase(d.bytes.begin(), d.bytes.begin() + static_cast<long>(n));
  if (d.handover_count > 0) {
    // Lines handed over by the parent: it learns from the job's count how many were read.
    const long taken = std::min(d.handover_count, static_cast<long>(n));
    d.handover_count -= taken;
    if (DataHandOver* job = job_data()) job->left = std::max<std::int64_t>(0, job->left - taken);
  }
  return ch;
}

// A backspace in a line that is read whole takes back the last character: under NLS all its
// bytes, so that no lead byte is left without the rest of its character.
void drop_last_character(std::string& line) {
  if (line.empty()) return;
  std::size_t start = line.size() - 1;
  if (NLSon)
    while (start > 0 && (static_cast<unsigned char>(line[start]) & 0xC0) == 0x80) --start;
  line.resize(start);
}

enum class Pass { line, ran_dry_empty };

Pass line_mode(Call& c, bool from_data, bool source_is_terminal) {
  // The prompt goes with the echo: a terminal in the system's mode echoes the line itself, but
  // under HUSH or with echo off nothing of the exchange is shown.
  const bool engine_echo = c.echo && !(c.flags & input_flag::line_mode) && c.prompt.size() > 0;
  if (engine_echo) show_prompt(c);
  const bool echoing = engine_echo && !source_is_terminal;
  c.engine_echoed = c.engine_echoed || echoing;
  flush_all_output();
  KeyReader reader(c.flags, false);
  const std::size_t start = c.line.size();
  const std::size_t limit = (c.flags & input_flag::whole_line) ? std::size_t{unlimited} : buffer_limit;
  while (c.line.size() < limit) {
    std::string ch;
    if (from_data) {
      ch = take_data_character();
      if (ch.empty()) {
        DATAclear();
        show_prompt(c);
        return c.line.size() == start ? Pass::ran_dry_empty : Pass::line;
      }
    } else if (NLSon) {
      const MappedCharacter mc = NLSgetc_mapped(reader, input_map);
      if (mc.status != -1) ch = std::string(mc.text);
    } else {
      const int b = reader.get();
      if (b >= 0) ch = std::string(1, static_cast<char>(b));
    }
    if (ch.empty()) {
      // A last line without a newline is still a line; the end is reported at the next call.
      if (c.line.size() > start) {
        end_reported_next = true;
        return Pass::line;
      }
      end_of_input();
    }
    if (ch.size() > 1) {
      if (echoing) echo_character(c, display_form(ch));
      c.line += ch;
      continue;
    }
    const auto b = static_cast<unsigned char>(ch[0]);
    if (b == '\n') {
      if (echoing && !(c.flags & input_flag::no_final_newline)) {
        echo_out("\n");
        if (Pctrl[0].unit) ++Pctrl[0].unit->line;
        c.newline_due = true;
      }
      if (from_data && ts().engine_mode && Data_stack.bytes.empty()) DATAclear();
      return Pass::line;
    }
    if (b == 8) {
      drop_last_character(c.line);
      if (echoing) echo_out("\b");
      continue;
    }
    if (echoing) echo_character(c, ch);
    c.line += ch;
  }
  return Pass::line;
}

void finish(Call& c, bool type_ahead) {
  if (!NLSon && static_cast<int>(c.line.size()) > c.maximum)
    c.line.resize(static_cast<std::size_t>(c.maximum));
  if (c.engine_echoed && output_switches.divert && !type_ahead) {
    if (c.prompt_shown) divert_write(c.prompt, 0);
    divert_write(c.line, 0);
    if (c.newline_due) divert_write("\n", 0);
  }
  if (termEuroOn && !c.line.empty())
    mapEuroString(c.line, static_cast<char>(terminalEuro), static_cast<char>(systemEuro));
}

std::string prompt_display(std::uint32_t prompt) {
  if (prompt == 0) return {};
  if (!NLSon) return std::string(1, static_cast<char>(prompt));
  char utf[4];
  const int n = NLSuc2utf(prompt, utf);
  return display_form(STR(utf, static_cast<std::size_t>(n)));
}

}  // namespace

void Pset_terminal_input_map(const nls_map* map) { input_map = map; }
const nls_map* terminal_input_map() { return input_map; }
bool input_invert_case(std::string& character) { return invert_letter(character); }

void input_reset() {
  Data_stack = DataStack{};
  input_eof = false;
  end_reported_next = false;
  input_clear_width = 0;
}
void input_set_len(int width) { input_clear_width = width; }

int input_pending(int source) {
  if (source == -1) return Data_stack.bytes.empty() ? 0 : 1;
  return os::input_waiting(console.input_fd) ? 1 : 0;
}

STR input(std::uint32_t prompt, int maximum, unsigned flags) {
  if (trigger_running && trigger_running()) fatal(msg::input_in_trigger);
  if (!Pctrl[0].unit) Popen(0);
  Call c;
  c.flags = flags;
  c.maximum = maximum != 0 ? maximum : (flags & input_flag::whole_line) ? unlimited : buffer_limit;
  c.prompt = prompt_display(prompt);
  bool timed_out = false;
  for (;;) {
    c.echo = (ts().echo & echo_bit::on) && !(flags & input_flag::echo_off) && !output_switches.hush &&
             !output_switches.divert_only;
    const bool from_data = Data_stack.pending && !(flags & input_flag::read_terminal);
    const bool terminal = !from_data && os::is_terminal(console.input_fd);
    if (maximum < 0) {
      result_buffer = (from_data || !terminal || os::input_waiting(console.input_fd)) ? "1" : "0";
      return result_buffer;
    }
    if (input_eof) {
      result_buffer.clear();
      return result_buffer;
    }
    if (!from_data && end_reported_next) {
      end_reported_next = false;
      end_of_input();
    }
    flush_all_output();
    if ((ts().engine_mode && terminal) || (input_settings.request_marker && !from_data)) {
      const bool armed =
          input_wait_hook || (flags & input_flag::display_width) || input_settings.inactivity_seconds;
      c.engine_echoed = c.echo;
      character_mode(c, armed, timed_out);
      break;
    }
    if (line_mode(c, from_data, terminal) == Pass::line) break;
  }
  (void)timed_out;
  finish(c, false);
  result_buffer = std::move(c.line);
  return result_buffer;
}

void DATAadd(STR text) {
  DataStack& d = Data_stack;
  if (d.handover_file.empty()) {
    std::string dir = "/tmp";
    if (Pshmseg) dir = shm_config().temp_dir.data();
    d.handover_file = dir + "/DATAXXXXXX";
  }
  for (const char b : text) d.bytes.push_back(b == mark::field ? '\n' : b);
  d.bytes.push_back('\n');
  set_data_pending(true);
}

void DATAmark_pending() { set_data_pending(true); }

int DATAclear() {
  Data_stack.bytes.clear();
  set_data_pending(false);
  Data_stack.handover_count = 0;
  return 0;
}

void data_stack_init(bool leader) {
  DataHandOver* job = job_data();
  if (!job) return;
  if (leader) {
    DATAclear();
    job->left = 0;
    job->path[0] = '\0';
    return;
  }
  if (!job->pending || job->path[0] == '\0') return;
  // The parent queued these lines for this process: they are answered before the terminal.
  const std::string path(job->path, strnlen(job->path, sizeof job->path));
  const std::optional<std::string> lines = read_file_text(path);
  if (!lines) return;
  (void)os::remove_file(path);
  Data_stack.bytes.assign(lines->begin(), lines->end());
  Data_stack.handover_count = static_cast<long>(lines->size());
  Data_stack.pending = true;
}

std::optional<std::string> get_data_pending() {
  if (!Data_stack.pending) return std::nullopt;
  std::string out(Data_stack.bytes.begin(), Data_stack.bytes.end());
  for (char& b : out)
    if (b == '\n') b = mark::field;
  return out;
}

}  // namespace kestrune
