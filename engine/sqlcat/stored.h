#pragma once
// The stored catalog area: a chain of overflow blocks of the table's own file, whose first offset
// is header field 16, holding the area's bytes scrambled. engine/sqlcat/README.md has the bytes.

#include <cstdint>
#include <optional>
#include <string>

#include "base/str.h"
#include "file/write_result.h"
#include "sqlcat/area.h"

namespace kestrune {

struct FDESC;

/// While set (at first), decoding validates and upgrades areas and encoding refuses older ones.
extern std::int32_t Convertsica;
/// The first word of the last area that `DBdecodeSICA` unscrambled.
extern std::uint32_t sica_last_revision;

/// What a read of the stored area found.
enum class SicaReadStatus { found, absent, unreadable };

/// Reads the stored (still scrambled) bytes. `absent` when the file has no area, is a directory
/// file, or its header latch or handle cannot be had (warning 10028 for the handle);
/// `unreadable` when the chain cannot be read back. Fatal 990056 when the header layout has no
/// field 16.
[[nodiscard]] SicaReadStatus DBreadSICA(FDESC& file, std::string& bytes);

/// Unscrambles `bytes` into an area. With `Convertsica` set the area must have the right
/// checksum of its revision, and an older revision is brought to the current layout; nothing
/// otherwise.
std::optional<SICA> DBdecodeSICA(std::string bytes);

/// Scrambles a valid area for storing; nothing when its checksum is wrong (or, with
/// `Convertsica` set, when it is of an older revision or its sections disagree with its header,
/// so that what is stored decodes again).
std::optional<std::string> DBencodeSICA(const SICA& area);

/// Writes scrambled bytes as the file's area: `written`; `failed` when a file operation failed;
/// `refused` when there is nothing to write. `std::nullopt` writes no area: field 16 becomes 0.
/// The caller holds the header write latch or owns the file.
WriteResult DBwriteSICA(FDESC& file, const std::optional<std::string>& bytes);

/// Replaces the file's area under its header write latch: writes the new chain, points field 16
/// at it, and only then gives back the old one, so that a failed write leaves the old area.
/// `free_old` requires an existing area (warning 950403). 0, or -1 after a warning.
[[nodiscard]] int DBupdateSICA(FDESC& file, const std::string& bytes, bool free_old);

/// Gives back the blocks of the file's area; field 16 is left as it is. 1 released, 0 none, -1
/// the handle or field 16 cannot be read.
[[nodiscard]] int DBfreeSICA(FDESC& file);

class ClearedCatalog;
/// What CLEAR.FILE keeps of an SQL table: the user needs the DELETE right, no other table may
/// reference it, and its area is written back into the emptied file.
ClearedCatalog& catalog_clearing();

/// The scrambling itself: exact inverses over all but the last byte.
void sica_scramble(std::string& bytes);
void sica_unscramble(std::string& bytes);

}  // namespace kestrune
