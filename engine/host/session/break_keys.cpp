#include "host/session/break_keys.h"

#include <cctype>
#include <cerrno>
#include <cstdio>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/process/critical.h"
#include "device/console.h"
#include "os/shared/shared.h"
#include "platform/session/unix_calls.h"
#include "platform/signals/signals.h"
#include "platform/terminal/console.h"
#include "platform/terminal/terminal_type.h"

namespace kestrune {

namespace {

struct Answer {
  char letter;
  int bit;
  const Message* help;
};
constexpr Answer answers[] = {
    {'A', break_bit::abort, &msg::break_help_abort},    {'C', break_bit::carry_on, &msg::break_help_continue},
    {'L', break_bit::log_off, &msg::break_help_logoff}, {'Q', break_bit::quit, &msg::break_help_quit},
    {'D', break_bit::debugger, &msg::break_help_debug},
};
constexpr const char* break_records[break_key_count] = {"INTR.KEY", "QUIT.KEY", "SUSP.KEY"};

struct BreakState {
  int masks[break_key_count] = {0, 0, 0};
  BreakHooks* hooks = nullptr;
  bool alarm_arrived = false;
};

BreakState& state() {
  static BreakState s;
  return s;
}

BreakHooks& hooks() {
  static BreakHooks none;
  return state().hooks ? *state().hooks : none;
}

bool offered(int mask, const Answer& answer, bool debugger) {
  return (mask & answer.bit) && (answer.letter != 'D' || debugger);
}

char normalised(int c) {
  if (c == '\t' || c == '\n') return 'C';
  if (std::islower(c)) return static_cast<char>(std::toupper(c));
  if (!std::isprint(c)) return '.';
  return static_cast<char>(c);
}

void write(std::FILE* out, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

// Asks until an offered answer is typed. The end of input abandons the command.
char prompt_for(int mask, bool debugger) {
  std::FILE* out = Echo_file ? Echo_file : stdout;
  std::FILE* reopened = nullptr;
  const int bits = get_ttytype();
  if (!(bits & tty_bit::background) && !zent_isatty(1)) {
    reopened = cont_tty_reopen(hooks().job_output());
    if (reopened)
      out = reopened;
    else
      write(out, format_message(msg::break_output_lost.text, {}) + "\n");
  }
  for (;;) {
    std::string line = "\n" + std::string(msg::break_prompt.text);
    for (const Answer& a : answers)
      if (offered(mask, a, debugger)) line += std::string(1, a.letter) + ",";
    line += "?) =";
    write(out, line);
    const int c = zent_getchar();
    if (c < 0) {
      if (reopened) std::fclose(reopened);
      fatal_error(unwind_code::input_ended);
    }
    const char answer = normalised(c);
    write(out, std::string(1, answer) + "\n");
    for (const Answer& a : answers)
      if (a.letter == answer && offered(mask, a, debugger)) {
        if (reopened) std::fclose(reopened);
        return answer;
      }
    if (answer == 'D' && (mask & break_bit::debugger) && !debugger) {
      write(stdout, std::string(msg::break_no_debugger.text) + "\n");
      continue;
    }
    for (const Answer& a : answers)
      if (offered(mask, a, debugger)) write(stdout, std::string(a.help->text) + "\n");
  }
}

char decide(int mask, bool debugger) {
  if (!zent_isatty(0)) return hooks().driven_through_pipes() ? 'A' : 'Q';
  if (mask & break_bit::fixed) {
    // The terminal does not echo the key: what follows starts on a line of its own.
    if (zent_isatty(1)) write(stdout, "\n");
    return static_cast<char>(mask & 0x7F);
  }
  return prompt_for(mask, debugger);
}

}  // namespace

void set_break_hooks(BreakHooks* hooks) { state().hooks = hooks; }

int parse_break_record(const std::optional<std::string>& record, STR name) {
  if (!record) return 0;
  const STR text = *record;
  const std::size_t field_end = text.find(mark::field);
  const STR first = text.substr(0, field_end);
  if (first.empty() || std::toupper(static_cast<unsigned char>(first[0])) != 'X') {
    warning(msg::bad_break_key, name);
    return 0;
  }
  STR letters;
  if (field_end != STR::npos)
    letters = text.substr(field_end + 1, text.find(mark::field, field_end + 1) - field_end - 1);
  int mask = 0, count = 0;
  char last = 0;
  for (const char c : letters) {
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const Answer& a : answers)
      if (a.letter == upper) {
        mask |= a.bit;
        ++count;
        last = upper;
      }
  }
  return count == 1 ? break_bit::fixed | last : mask;
}

void initcatch() {
  BreakState& s = state();
  if (!hooks().voc_open()) {
    for (int& mask : s.masks) mask = break_bit::fixed | 'Q';
  } else {
    for (int i = 0; i < break_key_count; ++i)
      s.masks[i] = parse_break_record(hooks().read_voc(break_records[i]), break_records[i]);
  }
  // The terminal raises the quit signal only for a quit key that is acted on.
  set_quit_key(s.masks[1] != 0);
}

int break_mask(int index) { return index >= 0 && index < break_key_count ? state().masks[index] : 0; }

void intr_alarm_handler(int) {
  state().alarm_arrived = true;
  signal(signal_alarm, intr_alarm_handler);
}

void continued_handler(int sig) {
  signal(sig, continued_handler);
  if (console.engine_mode_on) termset();
}

void intr_handler(int sig) {
  BreakState& s = state();
  if (_currentPid != -1 && _currentPid != os::process_id()) {
    signal(sig, intr_handler);
    return;
  }
  if (Icritical > 0) {
    signal(sig, intr_handler);
    own_pending().fetch_or(static_cast<std::int32_t>(1u << (sig - 1)));
    return;
  }
  const int mask = s.masks[sig == signal_quit ? 1 : 0];
  if (hooks().breaks_inhibited() || mask == 0) {
    signal(sig, intr_handler);
    return;
  }
  signal(signal_interrupt, signal_ignore);
  signal(signal_quit, signal_ignore);
  s.alarm_arrived = false;
  const SignalHandler previous_alarm = signal(signal_alarm, intr_alarm_handler);
  auto rearm = [&] {
    signal(signal_interrupt, intr_handler);
    signal(signal_quit, intr_handler);
  };
  hooks().flush_hold_file();
  hooks().flush_output();
  const bool debugger = hooks().debugger_available();
  char answer;
  try {
    answer = decide(mask, debugger);
  } catch (...) {
    rearm();
    signal(signal_alarm, previous_alarm);
    throw;
  }
  rearm();
  if (answer == 'A' || answer == 'L' || answer == 'Q') {
    signal(signal_alarm, previous_alarm);
    hooks().clear_page_pause();
  }
  switch (answer) {
    case 'A':
    case 'L':
      hooks().terminal_to_engine();
      hooks().clear_debugger_flags();
      clearinputthread();
      fatal_error(answer == 'A' ? unwind_code::abort : unwind_code::abort_login);
    case 'Q': hooks().clear_debugger_flags(); fatal_error(unwind_code::quit);
    case 'D': hooks().enter_debugger(); break;
    default: break;
  }
  if (s.alarm_arrived && previous_alarm != signal_default && previous_alarm != signal_ignore)
    previous_alarm(signal_alarm);
  signal(signal_alarm, previous_alarm);
}

}  // namespace kestrune
