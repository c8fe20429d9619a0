#pragma once
// What a process holds of the file layer, set up at `init` and given back at `fin`.

namespace kestrune {

/// `DBinit`: readies the file layer for this process: the name pattern of sort run files in the
/// temporary directory. Returns 0 (files on other hosts need no set-up here).
int DBinit();

/// Gives back what the process still holds of files at `fin`: ends the process's own scan,
/// closes every select list, and closes every open file whatever its open count, so that
/// dynamic files write their headers and leave the shared table.
void files_fin();

}  // namespace kestrune
