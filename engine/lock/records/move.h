#pragma once
// Moving record locks between groups. Every record lock is filed under the group that holds its
// record; when a split or merge moves records to another group, their locks go with them.

#include <cstdint>
#include <functional>

#include "base/str.h"
#include "lock/lock_file.h"

namespace kestrune {

/// Where the record of a lock lies now: from the hash the file layer kept with the lock (dynamic
/// files) or from the record id (other files).
using RecordRoute = std::function<std::uint64_t(std::uint64_t hash, STR id)>;

/// `DBmovelock`: moves to `new_group` every lock of `file` filed under `old_group` whose record
/// `route` places in `new_group`, with its continuation entries and the owners of a shared lock.
/// With `check` it only tests whether they would fit. `granted` done (or nothing to move);
/// `record_table_full` (-17) when the new group's bucket lacks slots; `information_latch_maximum`
/// (-14) when the new group would count more than 0x7FFF record locks; `shared_record_table_full`
/// (-19) when its owner lists lack nodes. Nothing is moved on any failure. The caller holds the
/// WRITE latches of both groups.
[[nodiscard]] LOCKSTATUS DBmovelock(LockFile& file, std::uint64_t old_group, std::uint64_t new_group,
                                    bool check, const RecordRoute& route);

}  // namespace kestrune
