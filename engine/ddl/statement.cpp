#include "ddl/statement.h"

#include <filesystem>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "ddl/catalog.h"
#include "ddl/parse.h"
#include "platform/home.h"

namespace kestrune::ddl {

Session current_session() {
  Session s;
  s.home = std::string(getzehome(1).value_or(""));
  std::error_code ignored;
  s.directory = std::filesystem::current_path(ignored).string();
  s.schema = voc_schema("VOC").value_or("");
  s.user = current_sql_user();
  s.dba = catalog_dba(s.home, s.user.login);
  return s;
}

Undo::~Undo() {
  for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) (*step)();
}

const std::vector<StatementKind>& statement_kinds() {
  static const std::vector<StatementKind> kinds = {
      {"CREATE TABLE", create_table},
      {"ALTER TABLE", alter_table},
      {"DROP TABLE", drop_table},
      {"CREATE UNIQUE INDEX", create_unique_index},
      {"CREATE INDEX", create_index},
      {"DROP INDEX", drop_index},
      {"CREATE VIEW", create_view},
      {"DROP VIEW", drop_view},
      {"GRANT", grant_rights},
      {"REVOKE", revoke_rights},
      {"CREATE TRIGGER", create_trigger},
      {"DROP TRIGGER", drop_trigger},
  };
  return kinds;
}

int run_statement(STR text, Session& session) {
  std::size_t bad_at = 0;
  std::optional<std::vector<Token>> tokens = tokenize(text, bad_at);
  if (!tokens) {
    warning(msg::ddl_quote_open, static_cast<int>(bad_at + 1));
    return 1;
  }
  Tokens cursor(std::move(*tokens), std::string(text));
  try {
    for (const StatementKind& kind : statement_kinds())
      if (cursor.accept_all(kind.words)) return kind.run(cursor, session) == Outcome::done ? 0 : 1;
    syntax_error(cursor, "CREATE, ALTER or DROP of a TABLE, INDEX or TRIGGER");
  } catch (const SyntaxError& error) {
    const std::string near = std::string(text.substr(std::min(error.offset, text.size()), 20));
    warning(msg::ddl_syntax, error.expected, static_cast<int>(error.offset + 1), near);
  }
  return 1;
}

}  // namespace kestrune::ddl
