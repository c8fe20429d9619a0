#pragma once
// What the loader offers beyond program.h: code built in memory, the catalogue and the cache.

#include <string>

#include "interp/program.h"

namespace kestrune {

/// Checks `program` and makes it loaded; null after printing why it does not check.
ProgramRef load_checked(Program program);

/// Finds a catalogued program: `name` (at most its first 63 bytes, without a leading "*", "-",
/// "!" or "$") in the installation's catalogue directory. 0 with the object path, the directory
/// and the kind (1 a program) filled; non-zero when the name is not catalogued.
int read_catalog_program(STR name, std::string& object_path, std::string& directory, int& kind);

/// The programs the cache holds, running or idle.
std::size_t loaded_program_count();

}  // namespace kestrune
