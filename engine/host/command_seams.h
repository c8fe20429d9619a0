#pragma once
// The seams that need the command processor: the break keys read their records from the
// account's VOC, and hold files live in the &HOLD& file it names.

namespace kestrune {

/// Lets the break keys read the account's VOC and put the terminal back in the engine's mode,
/// then reads their records again; hold files go to the account's &HOLD&. Called once the process has
/// attached to an account.
void plug_command_seams();

}  // namespace kestrune
