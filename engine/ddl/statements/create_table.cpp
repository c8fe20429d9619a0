// CREATE TABLE name ( column definitions and table constraints )

#include "ddl/parse.h"
#include "ddl/statement.h"
#include "ddl/tables/table_files.h"

namespace kestrune::ddl {

Outcome create_table(Tokens& tokens, Session& session) {
  TableDefinition table;
  table.name = parse_name(tokens, "a table name");
  if (!tokens.accept_symbol('(')) syntax_error(tokens, "\"(\" before the columns");
  do {
    if (at_table_constraint(tokens))
      table.constraints.push_back(parse_table_constraint(tokens));
    else
      table.columns.push_back(parse_column(tokens));
  } while (tokens.accept_symbol(','));
  if (!tokens.accept_symbol(')')) syntax_error(tokens, "\",\" or \")\" after a column");
  expect_end(tokens);
  return make_table(table, session);
}

}  // namespace kestrune::ddl
