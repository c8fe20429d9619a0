// The greedy and shortest-match matchers. They read the pattern as they go and keep a stack of
// choice points: an element that can take more or fewer units leaves one, and a failure later
// on returns to the newest. A choice point that has tried all it can records its starting
// state as failed, so no later path searches from there again; that keeps patterns with many
// wildcards polynomial instead of exponential in the length of the string.

#include <algorithm>
#include <optional>
#include <vector>

#include "base/process/settings.h"
#include "base/text/pattern/units.h"

namespace kestrune::pattern {
namespace {

// A count has at most this many digits; a longer run of digits is that many literal digits.
constexpr std::size_t longest_count = 8;

enum class Kind { end, fail, character, literal, klass, wildcard };
enum class ClassKind { letter, digit, any };

struct Element {
  Kind kind = Kind::end;
  bool negated = false;
  ClassKind class_kind = ClassKind::any;
  std::size_t least = 0;
  std::size_t most = 0;   // 0: no limit
  bool variable = false;  // the number taken may vary
  bool range = false;     // written n-m
  bool dots = false;      // a wildcard written "..."
  STR text;               // of a character or a literal
  bool unterminated = false;
  std::size_t quote_at = 0;
  std::size_t next = 0;  // pattern position after the element
};

bool is_digit_byte(char c) { return c >= '0' && c <= '9'; }

std::optional<ClassKind> code_of(char c) {
  switch (c) {
    case 'A':
    case 'a': return ClassKind::letter;
    case 'N':
    case 'n': return ClassKind::digit;
    case 'X':
    case 'x': return ClassKind::any;
    default: return std::nullopt;
  }
}

std::size_t number_of(STR digits) {
  std::size_t value = 0;
  for (const char c : digits) value = value * 10 + static_cast<std::size_t>(c - '0');
  return value;
}

// Reads the elements of one alternative: the pattern from its start up to `end`, a value mark
// or the end of the pattern.
class Reader {
 public:
  Reader(STR pattern, std::size_t end, bool by_character)
      : pattern_(pattern), end_(end), by_character_(by_character) {}

  // The alternative is over at its end, or at a null value byte that is its last element.
  bool at_end(std::size_t at) const {
    return at >= end_ || (at + 1 == end_ && static_cast<unsigned char>(pattern_[at]) == settings().null_byte);
  }

  Element read(std::size_t at) const {
    Element e;
    if (at_end(at)) return e;
    if (pattern_[at] == '~') {
      e.negated = true;
      ++at;
      if (at < end_ && pattern_[at] == '~') {
        e.kind = Kind::fail;
        return e;
      }
      if (at_end(at)) return e;
    }
    if (pattern_.substr(at, 3) == "..." && at + 3 <= end_) return wildcard(e, at);
    const char c = pattern_[at];
    if (c == '\'' || c == '"') return literal(e, at);
    if (is_digit_byte(c)) return count_or_digits(e, at);
    e.kind = Kind::character;
    e.text = pattern_.substr(at, unit_length(pattern_, at, by_character_));
    e.next = at + e.text.size();
    return e;
  }

 private:
  Element wildcard(Element e, std::size_t at) const {
    e.kind = Kind::wildcard;
    e.dots = true;
    e.variable = true;
    e.next = at + 3;
    return e;
  }

  // A value mark ends a literal too: one without its closing quote runs to the alternative's end.
  Element literal(Element e, std::size_t at) const {
    e.kind = Kind::literal;
    e.quote_at = at;
    const std::size_t close = pattern_.substr(0, end_).find(pattern_[at], at + 1);
    if (close == STR::npos) {
      e.unterminated = true;
      e.text = pattern_.substr(at + 1, end_ - at - 1);
      e.next = end_;
    } else {
      e.text = pattern_.substr(at + 1, close - at - 1);
      e.next = close + 1;
    }
    return e;
  }

