#pragma once
// Procedure calls: a cursor prepared from CALL runs its procedure, a command of the account,
// inside the engine process in SQL procedure-call mode, with the procedure's standard output
// kept in a file of its own. When the procedure produced no result of its own through the SQL
// client, the printed lines become the rows of the one column "PRINT RESULTS".

#include <memory>
#include <optional>
#include <string>

#include "base/var.h"

namespace kestrune {

struct SQCURSOR;

/// What a procedure call needs of the SQL client, which lies above this layer and plugs itself
/// in: the client statement on the process's own connection that the procedure works on.
class sql_procedure_client {
 public:
  virtual ~sql_procedure_client() = default;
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
void set_sql_procedure_client(sql_procedure_client* client);
sql_procedure_client* sql_procedure_client_of();

/// Runs the procedure of the cursor's CALL. 0 when it succeeded; 1 when messages were queued or
/// its client statement holds diagnostics. Fatal 930179 when the output file cannot be made.
int sql_call_procedure(SQCURSOR& cursor);
/// The next captured line as the cursor's current row: 0, or -1 at the end.
int sql_result_file_read(SQCURSOR& cursor);
/// Closes and removes the cursor's captured-output file.
void sql_result_file_close(SQCURSOR& cursor);
/// The cursor whose result a procedure-call cursor gives: the server cursor of its client
/// statement when that has columns, else the cursor itself.
SQCURSOR& sql_procedure_result(SQCURSOR& cursor);

}  // namespace kestrune
