#pragma once
// RPC connections of this process, client and server ends alike, numbered from 1. A host
// written "name:LAN" (".:LAN" for this machine) is reached through the Unix socket
// `<shared>/pelrpc/<service>.sock`, and only on this machine; any other host, or "name:TCP",
// through TCP to the port that the service's line of the services file gives for that host.
//
// A call sends one request and waits for the first part of its reply; further parts, when the
// procedure sends them, are read with `rpc_next`. A connection that is lost, that receives a
// malformed or too large message, or whose reply does not come in time, is closed by the
// library: every later call on it gives 81002, until the caller closes it.

#include <string>

#include "base/str.h"
#include "rpc/item.h"

namespace kestrune {

struct RpcOpenOptions {
  // TLS over the connection, the server verified as the host is named (rpc/tls.h); when it
  // cannot be set up the open gives 81004 and nothing has been sent.
  bool tls = false;
};

/// Made before the first open; 0 when ready. Harmless to call again.
int rpc_initialise();

/// Opens a connection to `service` on `host`: its number, or 0 with `status` set (the system's
/// error number for a failed connect, 81001 for an unknown host or service name, 81013 or 81014
/// from the services file, 81004 for TLS).
[[nodiscard]] int rpc_open(STR host, STR service, int& status, const RpcOpenOptions& options = {});

/// Calls `procedure` with `request` and reads the reply's first part into `reply`, whose items
/// view the connection's buffer until its next call, part or close. `time_limit_ms` of 0 waits
/// without limit. The status: 0; 81002 lost; 81003 a bad message; 81015 no reply in time; 81016
/// no such procedure at the server.
[[nodiscard]] int rpc_call(int connection, STR procedure, const RpcItems& request, RpcItems& reply,
                           int time_limit_ms = 0);
/// Reads the next part of a reply, as `rpc_call` reads the first.
[[nodiscard]] int rpc_next(int connection, RpcItems& reply, int time_limit_ms = 0);

/// Closes a connection and forgets its number: 0, also when the library had already closed it
/// after a failure; 81002 for a number that is not open.
int rpc_close(int connection);

/// Why the last TLS set-up of this process failed.
const std::string& rpc_last_tls_reason();

/// Takes an accepted stream socket into the table and sets up TLS on it as the server: its
/// number, or 0 with `status` 81004 (the socket is then closed).
[[nodiscard]] int rpc_adopt_tls(int fd, int& status);

/// Whether `connection` is open and usable.
bool rpc_is_open(int connection);

/// Takes a connected stream socket into the table (a server's accepted client, one end of a
/// pair in a test): its number, or 0 when the table is full (the descriptor is then closed).
[[nodiscard]] int rpc_adopt(int fd);

/// On a server, how the client of `connection` was authenticated: 2 when the operating system
/// identified it (the Unix socket), else 0.
int rpc_client_authentication(int connection);
/// On a server, what identifies the client to the log-on of a LAN client: the connection's
/// socket; -1 when the connection is not open.
int rpc_client_identity(int connection);
/// The values of a remote log-on that the library keeps for a connection: it keeps none, so
/// this is always non-zero and leaves the outputs empty.
int rpc_remote_logon_values(std::string& text12, std::string& text24, int& value);

/// The remote-file service's host table, which keeps connections of this library: a connection
/// closed by the RPC functions of programs is marked closed there. Absent: there is no table.
class RpcHostTable {
 public:
  virtual ~RpcHostTable() = default;
  virtual void mark_closed(int connection) = 0;
};
void set_rpc_host_table(RpcHostTable* table);
/// Marks every host-table entry that holds `connection` closed.
void rpc_mark_hosts_closed(int connection);

/// The server side of a connection: the next request (the procedure name and its items, views
/// of the connection's buffer until its next request or close), and its reply parts, each sent
/// with the library's status (0, or 81016 for an unknown procedure).
[[nodiscard]] int rpc_receive_request(int connection, std::string_view& procedure, RpcItems& request);
[[nodiscard]] int rpc_send_reply(int connection, const RpcItems& reply, int status = 0);

}  // namespace kestrune
