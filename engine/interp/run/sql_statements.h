#pragma once
// The SQL client statements that programs run by the engine itself work on: a procedure that
// an SQL CALL runs, and a trigger of an SQL table. The client plugs itself in here.

#include <memory>

#include "base/values/var.h"

namespace kestrune {

/// What procedure calls and triggers need of the SQL client, which lies above them and plugs
/// itself in: statements on the process's own connection, made current in @HSTMT while the
/// procedure or trigger runs.
class SqlClientStatements {
 public:
  virtual ~SqlClientStatements() = default;
  /// A new statement on the connection in @HDBC, kept on it; null when none can be had.
  virtual std::shared_ptr<void> allocate() = 0;
  /// Drops the statement.
  virtual void release(const std::shared_ptr<void>& statement) = 0;
  /// Makes the statement the current @HSTMT, keeping the value it had in `saved`.
  virtual void enter(const std::shared_ptr<void>& statement, VAR& saved) = 0;
  /// Puts back the @HSTMT that `enter` kept.
  virtual void leave(VAR& saved) = 0;
  /// Whether the statement holds diagnostics.
  virtual bool has_diagnostics(void* statement) = 0;
  /// Writes the statement's diagnostics into the call layer's queue.
  virtual void diagnostics_to_engine(void* statement) = 0;
  /// The server cursor of the statement's result: 0 unless it was executed with result columns.
  virtual int result_cursor(void* statement) = 0;
};
void set_sql_client_statements(SqlClientStatements* client);
SqlClientStatements* sql_client_statements_of();

}  // namespace kestrune
