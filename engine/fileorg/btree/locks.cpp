// Record locks follow their keys. The lock manager files each record lock under the group of
// the record, which in a B-tree file is its leaf; when keys move to another leaf, so must the
// locks on them (those on absent keys too), or they would stop excluding.

#include "file/descriptor.h"
#include "fileorg/btree/tree.h"
#include "lock/move.h"
#include "lock/tables.h"

namespace kestrune {

int t25_move_locks(Descent& descent, std::int64_t from, const LockRouting& routing, bool check) {
  // Without the installation's lock tables no process holds a record lock.
  if (!LockTables::available()) return 0;
  FDESC& file = descent.file();
  const RecordRoute route = [&](std::uint64_t, STR key) {
    const bool above = routing.separator && t25_compare(file, key, *routing.separator) > 0;
    return static_cast<std::uint64_t>(above ? routing.above : routing.others);
  };
  for (const std::int64_t to : {routing.above, routing.others}) {
    if (to == 0 || to == from) continue;
    if (const int rc = DBmovelock(file.lock, static_cast<std::uint64_t>(from), static_cast<std::uint64_t>(to),
                                  check, route))
      return rc;
  }
  return 0;
}

}  // namespace kestrune
