#pragma once
// Changing the process's current directory.

#include <string>

#include "os/file.h"

namespace kestrune::os {

/// Makes `path` the current directory. The call passes through the fault point.
[[nodiscard]] Result change_directory(const std::string& path);

}  // namespace kestrune::os
