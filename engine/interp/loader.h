#pragma once
// The checking loader's entry for code built in memory.

#include "interp/program.h"

namespace kestrune {

/// Checks `program` and makes it loaded; null after printing why it does not check.
ProgramRef load_checked(Program program);

}  // namespace kestrune
