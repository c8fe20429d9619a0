#pragma once
// Calls into user libraries. A user library is a shared library in the installation's gci
// directory that exports two C entries:
//
//   extern "C" int InitGCI(const char* const** names);
//       gives the names of its functions (the count is the result), once, when it is loaded;
//   extern "C" int CallGCI(int function, int count, kestrune::VAR** arguments);
//       runs function `function` (0 for the first name) with the caller's variables, which it
//       reads and stores through the engine's exported value functions; 0 when it ran.
//
// The engine has one built-in library of its own, given by the host at start-up; its functions
// come first. Functions are numbered from 1 across it and all loaded libraries, in the order they
// were found.

#include <span>

#include "base/str.h"
#include "base/values/var.h"

namespace kestrune {

/// The entry of a library: runs its function `function` (0 for the first name).
using GciCallEntry = int (*)(int function, int count, VAR** arguments);

/// Makes `names` (which must outlive the process) the functions of the built-in library, run by
/// `call`, numbered before those of the gci directory. A second call replaces the first.
void set_builtin_gci_library(std::span<const char* const> names, GciCallEntry call);

/// The error word of the user libraries: 0 unless a library function sets it.
extern int gcierrno;

/// The number of the user-library function `name`, 0 when there is none.
int findgci(STR name);
/// Calls function `number` with `arguments`. The library's result: 0 when it ran; -1 when there
/// is no such function.
int callgci(int number, std::span<VAR* const> arguments);

/// Loads the user libraries of `directory` (every file ending ".so") in name order; done once
/// by the first look-up, from `<home>/gci`. A library that cannot be loaded is reported and
/// passed over. Returns the number of functions now known.
int load_gci_libraries(const std::string& directory);

/// The address of a function of the libraries by name, for hook modules; null when none.
void* find_library_function(STR name);

}  // namespace kestrune
