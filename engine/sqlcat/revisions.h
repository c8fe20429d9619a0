#pragma once
// The older revisions of the catalog area and the conversions between them. Revision 0 has no
// magic and a 76-byte header; revisions 1 and 2 a 124-byte header; revision 3 a 144-byte one
// with the table information and triggers; the current layout (area.h) widens the names. An
// area that started as revision 0 or 1 keeps the magic 0xACEF0001 in the current layout.

#include <cstdint>
#include <optional>
#include <string>

#include "sqlcat/area.h"

namespace kestrune {

/// Set when the last `mkv1` started from revision 0 (the listing then names revision 0).
extern bool sica_upgraded_from_revision0;

/// Brings an area of any revision to the current layout, checking the checksum of its own
/// revision first; nothing when it is wrong. An area of the current layout comes back as it is.
std::optional<SICA> mkv1(SICA area);
/// What `mkv1to2` found.
enum class SicaCatalogStatus { done = 0, unopened = -2, inconsistent = -3 };
struct SicaRebuilt {
  SicaCatalogStatus status = SicaCatalogStatus::done;
  std::optional<SICA> area;
};
/// Rebuilds an area that entered the current layout from revision 1 as revision 2, filling in
/// what revision 2 added (the UNIQUE entries, the associations and the CHECK column lists) from
/// the catalog tables ZE_COLUMNS and ZE_ASSOC of the installation `home`. Revisions 2 to 4 come
/// back unchanged; revision 0 is upgraded first. `unopened` when a catalog table cannot be
/// opened; `inconsistent`, with the reason printed on standard output, when a catalog record is
/// missing or does not agree with the area.
SicaRebuilt mkv1to2(SICA area, const std::string& home);

/// Revision 3 down to revision 2; nothing for any other revision.
std::optional<SICA> mkv2(const SICA& area);
/// The current layout down to revision 3 (each name keeps its first 19 bytes); nothing for any
/// other revision.
std::optional<SICA> mkv3f4(const SICA& area);
/// Revision 1 or 2 down to revision 0, without the sections revision 0 does not have; nothing
/// for any other revision.
std::optional<SICA> mkv0(const SICA& area);

}  // namespace kestrune
