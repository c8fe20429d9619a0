// The parser of expressions: precedence climbing over the tokens of the lexer below.
//
//   expression  := IF expression THEN expression ELSE expression | or
//   or          := and { OR and }              and := not { AND not }
//   not         := NOT not | comparison        comparison := concat [ relation concat ]
//   concat      := additive { ':' additive }   additive := term { ('+' | '-') term }
//   term        := power { ('*' | '/') power } power := unary { ('^' | '**') unary }
//   unary       := ('-' | '+') unary | postfix
//   postfix     := primary { '[' e [',' e] ']' | '<' e [',' e [',' e]] '>' }
//   primary     := number | string | @name | name [ '(' [ e { ',' e } ] ')' ] | '(' e ')'

#include <cctype>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "expr/syntax.h"

namespace kestrune::expr {

namespace {

enum class Tok { end, number, string, word, at_word, symbol };

struct Token {
  Tok kind = Tok::end;
  std::string text;      // words and symbols upper-cased; strings without their quotes
  std::string spelling;  // a word as written
  std::size_t position = 0;
};

char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }
bool word_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool word_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '_' || c == '$' || c == '%';
}

std::vector<Token> lex(const std::string& s) {
  std::vector<Token> out;
  std::size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++i;
      continue;
    }
    Token t;
    t.position = i;
    if (std::isdigit(static_cast<unsigned char>(c)) ||
        (c == '.' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
      std::size_t j = i;
      while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
      if (j < s.size() && s[j] == '.') {
        ++j;
        while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
      }
      t.kind = Tok::number;
      t.text = s.substr(i, j - i);
      i = j;
    } else if (c == '"' || c == '\'' || c == '\\') {
      std::size_t close = s.find(c, i + 1);
      if (close == std::string::npos) throw SyntaxError{"the quoted text is not closed", i};
      t.kind = Tok::string;
      t.text = s.substr(i + 1, close - i - 1);
      i = close + 1;
    } else if (c == '@' && i + 1 < s.size() && word_start(s[i + 1])) {
      std::size_t j = i + 1;
      while (j < s.size() && word_char(s[j])) ++j;
      t.kind = Tok::at_word;
      t.spelling = s.substr(i, j - i);
      for (char ch : t.spelling) t.text.push_back(upper(ch));
      i = j;
    } else if (word_start(c)) {
      std::size_t j = i;
      while (j < s.size() &&
             (word_char(s[j]) || (s[j] == '-' && j + 1 < s.size() && word_start(s[j + 1]) && j > i)))
        ++j;
      // A trailing dot belongs to no name.
      while (j > i + 1 && s[j - 1] == '.') --j;
      t.kind = Tok::word;
      t.spelling = s.substr(i, j - i);
      for (char ch : t.spelling) t.text.push_back(upper(ch));
      i = j;
    } else {
      static const char* two[] = {"<=", ">=", "<>", "><", "**", "=<", "=>", "#<", "#>"};
      t.kind = Tok::symbol;
      t.text = std::string(1, c);
      for (const char* op : two) {
        if (s.compare(i, 2, op) == 0) t.text = op;
      }
      if (std::string("+-*/^:=#<>()[],").find(c) == std::string::npos) {
        throw SyntaxError{"the character " + std::string(1, c) + " has no meaning here", i};
      }
      i += t.text.size();
    }
    out.push_back(std::move(t));
  }
  Token end;
  end.position = s.size();
  out.push_back(end);
  return out;
}

/// The relation a token spells, in the form the compiler takes: = # < > <= >=.
std::optional<std::string> relation_of(const Token& t) {
  if (t.kind == Tok::symbol) {
    const std::string& x = t.text;
    if (x == "=") return "=";
    if (x == "#" || x == "<>" || x == "><") return "#";
    if (x == "<") return "<";
    if (x == ">") return ">";
    if (x == "<=" || x == "=<" || x == "#>") return "<=";
    if (x == ">=" || x == "=>" || x == "#<") return ">=";
    return std::nullopt;
  }
  if (t.kind != Tok::word) return std::nullopt;
  if (t.text == "EQ") return "=";
  if (t.text == "NE") return "#";
  if (t.text == "LT") return "<";
  if (t.text == "GT") return ">";
  if (t.text == "LE") return "<=";
  if (t.text == "GE") return ">=";
  if (t.text == "MATCHES" || t.text == "MATCH") return "MATCHES";
  return std::nullopt;
}

class Parser {
 public:
  explicit Parser(const std::string& text) : tokens_(lex(text)) {}

