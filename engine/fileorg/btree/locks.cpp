// Record locks follow their keys. The lock manager files each record lock under the group of
// the record, which in a B-tree file is its leaf; when keys move to another leaf, so must the
// locks on them (those on absent keys too), or they would stop excluding.

#include "file/descriptor.h"
#include "fileorg/btree/tree.h"
#include "lock/tables.h"

namespace kestrune {

namespace {

RecordLockMoves* plugged = nullptr;

}  // namespace

void set_record_lock_moves(RecordLockMoves* moves) { plugged = moves; }

int t25_move_locks(Descent& descent, std::int64_t from, const LockRouting& routing, bool check) {
  // Without the installation's lock tables no process holds a record lock.
  if (!LockTables::available()) return 0;
  if (!plugged) return lock_status::record_table_full;
  const auto destination = [&](STR key) {
    if (routing.separator && t25_compare(descent.file(), key, *routing.separator) > 0) return routing.above;
    return routing.others;
  };
  return plugged->move(descent.file(), from, destination, check);
}

}  // namespace kestrune
