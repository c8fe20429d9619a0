#pragma once
// Procedure calls: a cursor prepared from CALL runs its procedure, a command of the account,
// inside the engine process in SQL procedure-call mode, with the procedure's standard output
// kept in a file of its own. When the procedure produced no result of its own through the SQL
// client, the printed lines become the rows of the one column "PRINT RESULTS".

#include <memory>
#include <optional>
#include <string>

#include "base/values/var.h"
#include "interp/run/sql_statements.h"

namespace kestrune {

struct SQCURSOR;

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
