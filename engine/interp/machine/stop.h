#pragma once
// Ending a program from anywhere inside it.

#include "base/messages/fatal.h"

namespace kestrune {

/// The unwind status that ends the running main program as STOP does: every subroutine level
/// it passes is left, and the main program's level ends normally.
inline constexpr int stop_unwind = -1000;

/// Ends the running main program (STOP, and whatever stops a program from outside its code).
[[noreturn]] inline void stop_program() { throw FatalUnwind{stop_unwind}; }

}  // namespace kestrune