  std::size_t digits_at(std::size_t at) const {
    std::size_t k = at;
    while (k < end_ && is_digit_byte(pattern_[k])) ++k;
    return k - at;
  }

  Element count_or_digits(Element e, std::size_t at) const {
    const std::size_t run = digits_at(at);
    if (run > longest_count) return digits(e, at, longest_count + 1);
    const std::size_t after = at + run;
    if (after < end_) {
      if (const auto kind = code_of(pattern_[after])) {
        const std::size_t n = number_of(pattern_.substr(at, run));
        return klass(e, *kind, n, n, n == 0, after + 1);
      }
    }
    if (after + 1 < end_ && pattern_[after] == '-') {
      const std::size_t run2 = digits_at(after + 1);
      const std::size_t code_at = after + 1 + run2;
      if (run2 >= 1 && run2 <= longest_count && code_at < end_) {
        if (const auto kind = code_of(pattern_[code_at])) {
          std::size_t low = number_of(pattern_.substr(at, run));
          std::size_t high = number_of(pattern_.substr(after + 1, run2));
          if (high < low) std::swap(low, high);
          return klass(e, *kind, low, high, true, code_at + 1);
        }
      }
    }
    return digits(e, at, run);
  }

  Element klass(Element e, ClassKind kind, std::size_t least, std::size_t most, bool variable,
                std::size_t next) const {
    e.kind = kind == ClassKind::any && least == 0 && most == 0 ? Kind::wildcard : Kind::klass;
    e.class_kind = kind;
    e.least = least;
    e.most = most;
    e.variable = variable && !(most == least && least > 0);  // n-n is exactly n
    e.range = e.variable && most > least;
    e.next = next;
    return e;
  }

  Element digits(Element e, std::size_t at, std::size_t length) const {
    e.kind = Kind::literal;
    e.text = pattern_.substr(at, length);
    e.next = at + length;
    return e;
  }

  STR pattern_;
  std::size_t end_;
  bool by_character_;
};

// How far a match has got in numbering its elements and finding the one asked for.
struct Progress {
  int counter = 0;
  std::optional<std::size_t> start;
  std::optional<std::size_t> end;
};

struct State {
  std::size_t pattern_at = 0;
  std::size_t string_at = 0;
  Progress progress;
};

struct Choice {
  std::size_t element_at;  // the element's pattern position, with its "~"
  std::size_t string_at;   // where the element began in the string
  std::size_t next;        // the pattern position after it
  std::size_t reached;     // where the element's take now ends
  std::size_t floor;       // the least it may end at
  std::size_t ceiling;     // the most it may end at
  Element element;
  Progress progress;  // as it stood after the element was counted
  bool reread = false;
};

class Backtracker {
 public:
  Backtracker(const Units& string, STR pattern, int wanted, Form form, bool by_character,
              const Classes& classes)
      : s_(string),
        pattern_(pattern),
        wanted_(wanted),
        form_(form),
        by_character_(by_character),
        classes_(classes),
        failed_(pattern.size(), string.size()) {}

  std::optional<PatternMatch> alternative(std::size_t begin, std::size_t end) {
    const Reader reader(pattern_, end, by_character_);
    choices_.clear();
    State state{begin, 0, {}};
    for (;;) {
      switch (step(reader, state)) {
        case Step::next: continue;
        case Step::matched: return found(state);
        case Step::back:
          if (!back_up(state)) return std::nullopt;
      }
    }
  }

 private:
  enum class Step { next, back, matched };

  Step step(const Reader& reader, State& state) {
    const Element e = reader.read(state.pattern_at);
    if (e.kind == Kind::end) return state.string_at == s_.size() ? Step::matched : Step::back;
    // "~~" fails every path that reaches it; paths that pass it inside a literal may still match.
    if (e.kind == Kind::fail) return Step::back;
    const std::size_t element_at = state.pattern_at;
    count_element(state);
    switch (e.kind) {
      case Kind::character: return character(e.text, e.negated, e.next, state);
      case Kind::literal: return literal(e, state);
      case Kind::klass: return klass(e, element_at, state);
      case Kind::wildcard: return wildcard(e, element_at, state, reader);
      default: return Step::back;
    }
  }

