// The report of a syntax error: the statement up to the failing word, in the wording of the
// language in use.

#include <string>
#include <vector>

#include "base/catalogue.h"
#include "base/fatal.h"
#include "base/msg.h"
#include "query/parse/grammar.h"
#include "query/parse/lexer_host.h"
#include "query/parse/parser.h"

namespace kestrune {

namespace {

using T = grammar::QueryGrammar::token;

/// The index of the description of `token` among the token descriptions.
int description_of(int token) {
  if (token == T::TK_ASFIELD) return T::TK_FIELDNM - 258;
  if (token >= T::TK_STAT && token <= T::TK_REFORMAT) return 10;
  if (token == T::TK_AMBIGUOUS) return 11;
  if (token >= T::TK_LITERAL && token <= T::TK_NOFILE) return token - 258;
  return 0;
}

std::string description(int token) {
  const std::vector<std::string> texts = record_fields(readmsg(msg::query_token_descriptions.number));
  const std::size_t index = static_cast<std::size_t>(description_of(token));
  return index < texts.size() ? texts[index] : std::string();
}

/// A view definition reaches the parser behind the word that the statement layer puts in front
/// of it; the report shows CREATE VIEW in its place.
std::string view_echo(const std::string& echo) {
  for (std::size_t s = echo.find('s'); s != std::string::npos; s = echo.find('s', s + 1)) {
    if (echo.compare(s + 1, 2, "dm") != 0) continue;
    const std::size_t cut = std::min(echo.size(), s + 15);
    return "CREATE VIEW: " + echo.substr(cut);
  }
  return echo;
}

}  // namespace

int query_syntax_error(QueryParse& parse, STR text) {
  const QueryLexer& lexer = parse.lexer;
  const std::string what = description(parse.lookahead);
  if (!lexer.query_sql_mode) {
    warning(msg::query_syntax_error, text, what, lexer.lex_word, lexer.query_echo);
    return 0;
  }
  if (lexer.hints.table_name) {
    if (lexer.hints.join_context && lexer.lex_word.starts_with("(")) {
      warning(msg::sql_join_table_in_parentheses);
    } else if (lexer.lex_word == "SELECT") {
      warning(msg::sql_select_as_table);
    } else {
      warning(msg::sql_table_name_unknown, lexer.lex_word);
    }
    return 0;
  }
  if (parse.host.statement_kind() == 18) {
    warning(msg::sql_syntax_error, text, what, lexer.lex_word, view_echo(lexer.query_echo));
    return 0;
  }
  if (lexer.hints.using_list) {
    warning(msg::sql_using_column_list);
    return 0;
  }
  // The statement as typed, not as the lexer was given it after the select list was moved.
  const std::string typed = parse.host.typed_statement(parse.lexer.read_position());
  warning(msg::sql_syntax_error, text, what, lexer.lex_word, typed.empty() ? lexer.query_echo : typed);
  return 0;
}

}  // namespace kestrune
