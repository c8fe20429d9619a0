#pragma once
// Connecting a client connection to its data source and disconnecting it, and the local
// connection every process opens at start-up.

#include <memory>

#include "base/str.h"
#include "sqlclient/handles.h"

namespace kestrune {

/// Set by a host program that serves the client calls of other programs and maps their texts
/// itself: its connections then leave the server's map as it is. While it is 0, a connection made
/// with NLS on asks the engine for no map of its own ("NONE"), since the engine's programs
/// already hold the engine's text. No part of this system sets it.
extern int ISZEapislave;

/// Reads the source `source` and connects to it as `user` (for an engine: the account). 0, -1
/// after diagnostics on the connection, -2 for a dead handle.
int ZESQLConnect(SQLCONN* connection, STR source, STR user, STR password);
/// Drops the connection's statements and logs off. 0, -1 after a diagnostic, -2.
int ZESQLDisconnect(SQLCONN* connection);

/// The process's own connection to its engine ("localze") with its persistent statement.
/// 0, or the result of the first call that failed.
int sql_local_connect(std::shared_ptr<SQLENV>& environment, std::shared_ptr<SQLCONN>& connection,
                      std::shared_ptr<SQLSTMT>& statement);

/// Gives the call layer the client statements that procedure calls run on.
void plug_sql_client_statements();

}  // namespace kestrune