  NodePtr whole() {
    NodePtr n = expression();
    if (peek().kind != Tok::end) fail("the expression should end here");
    return n;
  }

 private:
  const Token& peek(std::size_t ahead = 0) const {
    std::size_t i = std::min(at_ + ahead, tokens_.size() - 1);
    return tokens_[i];
  }
  bool is_symbol(const char* s) const { return peek().kind == Tok::symbol && peek().text == s; }
  bool is_word(const char* w) const { return peek().kind == Tok::word && peek().text == w; }
  [[noreturn]] void fail(const std::string& message) const { throw SyntaxError{message, peek().position}; }
  void expect_symbol(const char* s, const char* what) {
    if (!is_symbol(s)) fail(std::string("expected ") + what);
    ++at_;
  }

  static NodePtr node(NodeKind kind, std::string text, std::size_t position) {
    auto n = std::make_unique<Node>();
    n->kind = kind;
    n->text = std::move(text);
    n->position = position;
    return n;
  }
  static NodePtr binary(std::string op, std::size_t position, NodePtr a, NodePtr b) {
    NodePtr n = node(NodeKind::binary, std::move(op), position);
    n->children.push_back(std::move(a));
    n->children.push_back(std::move(b));
    return n;
  }

  /// An expression from the current token. What fails to read from a token fails again from
  /// it, so the mistake is kept and thrown at once when another reading reaches the same token.
  NodePtr expression() {
    const std::size_t start = at_;
    if (mistakes_.empty()) mistakes_.resize(tokens_.size());
    if (mistakes_[start]) throw *mistakes_[start];
    try {
      return condition_or_less();
    } catch (const SyntaxError& mistake) {
      mistakes_[start] = mistake;
      throw;
    }
  }

  NodePtr condition_or_less() {
    if (is_word("IF")) {
      std::size_t position = peek().position;
      ++at_;
      NodePtr n = node(NodeKind::condition, "IF", position);
      n->children.push_back(expression());
      if (!is_word("THEN")) fail("expected THEN");
      ++at_;
      n->children.push_back(expression());
      if (!is_word("ELSE")) fail("expected ELSE");
      ++at_;
      n->children.push_back(expression());
      return n;
    }
    return or_expression();
  }

  NodePtr or_expression() {
    NodePtr a = and_expression();
    while (is_word("OR")) {
      std::size_t position = peek().position;
      ++at_;
      a = binary("OR", position, std::move(a), and_expression());
    }
    return a;
  }

  NodePtr and_expression() {
    NodePtr a = not_expression();
    while (is_word("AND")) {
      std::size_t position = peek().position;
      ++at_;
      a = binary("AND", position, std::move(a), not_expression());
    }
    return a;
  }

  NodePtr not_expression() {
    // NOT(x) is the function; NOT x the operator. Both compile alike.
    if (is_word("NOT") && !(peek(1).kind == Tok::symbol && peek(1).text == "(")) {
      std::size_t position = peek().position;
      ++at_;
      NodePtr n = node(NodeKind::unary, "NOT", position);
      n->children.push_back(not_expression());
      return n;
    }
    return comparison();
  }

  NodePtr comparison() {
    NodePtr a = concatenation();
    if (std::optional<std::string> relation = relation_of(peek())) {
      std::size_t position = peek().position;
      ++at_;
      a = binary(*relation, position, std::move(a), concatenation());
      if (relation_of(peek())) fail("a comparison cannot follow another without parentheses");
    }
    return a;
  }

  NodePtr concatenation() {
    NodePtr a = additive();
    while (is_symbol(":")) {
      std::size_t position = peek().position;
      ++at_;
      a = binary(":", position, std::move(a), additive());
    }
    return a;
  }

  NodePtr additive() {
    NodePtr a = term();
    while (is_symbol("+") || is_symbol("-")) {
      std::string op = peek().text;
      std::size_t position = peek().position;
      ++at_;
      a = binary(op, position, std::move(a), term());
    }
    return a;
  }

  NodePtr term() {
    NodePtr a = power();
    while (is_symbol("*") || is_symbol("/")) {
      std::string op = peek().text;
      std::size_t position = peek().position;
      ++at_;
      a = binary(op, position, std::move(a), power());
    }
    return a;
  }

  NodePtr power() {
    NodePtr a = unary();
    while (is_symbol("^") || is_symbol("**")) {
      std::size_t position = peek().position;
      ++at_;
      a = binary("^", position, std::move(a), unary());
    }
    return a;
  }

  NodePtr unary() {
    if (is_symbol("-") || is_symbol("+")) {
      std::string op = peek().text;
      std::size_t position = peek().position;
      ++at_;
      NodePtr n = node(NodeKind::unary, op, position);
      n->children.push_back(unary());
      return n;
    }
    return postfix();
  }

