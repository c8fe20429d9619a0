#pragma once
// The server half of the remote SQL procedures, for a server program's child that serves one
// client: each request is checked against its procedure's shape and answered by the call layer
// with caller word 1, its reply ending with the procedure's number. Until a log-on succeeds only
// Logon and ErrorMessage are answered; any other procedure gets its reply's shape with the
// status 80011. After the log-on the process is that user for good.

#include <memory>
#include <string>
#include <vector>

#include "rpc/item.h"
#include "rpc/server.h"

namespace kestrune {

/// The caller word of a remote client's calls.
inline constexpr int sql_remote_caller = 1;
/// The revision of the reply shapes that this server gives.
inline constexpr int sql_server_revision = 5;

struct SqlRemoteProcedure;

class SqlRemoteSession {
 public:
  explicit SqlRemoteSession(int connection);
  ~SqlRemoteSession();
  /// Answers one request (its items, the procedure number last) into `reply`. False when the
  /// request names no procedure of this server: the connection is then to be closed.
  [[nodiscard]] bool answer(const RpcItems& request, RpcReplies& reply);
  bool logged_on() const { return logged_on_; }
  /// Ends the client's work: rolls back its transaction and frees its cursors.
  void end();

 private:
  int connection_;
  bool logged_on_ = false;
  std::vector<SqlRemoteProcedure> procedures_;
};

/// Serves the client of `connection` until it closes or is lost, then ends its work.
/// `after_log_on`, when given, runs once, after the client's first log-on: the server program
/// opens the process's own connection there, on which the procedures that CALL runs make their
/// statements.
int sql_remote_serve(int connection, void (*after_log_on)() = nullptr);

}  // namespace kestrune
