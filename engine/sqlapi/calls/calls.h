#pragma once
// The calls of the SQL call layer that set up what a client works in (log-on, cursors,
// connection options, server information, transactions) and that run a prepared cursor and move
// its rows to the client (execute, define-bind-execute, fetch, close, cancel). Each runs in the
// call frame of `server.h`: a failure is the message number in its error out-parameter.
//
// With the caller word 0 (the engine's own client) the process is logged on and attached
// already: log-on only hands out a key, and the transaction calls only report the isolation
// level. With another caller word (a server program serving a remote client) they do the work.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/str.h"

namespace kestrune {

/// The RPC connection of the remote client that a server program serves (0: none). A log-on
/// without a password by a client that the system identified on it takes that client's user.
extern int localsrv_connect_num;
/// Undoes what a remote client did to a password before sending it; a server program may put
/// its own in place.
extern void (*pzenetcrypt)(std::string& password);

/// The server version word that log-on reports.
inline constexpr int sql_server_version = 0xA100;

/// Rows of a fetch: the header words and the row bytes, owned by the layer and valid until the
/// next fetch. Header words: rows, bytes of data used, 1 when more rows may follow, column
/// entries written; then the entries: {offset, length, values} for each column of each row (the
/// wide layout, client revisions 0 to 9), or the length of each row (the narrow one).
struct SqlFetchResult {
  std::span<const std::uint32_t> header;
  STR data;
};

/// The largest data buffer a fetch is given, whatever it asks for.
inline constexpr std::size_t sql_fetch_buffer_limit = 64 << 20;

void LS_SQLogon(int caller, STR user, std::optional<STR> password, std::optional<STR> account,
                std::int16_t& key, int first_normal_form, int& error, int& process_id, int& version,
                int client_revision);
void LS_SQLogoff(int caller, int key, int& error);
void LS_SQOpen(int caller, int key, std::optional<STR> name, std::int16_t& cursor, int& error);
void LS_SQConnect(int ignored, std::int16_t& connection);
/// 0, -1 after an error, 1 after warning 930085.
int LS_SQConnectOpts(int caller, int option, int option_flags, STR text, int& error);
void LS_SQDisconnect();
void LS_SQGetInfo(int caller, int type, std::string& text, int buffer_size, int& length, int& error);
void LS_SQCommit(int caller, int key, std::int16_t& isolation, int& error);
void LS_SQRollback(int caller, int key, std::int16_t& isolation, int& error);
void LS_SQTXBegin(int caller, int key, int level, std::int16_t& isolation, int& error);

/// `result`: 0 or 930991, 930992, 930993 (what the statement read, for the client's choice of
/// preparing again), or the error.
void LS_SQExec(int caller, int cursor, int level, std::int64_t& count, int& isolation, int& result);
/// `header` holds 8-byte entries of two 32-bit words in the process's byte order: for row 1 with
/// `define`, {SQL type, kind} before each parameter's value entry; every value entry is {length,
/// offset in `data`}. `values` over `rows` must be the cursor's parameter count.
void LS_SQDefBindExec(int caller, int cursor, int level, int rows, int values, int define, STR header,
                      STR data, std::int16_t& failing_param, std::int16_t& param_row, std::int64_t& count,
                      int& isolation, int& result);
void LS_SQFetch(int caller, int cursor, std::int64_t buffer_size, int column_limit, SqlFetchResult& out,
                std::int16_t& rows, int& isolation, int& error);
void LS_SQClose(int caller, int cursor, int& error);
void LS_SQCancel(int caller, int cursor, int& error);

/// The directory of the account a log-on names: `account` itself when it holds a "/" or "\",
/// else the schema of that name in the SQL catalog or the account in ZE.ACCOUNT, which must
/// agree. Fatal 930131, 930135, 930134 or 930133.
std::string sql_logon_directory(STR account);

/// The client revision that decides the layout of rows and the result codes for `caller`: 0
/// (the wide layout) for the in-process client, whose procedures and triggers run beside a
/// remote client's; the remote client's own revision, from its first log-on, for any other.
int sql_client_revision(int caller);
/// Forgets the log-ons, their cursors and the revision: the process leaves the layer.
void sql_server_reset();

/// Attaches the process to the account in the current directory: 0, else nonzero. The command
/// level plugs it; without it a real log-on cannot attach (930137).
using SqlAttachFunction = int (*)();
void set_sql_attach_hook(SqlAttachFunction attach);
/// Sets up the SQL variables of a daemon that a real log-on has attached to its account (@SCHEMA,
/// @CASCADE, the client's part in transactions). The command level plugs it.
using SqlEnvironmentFunction = void (*)();
void set_sql_environment_hook(SqlEnvironmentFunction environment);

}  // namespace kestrune
