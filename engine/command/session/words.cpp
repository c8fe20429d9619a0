#include "command/session/words.h"

#include <algorithm>
#include <charconv>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/records/dynamic_array.h"
#include "base/text/string_functions.h"
#include "base/text/strings.h"
#include "command/session/session.h"
#include "file/open/records.h"

namespace kestrune {

namespace {

// Field 2 of a K record named `name`, as a number; nothing when there is no such record or it
// is of another type.
std::optional<int> keyword_record(STR name) {
  if (name.empty()) return std::nullopt;
  int status = 0;
  const std::string record = DBread(VOC, name, status);
  if (status != read_status::found) return std::nullopt;
  if (record.empty() || (record[0] != 'K' && record[0] != 'k')) return std::nullopt;
  const std::string number = dyn_extract(record, 2, 0, 0);
  int value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  return error == std::errc() ? value : 0;
}

}  // namespace

int getkey(STR word) {
  if (!word.empty() && word[0] == '-') word.remove_prefix(1);
  if (VOC.max_key > 0 && word.size() > static_cast<std::size_t>(VOC.max_key)) return 0;
  if (!voc_ready()) fatal(msg::voc_unavailable);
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

namespace kestrune {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool opens_quote(char c, bool raw) { return c == '"' || c == '\'' || (c == '\\' && !raw); }

// Appends one word to `words`; false, after the warning, when there are already as many as a
// sentence may have.
bool add_word(std::vector<std::string>& words, std::string word) {
  if (words.size() >= max_sentence_words) {
    (void)warning(msg::sentence_too_many_words);
    return false;
  }
  words.push_back(std::move(word));
  return true;
}

// A quoted word starting after the quote at `at`; `at` ends after the closing quote. Nothing
// when the quote is not closed.
std::optional<std::string> quoted_word(STR text, std::size_t& at) {
  const char quote = text[at++];
  std::string word;
  while (at < text.size()) {
    const char c = text[at++];
    if (c != quote) {
      word += c;
      continue;
    }
    if (quote == '"' && at < text.size() && text[at] == '"') {
      word += '"';
      ++at;
      continue;
    }
    return word;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::string>> split_command_words(STR text, bool raw) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < text.size()) {
    if (is_blank(text[at])) {
      ++at;
      continue;
    }
    std::string word;
    if (opens_quote(text[at], raw)) {
      std::optional<std::string> quoted = quoted_word(text, at);
      if (!quoted) {
        (void)warning(msg::unclosed_quote);
        return std::nullopt;
      }
      word = std::move(*quoted);
    } else {
      while (at < text.size() && !is_blank(text[at]) && !opens_quote(text[at], raw)) word += text[at++];
    }
    if (!add_word(words, std::move(word))) return std::nullopt;
  }
  return words;
}

std::optional<std::vector<std::string>> split_words_plain(STR text) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < text.size()) {
    if (is_blank(text[at])) {
      ++at;
      continue;
    }
    // A quoted text keeps its blanks: the program joins the words again with one blank each.
    const std::size_t start = at;
    char quote = 0;
    while (at < text.size() && (quote || !is_blank(text[at]))) {
      if (quote && text[at] == quote)
        quote = 0;
      else if (!quote && (text[at] == '\'' || text[at] == '"'))
        quote = text[at];
      ++at;
    }
    if (!add_word(words, std::string(text.substr(start, at - start)))) return std::nullopt;
  }
  return words;
}

int verb_args_call(STR text, WordsVerb handler, bool raw) {
  const std::optional<std::vector<std::string>> words = split_command_words(text, raw);
  if (!words) return -1;
  return handler(*words);
}

bool strip_dashdash_comment(std::string& line) {
  const std::size_t first = line.find('-');
  if (first == std::string::npos || first + 1 >= line.size() || line[first + 1] != '-') return false;
  std::size_t cut = std::string::npos;
  if (line.find_first_of("\"'") == std::string::npos) {
    cut = first;
  } else {
    char quote = 0;
    for (std::size_t i = 0; i + 1 < line.size() && cut == std::string::npos; ++i) {
      const char c = line[i];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '-' && line[i + 1] == '-') {
        cut = i;
      }
    }
    if (cut == std::string::npos) return false;
  }
  const bool continued = line.back() == '_';
  line.resize(cut);
  if (continued) line += '_';
  return true;
}

