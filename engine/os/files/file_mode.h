#pragma once
// Permissions and group of files that several users of an installation share.

#include <cstdint>
#include <string>

#include "os/file.h"

namespace kestrune::os {

/// Sets the permission bits of an open file, whatever the process's umask.
Result set_file_mode(int fd, int mode);

/// Who owns a path itself (a symbolic link is not followed).
struct PathOwner {
  bool exists = false;
  bool is_directory = false;
  bool is_link = false;
  std::uint32_t uid = 0;
  int mode = 0;  // permission bits
};
PathOwner path_owner(const std::string& path);
/// Gives `path` itself (a symbolic link is not followed) to user `uid`, keeping its group.
Result set_path_owner(const std::string& path, int uid);

}  // namespace kestrune::os
