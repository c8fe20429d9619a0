#pragma once
// The process's temporary directory, and files made in it for one use.

#include <string>

namespace kestrune {

/// The temporary directory: the installation's, once `init` has checked it; before that ZEtemp,
/// TMPDIR or /tmp.
const std::string& temp_directory();
void set_temp_directory(const std::string& path);

/// A file created exclusively, mode 0600, under a name no other file had. `fd` is -1 (with
/// `error`) when none could be made.
struct TempFile {
  int fd = -1;
  int error = 0;
  std::string path;
};
TempFile create_temp_file(const std::string& stem);

}  // namespace kestrune
