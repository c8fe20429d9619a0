#pragma once
// Questions about paths that the file calls of os/file.h do not answer.

#include <optional>
#include <string>

#include "os/file.h"

namespace kestrune::os {

/// True when this process may write in (or to) `path`.
bool can_write(const std::string& path);
/// Whether this process may reach `path` as `mode` asks (access(2) bits: 4 read, 2 write, 1
/// execute, 0 only that it exists), judged by its real ids. The value is 0, or -1 with the error.
[[nodiscard]] Result may_access(const std::string& path, int mode);
/// Sets the permission bits of `path`.
[[nodiscard]] Result change_mode(const std::string& path, int mode);
/// The current directory, or nothing when it cannot be named.
std::optional<std::string> current_directory();

}  // namespace kestrune::os
