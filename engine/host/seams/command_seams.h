#pragma once
// The seams through which lower layers reach the command processor: the break keys read their
// records from the account's VOC, and hold files live in the &HOLD& file it names.

namespace kestrune {

/// Plugs the seams that the command processor serves: the break keys read the account's VOC and
/// put the terminal back in the engine's mode; hold files go to the account's &HOLD&. The host
/// calls it once, after `init` and before the first account is attached; the break keys' records
/// are read again (`initcatch`) once it is.
void ze_init_global_function_pointers();

}  // namespace kestrune
