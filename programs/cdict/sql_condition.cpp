#include "sql_condition.h"

#include <vector>

#include "ddl/lexer.h"

namespace kestrune {

namespace {

using ddl::Token;
using ddl::TokenKind;

std::optional<std::string> quoted(const std::string& text) {
  for (char delimiter : {'\'', '"', '\\'})
    if (text.find(delimiter) == std::string::npos) return delimiter + text + delimiter;
  return std::nullopt;
}

bool is_word(const Token& t, const char* word) { return t.kind == TokenKind::name && t.text == word; }

/// Writes conditions as pieces; the last operand written begins at `operand_at`.
class Writer {
 public:
  explicit Writer(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  std::optional<std::string> run(std::string& problem) {
    while (at_ < tokens_.size() && tokens_[at_].kind != TokenKind::end) {
      const Token& t = tokens_[at_];
      const bool negated = is_word(t, "NOT") && at_ + 1 < tokens_.size() &&
                           (is_word(tokens_[at_ + 1], "BETWEEN") || is_word(tokens_[at_ + 1], "IN") ||
                            is_word(tokens_[at_ + 1], "LIKE"));
      if (negated) ++at_;
      const Token& word = tokens_[at_];
      if (is_word(word, "BETWEEN") || is_word(word, "IN")) {
        if (!rewrite(is_word(word, "IN"), negated, problem)) return std::nullopt;
        continue;
      }
      if (is_word(word, "IS")) {
        if (!null_test(problem)) return std::nullopt;
        continue;
      }
      if (is_word(word, "LIKE")) {
        if (!like(negated, problem)) return std::nullopt;
        continue;
      }
      if (!operand(problem)) return std::nullopt;
    }
    std::string text;
    for (const std::string& piece : pieces_) text += (text.empty() ? "" : " ") + piece;
    return text;
  }

 private:
  /// One token, or a parenthesised group, copied as it is.
  bool operand(std::string& problem) {
    const Token& t = tokens_[at_];
    if (t.kind == TokenKind::symbol && t.text == ")") {
      // The group that ends here is the last operand.
      int depth = 1;  // the ")" here
      for (std::size_t i = pieces_.size(); i-- > 0;) {
        if (pieces_[i] == ")") ++depth;
        if (pieces_[i] == "(" && --depth == 0) {
          operand_at_ = i;
          break;
        }
      }
      pieces_.push_back(")");
      ++at_;
      return true;
    }
    operand_at_ = pieces_.size();
    if (t.kind == TokenKind::text) {
      const std::optional<std::string> text = quoted(t.text);
      if (!text) {
        problem = "a text holds every kind of quote";
        return false;
      }
      pieces_.push_back(*text);
    } else if (t.kind == TokenKind::symbol && (t.text == "!=" || t.text == "||")) {
      pieces_.push_back(t.text == "!=" ? "<>" : ":");
    } else {
      pieces_.push_back(t.text);
    }
    ++at_;
    return true;
  }

  /// One value after BETWEEN, AND or IN: a signed number, a text or a name.
  std::optional<std::string> value(std::string& problem) {
    std::string sign;
    if (at_ < tokens_.size() && tokens_[at_].kind == TokenKind::symbol &&
        (tokens_[at_].text == "-" || tokens_[at_].text == "+"))
      sign = tokens_[at_++].text;
    if (at_ >= tokens_.size() || tokens_[at_].kind == TokenKind::end ||
        tokens_[at_].kind == TokenKind::symbol) {
      problem = "a value is missing after BETWEEN, AND, IN or LIKE";
      return std::nullopt;
    }
    const Token& t = tokens_[at_++];
    if (t.kind == TokenKind::text) {
      std::optional<std::string> text = quoted(t.text);
      if (!text) problem = "a text holds every kind of quote";
      return text;
    }
    return sign + t.text;
  }

  /// Takes the last operand off the pieces, as text; nothing when there is none.
  std::optional<std::string> take_subject() {
    if (pieces_.empty() || operand_at_ >= pieces_.size()) return std::nullopt;
    std::string left;
    for (std::size_t i = operand_at_; i < pieces_.size(); ++i) left += (left.empty() ? "" : " ") + pieces_[i];
    pieces_.resize(operand_at_);
    return left;
  }

  void put_test(std::string test) {
    operand_at_ = pieces_.size();
    pieces_.push_back(std::move(test));
  }

  /// IS NULL or IS NOT NULL after an operand.
  bool null_test(std::string& problem) {
    ++at_;
    const bool negated = at_ < tokens_.size() && is_word(tokens_[at_], "NOT") && ++at_;
    if (at_ >= tokens_.size() || !is_word(tokens_[at_], "NULL")) {
      problem = "IS must be followed by NULL or NOT NULL";
      return false;
    }
    ++at_;
    const std::optional<std::string> subject = take_subject();
    if (!subject) {
      problem = "IS NULL needs a value before it";
      return false;
    }
    const std::string test = "SQL%ISNULL(" + *subject + ")";
    put_test(negated ? "NOT(" + test + ")" : test);
    return true;
  }

  /// LIKE, or NOT LIKE, a pattern with an optional ESCAPE character.
  bool like(bool negated, std::string& problem) {
    ++at_;
    const std::optional<std::string> subject = take_subject();
    if (!subject) {
      problem = "LIKE needs a value before it";
      return false;
    }
    const std::optional<std::string> pattern = value(problem);
    if (!pattern) return false;
    std::string escape = "''";
    if (at_ < tokens_.size() && is_word(tokens_[at_], "ESCAPE")) {
      ++at_;
      if (at_ >= tokens_.size() || tokens_[at_].kind != TokenKind::text || tokens_[at_].text.size() != 1) {
        problem = "ESCAPE needs one character between quotes";
        return false;
      }
      const std::optional<std::string> quoted_escape = value(problem);
      if (!quoted_escape) return false;
      escape = *quoted_escape;
    }
    const std::string test = "SQL%LIKE(" + *subject + ", " + *pattern + ", " + escape + ")";
    put_test(negated ? "NOT(" + test + ")" : test);
    return true;
  }

  bool rewrite(bool in, bool negated, std::string& problem) {
    ++at_;
    const std::optional<std::string> subject = take_subject();
    if (!subject) {
      problem = "BETWEEN and IN need a value before them";
      return false;
    }
    const std::string& left = *subject;
    std::string test;
    if (in) {
      if (at_ >= tokens_.size() || tokens_[at_].text != "(") {
        problem = "IN needs a list of values between parentheses";
        return false;
      }
      ++at_;
      do {
        const std::optional<std::string> v = value(problem);
        if (!v) return false;
        test += (test.empty() ? "" : " OR ") + left + " = " + *v;
      } while (at_ < tokens_.size() && tokens_[at_].text == "," && ++at_);
      if (at_ >= tokens_.size() || tokens_[at_].text != ")") {
        problem = "the list of IN ends without \")\"";
        return false;
      }
      ++at_;
    } else {
      const std::optional<std::string> low = value(problem);
      if (!low) return false;
      if (at_ >= tokens_.size() || !is_word(tokens_[at_], "AND")) {
        problem = "BETWEEN needs AND between its two values";
        return false;
      }
      ++at_;
      const std::optional<std::string> high = value(problem);
      if (!high) return false;
      test = left + " >= " + *low + " AND " + left + " <= " + *high;
    }
    operand_at_ = pieces_.size();
    pieces_.push_back((negated ? "NOT (" : "(") + test + ")");
    return true;
  }

  std::vector<Token> tokens_;
  std::vector<std::string> pieces_;
  std::size_t at_ = 0;
  std::size_t operand_at_ = 0;
};

}  // namespace

std::optional<std::string> sql_condition_expression(const std::string& condition, std::string& problem) {
  std::size_t bad_at = 0;
  std::optional<std::vector<Token>> tokens = ddl::tokenize(condition, bad_at);
  if (!tokens) {
    problem = "a quote opened at character " + std::to_string(bad_at + 1) + " is not closed";
    return std::nullopt;
  }
  return Writer(std::move(*tokens)).run(problem);
}

}  // namespace kestrune
