#include "os/file_mode.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kestrune::os {

Result set_file_mode(int fd, int mode) {
  if (::fchmod(fd, static_cast<mode_t>(mode)) < 0) return Result{-1, errno};
  return Result{};
}

Result set_file_group(int fd, std::uint32_t group) {
  if (::fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(group)) < 0) return Result{-1, errno};
  return Result{};
}

}  // namespace kestrune::os
