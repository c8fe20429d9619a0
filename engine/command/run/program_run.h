#pragma once
// Running compiled programs from the command level: verbs of dispatch B, catalogued programs
// named directly, and the RUN verb.

#include <optional>
#include <string>

#include "base/str.h"

namespace kestrune {

/// Loads the object file `object_path` (relative to `directory`) and runs it as a main program
/// named `name`. 0 when it ran to its end; -1 when it could not be loaded (the loader has said
/// why). A sentence it hands back is stored in `next`.
int run_object_file(STR name, STR object_path, STR directory, std::optional<std::string>& next);

/// Runs a catalogued program (a name beginning "*", "-", "!" or "$", or any catalogued name):
/// a user-library function or an object file. -1 after a message when there is none.
int run_catalogued(STR name, std::optional<std::string>& next);

/// COMMON before a program runs, as the account's flavour keeps it: kept in IDEAL,
/// INFORMATION and PI/Open; otherwise released as the innermost EXECUTE or PERFORM decides.
void exec_unload_common();

}  // namespace kestrune
