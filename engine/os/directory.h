#pragma once
// Listing a directory. The call passes through the fault point like the file calls.

#include <string>
#include <vector>

#include "os/file.h"

namespace kestrune::os {

/// The names in directory `path`, without "." and "..", in byte order. On failure the result's
/// error is set and `names` is left empty.
[[nodiscard]] Result list_directory(const std::string& path, std::vector<std::string>& names);

}  // namespace kestrune::os
