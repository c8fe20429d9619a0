#include "os/files/path_access.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "os/fault.h"

namespace kestrune::os {

bool can_write(const std::string& path) { return ::access(path.c_str(), W_OK) == 0; }

Result may_access(const std::string& path, int mode) {
  if (const int e = fault_point()) return Result{-1, e};
  if (::access(path.c_str(), mode & (R_OK | W_OK | X_OK)) < 0) return Result{-1, errno};
  return Result{};
}

Result change_mode(const std::string& path, int mode) {
  if (const int e = fault_point()) return Result{-1, e};
  if (::chmod(path.c_str(), static_cast<mode_t>(mode)) < 0) return Result{-1, errno};
  return Result{};
}

std::optional<std::string> current_directory() {
  std::string buffer(256, '\0');
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size())) {
      buffer.resize(buffer.find('\0'));
      return buffer;
    }
    if (errno != ERANGE) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace kestrune::os
