#pragma once
// The statements of the SQL client: cursor names, preparing a text on the server, parameters and
// parameter arrays, executing, and then the result: describing it, binding its columns to
// program variables and fetching its rows into them. Every call gives 0, 1 (a warning queued),
// -1 (diagnostics on the statement), -2 (a dead handle) or, for a fetch past the last row, 100.
//
// Only the engine of this process is reached here (connections of other kinds cannot be made):
// each server operation is a call of the layer through its pointer (`sqlapi/calls/pointers.h`).

#include <cstdint>
#include <string>

#include "base/str.h"
#include "sqlclient/handles.h"

namespace kestrune {

/// Converts a parameter's program value for the statement's current parameter row.
using ParamConverter = int (*)(SQLSTMT& statement, SQLPARAM& parameter);
/// Stores a column's (or an output parameter's) current value into its variable.
using ColumnConverter = int (*)(SQLSTMT& statement, SQLCOLUMN& column);

int ZESQLSetCursorName(SQLSTMT* statement, STR name);
/// The name, cut to `size` - 1 bytes (1 when cut).
int ZESQLGetCursorName(SQLSTMT* statement, std::string& name, int size);

int ZESQLPrepare(SQLSTMT* statement, STR text);
/// Binds parameter `number` to `variable` (with parameter arrays, the first of the rows'
/// variables). `kind`: 1 input, 2 input and output, 4 output.
int ZESQLBindParameter(SQLSTMT* statement, int number, int kind, int client_type, int sql_type, int precision,
                       int scale, VAR* variable, BindRelease release = nullptr,
                       void* release_argument = nullptr);
int ZESQLParamOptions(SQLSTMT* statement, int rows);
/// The counts keep the diagnostics of the last call, so that its warning can still be read.
int ZESQLNumParams(SQLSTMT* statement, int* count);
int ZESQLExecute(SQLSTMT* statement, ParamConverter to_sql, ColumnConverter to_var);
int ZESQLExecDirect(SQLSTMT* statement, STR text, ParamConverter to_sql, ColumnConverter to_var);

int ZESQLBindCol(SQLSTMT* statement, int column, int client_type, VAR* variable, int buffer_length = 0,
                 BindRelease release = nullptr, void* release_argument = nullptr);
int ZESQLFetch(SQLSTMT* statement, ColumnConverter to_var);
int ZESQLNumResultCols(SQLSTMT* statement, int* count);
int ZESQLRowCount(SQLSTMT* statement, std::int64_t* count);
struct ColumnDescription {
  std::string name;
  int sql_type = 0, precision = 0, scale = 0, nullable = 0;
};
int ZESQLDescribeCol(SQLSTMT* statement, int column, ColumnDescription* out, int size);
/// A column's attribute: a text (cut to `size` - 1 bytes) or a number.
int ZESQLColAttributes(SQLSTMT* statement, int column, int attribute, std::string* text, int size,
                       std::int32_t* number);

/// The catalog calls, which only ODBC sources answer.
int ZESQLGetTypeInfo(SQLSTMT* statement, int sql_type);
int ZESQLTables(SQLSTMT* statement, STR qualifier, STR owner, STR name, STR type);
int ZESQLColumns(SQLSTMT* statement, STR qualifier, STR owner, STR table, STR column);
int ZESQLSpecialColumns(SQLSTMT* statement, int kind, STR qualifier, STR owner, STR table, int scope,
                        int nullable);
int ZESQLStatistics(SQLSTMT* statement, STR qualifier, STR owner, STR table, int unique, int accuracy);

/// The statement's server cursor: its result cancelled (the cursor stays), or closed.
int sql_server_cancel(SQLSTMT& statement);
int sql_server_close(SQLSTMT& statement);

/// Whether a statement has a column or parameter bound to a variable in [first, last]: such a
/// variable must not move (the interpreter asks before it dimensions an array again).
bool sql_var_is_bound(const VAR* first, const VAR* last);

/// The two lists of a statement's bindings.
enum class BindList { columns = 0, params = 1 };

/// Lets go of the first binding in `list` to `variable`, whose level is ending: its release link
/// is forgotten and, unless `keep`, so is the variable, the record is unbound and the counts fall
/// (the highest bound column with them). 0, or -1 when nothing is bound to the variable.
int sql_stmt_unbind(SQLSTMT& statement, BindList list, const VAR* variable, bool keep);

/// Forgets the statement's bindings: its columns (with `columns`) and its parameters (with
/// `params`), each variable released from its binding.
void sql_unbind(SQLSTMT& statement, bool columns, bool params);

}  // namespace kestrune
