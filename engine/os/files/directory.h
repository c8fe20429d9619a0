#pragma once
// Listing a directory. The calls pass through the fault point like the file calls.

#include <optional>
#include <string>
#include <vector>

#include "os/file.h"

namespace kestrune::os {

/// The names in directory `path`, without "." and "..", in byte order. On failure the result's
/// error is set and `names` is left empty.
[[nodiscard]] Result list_directory(const std::string& path, std::vector<std::string>& names);

/// An open directory listing. Every name is given, "." and ".." included.
class Directory {
 public:
  Directory() = default;
  ~Directory();
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  Directory(Directory&& other) noexcept;
  Directory& operator=(Directory&& other) noexcept;

  [[nodiscard]] Result open(const std::string& path);
  /// The next name, or nothing at the end.
  std::optional<std::string> next();
  void close();
  bool is_open() const { return handle_ != nullptr; }

 private:
  void* handle_ = nullptr;
};

/// Whether `path` may be accessed: `mode` bits 4 read, 2 write, 1 execute, 0 existence.
/// The error is ENOENT or EACCES. The effective user and groups are asked about.
[[nodiscard]] Result check_access(const std::string& path, int mode);

}  // namespace kestrune::os
