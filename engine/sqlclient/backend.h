#pragma once
// The back ends a connection calls: the engine of this process through the SQL call layer, the
// engine of another process, or an ODBC data source.

#include <memory>

#include "sqlclient/handles.h"

namespace kestrune {

/// Set by a host program that serves client calls of its own and maps their texts itself. While
/// it is 0, a connection made with NLS on asks the engine for no map of its own ("NONE"): the
/// engine's programs already hold the engine's text.
extern int ISZEapislave;

/// The back end of a connection of that kind; none for a connection of no kind. A sibling
/// engine's sources cannot be reached by this client: their connect is refused (08001).
std::unique_ptr<sql_backend> make_backend(connection_kind kind);

}  // namespace kestrune
