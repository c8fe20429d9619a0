#pragma once
// Warm start: the repair of structural changes that a process did not finish. Whoever rolls the
// log forward hands back every structural-change record of a file that is later than the file's
// stamp, first as a scan (the last one wins), then as a repair: only the last record is acted on,
// and the file is stamped with its position afterwards.

#include <cstdint>
#include <span>

#include "base/str.h"
#include "log/control.h"

namespace kestrune {

struct FDESC;

/// Results of `TXwarm` besides 0.
namespace warm_result {
inline constexpr int reopen_failed = -1;  // a file of the descriptor could not be opened again
inline constexpr int unrepaired = -2;     // the change's kind has no repair here: the stamp stays
inline constexpr int repair_failed = -3;  // a block of the repair could not be read or written
}  // namespace warm_result

/// True when `a` lies later in the log than `b`.
bool later_in_log(const LogPosition& a, const LogPosition& b);

/// The file's warm-start stamp: the position of the last structural change it finished; {0, 0}
/// when the header cannot be read.
LogPosition filehdr_read_stamp(FDESC& file);
/// After a structural change: waits while updates are suspended (unless indexes are being
/// updated), syncs the file (its overflow part first), writes `lg_last_position` as its stamp
/// and syncs it again. A sync that fails is fatal (12345); false when the stamp cannot be
/// written.
[[nodiscard]] bool filehdr_write_stamp(FDESC& file);

/// A scan call when `record` is empty: a position later than the file's stamp becomes the file's
/// entry. Otherwise a repair call: when the file's entry equals `at`, the record's change is
/// repaired (rolled back, or completed) and the file stamped with `at`; without that entry
/// nothing happens. 0, or one of `warm_result`.
int TXwarm(FDESC& file, STR id, std::span<const std::byte> record, const LogPosition& at);

/// Forgets every scan entry of this process.
void TXwarm_reset();

}  // namespace kestrune
