#include "os/directory.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "os/fault.h"

namespace kestrune::os {

Result list_directory(const std::string& path, std::vector<std::string>& names) {
  names.clear();
  if (const int e = fault_point()) return Result{-1, e};
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return Result{-1, errno};
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names.emplace_back(entry->d_name);
  }
  const int error = errno;
  ::closedir(dir);
  if (error != 0) {
    names.clear();
    return Result{-1, error};
  }
  std::sort(names.begin(), names.end());
  return Result{static_cast<std::int64_t>(names.size()), 0};
}

}  // namespace kestrune::os
