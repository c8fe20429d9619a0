#pragma once
// What the loader offers beyond program.h: code built in memory, the catalogue and the cache.

#include <cstdint>
#include <string>

#include "interp/machine/program.h"

namespace kestrune {

/// Checks `program` and makes it loaded; null after printing why it does not check.
ProgramRef load_checked(Program program);

/// Finds a catalogued program: `name` (at most its first 63 bytes, without a leading "*", "-",
/// "!" or "$") in the installation's catalogue directory. 0 with the object path, the directory
/// and the kind (1 a program) filled; non-zero when the name is not catalogued.
int read_catalog_program(STR name, std::string& object_path, std::string& directory, int& kind);

/// The object header of a catalogued program, found as `read_catalog_program` finds it: its
/// magic, the number of arguments it declares and its compile stamp (the word at offset 48).
struct CataloguedHeader {
  int magic = 0;
  int arguments = 0;
  std::uint32_t stamp = 0;
};
/// 0 with the header filled; -1 when the program is not catalogued or its header cannot be read.
int get_catprg_info(STR name, CataloguedHeader& header);

/// Called by `unloadprog` for a program that something besides the cache may still hold (the
/// trigger lists of SQL tables), so that its holders let it go.
using ProgramReleaseHook = void (*)(const ProgramRef& program);
void set_program_release_hook(ProgramReleaseHook hook);

/// The programs the cache holds, running or idle.
std::size_t loaded_program_count();

}  // namespace kestrune
