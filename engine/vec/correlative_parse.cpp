#include "vec/correlative_parse.h"

#include <cctype>

#include "base/values/at_variables.h"

namespace kestrune {
namespace {
using Kind = CorrelativeStep::Kind;

bool is_quote(char c) { return c == '"' || c == '\'' || c == '\\'; }
char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

bool equal_folded(STR a, STR b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (upper(a[i]) != upper(b[i])) return false;
  return true;
}

STR trimmed(STR s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

CorrelativeStep step(Kind kind) { return {kind, {}, 0, false}; }
CorrelativeStep literal(STR text) { return {Kind::literal, std::string(text), 0, false}; }
CorrelativeStep field(int number, bool reuse) { return {Kind::field, {}, number, reuse}; }
CorrelativeStep conversion(Kind kind, STR code) { return {kind, std::string(code), 0, false}; }

/// The words that name an operand or an operation the same way in both forms.
std::optional<CorrelativeStep> word_step(STR word) {
  static constexpr struct {
    STR word;
    Kind kind;
  } words[] = {{"D", Kind::date}, {"T", Kind::time}, {"LPV", Kind::previous}};
  for (const auto& w : words)
    if (equal_folded(word, w.word)) return step(w.kind);
  for (const STR counter : {STR("NI"), STR("NV"), STR("NS"), STR("NB"), STR("ND")}) {
    if (!equal_folded(word, counter)) continue;
    const std::optional<int> slot = find_at_variable("@" + std::string(counter));
    if (!slot) return std::nullopt;
    return CorrelativeStep{Kind::counter, {}, *slot, false};
  }
  return std::nullopt;
}

/// A field number, optionally followed by R; nothing when `text` is not one.
std::optional<CorrelativeStep> field_step(STR text) {
  bool reuse = false;
  if (!text.empty() && upper(text.back()) == 'R') {
    reuse = true;
    text.remove_suffix(1);
  }
  if (text.empty() || text.size() > 6) return std::nullopt;
  int number = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    number = number * 10 + (c - '0');
  }
  return field(number, reuse);
}

bool quoted(STR e) { return e.size() >= 2 && is_quote(e.front()) && e.back() == e.front(); }

bool append_f_element(STR e, CorrelativeProgram& program) {
  static constexpr struct {
    STR symbol;
    Kind kind;
  } symbols[] = {
      {"+", Kind::add},        {"-", Kind::subtract},      {"*", Kind::multiply},    {"/", Kind::divide},
      {"R", Kind::remainder},  {"S", Kind::sum},           {":", Kind::concat},      {"[]", Kind::substring},
      {"=", Kind::equal},      {"#", Kind::not_equal},     {"<", Kind::less},        {">", Kind::greater},
      {"[", Kind::less_equal}, {"]", Kind::greater_equal}, {"&", Kind::logical_and}, {"!", Kind::logical_or},
      {"P", Kind::duplicate},  {"\\", Kind::swap},         {"^", Kind::drop},        {"IF", Kind::select},
      {"NULL", Kind::is_null},
  };
  e = trimmed(e);
  if (e.empty()) return true;
  for (const auto& s : symbols) {
    if (!equal_folded(e, s.symbol)) continue;
    program.push_back(step(s.kind));
    return true;
  }
  if (e.front() == '(' && e.back() == ')') {
    program.push_back(conversion(Kind::output_conversion, e.substr(1, e.size() - 2)));
    return true;
  }
  if (e.size() >= 3 && upper(e[0]) == 'I' && e[1] == '(' && e.back() == ')') {
    program.push_back(conversion(Kind::input_conversion, e.substr(2, e.size() - 3)));
    return true;
  }
  if (quoted(e)) {
    program.push_back(literal(e.substr(1, e.size() - 2)));
    return true;
  }
  if (upper(e.front()) == 'C') {
    program.push_back(literal(e.substr(1)));
    return true;
  }
  if (std::optional<CorrelativeStep> w = word_step(e)) {
    program.push_back(std::move(*w));
    return true;
  }
  // A field, with a conversion of its own written after it.
  const std::size_t paren = e.find('(');
  if (paren != STR::npos && e.back() != ')') return false;
  std::optional<CorrelativeStep> f = field_step(e.substr(0, paren));
  if (!f) return false;
  program.push_back(std::move(*f));
  if (paren != STR::npos)
    program.push_back(conversion(Kind::output_conversion, e.substr(paren + 1, e.size() - paren - 2)));
  return true;
}

/// The infix form, read by recursive descent straight into the program.
class AParser {
 public:
  explicit AParser(STR text) : text_(text) {}

