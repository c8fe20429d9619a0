#pragma once
// Prints the listing of a catalog area on a print channel.

#include "base/str.h"
#include "sqlcat/area.h"

namespace kestrune {

/// Lists `area` on `channel`: with `verbose` the report form, under a page heading that names
/// `title`; otherwise the dump form. A null area prints the line that there is none. The channel
/// is closed at the end. Returns 0.
int DBprint_sica(const SICA* area, int channel, STR title, bool verbose);

}  // namespace kestrune
