#pragma once
// Whole-file reads and writes for the NLS files of a home.

#include <string>

#include "base/str.h"
#include "os/file.h"

namespace kestrune::nls_files {

/// Reads the whole file. The result's error is the OS error, or EIO for a file that shrank.
[[nodiscard]] os::Result read_all(const std::string& path, std::string& bytes);
/// Creates or truncates the file and writes `bytes`.
[[nodiscard]] os::Result write_all(const std::string& path, STR bytes, int mode = 0644);
/// True when the path names an existing file or directory.
bool exists(const std::string& path);
bool is_directory(const std::string& path);

}  // namespace kestrune::nls_files
