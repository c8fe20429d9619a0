// The second matcher. It reads an alternative into tokens, then matches them with a stack of
// choice points: letters and digits take all they can and give back one at a time, any
// characters take the least and one more at a time. Besides value marks, "}" and " OR " part
// the alternatives. It matches bytes, with the ASCII letter and digit tests.

#include <algorithm>
#include <optional>
#include <vector>

#include "base/text/pattern/units.h"

namespace kestrune::pattern {
namespace {

// The digits of one number of a count.
constexpr std::size_t longest_number = 99;

enum class Kind { any, digit, letter, literal };

struct Token {
  Kind kind = Kind::literal;
  bool negated = false;
  std::size_t least = 0;
  std::optional<std::size_t> most;  // none: no limit
  bool variable = false;            // a range or an open count
  STR text;                         // of a literal
};

struct Alternative {
  std::vector<Token> tokens;
  bool fails = false;       // "~~": this alternative cannot match
  bool unreadable = false;  // a quote that nothing closes: no alternative can match
  std::size_t next = 0;     // where the next alternative begins, or npos
};

bool is_digit_byte(char c) { return c >= '0' && c <= '9'; }
bool is_letter_byte(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::optional<Kind> code_of(char c) {
  switch (c) {
    case 'A':
    case 'a': return Kind::letter;
    case 'N':
    case 'n': return Kind::digit;
    case 'X':
    case 'x': return Kind::any;
    default: return std::nullopt;
  }
}

std::size_t number_of(STR digits) {
  constexpr std::size_t ceiling = std::size_t{1} << 48;  // more than any string holds
  std::size_t value = 0;
  for (const char c : digits) value = std::min(ceiling, value * 10 + static_cast<std::size_t>(c - '0'));
  return value;
}

class Tokenizer {
 public:
  explicit Tokenizer(STR pattern) : p_(pattern) {}

  // The length of the separator at `at`, or 0.
  std::size_t separator_at(std::size_t at) const {
    if (at >= p_.size()) return 0;
    if (p_[at] == mark::value || p_[at] == '}') return 1;
    return p_.substr(at, 4) == " OR " ? 4 : 0;
  }

  Alternative read(std::size_t at) const {
    Alternative alt;
    while (at < p_.size()) {
      if (const std::size_t length = separator_at(at)) {
        alt.next = at + length;
        return alt;
      }
      Token t;
      if (p_[at] == '~') {
        t.negated = true;
        if (++at < p_.size() && p_[at] == '~') {
          alt.fails = true;
          continue;
        }
        if (at >= p_.size()) break;
        if (separator_at(at)) continue;  // a "~" before nothing negates nothing
      }
      at = token(t, at, alt);
      if (alt.unreadable) break;
      alt.tokens.push_back(t);
    }
    alt.next = STR::npos;
    return alt;
  }

 private:
  std::size_t digits_at(std::size_t at) const {
    std::size_t k = at;
    while (k < p_.size() && is_digit_byte(p_[k])) ++k;
    return k - at;
  }

  // The end of the count that begins at `at`, if one does: its code letter's position plus one.
  std::optional<std::size_t> count_end(std::size_t at) const {
    const std::size_t run = digits_at(at);
    if (run == 0 || run > longest_number) return std::nullopt;
    std::size_t after = at + run;
    if (after < p_.size() && code_of(p_[after])) return after + 1;
    if (after < p_.size() && p_[after] == '-') {
      const std::size_t run2 = digits_at(after + 1);
      after += 1 + run2;
      if (run2 >= 1 && run2 <= longest_number && after < p_.size() && code_of(p_[after])) return after + 1;
    }
    return std::nullopt;
  }

  bool has_partner(std::size_t at) const { return p_.find(p_[at], at + 1) != STR::npos; }

  bool ends_run(std::size_t at) const {
    const char c = p_[at];
    if (c == '~' || separator_at(at)) return true;
    if ((c == '\'' || c == '"') && has_partner(at)) return true;
    if (p_.substr(at, 3) == "...") return true;
    return is_digit_byte(c) && count_end(at).has_value();
  }

  std::size_t token(Token& t, std::size_t at, Alternative& alt) const {
    if (p_.substr(at, 3) == "...") {
      t.kind = Kind::any;
      t.variable = true;
      return at + 3;
    }
    if (const auto end = count_end(at)) return count(t, at, *end);
    const char c = p_[at];
    if (c == '\'' || c == '"') {
      const std::size_t close = p_.find(c, at + 1);
      if (close == STR::npos) {
        alt.unreadable = true;
        return p_.size();
      }
      t.text = p_.substr(at + 1, close - at - 1);
      return close + 1;
    }
    std::size_t k = at + 1;
    while (k < p_.size() && !ends_run(k)) ++k;
    t.text = p_.substr(at, k - at);
    return k;
  }

  std::size_t count(Token& t, std::size_t at, std::size_t end) const {
    t.kind = *code_of(p_[end - 1]);
    const std::size_t run = digits_at(at);
    t.least = number_of(p_.substr(at, run));
    if (at + run + 1 < end) {  // a range
      const std::size_t high = number_of(p_.substr(at + run + 1, end - 1 - (at + run + 1)));
      t.variable = true;
      if (high > 0 || t.least > 0) t.most = std::max(high, t.least);
    } else if (t.least == 0) {
      t.variable = true;
    } else {
      t.most = t.least;
    }
    return end;
  }

  STR p_;
};

struct Choice {
  std::size_t token;
  std::size_t start;  // where the token began in the string
  std::size_t taken;
  std::size_t limit;                                         // the most it may take
  std::optional<std::pair<std::size_t, std::size_t>> field;  // as it was before the token
};

class ChoiceMatcher {
 public:
  ChoiceMatcher(STR string, STR pattern, int wanted)
      : s_(string), wanted_(wanted), failed_(pattern.size(), string.size()) {}

  std::optional<PatternMatch> alternative(const Alternative& alt, std::size_t number) {
    choices_.clear();
    std::size_t token = 0;
    std::size_t at = 0;
    std::optional<std::pair<std::size_t, std::size_t>> field;
    for (;;) {
      if (token == alt.tokens.size()) {
        if (at == s_.size()) return found(field);
      } else if (std::optional<std::size_t> taken = take(alt.tokens[token], at)) {
        const Token& t = alt.tokens[token];
        const std::size_t key = token + number;
        std::size_t limit = t.most.value_or(s_.size() - at);
        bool known_to_fail = false;
        if (leaves_choice(t, *taken)) {
          known_to_fail = failed_.contains(key, at);
          if (is_open_wildcard(t) && key < lowest_failed_.size() && lowest_failed_[key] != STR::npos) {
            const std::size_t lowest = lowest_failed_[key];
            known_to_fail = known_to_fail || at >= lowest;
            if (!known_to_fail) limit = lowest + t.least - 1 - at;
          }
        }
        if (!known_to_fail) {
          if (leaves_choice(t, *taken)) choices_.push_back(Choice{token, at, *taken, limit, field});
          if (static_cast<int>(token) + 1 == wanted_) field = std::pair(at, at + *taken);
          at += *taken;
          ++token;
          continue;
        }
      }
      if (!back_up(alt, number, token, at, field)) return std::nullopt;
    }
  }

 private:
  static bool leaves_choice(const Token& t, std::size_t taken) {
    if (t.kind == Kind::literal) return false;
    if (t.kind == Kind::any) return !t.most || *t.most > t.least;
    return t.variable && taken >= 1;
  }

  // Any characters without a limit: having failed from one position, such a token fails from
  // every later one, since it reaches no state it did not reach before, and from an earlier one
  // it need try only the states that lie before those.
  static bool is_open_wildcard(const Token& t) { return t.kind == Kind::any && !t.most; }

  // A value mark is taken by N as a digit and, not being one, by ~N too.
  bool in_class(Kind kind, bool negated, char c) const {
    if (kind == Kind::letter) return is_letter_byte(c) != negated;
    return c == mark::value || is_digit_byte(c) != negated;
  }

  // The bytes the token takes at `at` on its first try, or nothing when it cannot match there.
  std::optional<std::size_t> take(const Token& t, std::size_t at) const {
    const std::size_t left = s_.size() - at;
    switch (t.kind) {
      case Kind::any:
        if (left < t.least) return std::nullopt;
        return t.least;
      case Kind::literal:
        // Negated, a literal matches any text as long as it that differs from it.
        if (left < t.text.size()) return std::nullopt;
        if ((s_.substr(at, t.text.size()) == t.text) == t.negated) return std::nullopt;
        return t.text.size();
      default: {
        std::size_t n = 0;
        const std::size_t limit = t.most.value_or(left);
        while (n < left && n < limit && in_class(t.kind, t.negated, s_[at + n])) ++n;
        if (n < t.least) return std::nullopt;
        return n;
      }
    }
  }

  bool move(const Token& t, Choice& c) const {
    if (t.kind == Kind::any) {
      if (c.taken >= c.limit || c.start + c.taken >= s_.size()) return false;
      ++c.taken;
      return true;
    }
    if (c.taken <= t.least) return false;
    --c.taken;
    return true;
  }

  bool back_up(const Alternative& alt, std::size_t number, std::size_t& token, std::size_t& at,
               std::optional<std::pair<std::size_t, std::size_t>>& field) {
    while (!choices_.empty()) {
      Choice& c = choices_.back();
      if (move(alt.tokens[c.token], c)) {
        token = c.token + 1;
        at = c.start + c.taken;
        field = static_cast<int>(c.token) + 1 == wanted_ ? std::pair(c.start, at) : c.field;
        return true;
      }
      record_failure(alt.tokens[c.token], c.token + number, c.start);
      choices_.pop_back();
    }
    return false;
  }

  void record_failure(const Token& t, std::size_t key, std::size_t start) {
    failed_.insert(key, start);
    if (!is_open_wildcard(t)) return;
    if (lowest_failed_.size() <= key) lowest_failed_.resize(key + 1, STR::npos);
    lowest_failed_[key] = std::min(lowest_failed_[key], start);
  }

  PatternMatch found(const std::optional<std::pair<std::size_t, std::size_t>>& field) const {
    PatternMatch m;
    m.matched = true;
    if (field) m.field = std::string(s_.substr(field->first, field->second - field->first));
    return m;
  }

  STR s_;
  int wanted_;
  std::vector<Choice> choices_;
  FailedStates failed_;
  std::vector<std::size_t> lowest_failed_;  // by token, for open wildcards
};

}  // namespace

PatternMatch match_with_choice_points(STR string, STR pattern, int element) {
  if (is_null_value(string)) return PatternMatch{};
  if (is_null_value(pattern)) return PatternMatch{true, {}};
  const Tokenizer tokenizer(pattern);
  ChoiceMatcher matcher(string, pattern, element);
  // Failed states are told apart across alternatives by numbering tokens from where each
  // alternative begins in the pattern, which no two alternatives share.
  for (std::size_t at = 0;;) {
    const Alternative alt = tokenizer.read(at);
    if (alt.unreadable) return PatternMatch{};
    if (!alt.fails) {
      if (auto m = matcher.alternative(alt, at)) return std::move(*m);
    }
    if (alt.next == STR::npos) return PatternMatch{};
    at = alt.next;
  }
}

}  // namespace kestrune::pattern
