// Allocating, freeing and releasing the client's handles.

#include "sqlclient/handles.h"

#include <algorithm>
#include <cstdio>

#include "base/messages/catalogue.h"
#include "base/messages/layer.h"
#include "base/msg.h"
#include "nls/session/locale.h"
#include "sqlclient/diagnostics.h"
#include "sqlclient/odbc_source.h"
#include "sqlclient/statement.h"
#include "sqlclient/transact.h"

namespace kestrune {

namespace {

// The environments of the process, in allocation order. Never destroyed: a variable that holds
// an environment's handle lets go of it at the process's end, after the other statics have gone.
std::vector<std::shared_ptr<SQLENV>>& environments() {
  static auto& list = *new std::vector<std::shared_ptr<SQLENV>>;
  return list;
}

template <class T>
void unlink(std::vector<std::shared_ptr<T>>& list, const T* item) {
  std::erase_if(list, [&](const std::shared_ptr<T>& p) { return p.get() == item; });
}

// A variable given with a free call lets go of the handle: true when others still hold it.
bool let_go(SqlHandle& handle, VAR* holder) {
  if (!holder) return false;
  const bool others = handle.holders > 1;
  if (handle_of(*holder) == &handle) {
    // The variable forgets the handle without releasing it: the free call does that.
    handle.holders = std::max(0, handle.holders - 1);
    holder->set_handle_closed();
    holder->release();
  }
  return others;
}

void kill(SqlHandle& handle) {
  handle.tag = HandleTag::dead;
  handle.last.clear();
  handle.user.clear();
}

bool is_executing_other(const SQLCONN& connection, const SQLSTMT& statement) {
  return (connection.mode & conn_mode::executing) && !statement.executing;
}

void release_handle(SqlHandle& handle);

void release_statement(SQLSTMT& statement) {
  statement.flags |= stmt_flag::released;
  if (ZESQLFreeStmt(&statement, free_option::drop, nullptr) != 0)
    std::fputs(">>>>> ZeRelvar failed calling FreeStmt\n", stdout);
}

// A transaction left open by a connection that goes is rolled back, to its outermost level: a
// server or a driver would otherwise keep it, and its locks, after the program let go.
void roll_back_open(SQLCONN& connection) {
  while (connection.tx_nesting > 0) {
    const int before = connection.tx_nesting;
    (void)sql_client_commit(connection, false);
    if (connection.tx_nesting >= before) break;  // the server refused: the disconnect ends it
  }
}

void release_connection(SQLCONN& connection) {
  connection.mode |= conn_mode::dropping;
  if (connection.state == 3 && connection.backend) roll_back_open(connection);
  const std::vector<std::shared_ptr<SQLSTMT>> statements = connection.statements;
  // A statement that another one's release dropped already (a procedure call's own) is skipped.
  for (const std::shared_ptr<SQLSTMT>& statement : statements)
    if (statement->alive(HandleTag::statement)) release_statement(*statement);
  if (connection.state == 3 && connection.backend) {
    if (connection.backend->disconnect(connection) != 0)
      std::fputs(">>>>> ZERelVar failed to Disconnect\n", stdout);
    connection.state = 2;
  }
  connection.statements.clear();
  if (const std::shared_ptr<SQLENV> environment = connection.environment.lock())
    unlink(environment->connections, &connection);
  kill(connection);
}

void release_environment(SQLENV& environment) {
  const std::vector<std::shared_ptr<SQLCONN>> connections = environment.connections;
  for (const std::shared_ptr<SQLCONN>& connection : connections) release_connection(*connection);
  environment.connections.clear();
  unlink(environments(), &environment);
  kill(environment);
}

// The last holder has let go: the handle and everything under it go.
void release_handle(SqlHandle& handle) {
  // A failure while a variable lets go is not the program's: the release goes on.
  (void)run_in_layer(LayerKind::client_program, [&] {
    switch (handle.tag) {
      case HandleTag::environment: release_environment(static_cast<SQLENV&>(handle)); break;
      case HandleTag::connection: release_connection(static_cast<SQLCONN&>(handle)); break;
      case HandleTag::statement: release_statement(static_cast<SQLSTMT&>(handle)); break;
      case HandleTag::dead: break;
    }
  });
}

}  // namespace

std::shared_ptr<VarHandle> SqlHandle::copy(const std::shared_ptr<VarHandle>& self) const {
  ++const_cast<SqlHandle*>(this)->holders;
  return self;
}

void SqlHandle::release() {
  if (holders > 0) --holders;
  if (holders == 0 && tag != HandleTag::dead) release_handle(*this);
}

SqlHandle* handle_of(const VAR& variable) {
  if (variable.type() != VarType::SqlHandle) return nullptr;
  return dynamic_cast<SqlHandle*>(variable.handle().get());
}

void hold_handle(VAR& variable, const std::shared_ptr<SqlHandle>& handle) {
  ++handle->holders;
  variable.store_handle(VarType::SqlHandle, handle);
}

int ZESQLAllocEnv(std::shared_ptr<SQLENV>& environment, VAR* holder) {
  environment = std::make_shared<SQLENV>();
  environment->tag = HandleTag::environment;
  environment->state = 1;
  environments().push_back(environment);
  if (holder) hold_handle(*holder, environment);
  return sql_rc::success;
}

int ZESQLFreeEnv(SQLENV* environment, VAR* holder) {
  if (!environment || !environment->alive(HandleTag::environment)) return sql_rc::invalid_handle;
  environment->last.clear();
  if (environment->state != 1 || !environment->connections.empty())
    return sql_post_error(environment->last, "S1010", "ODB930011");
  const std::shared_ptr<SqlHandle> keep = environment->shared_from_this();
  if (let_go(*environment, holder)) return sql_rc::success;
  unlink(environments(), environment);
  kill(*environment);
  return sql_rc::success;
}

int ZESQLAllocConnect(SQLENV* environment, std::shared_ptr<SQLCONN>& connection, VAR* holder) {
  if (!environment || !environment->alive(HandleTag::environment)) return sql_rc::invalid_handle;
  environment->last.clear();
  connection = std::make_shared<SQLCONN>();
  connection->tag = HandleTag::connection;
  connection->state = 2;
  connection->environment = std::static_pointer_cast<SQLENV>(environment->shared_from_this());
  environment->connections.push_back(connection);
  if (environment->next_is_local) {
    connection->local = true;
    environment->next_is_local = false;
  } else {
    for (int category = 1; category <= 5; ++category) {
      std::string name;
      if (NLSLCcategory_names(category, name) == 0) connection->locale_names[category - 1] = name;
    }
  }
  if (holder) hold_handle(*holder, connection);
  return sql_rc::success;
}

int ZESQLFreeConnect(SQLCONN* connection, VAR* holder) {
  if (!connection || !connection->alive(HandleTag::connection)) return sql_rc::invalid_handle;
  connection->last.clear();
  if (connection->state == 3) return sql_post_error(connection->last, "S1010", "ODB930011");
  const std::shared_ptr<SqlHandle> keep = connection->shared_from_this();
  if (let_go(*connection, holder)) return sql_rc::success;
  for (const std::shared_ptr<SQLSTMT>& statement : connection->statements) kill(*statement);
  connection->statements.clear();
  if (const std::shared_ptr<SQLENV> environment = connection->environment.lock())
    unlink(environment->connections, connection);
  kill(*connection);
  return sql_rc::success;
}

int ZESQLAllocStmt(SQLCONN* connection, std::shared_ptr<SQLSTMT>& statement, VAR* holder) {
  if (!connection || !connection->alive(HandleTag::connection)) return sql_rc::invalid_handle;
  connection->last.clear();
  if (connection->state != 3) return sql_post_error(connection->last, "08003", "ODB930003");
  statement = std::make_shared<SQLSTMT>();
  statement->tag = HandleTag::statement;
  statement->state = 1;
  statement->connection = std::static_pointer_cast<SQLCONN>(connection->shared_from_this());
  connection->statements.push_back(statement);
  if (holder) hold_handle(*holder, statement);
  return sql_rc::success;
}

namespace {

// Under autocommit a source whose profile leaves the transactions to the client had the
// execute of a result bracketed: its end commits, now that the result is done with.
int commit_bracket(SQLSTMT& statement, SQLCONN& connection) {
  if (!connection.autocommit || connection.profile.tx_behavior || connection.tx_nesting == 0) return 0;
  const int result = sql_client_commit(connection, true);
  if (result == 0 || (statement.flags & stmt_flag::released)) return 0;
  (void)sql_post_error(connection.last, "08007", "ODB930038");
  return result;
}

// Closes the statement's result on the server, and its state goes back to before execution.
int close_result(SQLSTMT& statement, SQLCONN& connection, bool drop) {
  const bool has_result = statement.flags & (stmt_flag::class_procedure | stmt_flag::has_columns);
  const bool released = statement.flags & stmt_flag::released;
  if (has_result)
    if (const int refused = commit_bracket(statement, connection); refused != 0) return refused;
  if (has_result || (statement.flags & stmt_flag::class_change)) {
    if (has_result && connection.backend && connection.backend->close_statement(statement, drop) != 0 &&
        !released)
      return sql_rc::error;
    if (drop) statement.flags &= ~stmt_flag::has_columns;
    if (statement.state == 3 || statement.state == 4)
      statement.state = (statement.flags & stmt_flag::direct) ? 1 : 2;
  }
  return sql_rc::success;
}

// Forgets everything the statement was given; a persistent one stays on its connection.
int reset_statement(SQLSTMT& statement, SQLCONN* connection) {
  // A statement without a result still has its cursor on the server. What the close of a
  // going statement meets on the server is not its program's to hear.
  if (statement.cursor != 0) (void)sql_server_close(statement);
  sql_unbind(statement, true, true);
  statement.flags &= ~(stmt_flag::described | stmt_flag::prepared | stmt_flag::param_arrays);
  statement.param_rows = 1;
  statement.cursor_name.clear();
  statement.text.clear();
  statement.current_row = -1;
  if (statement.flags & stmt_flag::persistent) {
    statement.state = 1;
    return sql_rc::success;
  }
  if (connection) unlink(connection->statements, &statement);
  kill(statement);
  return sql_rc::success;
}

}  // namespace

int ZESQLFreeStmt(SQLSTMT* statement, int option, VAR* holder) {
  if (!statement || !statement->alive(HandleTag::statement)) return sql_rc::invalid_handle;
  statement->last.clear();
  if (option < free_option::close || option > free_option::reset_params)
    return sql_post_error(statement->last, "S1092", "ODB930033");
  const std::shared_ptr<SqlHandle> keep = statement->shared_from_this();
  const std::shared_ptr<SQLCONN> connection = statement->connection.lock();
  const bool drop = option == free_option::drop;
  const bool full = drop || (option == free_option::close && (statement->flags & stmt_flag::persistent));
  const bool released = statement->flags & stmt_flag::released;
  if (drop) {
    statement->param_rows = 1;
    statement->flags &= ~stmt_flag::param_arrays;
    if (let_go(*statement, holder)) return sql_rc::success;
  }
  if (option == free_option::unbind || option == free_option::reset_params) {
    sql_unbind(*statement, option == free_option::unbind, option == free_option::reset_params);
    // An ODBC driver forgets its bindings too.
    OdbcSource* odbc = connection && connection->backend ? connection->backend->odbc() : nullptr;
    if (option == free_option::unbind) {
      statement->odbc_columns_bound = false;
      if (odbc && statement->cursor != 0) (void)odbc->unbind_columns(statement->cursor);
    } else {
      statement->param_rows = 1;
      statement->flags &= ~stmt_flag::param_arrays;
      if (odbc && statement->cursor != 0) (void)odbc->reset_parameters(statement->cursor);
    }
    return sql_rc::success;
  }
  if (option == free_option::close && !released && connection && is_executing_other(*connection, *statement))
    return sql_post_error(statement->last, "S1010", "ODB930011");
  if (connection && close_result(*statement, *connection, drop) != 0 && !released) return sql_rc::error;
  if (!full) return sql_rc::success;
  return reset_statement(*statement, connection.get());
}

int ZESQLCancel(SQLSTMT* statement, VAR* holder) {
  return ZESQLFreeStmt(statement, free_option::close, holder);
}

void sql_handle_print(const VAR& variable) {
  const SqlHandle* handle = handle_of(variable);
  if (!handle) return;
  switch (handle->tag) {
    case HandleTag::environment: {
      const auto& environment = static_cast<const SQLENV&>(*handle);
      (void)printmsg(msg::sql_print_environment, static_cast<int>(environment.connections.size()));
      return;
    }
    case HandleTag::connection: {
      const auto& connection = static_cast<const SQLCONN&>(*handle);
      if (connection.state != 3)
        (void)printmsg(msg::sql_print_not_connected);
      else
        (void)printmsg(msg::sql_print_connected, static_cast<int>(connection.statements.size()));
      return;
    }
    case HandleTag::statement: {
      const auto& statement = static_cast<const SQLSTMT&>(*handle);
      if (statement.state == 1)
        (void)printmsg(msg::sql_print_no_statement);
      else
        (void)printmsg(msg::sql_print_statement, statement.text);
      return;
    }
    case HandleTag::dead: return;
  }
}

const std::vector<std::shared_ptr<SQLENV>>& sql_environment_list() { return environments(); }

std::vector<ConnectionEntry> sql_list_connections() {
  std::vector<ConnectionEntry> out;
  for (const std::shared_ptr<SQLENV>& environment : environments())
    for (const std::shared_ptr<SQLCONN>& connection : environment->connections) {
      if (connection->state != 3) continue;
      if (out.size() == 15) return out;
      out.push_back({connection->source.substr(0, 31), connection->dbms_type.substr(0, 15),
                     connection->host.substr(0, 15)});
    }
  return out;
}

void sql_client_reset() {
  const std::vector<std::shared_ptr<SQLENV>> all = environments();
  for (const std::shared_ptr<SQLENV>& environment : all) release_environment(*environment);
  environments().clear();
}

}  // namespace kestrune
