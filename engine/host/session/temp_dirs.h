#pragma once
// The temporary directory of the installation, checked once as each process starts.

#include <string>
#include <string_view>

namespace kestrune {

/// Settles and checks the temporary directory `dir` (the configuration's field, at most 128
/// bytes): when it is empty, the home's ZEtemp when that can be read and written, else TEMP,
/// else the current directory. 0 when the directory is usable; otherwise non-zero after an INI
/// message naming it on standard error.
int check_tempdirs(std::string& dir, std::string_view home);

}  // namespace kestrune
