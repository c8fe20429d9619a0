#pragma once
// The diagnostics of the client's handles: an SQLSTATE, a native code and a message for every
// refused call, read back one at a time by `ZESQLError`; the language's own diagnostics of a
// statement; and the bridges to the call layer's error queue, for SQL run inside the engine
// (triggers, procedures).

#include <string>

#include "base/str.h"
#include "sqlclient/handles.h"

namespace kestrune {

/// Appends a diagnostic; the result is `sql_rc::error`, for the caller to return.
int sql_post_error(DiagList& list, STR sqlstate, STR id);
int sql_post_error_ex(DiagList& list, STR sqlstate, STR id, int transport, int native);
int sql_post_error_text(DiagList& list, STR sqlstate, STR id, int transport, int native, STR text);

/// The text of the message whose number follows the id's three letters.
std::string readmsg_by_code(STR id);

/// Bits of `ZESQLError`'s options.
namespace diag_option {
inline constexpr int user_when_empty = 1, no_prefixes = 2;
}

/// Takes the next diagnostic of the most specific handle given (null: none): the statement's,
/// else the connection's, else the environment's. The message is cut to `size` - 1 bytes.
/// 0; 1 when it was cut; 100 when none is queued (SQLSTATE "00000"); -2 for a dead handle.
int ZESQLError(SQLENV* environment, SQLCONN* connection, SQLSTMT* statement, std::string& sqlstate,
               int& native, std::string& message, int size, int options);

/// The language's set, get, clear and test of a handle's diagnostics.
int sql_diag_set(SqlHandle* handle, int code, STR text);
std::string sql_diag_get(SqlHandle* handle, int options);
int sql_diag_clear(SqlHandle* handle);
int sql_diag_test(SqlHandle* handle);

/// Moves the diagnostics of `source` (a trigger's statement) onto `target`: 1, or 0 when it had
/// none.
int sql_diag_merge(SQLSTMT& target, SQLSTMT& source);
/// Posts the messages queued by the call layer on the handle's last-call list; with option bit 0
/// only the first. 0.
int sql_diag_from_engine(SqlHandle& handle, int options);
/// Writes a statement's diagnostics (option bit 0 the user's, bit 1 the last call's) into the
/// call layer's queue when a call of it is under way, else shows each as a warning. 0.
int sql_diag_to_engine(SQLSTMT& statement, int options);

/// An item of the language's SQL diagnostics area: condition 0 the header, 1 to 9 conditions.
std::string sqldiag_item(int condition, STR item);

}  // namespace kestrune
