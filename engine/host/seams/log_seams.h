#pragma once
// Plugs the transaction log into transactions and structural changes of files.

namespace kestrune {

void plug_log();
void unplug_log();

}  // namespace kestrune
