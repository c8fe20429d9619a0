// Record locks follow their keys. The lock manager files each record lock under the group of
// the record, which in a B-tree file is its leaf; when keys move to another leaf, so must the
// locks on them (those on absent keys too), or they would stop excluding.

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "file/descriptor.h"
#include "fileorg/btree/tree.h"
#include "lock/records/move.h"
#include "lock/tables.h"

namespace kestrune {

LOCKSTATUS move_page_locks(Descent& descent, std::int64_t from, const LockRouting& routing, bool check) {
  // Without the installation's lock tables no process holds a record lock.
  if (!LockTables::available()) return lock_status::granted;
  FDESC& file = descent.file();
  const RecordRoute route = [&](std::uint64_t, STR key) {
    const bool above = routing.separator && t25_compare(file, key, *routing.separator) > 0;
    return static_cast<std::uint64_t>(above ? routing.above : routing.others);
  };
  std::int64_t moved = 0;
  for (const std::int64_t to : {routing.above, routing.others}) {
    if (to == 0 || to == from) continue;
    if (const LOCKSTATUS rc = DBmovelock(file.lock, static_cast<std::uint64_t>(from),
                                         static_cast<std::uint64_t>(to), check, route);
        rc != lock_status::granted) {
      // The locks that went to the first page come back, so that none has moved. They are the
      // only ones there that the routing sends to it: a page that gets locks from two sides is
      // a new one.
      if (!check && moved != 0)
        (void)DBmovelock(file.lock, static_cast<std::uint64_t>(moved), static_cast<std::uint64_t>(from),
                         false, [&](std::uint64_t hash, STR key) {
                           return route(hash, key) == static_cast<std::uint64_t>(moved)
                                      ? static_cast<std::uint64_t>(from)
                                      : static_cast<std::uint64_t>(moved);
                         });
      return rc;
    }
    moved = to;
  }
  return lock_status::granted;
}

bool follow_page_locks(Descent& descent, std::int64_t from, const LockRouting& routing) {
  const LOCKSTATUS rc = move_page_locks(descent, from, routing, false);
  if (rc == lock_status::granted) return true;
  warning(msg::btree_locks_not_moved, descent.file().path(), lock_status_number(rc));
  return false;
}

}  // namespace kestrune
