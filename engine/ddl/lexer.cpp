#include "ddl/lexer.h"

namespace kestrune::ddl {

namespace {

bool name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '@'; }
bool name_char(char c) { return name_start(c) || (c >= '0' && c <= '9') || c == '.' || c == '$' || c == '%'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

/// Reads a quoted token from `at` (on the opening quote); nothing when it is not closed.
std::optional<std::string> quoted(STR s, std::size_t& at) {
  const char quote = s[at];
  std::string text;
  for (std::size_t i = at + 1; i < s.size(); ++i) {
    if (s[i] != quote) {
      text.push_back(s[i]);
      continue;
    }
    if (i + 1 < s.size() && s[i + 1] == quote) {
      text.push_back(quote);
      ++i;
      continue;
    }
    at = i + 1;
    return text;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<Token>> tokenize(STR s, std::size_t& bad_at) {
  std::vector<Token> tokens;
  std::size_t at = 0;
  while (at < s.size()) {
    const char c = s[at];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == static_cast<char>(0xFE)) {
      ++at;
      continue;
    }
    if (c == '-' && at + 1 < s.size() && s[at + 1] == '-') {
      while (at < s.size() && s[at] != '\n') ++at;
      continue;
    }
    Token t;
    t.offset = at;
    if (c == '\'' || c == '"') {
      std::optional<std::string> text = quoted(s, at);
      if (!text) {
        bad_at = t.offset;
        return std::nullopt;
      }
      t.kind = c == '\'' ? TokenKind::text : TokenKind::quoted_name;
      t.text = std::move(*text);
    } else if (digit(c) || (c == '.' && at + 1 < s.size() && digit(s[at + 1]))) {
      t.kind = TokenKind::number;
      while (at < s.size() && (digit(s[at]) || s[at] == '.')) t.text.push_back(s[at++]);
    } else if (name_start(c)) {
      t.kind = TokenKind::name;
      while (at < s.size() && name_char(s[at])) t.text.push_back(upper(s[at++]));
    } else {
      t.kind = TokenKind::symbol;
      t.text.assign(1, c);
      ++at;
      // The comparison operators of a condition are one token each.
      if (at < s.size() && ((c == '<' && (s[at] == '=' || s[at] == '>')) || (c == '>' && s[at] == '=') ||
                            (c == '!' && s[at] == '=') || (c == '|' && s[at] == '|')))
        t.text.push_back(s[at++]);
    }
    tokens.push_back(std::move(t));
  }
  tokens.push_back({TokenKind::end, "", s.size()});
  return tokens;
}

const Token& Tokens::peek(std::size_t ahead) const {
  const std::size_t i = at_ + ahead;
  return i < tokens_.size() ? tokens_[i] : tokens_.back();
}

const Token& Tokens::next() {
  const Token& t = peek();
  if (at_ + 1 < tokens_.size()) ++at_;
  return t;
}

bool Tokens::accept(STR word) {
  if (peek().kind != TokenKind::name || peek().text != word) return false;
  next();
  return true;
}

bool Tokens::at(STR words) const {
  std::size_t ahead = 0;
  while (!words.empty()) {
    const std::size_t blank = words.find(' ');
    const STR word = words.substr(0, blank);
    const Token& t = peek(ahead++);
    if (t.kind != TokenKind::name || t.text != word) return false;
    words = blank == STR::npos ? STR() : words.substr(blank + 1);
  }
  return true;
}

bool Tokens::accept_all(STR words) {
  if (!at(words)) return false;
  for (char c : words)
    if (c == ' ') next();
  next();
  return true;
}

bool Tokens::accept_symbol(char symbol) {
  if (!at_symbol(symbol)) return false;
  next();
  return true;
}

bool Tokens::at_symbol(char symbol) const {
  return peek().kind == TokenKind::symbol && peek().text.size() == 1 && peek().text[0] == symbol;
}

std::string Tokens::text_since(std::size_t from_offset) const {
  std::size_t to = peek().offset;
  while (to > from_offset && (statement_[to - 1] == ' ' || statement_[to - 1] == '\n')) --to;
  return statement_.substr(from_offset, to - from_offset);
}

}  // namespace kestrune::ddl
