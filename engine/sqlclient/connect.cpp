// Connecting and disconnecting, by the kind of the source.

#include "sqlclient/connect.h"

#include "sqlapi/calls/calls.h"
#include "sqlapi/calls/pointers.h"
#include "sqlclient/backend.h"
#include "sqlclient/config.h"
#include "sqlclient/diagnostics.h"
#include "txn/transaction.h"

namespace kestrune {

int ISZEapislave = 0;

namespace {

constexpr std::size_t credential_limit = 127;

ConnectionKind kind_of(const SQLCONN& connection) {
  if (connection.mode & conn_mode::engine)
    return connection.remote ? ConnectionKind::remote : ConnectionKind::in_process;
  if (connection.mode & conn_mode::odbc) return ConnectionKind::odbc;
  return ConnectionKind::none;
}

}  // namespace

int ZESQLConnect(SQLCONN* connection, STR source, STR user, STR password) {
  if (!connection || !connection->alive(HandleTag::connection)) return sql_rc::invalid_handle;
  if (connection->state != 2) return sql_post_error(connection->last, "08002", "ODB930002");
  if (source.empty()) return sql_post_error(connection->last, "S1090", "ODB930004");
  if (TX_active) return sql_post_error(connection->last, "25000", "ODB930017");
  if (sql_read_config(*connection, source) != 0) return sql_rc::error;
  std::string account(user.substr(0, credential_limit));
  if (connection->remote && account.empty()) {
    if (connection->profile.account.empty()) return sql_post_error(connection->last, "S1090", "ODB930004");
    account = connection->profile.account;
  }
  connection->source.assign(source);
  if (connection->remote && (connection->mode & conn_mode::engine)) {
    // Another process's engine: the user argument names the account; the log-on's user and
    // password are the connection's options, which a server on another host needs.
    if (!connection->this_host && connection->net.network != network_kind::lan) {
      if (connection->os_user.empty() && connection->profile.user_name.empty())
        return sql_post_error(connection->last, "IM982", "ODB930063");
      if (connection->os_password.empty()) return sql_post_error(connection->last, "IM980", "ODB930064");
    }
    connection->account = account;
  } else {
    connection->os_user = account;
    connection->os_password.assign(password.substr(0, credential_limit));
  }
  const ConnectionKind kind = kind_of(*connection);
  if (kind == ConnectionKind::none) return sql_post_error(connection->last, "IM984", "ODB930060");
  connection->kind = kind;
  connection->backend = make_backend(kind);
  const int result = connection->backend->connect(*connection);
  if (result == sql_rc::error) {
    // A source of ODBC kind that cannot be reached loses that kind.
    if (kind == ConnectionKind::odbc) connection->mode &= ~conn_mode::odbc;
    connection->backend.reset();
    return result;
  }
  connection->state = 3;
  return result;
}

int ZESQLDisconnect(SQLCONN* connection) {
  if (!connection || !connection->alive(HandleTag::connection)) return sql_rc::invalid_handle;
  if (connection->state != 3) return sql_post_error(connection->last, "08003", "ODB930003");
  if (connection->mode & conn_mode::tx_open) return sql_post_error(connection->last, "25000", "ODB930017");
  if (connection->mode & conn_mode::executing) return sql_post_error(connection->last, "S1010", "ODB930011");
  const std::vector<std::shared_ptr<SQLSTMT>> statements = connection->statements;
  for (const std::shared_ptr<SQLSTMT>& statement : statements) {
    statement->flags |= stmt_flag::released;
    statement->flags &= ~stmt_flag::persistent;
    (void)ZESQLFreeStmt(statement.get(), free_option::drop, nullptr);
  }
  connection->state = 2;
  const int result = connection->backend ? connection->backend->disconnect(*connection) : 0;
  connection->backend.reset();
  connection->mode &= ~(conn_mode::engine | conn_mode::odbc | conn_mode::kestrune | conn_mode::morvesk);
  connection->send_nls_options = false;
  connection->kind = ConnectionKind::none;
  return result;
}

int sql_local_connect(std::shared_ptr<SQLENV>& environment, std::shared_ptr<SQLCONN>& connection,
                      std::shared_ptr<SQLSTMT>& statement) {
  sql_server_pointers_init();
  plug_sql_client_statements();
  if (const int r = ZESQLAllocEnv(environment, nullptr); r != 0) return r;
  environment->next_is_local = true;
  if (const int r = ZESQLAllocConnect(environment.get(), connection, nullptr); r != 0) return r;
  if (const int r = ZESQLConnect(connection.get(), "localze", "", ""); r != 0 && r != sql_rc::with_info)
    return r;
  if (const int r = ZESQLAllocStmt(connection.get(), statement, nullptr); r != 0) return r;
  statement->flags |= stmt_flag::persistent;
  return 0;
}

}  // namespace kestrune
