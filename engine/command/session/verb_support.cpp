#include "command/session/verb_support.h"

#include <charconv>

#include "base/text/string_functions.h"
#include "command/session/words.h"

namespace kestrune {

std::optional<std::int64_t> decimal_integer(STR text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty() || text[0] == '+') return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

int keyword_of(std::optional<STR> word) { return word ? getkey(*word) : 0; }

std::int64_t leading_integer(STR text) {
  std::size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
  std::int64_t value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = value * 10 + (text[at] - '0');
    if (value > 0x7FFFFFFF) break;
  }
  return negative ? -value : value;
}

STR raw_rest() { return STRtoe(nullptr, STR()).value_or(STR()); }

std::vector<STR> comma_fields(STR text) {
  std::vector<STR> fields;
  if (text.empty()) return fields;
  for (;;) {
    const std::size_t comma = text.find(',');
    fields.push_back(text.substr(0, comma));
    if (comma == STR::npos) return fields;
    text.remove_prefix(comma + 1);
  }
}

STR strip_blanks(STR text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == STR::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace kestrune
