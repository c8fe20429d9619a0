// The client statement of a procedure call: made on the process's own connection, current in
// @HSTMT while the procedure runs, and asked afterwards what the procedure left on it.

#include <memory>
#include <utility>

#include "base/values/at_variables.h"
#include "sqlapi/cursors/procedure.h"
#include "sqlclient/connect.h"
#include "sqlclient/diagnostics.h"
#include "sqlclient/handles.h"

namespace kestrune {

namespace {

SQLSTMT* statement_of(void* statement) { return static_cast<SQLSTMT*>(statement); }

class LocalClientStatements final : public SqlClientStatements {
 public:
  std::shared_ptr<void> allocate() override {
    auto* connection = dynamic_cast<SQLCONN*>(handle_of(ATvar[at::hdbc]));
    if (!connection || !connection->alive(HandleTag::connection)) return nullptr;
    std::shared_ptr<SQLSTMT> made;
    if (ZESQLAllocStmt(connection, made, nullptr) != 0 || !made) return nullptr;
    made->flags |= stmt_flag::persistent;
    ++made->holders;  // the cursor holds it, as a variable would
    return made;
  }

  void release(const std::shared_ptr<void>& statement) override {
    SQLSTMT* s = statement_of(statement.get());
    if (!s || !s->alive(HandleTag::statement)) return;
    if (s->holders > 0) --s->holders;
    s->flags &= ~stmt_flag::persistent;
    (void)ZESQLFreeStmt(s, free_option::drop, nullptr);
  }

  void enter(const std::shared_ptr<void>& statement, VAR& saved) override {
    auto s = std::static_pointer_cast<SQLSTMT>(statement);
    if (!s->alive(HandleTag::statement)) return;
    // Each call starts on a statement with no result and no diagnostics of the last one. The
    // connection is executing the CALL itself, which is no reason to keep that result.
    if (const std::shared_ptr<SQLCONN> connection = s->connection.lock()) {
      const std::uint32_t mode = connection->mode;
      connection->mode &= ~conn_mode::executing;
      (void)ZESQLFreeStmt(s.get(), free_option::close, nullptr);
      connection->mode = mode;
    }
    s->last.clear();
    s->user.clear();
    // The caller's handle moves aside, whole, until `leave` puts it back.
    saved = std::move(ATvar[at::hstmt]);
    hold_handle(ATvar[at::hstmt], s);
  }

  void leave(VAR& saved) override { ATvar[at::hstmt] = std::move(saved); }

  bool has_diagnostics(void* statement) override {
    SQLSTMT* s = statement_of(statement);
    return s && s->alive(HandleTag::statement) && (!s->last.empty() || !s->user.empty());
  }

  void diagnostics_to_engine(void* statement) override {
    SQLSTMT* s = statement_of(statement);
    if (s && s->alive(HandleTag::statement)) (void)sql_diag_to_engine(*s, 3);
  }

  int result_cursor(void* statement) override {
    SQLSTMT* s = statement_of(statement);
    if (!s || !s->alive(HandleTag::statement) || !s->executed) return 0;
    return (s->flags & stmt_flag::has_columns) ? s->cursor : 0;
  }
};

}  // namespace

void plug_sql_client_statements() {
  static LocalClientStatements client;
  set_sql_client_statements(&client);
}

}  // namespace kestrune
