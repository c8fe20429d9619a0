#pragma once
// The back ends a connection calls: the engine of this process through the SQL call layer, the
// engine of another process, or an ODBC data source.

#include <memory>

#include "sqlclient/handles.h"

namespace kestrune {

/// The back end of a connection of that kind; none for a connection of no kind. A sibling
/// engine's sources cannot be reached by this client: their connect is refused (08001).
std::unique_ptr<SqlBackend> make_backend(ConnectionKind kind);

}  // namespace kestrune
