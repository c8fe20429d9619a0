#include "query/parse/lexer/lexer_words.h"

#include <array>
#include <cctype>
#include <charconv>

#include "query/parse/grammar.h"

namespace kestrune {

using T = grammar::QueryGrammar::token;

STR field_of(STR record, int n) {
  std::size_t start = 0;
  for (int i = 1; i < n; ++i) {
    const std::size_t mark = record.find(mark::field, start);
    if (mark == STR::npos) return {};
    start = mark + 1;
  }
  const std::size_t end = record.find(mark::field, start);
  return record.substr(start, end == STR::npos ? STR::npos : end - start);
}

bool starts_upper(STR text, STR prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

bool upper_equals(STR text, STR upper) { return text.size() == upper.size() && starts_upper(text, upper); }

bool is_integer(STR text) {
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.remove_prefix(1);
  if (text.empty()) return false;
  for (const char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

bool is_comparison(int token) {
  return (token >= T::TK_GREATER && token <= T::TK_LESSEQ) || token == T::TK_MATCHES ||
         token == T::TK_NMATCH || token == T::TK_SPOKEN;
}

bool wants_field(int token) {
  switch (token) {
    case T::TK_BY:
    case T::TK_BYDSC:
    case T::TK_BYEXP:
    case T::TK_BYEXDSC:
    case T::TK_WITH:
    case T::TK_WHEN:
    case T::TK_EVERY:
    case T::TK_TOTAL:
    case T::TK_BREAKON:
    case T::TK_BRKSUP:
    case T::TK_AVERAGE:
    case T::TK_PERCENT:
    case T::TK_CALC:
    case T::TK_MAX:
    case T::TK_MIN:
    case T::TK_ENUM:
    case T::TK_SAVING:
    case T::TK_KUNIQUE: return true;
    default: return false;
  }
}

bool is_lexer_token(int number) {
  return (number >= T::TK_LITERAL && number <= T::TK_NOFILE) || number == T::TK_PYTOKEN ||
         number == T::TK_PNTOKEN;
}

bool opens_text_after(int token) {
  switch (token) {
    case T::TK_MATCHES:
    case T::TK_TOTAL:
    case T::TK_BREAKON:
    case T::TK_HEADER:
    case T::TK_FOOTING:
    case T::TK_BRKSUP:
    case T::TK_SPOKEN:
    case T::TK_GTOTAL:
    case T::TK_FMT:
    case T::TK_EVAL:
    case T::TK_CONV:
    case T::TK_COLHDG:
    case T::TK_SLIST:
    case T::TK_SUPPRESS:
    case T::TK_EXPLAIN: return true;
    default: return false;
  }
}

int query_verb_index(STR verb) {
  // The token of a verb is STAT's plus its index; the table is searched from its end.
  static constexpr std::array<STR, 24> verbs = {
      "STAT",      "CHECK.SUM", "T.DUMP", "T.LOAD", "LIST.LABEL", "SORT.LABEL", "SUM",       "COUNT",
      "SSELECT",   "SELECT",    "SORT",   "LIST",   "ESEARCH",    "SEARCH",     "SORT.ITEM", "LIST.ITEM",
      "SREFORMAT", "REFORMAT",  "INSERT", "DELETE", "UPDATE",     "CVIEW",      "CALL",      "SETSQL"};
  for (int i = static_cast<int>(verbs.size()) - 1; i >= 0; --i)
    if (verbs[i] == verb) return i;
  return -1;
}

int view_position_of(STR record) {
  const STR first = field_of(record, 1);
  if (first.size() < 2) return 0;
  int value = 0;
  const STR digits = first.substr(1);
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc{}) return 0;
  return value > 29999 ? value - 30000 : 0;
}

}  // namespace kestrune
