#include "nls/files.h"

#include <cerrno>
#include <span>

namespace kestrune::nls_files {

os::Result read_all(const std::string& path, std::string& bytes) {
  bytes.clear();
  const os::Result fd = os::open_file(path, {.access = os::Access::read});
  if (!fd.ok()) return fd;
  const int handle = static_cast<int>(fd.value);
  os::FileInfo info;
  os::Result result = os::file_info(handle, info);
  if (result.ok()) {
    bytes.resize(static_cast<std::size_t>(info.size));
    result = os::read_at(handle, std::span<char>(bytes.data(), bytes.size()), 0);
    if (result.ok() && result.value != info.size) result = os::Result{-1, EIO};
  }
  (void)os::close_file(handle);
  if (!result.ok()) bytes.clear();
  return result;
}

os::Result write_all(const std::string& path, STR bytes, int mode) {
  const os::Result fd =
      os::open_file(path, {.access = os::Access::write, .create = true, .truncate = true, .mode = mode});
  if (!fd.ok()) return fd;
  const int handle = static_cast<int>(fd.value);
  const os::Result result = os::write_at(handle, std::span<const char>(bytes.data(), bytes.size()), 0);
  const os::Result closed = os::close_file(handle);
  return result.ok() ? closed : result;
}

bool exists(const std::string& path) {
  os::FileInfo info;
  return os::path_info(path, info).ok();
}

bool is_directory(const std::string& path) {
  os::FileInfo info;
  return os::path_info(path, info).ok() && info.is_directory;
}

}  // namespace kestrune::nls_files
