#pragma once
// The listing of a catalog area: a report for people, built from catalogue messages, or a dump
// for tools whose fields are separated by value marks and whose lists by subvalue marks.
// The text is made here; `DBprint_sica` (ddl/area_listing.h) puts it on a print channel.

#include <cstdint>
#include <string>

#include "base/str.h"
#include "sqlcat/area.h"

namespace kestrune {

/// While set, the report of an area without table information takes the short form of a data
/// file with triggers: its name, its revision, its referential actions and its triggers.
extern std::int32_t DataFileSica;

/// A finished listing: the page heading (the report form's only) and the lines, each ended by a
/// new line.
struct SicaListing {
  std::string heading;
  std::string text;
};

/// Lists `area`, or says that there is none when it is null. `title` names it in the heading.
SicaListing sica_listing(const SICA* area, STR title, bool verbose);

}  // namespace kestrune
