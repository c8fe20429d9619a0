#pragma once
// Puts the file organisations in place in the file layer and the lock manager: splits and merges
// of dynamic files, the placing of records for record locks, and the parts of distributed
// files that an open loads.

namespace kestrune {

void plug_file_organisations();
void unplug_file_organisations();

}  // namespace kestrune