  NodePtr postfix() {
    NodePtr a = primary();
    for (;;) {
      if (is_symbol("[")) {
        std::size_t position = peek().position;
        ++at_;
        NodePtr n = node(NodeKind::substring, "[]", position);
        n->children.push_back(std::move(a));
        n->children.push_back(expression());
        if (is_symbol(",")) {
          ++at_;
          n->children.push_back(expression());
        }
        expect_symbol("]", "] to end the substring");
        a = std::move(n);
        continue;
      }
      if (is_symbol("<")) {
        if (NodePtr n = try_extraction(a)) {
          a = std::move(n);
          continue;
        }
      }
      return a;
    }
  }

  /// `<f, v, s>` after a value, when the tokens read as one; else nothing, and the '<' is a
  /// comparison. Inside the marks no comparison is read, so that '>' ends them.
  ///
  /// Whether the marks at a token read as one depends on that token alone, so each answer is
  /// kept, like the mistakes of `expression`: a run of '<' that nest without closing would
  /// otherwise be read again at every level of the retreat, in time that doubles with each '<'.
  NodePtr try_extraction(NodePtr& a) {
    const std::size_t start = at_;
    const std::size_t position = peek().position;
    if (extractions_.empty()) extractions_.resize(tokens_.size());
    std::optional<Extraction>& known = extractions_[start];
    if (!known) known = read_extraction();
    if (!known->read) return nullptr;
    at_ = known->end;
    NodePtr n = node(NodeKind::extraction, "<>", position);
    n->children.push_back(std::move(a));
    for (const NodePtr& number : known->numbers) n->children.push_back(copy(*number));
    return n;
  }

  struct Extraction {
    bool read = false;
    std::size_t end = 0;  // the token after the closing '>'
    std::vector<NodePtr> numbers;
  };

  /// Reads the marks that start at the current '<'; leaves the place where it found it.
  Extraction read_extraction() {
    const std::size_t start = at_;
    Extraction found;
    ++at_;
    try {
      found.numbers.push_back(concatenation());
      while (is_symbol(",") && found.numbers.size() < 3) {
        ++at_;
        found.numbers.push_back(concatenation());
      }
      if (!is_symbol(">")) throw SyntaxError{"", 0};
      ++at_;
      found.read = true;
      found.end = at_;
    } catch (const SyntaxError&) {
      found.numbers.clear();
    }
    at_ = start;
    return found;
  }

  static NodePtr copy(const Node& from) {
    NodePtr n = node(from.kind, from.text, from.position);
    for (const NodePtr& child : from.children) n->children.push_back(copy(*child));
    return n;
  }

  NodePtr primary() {
    const Token& t = peek();
    switch (t.kind) {
      case Tok::number: {
        ++at_;
        return node(NodeKind::number, t.text, t.position);
      }
      case Tok::string: {
        ++at_;
        return node(NodeKind::string, t.text, t.position);
      }
      case Tok::at_word: {
        ++at_;
        return node(NodeKind::at_variable, t.text, t.position);
      }
      case Tok::word: {
        static const char* reserved[] = {"THEN", "ELSE", "AND", "OR", "EQ",      "NE",
                                         "LT",   "GT",   "LE",  "GE", "MATCHES", "MATCH"};
        for (const char* r : reserved) {
          if (t.text == r) fail("a value is missing before " + t.text);
        }
        ++at_;
        if (is_symbol("(")) {
          NodePtr n = node(NodeKind::call, t.text, t.position);
          ++at_;
          if (!is_symbol(")")) {
            n->children.push_back(expression());
            while (is_symbol(",")) {
              ++at_;
              n->children.push_back(expression());
            }
          }
          expect_symbol(")", ") to end the arguments");
          return n;
        }
        return node(NodeKind::name, t.spelling, t.position);
      }
      case Tok::symbol:
        if (t.text == "(") {
          ++at_;
          NodePtr n = expression();
          expect_symbol(")", ")");
          return n;
        }
        fail("a value is missing before " + t.text);
      case Tok::end: fail("the expression ends where a value is missing");
    }
    fail("a value is missing");
  }

  std::vector<Token> tokens_;
  std::size_t at_ = 0;
  std::vector<std::optional<Extraction>> extractions_;  // by the token of the '<'
  std::vector<std::optional<SyntaxError>> mistakes_;    // by the token an expression starts at
};

}  // namespace

NodePtr parse(const std::string& text) { return Parser(text).whole(); }

}  // namespace kestrune::expr
