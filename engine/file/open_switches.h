#pragma once
// Two one-shot switches of the file opener, set by programs (ASSIGN) for administrative work on
// distributed files and their parts.

namespace kestrune {

/// While set, opening a distributed file neither loads nor opens its parts. The open of a
/// distributed file clears it; so does the end of a program level.
extern int DFswitch;

/// While set, the next open does not read a part file's part information, so that the part
/// opens as a plain file. Every open clears it.
extern int PFswitch;

}  // namespace kestrune
