#pragma once
// Making a new installation.

#include <string>

namespace kestrune {

/// Makes a complete installation in `directory`, which must be missing or empty: its
/// configuration, message catalogues, error log, temporary directory and `bin/`.
/// Everything is built in a directory beside it and renamed into place, so that a failure leaves
/// nothing behind. Returns the program's exit code, after a message on failure.
int make_installation(const std::string& directory, const char* program);

/// Where the programs that the engine starts and users do not type live (the sort program,
/// help, the daemons, the catalog loader): `lib/kestrune/bin` beside the installed programs'
/// directory, or, in the build tree, the directory of the running program itself.
std::string helper_directory();

}  // namespace kestrune
