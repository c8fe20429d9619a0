#pragma once
// Whole-file reads and writes for the NLS files of a home.

#include <string>

#include "base/str.h"
#include "os/file.h"

namespace kestrune::nls_files {

/// Reads the whole file. The result's error is the OS error, or EIO for a file that shrank.
[[nodiscard]] os::Result read_all(const std::string& path, std::string& bytes);
/// Makes the file hold `bytes`: they are written beside it and renamed over it, so that a
/// failure leaves the file as it was and nothing beside it. The file keeps its permissions. A
/// symbolic link, a file of several names and a file of another owner are written where they
/// stand instead.
[[nodiscard]] os::Result write_all(const std::string& path, STR bytes, int mode = 0644);
/// True when `path` names no file, or a plain file of one name that is the user's own: one that a
/// write may replace by renaming a file over it.
bool may_replace(const std::string& path);
/// True when the path names an existing file or directory.
bool exists(const std::string& path);
bool is_directory(const std::string& path);

}  // namespace kestrune::nls_files