  void count_element(State& state) const {
    Progress& p = state.progress;
    ++p.counter;
    if (wanted_ <= 0) return;
    if (p.counter == wanted_) p.start = state.string_at;
    if (p.counter == wanted_ + 1) p.end = state.string_at;
  }

  Step character(STR text, bool negated, std::size_t next, State& state) const {
    if (state.string_at >= s_.size() || (s_.unit(state.string_at) == text) == negated) return Step::back;
    ++state.string_at;
    state.pattern_at = next;
    return Step::next;
  }

  // A literal compares unit by unit; negated, it matches any text as long that differs.
  Step literal(const Element& e, State& state) const {
    std::size_t at = state.string_at;
    bool equal = true;
    for (std::size_t k = 0; k < e.text.size(); ++at) {
      if (at >= s_.size()) {
        equal = false;
        at = STR::npos;
        break;
      }
      const STR unit = e.text.substr(k, unit_length(e.text, k, by_character_));
      equal = equal && s_.unit(at) == unit;
      k += unit.size();
    }
    if (at != STR::npos && equal != e.negated) {
      state.string_at = at;
      state.pattern_at = e.next;
      return Step::next;
    }
    // Only a quote that nothing closes may stand for itself once its text has failed.
    if (!e.unterminated) return Step::back;
    return character(pattern_.substr(e.quote_at, 1), e.negated, e.quote_at + 1, state);
  }

  bool in_class(ClassKind kind, bool negated, std::size_t at) const {
    bool member = true;
    if (kind == ClassKind::letter) member = classes_.is_letter(s_.unit(at));
    if (kind == ClassKind::digit) member = classes_.is_digit(s_.unit(at));
    return member != negated;
  }

  // The units of the element's class from `at`, up to `limit` of them (0: no limit).
  std::size_t class_run(const Element& e, std::size_t at, std::size_t limit) const {
    std::size_t n = 0;
    while (at + n < s_.size() && (limit == 0 || n < limit) && in_class(e.class_kind, e.negated, at + n)) ++n;
    return n;
  }

  Step klass(const Element& e, std::size_t element_at, State& state) {
    const std::size_t start = state.string_at;
    if (e.least > 0 && class_run(e, start, e.least) < e.least) return Step::back;
    const std::size_t floor = start + e.least;
    state.pattern_at = e.next;
    state.string_at = floor;
    if (!e.variable) return Step::next;
    if (form_ == Form::shortest && !e.range) {
      // An open count takes nothing at first, and more on each return.
      return push(element_at, start, floor, floor, s_.size(), e, state) ? Step::next : Step::back;
    }
    const std::size_t extra = class_run(e, floor, e.most == 0 ? 0 : e.most - e.least);
    state.string_at = floor + extra;
    if (form_ == Form::shortest || extra == 0) return Step::next;
    return push(element_at, start, floor + extra, floor, floor + extra, e, state) ? Step::next : Step::back;
  }

  Step wildcard(const Element& e, std::size_t element_at, State& state, const Reader& reader) {
    const std::size_t start = state.string_at;
    state.pattern_at = e.next;
    if (form_ == Form::shortest && !e.negated && reader.at_end(e.next)) {
      state.string_at = s_.size();  // last of its alternative: it takes what is left
      return Step::next;
    }
    std::size_t ceiling = e.negated ? start : s_.size();
    if (monotone(e)) {
      const std::size_t lowest = lowest_failure(element_at);
      if (start >= lowest) return Step::back;
      if (lowest != STR::npos) ceiling = lowest - 1;
    }
    const std::size_t reached = form_ == Form::greedy ? ceiling : start;
    state.string_at = reached;
    if (ceiling == start && !e.dots) return Step::next;
    return push(element_at, start, reached, start, ceiling, e, state) ? Step::next : Step::back;
  }

