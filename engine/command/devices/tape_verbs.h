#pragma once
// The devices assigned by ASSIGN, as the rest of the command processor sees them.

#include "device/tape/tape.h"

namespace kestrune {

/// Releases one assignment: its lock files, then its tape unit or print channel.
void unassign_one(device_entry& entry);
/// Releases every assignment of the process; the run-time clean-up calls it.
void unassign_all();

/// How ASSIGN ... WAIT sleeps between tries; a test may count the pauses.
extern int (*assign_sleep)(int seconds);

}  // namespace kestrune
