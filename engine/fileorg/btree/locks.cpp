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

namespace {

RecordRoute route_of(FDESC& file, const LockRouting& routing) {
  return [&file, routing](std::uint64_t, STR key) {
    const bool above = routing.separator && t25_compare(file, key, *routing.separator) > 0;
    return static_cast<std::uint64_t>(above ? routing.above : routing.others);
  };
}

}  // namespace

LOCKSTATUS move_page_locks(Descent& descent, std::int64_t from, const LockRouting& routing, bool check) {
  // Without the installation's lock tables no process holds a record lock.
  if (!LockTables::available()) return lock_status::granted;
  if (!check) {
    PageLockMoves moves(descent);
    if (const LOCKSTATUS rc = moves.file_locks(from, routing); rc != lock_status::granted) return rc;
    moves.keep();
    return lock_status::granted;
  }
  FDESC& file = descent.file();
  const RecordRoute route = route_of(file, routing);
  for (const std::int64_t to : {routing.above, routing.others}) {
    if (to == 0 || to == from) continue;
    if (const LOCKSTATUS rc = DBmovelock(file.lock, static_cast<std::uint64_t>(from),
                                         static_cast<std::uint64_t>(to), true, route);
        rc != lock_status::granted)
      return rc;
  }
  return lock_status::granted;
}

PageLockMoves::PageLockMoves(Descent& descent) : descent_(descent) {}

PageLockMoves::~PageLockMoves() { undo(); }

bool PageLockMoves::follow(std::int64_t from, const LockRouting& routing) {
  const LOCKSTATUS rc = file_locks(from, routing);
  if (rc == lock_status::granted) return true;
  warning(msg::btree_locks_not_moved, descent_.file().path(), lock_status_number(rc));
  return false;
}

LOCKSTATUS PageLockMoves::file_locks(std::int64_t from, const LockRouting& routing) {
  if (!LockTables::available()) return lock_status::granted;
  FDESC& file = descent_.file();
  const RecordRoute route = route_of(file, routing);
  // The two sides of a page take disjoint keys, so each move copies only locks of its own.
  for (const std::int64_t to : {routing.above, routing.others}) {
    if (to == 0 || to == from) continue;
    auto move = std::make_unique<RecordLockMove>(file.lock, static_cast<std::uint64_t>(from),
                                                 static_cast<std::uint64_t>(to));
    if (const LOCKSTATUS rc = move->begin(route); rc != lock_status::granted) {
      undo();
      return rc;
    }
    moves_.push_back(std::move(move));
  }
  return lock_status::granted;
}

void PageLockMoves::keep() {
  for (const std::unique_ptr<RecordLockMove>& move : moves_) move->keep();
  moves_.clear();
}

void PageLockMoves::undo() {
  for (const std::unique_ptr<RecordLockMove>& move : moves_) move->undo();
  moves_.clear();
}

bool follow_page_locks(Descent& descent, std::int64_t from, const LockRouting& routing) {
  PageLockMoves moves(descent);
  if (!moves.follow(from, routing)) return false;
  moves.keep();
  return true;
}

}  // namespace kestrune
