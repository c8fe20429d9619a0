#pragma once
// Permissions and group of files that several users of an installation share.

#include <cstdint>

#include "os/file.h"

namespace kestrune::os {

/// Sets the permission bits of an open file, whatever the process's umask.
Result set_file_mode(int fd, int mode);
/// Gives an open file the group `group`; fails unless the caller may.
Result set_file_group(int fd, std::uint32_t group);

}  // namespace kestrune::os
