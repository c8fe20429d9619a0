#pragma once
// One statement's parse: its lexer and the state the grammar's builders share. `query_parse`
// runs the grammar over the statement once.

#include <string>

#include "query/parse/lexer/lexer.h"
#include "query/parse/parse_state.h"

namespace kestrune {

struct QueryStatement;
class QueryFiles;

struct QueryParse {
  explicit QueryParse(LexerHost& host) : host(host), lexer(host, state) {}

  LexerHost& host;
  ParseState state;
  QueryLexer lexer;
  QueryStatement* statement = nullptr;
  QueryFiles* files = nullptr;  // the files the builders open and the records they read
  int end_code = 0;             // what a builder ended the parse with
  int lookahead = 0;            // the token read last
};

/// Parses the statement that `parse.lexer` was started on into `parse.statement`, whose top
/// block the caller made, reading through `parse.files`; without them the parse is refused
/// (1). 0: accepted. Otherwise the parse ended early after its message: a syntax error (1), or
/// a builder's code.
int query_parse(QueryParse& parse);

/// Reports a syntax error, showing the statement up to the failing word in the wording of the
/// language in use. Returns 0.
int query_syntax_error(QueryParse& parse, STR text);

}  // namespace kestrune
