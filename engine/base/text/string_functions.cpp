#include "base/text/string_functions.h"

#include <array>
#include <vector>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/numbers/number.h"
#include "base/process/text_locale.h"
#include "base/text/strings.h"

namespace kestrune {
namespace {

// Which bytes belong to a set.
class ByteSet {
 public:
  explicit ByteSet(STR set) {
    for (char c : set) in_[static_cast<unsigned char>(c)] = true;
  }
  bool contains(char c) const { return in_[static_cast<unsigned char>(c)]; }

 private:
  std::array<bool, 256> in_{};
};

// The number of characters in `text`, by the language support in force.
int characters_in(STR text) {
  int count = 0;
  for (std::size_t at = 0; at < text.size(); at += character_length(text, at)) ++count;
  return count;
}

enum class Overlap { no, yes };

// Occurrences are counted at character starts when `characters`, else at every byte.
int find_occurrence(STR text, STR part, int occurrence, Overlap overlap, bool characters) {
  if (part.empty()) return 1;
  if (occurrence <= 0 || text.empty()) return 0;
  int found = 0;
  if (!characters) {
    for (std::size_t at = text.find(part); at != STR::npos; at = text.find(part, at)) {
      if (++found == occurrence) return static_cast<int>(at) + 1;
      at += overlap == Overlap::yes ? 1 : part.size();
    }
    return 0;
  }
  int position = 1;
  for (std::size_t at = 0; at + part.size() <= text.size();) {
    if (text.compare(at, part.size(), part) == 0) {
      if (++found == occurrence) return position;
      if (overlap == Overlap::no) {
        position += characters_in(text.substr(at, part.size()));
        at += part.size();
        continue;
      }
    }
    at += character_length(text, at);
    ++position;
  }
  return 0;
}

bool is_plain_space(char c) { return c == ' ' || c == '\t'; }

// How a run of target characters is treated where it stands.
struct TrimRule {
  bool leading;   // runs at the start are removed
  bool trailing;  // runs at the end are removed
  enum class Inner { keep, one, drop } inner;
};

constexpr TrimRule trim_all{true, true, TrimRule::Inner::one};
constexpr TrimRule trim_front{true, false, TrimRule::Inner::keep};
constexpr TrimRule trim_back{false, true, TrimRule::Inner::keep};

// Applies `rule` to the runs of characters for which `target` holds. An inner run kept as one
// becomes `replacement`, or its first character when that is empty.
template <class Target>
void apply_trim(std::string& text, Target target, TrimRule rule, STR replacement) {
  const std::string source = std::move(text);
  const STR s(source);
  std::string out;
  out.reserve(s.size());
  bool at_start = true;
  std::size_t run = STR::npos;  // where the pending run began
  std::size_t run_first = 0;    // the byte length of its first character
  for (std::size_t at = 0; at < s.size();) {
    const std::size_t length = character_length(s, at);
    if (target(s.substr(at, length))) {
      if (!(at_start && rule.leading) && run == STR::npos) {
        run = at;
        run_first = length;
      }
    } else {
      if (run != STR::npos) {
        if (rule.inner == TrimRule::Inner::keep)
          out.append(s.substr(run, at - run));
        else if (rule.inner == TrimRule::Inner::one)
          out.append(replacement.empty() ? s.substr(run, run_first) : replacement);
        run = STR::npos;
      }
      at_start = false;
      out.append(s.substr(at, length));
    }
    at += length;
  }
  if (run != STR::npos && !rule.trailing) out.append(s.substr(run));
  text = std::move(out);
}

bool is_white(STR character) {
  if (const TextLocale* locale = text_locale(); locale && locale->has_character_types())
    return locale->is_space(character);
  return character.size() == 1 && is_plain_space(character[0]);
}

void trim_white(std::string& text, TrimRule rule) { apply_trim(text, is_white, rule, " "); }

// Offers a trim to the locale's hook. True when the hook's answer stands: its text for status 0
// or 1 (unlike a case change, a trim does not go on with the hook's text), the text unchanged
// after a failure's warning.
bool trim_through_hook(std::string& text, int mode) {
  TextLocale* locale = text_locale();
  if (!locale) return false;
  std::optional<HookAnswer> answer = locale->call_hook(TextHook::trim, text, mode);
  if (!answer || answer->code == -1) return false;
  if (answer->code != 0 && answer->code != 1) {
    warning(msg::trim_hook_failed, answer->code);
    return true;
  }
  if (answer->text.size() > text.size()) {
    warning(msg::trim_hook_too_long);
    return true;
  }
  text = std::move(answer->text);
  return true;
}

void trim_with_hook(std::string& text, bool shrink, int mode, TrimRule rule) {
  if (!trim_through_hook(text, mode)) trim_white(text, rule);
  if (shrink) text.shrink_to_fit();
}

// The characters of a text, by the language support in force.
std::vector<STR> characters_of(STR text) {
  std::vector<STR> out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = character_length(text, at);
    out.push_back(text.substr(at, length));
    at += length;
  }
  return out;
}

STR first_character(STR text) { return text.substr(0, character_length(text, 0)); }

template <class Unsigned>
std::string hexadecimal(Unsigned value) {
  static constexpr char digits[] = "0123456789ABCDEF";
  char buffer[2 * sizeof(Unsigned)];
  std::size_t at = sizeof buffer;
  do {
    buffer[--at] = digits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  return std::string(buffer + at, sizeof buffer - at);
}

Tokenizer& process_tokenizer(const STR* text) {
  static Tokenizer tokenizer;
  if (text) tokenizer = Tokenizer(*text);
  return tokenizer;
}

}  // namespace

int sindex(STR text, STR part, int occurrence) {
  return find_occurrence(text, part, occurrence, Overlap::no, nls_on());
}

int str_index_n_overlap(STR text, STR part, int occurrence) {
  return find_occurrence(text, part, occurrence, Overlap::yes, nls_on());
}

int mem_index_n(STR text, STR part, int occurrence) {
  return find_occurrence(text, part, occurrence, Overlap::no, false);
}

std::optional<STR> mem_find(STR buffer, STR pattern) {
  if (pattern.empty()) return buffer;
  // A whole match comes before any place near the end where only a beginning fits.
  if (const std::size_t at = buffer.find(pattern); at != STR::npos) return buffer.substr(at);
  const std::size_t tail = buffer.size() >= pattern.size() ? buffer.size() - pattern.size() + 1 : 0;
  for (std::size_t at = tail; at < buffer.size(); ++at) {
    if (pattern.starts_with(buffer.substr(at))) return buffer.substr(at);
  }
  return std::nullopt;
}

std::size_t STRspn(STR text, STR set) {
  const ByteSet in(set);
  std::size_t n = 0;
  while (n < text.size() && in.contains(text[n])) ++n;
  return n;
}

std::size_t str_span_set(STR text, STR set) {
  const ByteSet in(set);
  std::size_t n = 0;
  while (n < text.size() && !in.contains(text[n])) ++n;
  return n;
}

std::optional<STR> Tokenizer::token(STR delimiters) {
  const ByteSet delimiter(delimiters);
  std::size_t start = 0;
  while (start < rest_.size() && delimiter.contains(rest_[start])) ++start;
  if (start == rest_.size()) {
    rest_ = rest_.substr(rest_.size());
    return std::nullopt;
  }
  std::size_t end = start;
  while (end < rest_.size() && !delimiter.contains(rest_[end])) ++end;
  const STR token = rest_.substr(start, end - start);
  rest_ = rest_.substr(end);
  return token;
}

std::optional<STR> Tokenizer::rest(STR delimiters) {
  rest_.remove_prefix(STRspn(rest_, delimiters));
  if (rest_.empty()) return std::nullopt;
  return rest_;
}

std::optional<STR> Tokenizer::field(STR delimiters) {
  if (rest_.empty()) return std::nullopt;
  const std::size_t end = str_span_set(rest_, delimiters);
  const STR field = rest_.substr(0, end);
  rest_ = rest_.substr(std::min(end + 1, rest_.size()));
  return field;
}

std::optional<QuotedToken> Tokenizer::quoted(STR delimiters, STR quotes) {
  rest_.remove_prefix(STRspn(rest_, delimiters));
  if (rest_.empty()) return std::nullopt;
  const char first = rest_.front();
  if (quotes.find(first) == STR::npos) {
    const std::optional<STR> plain = token(delimiters);
    return QuotedToken{*plain, 0};
  }
  const std::size_t close = rest_.find(first, 1);
  if (close == STR::npos) {
    const STR token = rest_.substr(1);
    rest_ = rest_.substr(rest_.size());
    return QuotedToken{token, first};
  }
  const STR token = rest_.substr(1, close - 1);
  rest_ = rest_.substr(close + 1);
  return QuotedToken{token, first};
}

std::optional<STR> STRtok(const STR* text, STR delimiters) {
  return process_tokenizer(text).token(delimiters);
}
std::optional<STR> STRtoe(const STR* text, STR delimiters) {
  return process_tokenizer(text).rest(delimiters);
}
std::optional<STR> STRtoa(const STR* text, STR delimiters) {
  return process_tokenizer(text).field(delimiters);
}
std::optional<QuotedToken> STRtoq(const STR* text, STR delimiters, STR quotes) {
  return process_tokenizer(text).quoted(delimiters, quotes);
}

void trim(std::string& text, bool shrink) { trim_with_hook(text, shrink, 1, trim_all); }
void trimf(std::string& text, bool shrink) { trim_with_hook(text, shrink, 2, trim_front); }
void trimb(std::string& text, bool shrink) { trim_with_hook(text, shrink, 3, trim_back); }

void ptrim(std::string& text, STR character, STR type, bool shrink) {
  char kind = type.empty() ? 'R' : type.front();
  if (kind >= 'a' && kind <= 'z') kind = static_cast<char>(kind - ('a' - 'A'));
  std::optional<TrimRule> rule;
  switch (kind) {
    case 'D': trim_white(text, trim_all); break;
    case 'E': trim_white(text, trim_back); break;
    case 'F': trim_white(text, trim_front); break;
    case 'A': rule = TrimRule{true, true, TrimRule::Inner::drop}; break;
    case 'B': rule = TrimRule{true, true, TrimRule::Inner::keep}; break;
    case 'L': rule = trim_front; break;
    case 'R': rule = TrimRule{true, true, TrimRule::Inner::one}; break;
    case 'T': rule = trim_back; break;
    default: break;
  }
  if (rule && !character.empty()) {
    const STR c = first_character(character);
    apply_trim(
        text, [c](STR each) { return each == c; }, *rule, STR());
  }
  if (shrink) text.shrink_to_fit();
}

void str_fold_case(std::string& text) { change_case(text, CaseDirection::lower); }

std::string convert(STR text, STR from, STR to) {
  const std::vector<STR> sources = characters_of(from);
  const std::vector<STR> targets = characters_of(to);
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const STR c = text.substr(at, character_length(text, at));
    at += c.size();
    std::size_t i = 0;
    while (i < sources.size() && sources[i] != c) ++i;
    if (i == sources.size())
      out.append(c);
    else if (i < targets.size())
      out.append(targets[i]);
  }
  return out;
}