  // A wildcard that failed from one position fails from every later one, since from there it
  // can reach only what it reached before; and from an earlier one it need try only what lies
  // before. Three dots followed by a dot are the exception: read again as literal dots, they
  // reach states that the wildcard does not.
  bool monotone(const Element& e) const {
    return !e.negated && !(e.dots && e.next < pattern_.size() && pattern_[e.next] == '.');
  }

  std::size_t lowest_failure(std::size_t element_at) const {
    return element_at < lowest_failed_.size() ? lowest_failed_[element_at] : STR::npos;
  }

  void record_failure(const Choice& c) {
    failed_.insert(c.element_at, c.string_at);
    if (c.element.kind != Kind::wildcard || !monotone(c.element)) return;
    if (lowest_failed_.empty()) lowest_failed_.assign(pattern_.size() + 1, STR::npos);
    lowest_failed_[c.element_at] = std::min(lowest_failed_[c.element_at], c.string_at);
  }

  bool push(std::size_t element_at, std::size_t start, std::size_t reached, std::size_t floor,
            std::size_t ceiling, const Element& e, const State& state) {
    if (failed_.contains(element_at, start)) return false;
    choices_.push_back(Choice{element_at, start, e.next, reached, floor, ceiling, e, state.progress});
    return true;
  }

  // Moves the newest choice point that still can, dropping those that cannot.
  bool back_up(State& state) {
    while (!choices_.empty()) {
      Choice& c = choices_.back();
      if (move(c)) {
        state = State{c.next, c.reached, c.progress};
        return true;
      }
      // Three dots that gave all they could are tried once more as literal dots.
      if (c.element.dots && !c.reread) {
        c.reread = true;
        const std::size_t first_dot = c.element_at + (c.element.negated ? 1 : 0);
        State dot{first_dot, c.string_at, c.progress};
        if (character(".", false, first_dot + 1, dot) == Step::next) {
          state = dot;
          return true;
        }
      }
      record_failure(c);
      choices_.pop_back();
    }
    return false;
  }

  bool move(Choice& c) const {
    if (form_ == Form::greedy) {
      if (c.reached == c.floor || c.reread) return false;
      --c.reached;
      return true;
    }
    if (c.reread || c.reached >= c.ceiling) return false;
    if (c.element.kind == Kind::klass && !in_class(c.element.class_kind, c.element.negated, c.reached)) {
      return false;
    }
    ++c.reached;
    return true;
  }

  PatternMatch found(const State& state) const {
    PatternMatch m;
    m.matched = true;
    const Progress& p = state.progress;
    if (wanted_ > 0 && p.start) m.field = std::string(s_.slice(*p.start, p.end.value_or(s_.size())));
    return m;
  }

  const Units& s_;
  STR pattern_;
  int wanted_;
  Form form_;
  bool by_character_;
  const Classes& classes_;
  std::vector<Choice> choices_;
  FailedStates failed_;
  std::vector<std::size_t> lowest_failed_;  // by a wildcard's pattern position; allocated on need
};

}  // namespace

PatternMatch match_backtracking(STR string, STR pattern, int element, Form form, bool by_character,
                                const Classes& classes) {
  const Units units(string, by_character);
  Backtracker matcher(units, pattern, element, form, by_character, classes);
  // The null value alone never matches the first alternative.
  bool skip = is_null_value(string);
  for (std::size_t begin = 0;;) {
    std::size_t end = pattern.find(mark::value, begin);
    if (end == STR::npos) end = pattern.size();
    if (!skip) {
      if (auto m = matcher.alternative(begin, end)) return std::move(*m);
    }
    skip = false;
    if (end == pattern.size()) return PatternMatch{};
    begin = end + 1;
  }
}

}  // namespace kestrune::pattern
