#pragma once
// The name of the user that this process runs as.

#include <optional>
#include <string>

namespace kestrune::os {

/// The login name of the process's real user id, or nothing when the user database has none.
std::optional<std::string> login_name();

}  // namespace kestrune::os