namespace {

// The codes and replacements of option expansion, from a verb record.
class OptionCodes {
 public:
  explicit OptionCodes(STR record)
      : codes_(dyn_extract(record, 7, 0, 0)), texts_(dyn_extract(record, 8, 0, 0)) {}

  // The replacement of `code`, when field 7 has it.
  std::optional<std::string> find(STR code) const {
    int value = 1;
    std::size_t start = 0;
    for (;;) {
      const std::size_t end = std::min(codes_.find(mark::value, start), codes_.size());
      if (STR(codes_).substr(start, end - start) == code) return dyn_extract(texts_, 1, value, 0);
      if (end >= codes_.size()) return std::nullopt;
      start = end + 1;
      ++value;
    }
  }

 private:
  std::string codes_;
  std::string texts_;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The translation of one option group (the text between its parentheses), or nothing when a
// code in it is not known.
std::optional<std::string> translate_group(STR group, const OptionCodes& codes) {
  std::string out;
  bool pair_pending = false;  // the last number was followed by "," or "-"
  bool pair_cancelled = false;
  for (std::size_t at = 0; at < group.size();) {
    const char c = group[at];
    if (c == ',') {
      ++at;
      continue;
    }
    if (is_letter(c)) {
      if (pair_pending) pair_cancelled = true;
      pair_pending = false;
      const std::optional<std::string> text = codes.find(group.substr(at, 1));
      if (!text) return std::nullopt;
      out += ' ' + *text;
      ++at;
      continue;
    }
    if (!is_digit(c)) return std::nullopt;
    if (pair_cancelled) return std::nullopt;
    const std::size_t start = at;
    while (at < group.size() && is_digit(group[at])) ++at;
    const STR digits = group.substr(start, at - start);
    const bool separator = at < group.size() && (group[at] == ',' || group[at] == '-');
    const bool first_of_range = separator && (at + 1 >= group.size() || is_digit(group[at + 1]));
    std::optional<std::string> text;
    if (pair_pending) {
      text = codes.find("%");
    } else {
      text = codes.find(first_of_range ? "#" : "%");
      if (!text && !first_of_range) text = codes.find("#");
    }
    if (!text) return std::nullopt;
    out += ' ' + *text + ' ' + std::string(digits);
    pair_pending = !pair_pending && separator;
    if (separator) ++at;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace

void sentence_build(std::string& sentence, STR record) {
  const OptionCodes codes(record);
  // The blanks that end the sentence also end an open group; they stay as they are.
  const std::size_t last = sentence.find_last_not_of(' ');
  const std::size_t trailing = sentence.size() - (last == std::string::npos ? 0 : last + 1);
  std::size_t at = 0;
  while (at < sentence.size() - trailing) {
    const std::size_t end_of_text = sentence.size() - trailing;
    const char c = sentence[at];
    if (c == '"' || c == '\'' || c == '\\') {
      const std::size_t close = sentence.find(c, at + 1);
      at = close == std::string::npos ? sentence.size() : close + 1;
      continue;
    }
    if (c != '(') {
      ++at;
      continue;
    }
    const std::size_t close = sentence.find(')', at + 1);
    const std::size_t group_end = std::min(close, end_of_text);
    const STR group = STR(sentence).substr(at + 1, group_end - at - 1);
    const std::size_t after = close < end_of_text ? close + 1 : group_end;
    if (const std::optional<std::string> text = translate_group(group, codes)) {
      sentence.replace(at, after - at, *text);
      at += text->size();
    } else {
      at = after;
    }
  }
}

}  // namespace kestrune
