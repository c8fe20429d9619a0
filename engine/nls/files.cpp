#include "nls/files.h"

#include <cerrno>
#include <span>

#include "os/files/file_mode.h"
#include "os/files/status.h"
#include "os/process_ids.h"
#include "os/shared/shared.h"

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

namespace {

/// A name beside `path` that only this process writes. It begins with "." so that the listings
/// of locale files and of directory files pass it over.
std::string fresh_name(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(0, base) + "." + path.substr(base) + "." + std::to_string(os::process_id()) + ".new";
}

os::Result create_fresh(const std::string& fresh, int mode) {
  const os::OpenOptions options{.access = os::Access::write, .create = true, .exclusive = true, .mode = mode};
  os::Result fd = os::open_file(fresh, options);
  // One left by an earlier process of this number, which died while writing.
  if (!fd.ok() && fd.error == EEXIST && os::remove_file(fresh).ok()) fd = os::open_file(fresh, options);
  return fd;
}

// A file is replaced by renaming only when it is a plain file of one name and the user's own.
// A symbolic link would become a file of its own, a file of several names would part from its
// other names, and one of another owner would change hands: those are written where they stand.
bool replaceable(const os::Status& found) {
  return (found.mode & os::type_mask) == os::type_regular && found.links == 1 &&
         static_cast<std::uint32_t>(found.uid) == os::effective_user_id();
}

os::Result write_in_place(const std::string& path, STR bytes, int mode) {
  const os::Result fd =
      os::open_file(path, {.access = os::Access::write, .create = true, .truncate = true, .mode = mode});
  if (!fd.ok()) return fd;
  const int handle = static_cast<int>(fd.value);
  os::Result result = os::write_at(handle, std::span<const char>(bytes.data(), bytes.size()), 0);
  const os::Result closed = os::close_file(handle);
  return result.ok() ? closed : result;
}

}  // namespace

os::Result write_all(const std::string& path, STR bytes, int mode) {
  os::Status found;
  const bool replacing = os::status_of(path, found, false).ok();
  if (replacing && !replaceable(found)) return write_in_place(path, bytes, mode);
  const std::string fresh = fresh_name(path);
  const os::Result fd = create_fresh(fresh, mode);
  if (!fd.ok()) return fd;
  const int handle = static_cast<int>(fd.value);
  // The file keeps its permissions, as when it was written in place.
  os::Result result =
      replacing ? os::set_file_mode(handle, static_cast<int>(found.mode & 07777)) : os::Result{};
  if (result.ok()) result = os::write_at(handle, std::span<const char>(bytes.data(), bytes.size()), 0);
  const os::Result closed = os::close_file(handle);
  if (result.ok()) result = closed;
  if (result.ok()) result = os::rename_file(fresh, path);
  if (!result.ok()) (void)os::remove_file(fresh);
  return result;
}

bool may_replace(const std::string& path) {
  os::Status found;
  return !os::status_of(path, found, false).ok() || replaceable(found);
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
