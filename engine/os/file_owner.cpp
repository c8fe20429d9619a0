#include "os/file_owner.h"

#include <sys/stat.h>

#include "os/fault.h"

namespace kestrune::os {

std::optional<std::uint32_t> path_owner(const std::string& path) {
  if (fault_point() != 0) return std::nullopt;
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return static_cast<std::uint32_t>(status.st_uid);
}

}  // namespace kestrune::os