  std::optional<CorrelativeProgram> parse() {
    if (!expression()) return std::nullopt;
    blanks();
    if (at_ != text_.size()) return std::nullopt;
    return std::move(program_);
  }

 private:
  void blanks() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t')) ++at_;
  }
  bool peek(char c) {
    blanks();
    return at_ < text_.size() && text_[at_] == c;
  }
  bool take(char c) {
    if (!peek(c)) return false;
    ++at_;
    return true;
  }
  bool take(STR symbol) {
    blanks();
    if (text_.substr(at_, symbol.size()) != symbol) return false;
    at_ += symbol.size();
    return true;
  }
  /// A keyword, as a whole word in either case.
  bool take_word(STR word) {
    blanks();
    const STR rest = text_.substr(at_);
    if (rest.size() < word.size() || !equal_folded(rest.substr(0, word.size()), word)) return false;
    if (rest.size() > word.size() && (is_letter(rest[word.size()]) || is_digit(rest[word.size()])))
      return false;
    at_ += word.size();
    return true;
  }
  void emit(Kind kind) { program_.push_back(step(kind)); }

  bool expression() {
    if (!take_word("IF")) return disjunction();
    if (!expression() || !take_word("THEN") || !expression() || !take_word("ELSE") || !expression())
      return false;
    emit(Kind::select);
    return true;
  }
  bool disjunction() {
    if (!conjunction()) return false;
    while (take_word("OR")) {
      if (!conjunction()) return false;
      emit(Kind::logical_or);
    }
    return true;
  }
  bool conjunction() {
    if (!relation()) return false;
    while (take_word("AND")) {
      if (!relation()) return false;
      emit(Kind::logical_and);
    }
    return true;
  }
  std::optional<Kind> relation_operator() {
    static constexpr struct {
      STR symbol;
      Kind kind;
    } symbols[] = {{"<=", Kind::less_equal}, {">=", Kind::greater_equal}, {"<>", Kind::not_equal},
                   {"=", Kind::equal},       {"#", Kind::not_equal},      {"<", Kind::less},
                   {">", Kind::greater}};
    static constexpr struct {
      STR word;
      Kind kind;
    } words[] = {{"EQ", Kind::equal},   {"NE", Kind::not_equal},  {"LT", Kind::less},
                 {"GT", Kind::greater}, {"LE", Kind::less_equal}, {"GE", Kind::greater_equal}};
    for (const auto& s : symbols)
      if (take(s.symbol)) return s.kind;
    for (const auto& w : words)
      if (take_word(w.word)) return w.kind;
    return std::nullopt;
  }
  bool relation() {
    if (!concatenation()) return false;
    const std::optional<Kind> op = relation_operator();
    if (!op) return true;
    if (!concatenation()) return false;
    emit(*op);
    return true;
  }
  bool concatenation() {
    if (!sum()) return false;
    while (take(':')) {
      if (!sum()) return false;
      emit(Kind::concat);
    }
    return true;
  }
  bool sum() {
    if (!product()) return false;
    for (;;) {
      const Kind kind = take('+') ? Kind::add : take('-') ? Kind::subtract : Kind::drop;
      if (kind == Kind::drop) return true;
      if (!product()) return false;
      emit(kind);
    }
  }
  bool product() {
    if (!unary()) return false;
    for (;;) {
      const Kind kind = take('*') ? Kind::multiply : take('/') ? Kind::divide : Kind::drop;
      if (kind == Kind::drop) return true;
      if (!unary()) return false;
      emit(kind);
    }
  }
  bool unary() {
    if (!take('-')) return postfix();
    program_.push_back(literal("0"));
    if (!unary()) return false;
    emit(Kind::subtract);
    return true;
  }
  bool postfix() {
    if (!primary()) return false;
    for (;;) {
      if (at_ < text_.size() && text_[at_] == '(') {
        // A conversion written straight after its operand.
        const std::optional<STR> code = raw_parenthesis();
        if (!code) return false;
        program_.push_back(conversion(Kind::output_conversion, *code));
      } else if (take('[')) {
        if (!expression() || !take(',') || !expression() || !take(']')) return false;
        emit(Kind::substring);
      } else {
        return true;
      }
    }
  }
  /// The text inside the parentheses that start at the cursor, quotes respected.
  std::optional<STR> raw_parenthesis() {
    const std::size_t start = ++at_;
    int depth = 1;
    char quote = 0;
    for (; at_ < text_.size(); ++at_) {
      const char c = text_[at_];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (is_quote(c)) {
        quote = c;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')' && --depth == 0) {
        return text_.substr(start, at_++ - start);
      }
    }
    return std::nullopt;
  }
  bool call(Kind kind, int arguments) {
    if (!take('(')) return false;
    for (int k = 0; k < arguments; ++k) {
      if (k > 0 && !take(',')) return false;
      if (!expression()) return false;
    }
    if (!take(')')) return false;
    emit(kind);
    return true;
  }
  bool primary() {
    blanks();
    if (at_ >= text_.size()) return false;
    const char c = text_[at_];
    if (is_quote(c)) {
      const std::size_t end = text_.find(c, at_ + 1);
      if (end == STR::npos) return false;
      program_.push_back(literal(text_.substr(at_ + 1, end - at_ - 1)));
      at_ = end + 1;
      return true;
    }
    if (take('(')) return expression() && take(')');
    if (is_digit(c)) {
      std::size_t end = at_;
      while (end < text_.size() && is_digit(text_[end])) ++end;
      if (end < text_.size() && upper(text_[end]) == 'R' &&
          !(end + 1 < text_.size() && (is_letter(text_[end + 1]) || is_digit(text_[end + 1]))))
        ++end;
      std::optional<CorrelativeStep> f = field_step(text_.substr(at_, end - at_));
      if (!f) return false;
      program_.push_back(std::move(*f));
      at_ = end;
      return true;
    }
    if (take_word("R")) return call(Kind::remainder, 2);
    if (take_word("S")) return call(Kind::sum, 1);
    if (take_word("ISNULL")) return call(Kind::is_null, 1);
    std::size_t end = at_;
    while (end < text_.size() && is_letter(text_[end])) ++end;
    std::optional<CorrelativeStep> w = word_step(text_.substr(at_, end - at_));
    if (!w) return false;
    program_.push_back(std::move(*w));
    at_ = end;
    return true;
  }

