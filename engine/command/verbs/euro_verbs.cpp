// The euro verbs, which show and set the euro codes of the engine and of the terminal and the
// conversion between them, and GET.SQLNULL. Each verb-table row names its own target, so a VOC
// synonym or a word typed in lower case sets the code its row says.

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>

#include "base/messages/catalogue.h"
#include "base/msg.h"
#include "base/numbers/number.h"
#include "base/text/strings.h"
#include "command/session/words.h"
#include "command/verbs.h"
#include "conv/numbers/radix.h"
#include "platform/segments/process_segment.h"

namespace kestrune {
namespace {

enum class EuroCode { system, terminal };

struct EuroTarget {
  const char* name;  // the setting's name in messages
  const char* which;
  int& code;
};

EuroTarget target_of(EuroCode code) {
  if (code == EuroCode::terminal) return {"TERM_EURO", "Terminal", terminalEuro};
  return {"SYSTEM_EURO", "System", systemEuro};
}

std::string hex_byte(int byte) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X", byte & 0xFF);
  return text;
}

void show_setting(const char* name, int byte) { printmsg(msg::euro_setting, name, byte, hex_byte(byte)); }

// The low byte is what is stored, so it is the byte that must not be the SQL null byte.
int euro_value_check(int value, const char* which) {
  if ((value & 0xFF) != getSQLNUL()) return 0;
  printmsg(msg::euro_is_sql_null, which);
  return 1;
}

// The word as a number: X and hexadecimal digits, or a decimal number.
std::optional<int> euro_word(const std::string& word) {
  if (word.empty() || (word[0] != 'X' && word[0] != 'x')) return std::atoi(word.c_str());
  const std::optional<std::string> decimal = xtd(STR(word).substr(1));
  if (!decimal) {
    printmsg(msg::euro_hex_bad, word);
    return std::nullopt;
  }
  return STRtoi(*decimal);
}

int set_euro(EuroCode code, std::span<const std::string> words) {
  if (words.size() != 2) {
    printmsg(msg::verb_takes_one_word);
    return 1;
  }
  if (!euroOn) {
    printmsg(msg::euro_support_off);
    return 1;
  }
  if (code == EuroCode::terminal && !termEuroOn) {
    printmsg(msg::terminal_euro_off);
    return 1;
  }
  const std::optional<int> value = euro_word(words[1]);
  if (!value) return 1;
  const EuroTarget target = target_of(code);
  if (euro_value_check(*value, target.which) != 0) return 1;
  target.code = *value & 0xFF;
  show_setting(target.name, target.code);
  return 0;
}

int get_euro(EuroCode code) {
  if (!euroOn) {
    printmsg(msg::euro_support_off);
    return 1;
  }
  if (!termEuroOn) {
    printmsg(msg::terminal_euro_off);
    return 1;
  }
  const EuroTarget target = target_of(code);
  show_setting(target.name, target.code);
  return 0;
}

int verb_SET_TERM_EURO(std::span<const std::string> words) { return set_euro(EuroCode::terminal, words); }
int verb_SET_SYSTEM_EURO(std::span<const std::string> words) { return set_euro(EuroCode::system, words); }
int verb_GET_TERM_EURO(std::span<const std::string>) { return get_euro(EuroCode::terminal); }
int verb_GET_SYSTEM_EURO(std::span<const std::string>) { return get_euro(EuroCode::system); }

int verb_GET_CONVERT_TERM_EURO() {
  printmsg(msg::euro_conversion_state, termEuroOn ? "ON" : "OFF");
  return 0;
}

int verb_SET_CONVERT_TERM_EURO(std::span<const std::string> words) {
  if (words.size() != 2) {
    printmsg(msg::verb_takes_one_word);
    return 1;
  }
  if (!euroOn) {
    printmsg(msg::euro_support_off);
    return 1;
  }
  std::string word = words[1];
  for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (word == "ON") termEuroOn = 1;
  if (word == "OFF") termEuroOn = 0;
  printmsg(msg::euro_conversion_state, word);
  return 0;
}

// GET.SQLNULL has always answered 1.
int verb_GET_SQLNULL() {
  show_setting("SQLNULL", getSQLNUL());
  return 1;
}

}  // namespace

const VerbRows euro_verbs{{
    {25, "GET.CONVERT.TERM.EURO", verb_GET_CONVERT_TERM_EURO},
    {26, "GET.SQLNULL", verb_GET_SQLNULL},
    {27, "GET.TERM.EURO", verb_GET_TERM_EURO},
    {30, "GET.SYSTEM.EURO", verb_GET_SYSTEM_EURO},
    {59, "SET.CONVERT.TERM.EURO", verb_SET_CONVERT_TERM_EURO},
    {60, "SET.TERM.EURO", verb_SET_TERM_EURO},
    {65, "SET.SYSTEM.EURO", verb_SET_SYSTEM_EURO},
}};

}  // namespace kestrune
