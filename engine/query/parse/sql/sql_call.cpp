// CALL: the procedure's name, the text after it and its arguments, which the SQL call layer
// hands to the procedure it runs. CALL runs only through that layer.

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/text/strings.h"
#include "query/model/block.h"
#include "query/model/column.h"
#include "query/parse/lexer/lexer_words.h"
#include "query/parse/lexer_host.h"
#include "query/parse/parser/parser.h"
#include "query/parse/sql_actions.h"

namespace kestrune {

namespace {

// A name written in double quotes stands for what is inside them, inner quotes undoubled.
std::string unquoted_name(STR word) {
  if (word.size() < 2 || word.front() != '"' || word.back() != '"') return std::string(word);
  std::string name;
  for (std::size_t i = 1; i + 1 < word.size(); ++i) {
    name += word[i];
    if (word[i] == '"' && word[i + 1] == '"') ++i;
  }
  return name;
}

// A verb that runs a query, or the keyword of FROM: what follows in parentheses is its own text.
bool takes_parentheses_as_text(QueryParse& parse, STR name) {
  const std::optional<std::string> record = parse.host.voc_record(name, true);
  if (!record) return false;
  std::string type(field_of(*record, 1).substr(0, 1));
  std::string second(field_of(*record, 2));
  const bool keyword = (type == "K" || type == "k") && second == "258";
  ltu(type);
  ltu(second);
  return (type == "V" && second == "SELECT") || keyword;
}

}  // namespace

int sql_call_statement(QueryParse& parse, const RuleCall&) {
  QueryStatement& statement = sql_statement_of(parse);
  stmt_block& stmt = *statement.stmt();
  stmt.kind = query_stmt_kind::call;
  if (!statement.top()->sql_statement) {
    warning(msg::sql_call_outside_interface);
    return -1;
  }
  parse.lexer.query_sql_mode = true;
  parse.lexer.query_lex();
  stmt.procedure_name = unquoted_name(parse.lexer.lex_word);
  STR rest = parse.lexer.unread_input();
  const std::size_t start = rest.find_first_not_of(" \t");
  rest = start == STR::npos ? STR() : rest.substr(start);
  stmt.procedure_text = std::string(rest);
  if (stmt.procedure_text.starts_with("(") && takes_parentheses_as_text(parse, stmt.procedure_name))
    stmt.procedure_text.insert(0, " ");
  if (stmt.procedure_text.starts_with("(")) return 0;  // the argument list follows
  // The words after the name are the procedure's own: none of them is parsed.
  for (;;) {
    STR unread = parse.lexer.unread_input();
    const std::size_t next = unread.find_first_not_of(" \t");
    if (next == STR::npos || unread[next] == ';') break;
    parse.lexer.query_lex();
  }
  return 0;
}

namespace {

// The argument at `index` of the rule's values joins the procedure's arguments.
int add_call_argument(QueryParse& parse, const RuleCall& call, std::size_t index) {
  ColumnPtr argument = sql_value_column(call, index);
  if (!argument) return 1;
  sql_statement_of(parse).stmt()->procedure_arguments.push_back(std::move(argument));
  return 0;
}

}  // namespace

int sql_call_first_argument(QueryParse& parse, const RuleCall& call) {
  return add_call_argument(parse, call, 0);
}
int sql_call_next_argument(QueryParse& parse, const RuleCall& call) {
  return add_call_argument(parse, call, 2);
}

int sql_call_literal_argument(QueryParse& parse, const RuleCall& call) {
  QueryStatement& statement = sql_statement_of(parse);
  const bool quoted = parse.state.saved_lexeme_quoted;
  ColumnPtr literal = qcol_make(statement, nullptr, nullptr, parse.state.saved_lexeme.text,
                                quoted ? column_kind::text_literal : column_kind::literal, 0);
  if (!literal) return 1;
  if (quoted) qcol_literals_restore(literal.get());
  call.result = ParseValue{std::move(literal)};
  return 0;
}

int sql_call_marker_argument(QueryParse& parse, const RuleCall& call) {
  ColumnPtr marker = sql_param_marker(parse);
  if (!marker) return 1;
  // An argument is text to the procedure, whatever the client sends.
  marker->parameter->data_class = ValueClass::text;
  marker->parameter->typed = true;
  marker->data_class = ValueClass::text;
  marker->is_number = false;
  call.result = ParseValue{std::move(marker)};
  return 0;
}

}  // namespace kestrune
