#include "query/parse/parser/parser.h"

#include <new>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "query/model/block.h"
#include "query/parse/grammar.h"

namespace kestrune {

namespace grammar {

int yylex(ParseValue* /*value*/, QueryParse& q) {
  int token = q.lexer.query_lex();
  if (token < 0) token = 0;
  // The generator keeps 256 for its error token, which would recover silently.
  if (token == QueryGrammar::token::TK_YYerror) token = QueryGrammar::token::TK_YYUNDEF;
  q.lookahead = token;
  return token;
}

void QueryGrammar::error(const std::string& message) { query_syntax_error(q, message); }

}  // namespace grammar

int query_parse(QueryParse& parse) {
  parse.end_code = 0;
  parse.lookahead = 0;
  // The builders work on the statement's top block and read through its files.
  if (!parse.statement || !parse.statement->top() || !parse.files) {
    warning(msg::query_parse_unprepared);
    return 1;
  }
  grammar::QueryGrammar parser(parse);
  try {
    const int result = parser.parse();
    if (result != 0 && parse.end_code != 0) return parse.end_code;
    return result;
  } catch (const std::bad_alloc&) {
    query_syntax_error(parse, "yacc stack overflow");
    return 1;
  }
}

}  // namespace kestrune
