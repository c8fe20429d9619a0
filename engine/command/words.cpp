#include "command/words.h"

#include <charconv>

#include "base/dynamic_array.h"
#include "base/string_functions.h"
#include "base/strings.h"
#include "command/session.h"
#include "file/records.h"

namespace kestrune {

namespace {

// Field 2 of a K record named `name`, as a number; nothing when there is no such record.
std::optional<int> keyword_record(STR name) {
  if (name.empty() || !VOC.in_use) return std::nullopt;
  int status = 0;
  const std::string record = DBread(VOC, name, status);
  if (status != read_status::found) return std::nullopt;
  if (record.empty() || (record[0] != 'K' && record[0] != 'k')) return 0;
  const std::string number = dyn_extract(record, 2, 0, 0);
  int value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  return error == std::errc() ? value : 0;
}

}  // namespace

int getkey(STR word) {
  if (!word.empty() && word[0] == '-') word.remove_prefix(1);
  if (const std::optional<int> number = keyword_record(word)) return *number;
  std::string upper(word);
  ltu(upper);
  if (upper == word) return 0;
  return keyword_record(upper).value_or(0);
}

std::optional<STR> start_sentence_words(STR sentence) { return STRtok(&sentence, blank_and_tab); }

std::optional<STR> verb_word() { return STRtok(nullptr, blank_and_tab); }

std::optional<VerbWord> verb_quoted_word() {
  const std::optional<QuotedToken> token = STRtoq(nullptr, blank_and_tab, quotes);
  if (!token) return std::nullopt;
  return VerbWord{token->token, token->quote != 0};
}

std::optional<STR> verb_rest() { return STRtoe(nullptr, blank_and_tab); }

}  // namespace kestrune