  STR text_;
  std::size_t at_ = 0;
  CorrelativeProgram program_;
};

}  // namespace

std::vector<STR> split_outside_quotes(STR text, char separator, bool backslash_quotes) {
  std::vector<STR> parts;
  std::size_t start = 0;
  char quote = 0;
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (is_quote(c) && (backslash_quotes || c != '\\')) {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (depth > 0) --depth;
    } else if (c == separator && depth == 0) {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  parts.push_back(text.substr(start));
  return parts;
}

std::optional<CorrelativeProgram> parse_f_correlative(STR elements) {
  CorrelativeProgram program;
  for (const STR e : split_outside_quotes(elements, ';', false))
    if (!append_f_element(e, program)) return std::nullopt;
  if (program.empty()) return std::nullopt;
  return program;
}

std::optional<CorrelativeProgram> parse_a_correlative(STR expression) { return AParser(expression).parse(); }

std::optional<CorrelativeProgram> parse_correlative(STR code) {
  if (code.empty()) return std::nullopt;
  const char letter = upper(code[0]);
  STR rest = code.substr(1);
  if (!rest.empty() && rest[0] == ';') rest.remove_prefix(1);
  if (letter == 'F') return parse_f_correlative(rest);
  if (letter == 'A') return parse_a_correlative(rest);
  return std::nullopt;
}

}  // namespace kestrune
