#pragma once
// One statement's parse: its lexer, the state the grammar's actions share, and the table of
// actions. `query_parse` runs the grammar over the statement once.

#include <string>

#include "query/parse/lexer.h"
#include "query/parse/parse_state.h"
#include "query/parse/rule_groups.h"

namespace kestrune {

struct query_statement;
class QueryFiles;

struct QueryParse {
  QueryParse(LexerHost& host, const RuleActions& rule_actions = query_rule_actions())
      : host(host), lexer(host, state), actions(&rule_actions) {}

  LexerHost& host;
  ParseState state;
  QueryLexer lexer;
  const RuleActions* actions;
  query_statement* statement = nullptr;
  QueryFiles* files = nullptr;  // the files the actions open and the records they read
  int end_code = 0;             // what an action ended the parse with
  int lookahead = 0;            // the token read last
};

/// Parses the statement that `parse.lexer` was started on. 0: accepted. Otherwise the parse
/// ended early after its message: a syntax error (1), or an action's code.
int query_parse(QueryParse& parse);

/// Reports a syntax error, showing the statement up to the failing word in the wording of the
/// language in use. Returns 0.
int query_syntax_error(QueryParse& parse, STR text);

}  // namespace kestrune
