// The verbs that turn a setting of the session on or off, or show it: the bell, the break
// key, warnings, case, HUSH, job reports, the page message, the date format and century
// pivot, the file-creation mask and the environment.

#include <cctype>
#include <string>

#include "base/messages/catalogue.h"
#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/time/dates.h"
#include "base/values/at_variables.h"
#include "command/session/session.h"
#include "command/session/verb_support.h"
#include "command/session/words.h"
#include "command/verbs.h"
#include "conv/dates.h"
#include "conv/numbers/radix.h"
#include "conv/settings.h"
#include "conv/times.h"
#include "device/print_channel.h"
#include "os/process/process.h"
#include "os/process/session_calls.h"
#include "platform/session/children.h"

namespace kestrune {

namespace {

constexpr int warnings_off_bit = 4;
constexpr int keyword_assign = 291, keyword_remove = 292, keyword_inform = 280;
constexpr STR remote_ids_variable = "ZENETRID";

// The word read and its keyword number; `word` is empty when there was none.
struct KeywordWord {
  std::optional<STR> word;
  int number = 0;
};
KeywordWord next_keyword() {
  KeywordWord next{verb_word()};
  next.number = keyword_of(next.word);
  return next;
}

int refuse_word(const std::optional<STR>& word) {
  warning(msg::bad_date_format, word.value_or(STR()));
  return -1;
}

int verb_BELL() {
  const KeywordWord next = next_keyword();
  if (next.number == keyword::on)
    str_store(STR("\a"), ATvar[at::sys_bell]);
  else if (next.number == keyword::off)
    str_store(STR(), ATvar[at::sys_bell]);
  else
    return refuse_word(next.word);
  set_session_env();
  forget_bell_text();
  return 0;
}

int verb_BREAK() {
  const KeywordWord next = next_keyword();
  int& inhibit = output_switches.break_inhibit;
  switch (next.number) {
    case keyword::on:
      if (inhibit > 0) --inhibit;
      return 0;
    case keyword::off: ++inhibit; return 0;
    case keyword::count: printmsg(msg::break_count, inhibit); return inhibit;
    default: return refuse_word(next.word);
  }
}

int verb_HUSH() {
  bool& hush = output_switches.hush;
  const KeywordWord next = next_keyword();
  if (!next.word) {
    hush = !hush;
    return hush ? 0 : 1;
  }
  if (next.number != keyword::on && next.number != keyword::off) {
    refuse_word(next.word);
    return -1;
  }
  const int previous = hush ? 1 : 0;
  hush = next.number == keyword::on;
  return previous;
}

int verb_NOTIFY() {
  const KeywordWord next = next_keyword();
  if (next.number != keyword::on && next.number != keyword::off) return refuse_word(next.word);
  set_sig18_handler(next.number == keyword::on);
  return 0;
}

int verb_PAGE_MESSAGE() {
  const KeywordWord next = next_keyword();
  bool& page_message = output_switches.page_message;
  if (!next.word) {
    printmsg(msg::page_message_state, page_message ? "On" : "Off");
  } else if (next.number == keyword::on || next.number == keyword::off) {
    page_message = next.number == keyword::on;
    if (Pctrl[0].unit) compute_body_lines(*Pctrl[0].unit);
  } else {
    warning(msg::page_message_word, *next.word);
    return -1;
  }
  return page_message ? 1 : 0;
}

std::string upper(STR text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

int verb_WARNINGS(std::span<const std::string> words) {
  if (words.size() == 1) {
    printmsg(msg::warnings_state, (Warnmode & warnings_off_bit) != 0 ? "OFF" : "ON");
    return 0;
  }
  if (words.size() > 2) {
    printmsg(msg::switch_takes_one_word);
    return 1;
  }
  const std::string word = upper(words[1]);
  if (word == "ON") Warnmode &= ~warnings_off_bit;
  if (word == "OFF") Warnmode |= warnings_off_bit;
  printmsg(msg::warnings_state, word);
  return 0;
}

int verb_CASE(std::span<const std::string> words) {
  if (words.size() == 1) {
    printmsg(msg::case_state, case_upper_count != 0 ? "OFF" : "ON");
    return 1;
  }
  if (words.size() > 2) {
    printmsg(msg::switch_takes_one_word);
    return 1;
  }
  const std::string word = upper(STR(words[1]).substr(0, 4));
  if (!word.starts_with("ON") && !word.starts_with("OFF")) {
    printmsg(msg::case_word_bad);
    return 0;
  }
  if (word == "OFF") case_upper_count = 1;
  if (word == "ON") case_upper_count = 0;
  printmsg(msg::case_state, word);
  return 0;
}

bool locale_decides_dates() {
  const DateTimeText* text = current_date_time_text();
  return text && text->locale_conventions();
}

// "DWAL" ", " then the day and month in the process's order, the year, two blanks, the time.
std::string date_line() {
  const int day = today();
  if (locale_decides_dates()) {
    const DateTimeText& text = *current_date_time_text();
    return text.date(day) + " " + text.time_of_day(now());
  }
  const auto part = [day](STR code) {
    std::string out;
    (void)date_oc(day, code, out);
    return out;
  };
  std::string line = part("DWAL") + ", ";
  if (conversion_settings().european_dates)
    line += part("DD") + " " + part("DMAL");
  else
    line += part("DMAL") + " " + part("DD") + ",";
  std::string time;
  (void)time_oc(now(), "MTHL", time);
  return line + " " + part("DY") + "  " + time;
}

int verb_DATE() {
  Pprint(0, date_line());
  Pcrlf(0);
  return 0;
}

int verb_DATE_FORMAT() {
  const int previous = conversion_settings().european_dates ? 1 : 0;
  const KeywordWord next = next_keyword();
  if (!next.word || next.number == keyword::on || next.number == keyword::off) {
    if (locale_decides_dates())
      warning(msg::date_format_by_locale);
    else
      conversion_settings().european_dates = next.number != keyword::off;
  } else if (next.number == keyword_inform) {
  } else if (next.number != 0 || !date_code_parse(*next.word)) {
    warning(msg::bad_date_format, *next.word);
  }
  return previous;
}

int verb_CENTURY_PIVOT() {
  if (const std::optional<STR> word = verb_word()) {
    const std::optional<std::int64_t> year = decimal_integer(*word);
    const bool acceptable = year && ((*year >= 0 && *year <= 99) || (*year >= 1000 && *year <= 9999));
    if (!acceptable || set_century_pivot(static_cast<int>(*year)) < 0) warning(msg::century_pivot_bad, *word);
  }
  printmsg(msg::century_pivot_state, conversion_settings().century_pivot);
  return 0;
}

int verb_UMASK() {
  if (const std::optional<STR> word = verb_word()) {
    const std::optional<std::int64_t> mask = otd(*word);
    if (!mask || *mask < 0 || *mask > 0777) {
      warning(msg::umask_not_octal, *word);
      return -1;
    }
    os::file_creation_mask(static_cast<int>(*mask));
    return 0;
  }
  const int mask = os::file_creation_mask();
  char octal[8];
  std::snprintf(octal, sizeof octal, "%03o", mask);
  const auto bit = [mask](int value) { return (mask & value) != 0 ? "OFF" : "ON"; };
  printmsg(msg::umask_state, octal, bit(0400), bit(0200), bit(0100), bit(040), bit(020), bit(010), bit(04),
           bit(02), bit(01));
  return 0;
}

// A byte as the environment listing shows it: controls in caret form, the high half folded down.
void show_byte(unsigned char c, std::string& out) {
  if (c < 27) {
    out += '^';
    out += static_cast<char>(c + 64);
  } else if (c >= 129 && c <= 154) {
    out += '^';
    out += static_cast<char>(c - 64);
  } else if (c > 154) {
    out += static_cast<char>(c - 128);
  } else {
    out += static_cast<char>(c);
  }
}

// The remote ids hold passwords: they are neither shown nor changed here.
bool is_remote_ids(STR name) { return name == remote_ids_variable; }

int list_environment() {
  for (const std::string& entry : os::environment_strings()) {
    if (is_remote_ids(STR(entry).substr(0, entry.find('=')))) continue;
    std::string shown;
    for (const char c : entry) show_byte(static_cast<unsigned char>(c), shown);
    fmtprint("%n\n", shown);
  }
  return 0;
}

int remove_variable(std::optional<STR> name) {
  if (!name) {
    warning(msg::environment_no_name);
    return -1;
  }
  if (is_remote_ids(*name)) {
    warning(msg::environment_protected, *name);
    return -1;
  }
  const std::string key(*name);
  if (key.find('=') != std::string::npos || !os::get_env(key)) {
    warning(msg::environment_not_set, *name);
    return -1;
  }
  if (!os::unset_env(key).ok()) {
    warning(msg::environment_failed, *name);
    return -1;
  }
  return 0;
}

int assign_variable(STR assignment) {
  const std::size_t equals = assignment.find('=');
  if (equals == STR::npos || equals == 0) {
    warning(msg::environment_no_equals, assignment);
    return -1;
  }
  if (is_remote_ids(assignment.substr(0, equals))) {
    warning(msg::environment_protected, assignment.substr(0, equals));
    return -1;
  }
  if (!os::put_env(std::string(assignment)).ok()) {
    warning(msg::environment_failed, assignment.substr(0, equals));
    return -1;
  }
  return 0;
}

int verb_ENVIRONMENT() {
  const KeywordWord next = next_keyword();
  if (!next.word || next.number == keyword::display) return list_environment();
  if (next.number == keyword_remove) return remove_variable(verb_word());
  if (next.number == keyword_assign) {
    const std::optional<STR> assignment = verb_word();
    if (!assignment) {
      warning(msg::environment_no_assignment);
      return -1;
    }
    return assign_variable(*assignment);
  }
  return assign_variable(*next.word);
}

const VerbRows switch_verbs{{
    {4, "BELL", verb_BELL},
    {5, "BREAK", verb_BREAK},
    {6, "CASE", verb_CASE},
    {8, "CENTURY.PIVOT", verb_CENTURY_PIVOT},
    {18, "DATE", verb_DATE},
    {19, "DATE.FORMAT", verb_DATE_FORMAT},
    {23, "ENVIRONMENT", verb_ENVIRONMENT},
    {31, "HUSH", verb_HUSH},
    {45, "NOTIFY", verb_NOTIFY},
    {47, "PAGE.MESSAGE", verb_PAGE_MESSAGE},
    {79, "UMASK", verb_UMASK},
    {82, "WARNINGS", verb_WARNINGS},
}};

}  // namespace

}  // namespace kestrune
