#pragma once
// The character-set map recorded for a file, set through the file itself: a directory file keeps
// it in its directory, every other file in its header.

#include <memory>

#include "base/str.h"
#include "nls/maps/dirmap.h"

namespace kestrune {

/// Opens the file at `path` for `NLSfilemap`; null when it cannot be opened. The file stays open
/// as long as the result lives.
std::unique_ptr<FileMapTarget> open_file_map_target(STR path);

}  // namespace kestrune
