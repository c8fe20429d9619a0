#pragma once
// The user that owns a file.

#include <cstdint>
#include <optional>
#include <string>

namespace kestrune::os {

/// The user id of the owner of the file at `path`, or nothing when it cannot be examined.
std::optional<std::uint32_t> path_owner(const std::string& path);

}  // namespace kestrune::os
