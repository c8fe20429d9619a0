#pragma once
// The back ends a connection calls: the engine of this process through the SQL call layer, the
// engine of another process, or an ODBC data source.

#include <memory>

#include "sqlclient/handles.h"

namespace kestrune {

/// The back end of a connection of that kind. Connections to ODBC sources, and to a sibling
/// engine's sources, cannot be made by this client: their connect is refused (IM976, 08001).
std::unique_ptr<sql_backend> make_backend(connection_kind kind);

}  // namespace kestrune
