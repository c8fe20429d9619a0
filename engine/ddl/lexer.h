#pragma once
// The words of a definition statement: names (plain, folded to upper case, or between double
// quotes, kept as written), numbers, texts between single quotes (a doubled quote is one quote)
// and punctuation.

#include <optional>
#include <string>
#include <vector>

#include "base/str.h"

namespace kestrune::ddl {

enum class TokenKind { name, quoted_name, number, text, symbol, end };

struct Token {
  TokenKind kind = TokenKind::end;
  std::string text;        // a name upper-cased unless quoted; a text without its quotes
  std::size_t offset = 0;  // where it starts in the statement
};

/// Splits `statement` into tokens, ending with one of kind `end`. Nothing when a quote is not
/// closed; `bad_at` is then where it opens.
std::optional<std::vector<Token>> tokenize(STR statement, std::size_t& bad_at);

/// A cursor over the tokens of one statement, with the tests a parser needs.
class Tokens {
 public:
  Tokens(std::vector<Token> tokens, std::string statement)
      : tokens_(std::move(tokens)), statement_(std::move(statement)) {}

  const Token& peek(std::size_t ahead = 0) const;
  const Token& next();
  /// True, and steps past it, when the next token is the unquoted keyword `word`.
  bool accept(STR word);
  /// True when the next tokens are the unquoted keywords of `words`, separated by blanks.
  bool at(STR words) const;
  /// Steps past the keywords of `words` when they come next.
  bool accept_all(STR words);
  bool accept_symbol(char symbol);
  bool at_symbol(char symbol) const;
  bool at_end() const { return peek().kind == TokenKind::end; }
  /// The statement text from token `from` up to (not including) the current one.
  std::string text_since(std::size_t from_offset) const;
  std::size_t offset() const { return peek().offset; }
  const std::string& statement() const { return statement_; }

 private:
  std::vector<Token> tokens_;
  std::string statement_;
  std::size_t at_ = 0;
};

}  // namespace kestrune::ddl
