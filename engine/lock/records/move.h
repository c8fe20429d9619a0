#pragma once
// Moving record locks between groups. Every record lock is filed under the group that holds its
// record; when a split or merge moves records to another group, their locks go with them.

#include <cstdint>
#include <functional>
#include <memory>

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
/// (-19) when its owner lists lack nodes; `group_table_full` (-16) when the new group has no
/// entry and its bucket none free (a check answers at once, a move after a short wait). Nothing
/// is moved on any failure. The caller holds the
/// WRITE latches of both groups.
[[nodiscard]] LOCKSTATUS DBmovelock(LockFile& file, std::uint64_t old_group, std::uint64_t new_group,
                                    bool check, const RecordRoute& route);

struct MovingLocks;

/// A move of record locks that the split or merge making it can still call off. `begin` files
/// under the new group a copy of every lock of the old group whose record the route places
/// there, and leaves the locks under the old group as well; `keep` then takes them out of the
/// old group, `undo` out of the new one. Those two only give slots back, so neither can fail,
/// and a change whose writes fail leaves every lock under the group that holds its record
/// (a move back could find the old bucket's freed slots taken by another process meanwhile).
/// The caller holds the WRITE latches of both groups from `begin` until `keep` or `undo`: every
/// request, release and look-up of a lock of their records waits behind them, so none sees a
/// lock filed twice. A move neither kept nor undone (its process died) keeps its copies, each
/// marked with the other's group, and the release of the lock takes both; a later move the other
/// way takes such a lock's stale copy away before it files its own, and a move on to a third
/// group takes away the copy under the group that the lock's mark names. `begin`, its copies filed,
/// leaves each as it finds the lock in the old group again: the calls that take no latch may
/// have released or cleared it meanwhile.
class RecordLockMove {
 public:
  RecordLockMove(LockFile& file, std::uint64_t old_group, std::uint64_t new_group);
  ~RecordLockMove();
  RecordLockMove(const RecordLockMove&) = delete;
  RecordLockMove& operator=(const RecordLockMove&) = delete;

  /// Files the copies: `granted` (also when nothing moves), or as `DBmovelock` refuses, with
  /// nothing filed.
  [[nodiscard]] LOCKSTATUS begin(const RecordRoute& route);
  /// The move stands: the locks leave the old group.
  void keep();
  /// The move is called off: the copies leave the new group.
  void undo();

 private:
  LockFile& file_;
  std::uint64_t old_group_, new_group_;
  std::unique_ptr<MovingLocks> moving_;
};

}  // namespace kestrune
