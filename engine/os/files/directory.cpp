#include "os/files/directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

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

Directory::~Directory() { close(); }

Directory::Directory(Directory&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Directory& Directory::operator=(Directory&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

Result Directory::open(const std::string& path) {
  close();
  if (const int e = fault_point()) return Result{-1, e};
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return Result{-1, errno};
  handle_ = dir;
  return Result{};
}

std::optional<std::string> Directory::next() {
  if (!handle_) return std::nullopt;
  const dirent* entry = ::readdir(static_cast<DIR*>(handle_));
  if (!entry) return std::nullopt;
  return std::string(entry->d_name);
}

void Directory::close() {
  if (handle_) ::closedir(static_cast<DIR*>(handle_));
  handle_ = nullptr;
}

Result check_access(const std::string& path, int mode) {
  int how = F_OK;
  if (mode & 4) how |= R_OK;
  if (mode & 2) how |= W_OK;
  if (mode & 1) how |= X_OK;
  // The effective ids answer, as an open would: a process acting as a user is asked about that
  // user's rights, not those of the root it runs as underneath.
  if (::faccessat(AT_FDCWD, path.c_str(), F_OK, AT_EACCESS) < 0)
    return Result{-1, errno == EACCES ? EACCES : ENOENT};
  if (how != F_OK && ::faccessat(AT_FDCWD, path.c_str(), how, AT_EACCESS) < 0) return Result{-1, EACCES};
  return Result{};
}

}  // namespace kestrune::os
