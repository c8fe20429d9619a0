#pragma once
// Client transactions of a connection, its options and the information it gives.

#include <cstdint>
#include <optional>
#include <string>

#include "base/str.h"
#include "sqlclient/handles.h"

namespace kestrune {

struct XID;

/// The client's own begin, commit and rollback on one connection: 0, or -1 after a diagnostic.
/// On the engine of this process they send nothing: they count the nesting, and commit and
/// rollback set the statements executed at that depth back to before their execution.
int sql_client_begin(SQLCONN& connection);
/// Marks a client transaction open without asking the server to begin one (the bracket that an
/// execute puts around a statement when autocommit is off).
int sql_client_mark_begin(SQLCONN& connection);
int sql_client_commit(SQLCONN& connection, bool commit);

/// Operations of `ZESQLTransact`.
namespace transact_op {
inline constexpr int commit = 1, rollback = 2, begin = 3, begin_1 = 4, begin_2 = 5, begin_3 = 7, begin_4 = 11;
}
/// Commits, rolls back or begins on one connection, or (with a null connection) on every
/// connection of the environment; `own_too` takes in connections that run their own transactions.
/// Like `ZESQLSetConnectOption`, it adds its diagnostics to those already queued.
int ZESQLTransact(SQLENV* environment, SQLCONN* connection, int operation, bool own_too);

/// Sets a connection option: an integer value, or a text for the options that take one.
int ZESQLSetConnectOption(SQLCONN* connection, int option, std::int32_t value, std::optional<STR> text);

/// Kinds of a `ZESQLGetInfo` answer.
namespace info_kind {
inline constexpr int text = 1, short_number = 2, long_number = 3;
}
int ZESQLGetInfo(SQLCONN* connection, int type, std::string& text, int size, int& kind, std::int32_t& number);

/// Registers the client's connections with the engine's transactions as the resource manager
/// "ODBC_server": a transaction of the engine begins, commits and rolls back a client transaction
/// on every connection that does not run its own. The manager's id, or 0 when it was refused.
int sql_client_init();

/// The manager's entry points, for the engine's transactions.
int sql_xa_start(XID* xid, int rmid, long flags);
int sql_xa_end(XID* xid, int rmid, long flags);
int sql_xa_commit(XID* xid, int rmid, long flags);
int sql_xa_rollback(XID* xid, int rmid, long flags);

}  // namespace kestrune