std::string soundex(STR text) {
  if (text.empty()) return {};
  std::string hooked;
  if (TextLocale* locale = text_locale()) {
    if (std::optional<HookAnswer> answer = locale->call_hook(TextHook::soundex, text, 0)) {
      if (answer->code == 0) {
        const STR result(answer->text);
        std::size_t end = 0;
        for (int i = 0; i < 4 && end < result.size(); ++i) end += character_length(result, end);
        return std::string(result.substr(0, end));
      }
      if (answer->code == 1) {
        hooked = std::move(answer->text);
        text = hooked;
        if (text.empty()) return {};
      } else if (answer->code != -1) {
        warning(msg::soundex_hook_failed, answer->code);
        return {};
      }
    }
  }
  static constexpr STR letters = "BFPVCGJKQSXZDTLMNR";
  static constexpr STR digits = "111122222222334556";
  auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c; };
  // The first character is kept whole, so that a character of several bytes under national
  // language support is not cut in two; it stands for the letter last coded.
  const std::size_t first = character_length(text, 0);
  std::string code(text.substr(0, first));
  if (first == 1) code[0] = upper(code[0]);
  char last = code.size() == 1 ? code.front() : '\0';
  int coded = 0;
  for (std::size_t i = first; i < text.size() && coded < 3; ++i) {
    const char c = upper(text[i]);
    if (c == last) continue;
    const std::size_t at = letters.find(c);
    if (at == STR::npos) continue;
    code += digits[at];
    last = c;
    ++coded;
  }
  code.append(static_cast<std::size_t>(3 - coded), '0');
  return code;
}

