#include "os/files/working_directory.h"

#include <unistd.h>

#include <cerrno>

#include "os/fault.h"

namespace kestrune::os {

Result change_directory(const std::string& path) {
  if (const int e = fault_point()) return Result{-1, e};
  if (::chdir(path.c_str()) < 0) return Result{-1, errno};
  return Result{};
}

}  // namespace kestrune::os
