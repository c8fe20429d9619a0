// Leaving and aborting, log-out timers, the prompts, times and sleeping.

#include "command/session/session_verbs.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "base/messages/catalogue.h"
#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/text/string_functions.h"
#include "base/time/dates.h"
#include "base/values/at_variables.h"
#include "command/session/prompts.h"
#include "command/session/session.h"
#include "command/session/verb_support.h"
#include "command/session/words.h"
#include "command/verbs.h"
#include "conv/status.h"
#include "conv/times.h"
#include "device/input.h"
#include "device/print_channel.h"
#include "device/terminfo.h"
#include "nls/session/session.h"
#include "nls/text.h"
#include "os/clock.h"
#include "os/process/process.h"
#include "platform/segments/process_table.h"
#include "platform/session/children.h"
#include "platform/signals/signals.h"

namespace kestrune {

namespace {

constexpr int seconds_a_day = 86400;

int verb_QUIT() { fatal_error(unwind_code::quit); }
int verb_ABORT() { fatal_error(unwind_code::abort); }
int verb_ABORT_LOGIN() { fatal_error(unwind_code::abort_login); }
int verb_LOGON() { return 0; }
int verb_CHAP() { return 0; }

int verb_CORE() {
  printmsg(msg::core_not_used);
  return 0;
}

// Signals are the engine's own: a group is reached only through its processes' table entries,
// so the shell that started the engine never sees them.
int verb_LOGOUT() {
  if (const std::optional<STR> word = verb_word()) {
    STR digits = *word;
    if (!digits.empty() && digits[0] == '-') digits.remove_prefix(1);
    const std::int64_t group = leading_integer(digits);
    if (group <= 1) return 0;
    if (kill(static_cast<int>(-group), signal_terminate) != 0) {
      mwarning(msg::logout_signal_failed, errno, group);
      return -1;
    }
    return 0;
  }
  signal_ignore(signal_hangup);
  (void)kill(-getpgrp(), signal_hangup);
  fatal_error(unwind_code::quit);
}

int verb_AUTOLOGOUT() {
  const std::optional<STR> word = verb_word();
  if (!word) {
    const int seconds = input_settings.inactivity_seconds;
    if (seconds != 0)
      printmsg(msg::autologout_minutes, seconds / 60);
    else
      printmsg(msg::autologout_none);
    return 0;
  }
  const std::int64_t seconds = leading_integer(*word) * 60;
  input_settings.inactivity_seconds =
      seconds < 0 ? 0 : static_cast<int>(std::min<std::int64_t>(seconds, 0x7FFFFFFF));
  return seconds < 0 ? -1 : 0;
}

int verb_DISPLAY() {
  STR text = raw_rest();
  if (!text.empty() && text[0] == ' ') text.remove_prefix(1);
  Pprint(0, text);
  Pcrlf(0);
  return 0;
}

int verb_CS() {
  if (Terminfo) {
    if (const STR clear = Terminfo->string(cap::clear_screen); !clear.empty()) {
      Pprint(0, clear);
      Pflush(0);
    }
  }
  if (Pctrl[0].unit) Pctrl[0].unit->line = 0;
  return 0;
}

int verb_SLEEP() { return sleep_until(verb_word()); }

int verb_PTIME() {
  printmsg(msg::ptime_connected);
  const std::int64_t elapsed = os::clock_seconds() - LOGINtime;
  if (elapsed > 3600) printmsg(msg::ptime_hours, elapsed / 3600);
  if (elapsed > 60) printmsg(msg::ptime_minutes, (elapsed % 3600) / 60);
  printmsg(msg::ptime_seconds, elapsed % 60);
  const os::ProcessTimes used = os::process_times();
  printmsg(msg::ptime_processor, static_cast<double>(used.user_ms) / 1000.0,
           static_cast<double>(used.system_ms) / 1000.0);
  return 0;
}

int verb_TIME() {
  Pprint(0, timedate());
  Pcrlf(0);
  return 0;
}

int verb_IAM() {
  std::string name(verb_rest().value_or(STR()));
  trim(name);
  if (name.empty()) name = std::string(ATvar[at::logname].string());
  str_store(name, ATvar[at::who]);
  set_session_env();
  return 0;
}

// @USERNO is shown as a number: it is stored as one, but a program may have made it text.
double user_number() { return num_load(ATvar[at::userno]); }

int verb_WHO() {
  const STR who = str_load(ATvar[at::who]);
  const STR logname = str_load(ATvar[at::logname]);
  if (who == logname) {
    fmtprint("%d %s\n", user_number(), logname);
    return 0;
  }
  printmsg(msg::who_as_other, user_number(), who, logname);
  return 1;
}

// The first character of a prompt word: a code point under NLS, else the first byte.
std::uint32_t prompt_character(STR word) {
  if (NLSon) {
    std::uint32_t code = 0;
    if (NLSutf2uc(word, code) > 0) return code;
  }
  return static_cast<unsigned char>(word[0]);
}

// One prompt from its word: `absent` without one, 0 for an empty word or OFF.
std::uint32_t prompt_from(const std::optional<VerbWord>& word, std::uint32_t absent) {
  if (!word) return absent;
  if (word->text.empty()) return 0;
  if (!word->quoted && getkey(word->text) == keyword::off) return 0;
  return prompt_character(word->text);
}

int verb_ZEPROMPT() {
  ZEMprompt = prompt_from(verb_quoted_word(), '>');
  ZESprompt = prompt_from(verb_quoted_word(), ZEMprompt);
  ZECprompt = prompt_from(verb_quoted_word(), '+');
  return 0;
}

const VerbRows session_verbs{{
    {0, "ABORT", verb_ABORT},
    {1, "ABORT.LOGIN", verb_ABORT_LOGIN},
    {2, "AUTOLOGOUT", verb_AUTOLOGOUT},
    {9, "CHAP", verb_CHAP},
    {13, "CLEARDATA", DATAclear},
    {14, "CLEARPROMPTS", clearilprompt},
    {16, "CORE", verb_CORE},
    {17, "CS", verb_CS},
    {21, "DISPLAY", verb_DISPLAY},
    {32, "IAM", verb_IAM},
    {40, "LOGON", verb_LOGON},
    {41, "LOGOUT", verb_LOGOUT},
    {50, "PTIME", verb_PTIME},
    {52, "QUIT", verb_QUIT},
    {66, "SLEEP", verb_SLEEP},
    {78, "TIME", verb_TIME},
    {81, "ZEPROMPT", verb_ZEPROMPT},
    {83, "WHO", verb_WHO},
}};

}  // namespace

int sleep_until(std::optional<STR> when) {
  flush_all_output();
  if (!when) {
    zesleep(1);
    return 0;
  }
  if (const std::optional<std::int64_t> seconds = decimal_integer(*when)) {
    if (*seconds > 0) zesleep(static_cast<int>(std::min<std::int64_t>(*seconds, 0x7FFFFFFF)));
    return 0;
  }
  int at = 0;
  if (time_ic(*when, "MTS", at) != ConvStatus::ok || at > seconds_a_day) {
    warning(msg::sleep_time_bad, *when);
    return -1;
  }
  int wait = at - now();
  if (wait < 0) wait += seconds_a_day;
  zesleep(wait);
  return 0;
}

std::string user_list() {
  std::string list;
  const ProcessTableLock lock;
  for (const ProcessTableEntry* entry : proctbl_find_users(-1, 0, 0).entries) {
    const std::string login(entry->login.data(), ::strnlen(entry->login.data(), entry->login.size()));
    list += std::to_string(entry->process_group) + mark::value + login + mark::value +
            std::to_string(entry->pid) + mark::value +
            ((entry->terminal_type & 1) != 0 ? "Phantom" : "Terminal") + mark::field;
  }
  return list;
}

STR STRupper_inplace(std::string& text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace kestrune