HexText dtx(STR text) {
  if (!intform(text).is_integer) return {std::string(text), true};
  return {hexadecimal(static_cast<std::uint32_t>(STRtoi(text))), false};
}

HexText xtd64(STR text) {
  if (!intform(text).is_integer) return {std::string(text), true};
  return {hexadecimal(static_cast<std::uint64_t>(STRtol64(text))), false};
}

std::string sqlpmconv(STR pattern, STR escape) {
  std::string out;
  bool in_literal = false;
  auto open = [&] {
    if (!in_literal) out += '"';
    in_literal = true;
  };
  auto close = [&] {
    if (in_literal) out += '"';
    in_literal = false;
  };
  const STR escape_character = first_character(escape);
  for (std::size_t i = 0; i < pattern.size();) {
    const STR rest = pattern.substr(i);
    if (!escape_character.empty() && rest.starts_with(escape_character) &&
        rest.size() > escape_character.size() &&
        (rest[escape_character.size()] == '%' || rest[escape_character.size()] == '_')) {
      open();
      out += rest[escape_character.size()];
      i += escape_character.size() + 1;
      continue;
    }
    const char c = rest.front();
    if (c == '%') {
      close();
      out += "...";
    } else if (c == '_') {
      close();
      out += "\"\"1X";
    } else if (c == '"') {
      close();
      out += "'\"'";
    } else if (rest.starts_with("''")) {
      close();
      out += "\"'\"";
      ++i;
    } else {
      open();
      out += c;
    }
    ++i;
  }
  close();
  return out;
}

}  // namespace kestrune
