#pragma once
// Wider releases of record locks (RELEASE, the end of a level or a job), and the lock state of a
// record without taking a lock (RECORDLOCKED).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/str.h"
#include "lock/lock_file.h"
#include "lock/record_state.h"

namespace kestrune {

/// `DBrelease`: releases this process's lock on record `id`, finding its group whatever the
/// file's organisation. The result of the release (`granted`, or `refused` when another process
/// holds the lock); `refused` for a closed file (warning 20000), a group that cannot be latched
/// or read (`status` 7); `invalid` (-4) when a distributed file's algorithm gives no part number,
/// -8 a number it has no part for; the NLS mapping error as its own number.
[[nodiscard]] LOCKSTATUS DBrelease(LockFile& file, STR id, int& status);

/// Gives this process's lock on record `id` the kind `lock` (a demotion is allowed), in the group
/// where the record is now, found as `DBrelease` finds it: a split or merge may have moved the
/// record and its lock since the lock was taken. 0, or as `DBrelease`; `group` is set to where it
/// was found.
[[nodiscard]] LOCKSTATUS DBrelock(LockFile& file, STR id, RecordLock lock, std::uint64_t& group, int& status);

/// `DBclrlock`: clears this process's record and file locks: every one (no path), those on the
/// file at `path`, or those on record `id` (of that file, or of any; an empty id names none).
/// `granted`, `refused` when `path` cannot be examined, or the answer of a remote host. Latches
/// are left alone.
[[nodiscard]] LOCKSTATUS DBclrlock(const std::optional<std::string>& path, std::optional<STR> id);

/// `RLS_ALL`: set to 1 when `DBclrlock` cleared every lock of the process.
extern int RLS_ALL;

/// One file's pending lock releases.
struct PendingReleases {
  std::string file;
  std::vector<std::string> ids;
};
/// `RUflchn`: the process's pending lock releases, filled when files are closed and at the command
/// and interpreter levels, which release them with `DBclrlock`.
extern std::vector<PendingReleases> RUflchn;
/// `clrRUflchn`: forgets every pending release.
void clrRUflchn();
/// Adds `id` to the pending releases of the file at `path`, once.
void defer_release(const std::string& path, STR id);

/// While set, a file's last close leaves the locks taken through it alone: set while a file
/// is reopened under the same locks.
extern bool keep_locks_at_close;
/// While set, the record locks of a closed file wait in `RUflchn` for the end of the command
/// or program level instead of being released at the close.
extern bool defer_lock_release;

/// `DBrecordlocked`: which locks protect record `id` of `file`, and whose they are.
RecordLockState DBrecordlocked(LockFile& file, STR id);
/// The file lock's part of that answer alone, as `DBrecordlocked` gives it for the empty id,
/// without the walk of the bucket for a record's lock.
RecordLockState DBfilelocked(LockFile& file);

/// `reclock_lookup`: the same for a record known to live in `group` (always `placed`).
RecordLockState reclock_lookup(LockFile& file, STR id, std::uint64_t group);

/// The record locks this process holds in the bucket of `group` of `file` (shared ones through
/// their owner lists), and in `on_file` those of them on `file`. Counted under the bucket's
/// semaphore.
int count_own_record_locks(const LockFile& file, std::uint64_t group, int& on_file);
/// Whether this process holds a record lock of any file, in any bucket: one walk of the tables,
/// each bucket under its semaphore.
bool holds_any_record_lock();
/// The record-lock entries of one bucket.
int record_locks_per_bucket();

}  // namespace kestrune
