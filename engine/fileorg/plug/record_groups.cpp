#include "fileorg/plug/record_groups.h"

#include "file/file_latches.h"
#include "file/groups/walk.h"
#include "file/moved_group.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "fileorg/btree/tree.h"
#include "fileorg/distributed/parts.h"
#include "lock/latch.h"
#include "nls/session/map_walk.h"
#include "nls/session/session.h"

namespace kestrune {

FDESC* descriptor_of(LockFile& lock) {
  for (FDESC* file : open_descriptors())
    if (&file->lock == &lock) return file;
  return nullptr;
}

namespace {

/// The id as the file keeps it: mapped into its character set when NLS is on.
bool stored_id(const FDESC& file, STR id, std::string& out, int& status) {
  if (!NLSon || is_directory_type(file.type) || !file.key_map) {
    out = std::string(id);
    return true;
  }
  status = map_ok;
  out = NLSSTRmap(id, file.key_map, &status, map_mode::keep_marks);
  return status == map_ok;
}

/// The group of a B-tree record is its leaf. Latched, the leaf must still be the key's once its
/// READ latch is held, since a split may move the key in between.
RecordPlace place_in_leaf(FDESC& file, RecordPlace& place, bool latch) {
  for (;;) {
    const std::int64_t leaf = t25_leaf_for_key(file, place.id, latch_request::read);
    if (leaf == 25) {
      place.error = PlaceError::not_latched;
      return place;
    }
    place.group = static_cast<std::uint64_t>(leaf);
    if (!latch) return place;
    if (group_request(file, leaf, {}, latch_request::read, true) != lock_status::granted) {
      place.error = PlaceError::not_latched;
      return place;
    }
    if (t25_leaf_for_key(file, place.id, latch_request::read) == leaf) {
      place.latched = true;
      return place;
    }
    (void)DBrsemv(file, leaf, {}, latch_request::read);
  }
}

RecordPlace place_record(LockFile& lock, STR id, bool latch, bool check);

/// The group of a hashed or dynamic record. Latched, the group is read as well: a resize may
/// have moved it to another file, which then holds the record and its lock. A group that cannot
/// be read is `not_read`, its latch still held for the caller's release.
RecordPlace place_in_group(FDESC& file, RecordPlace& place, bool latch) {
  for (;;) {
    place.file = &file.lock;
    place.group = static_cast<std::uint64_t>(group_of(file, place.id));
    file.lock.record_hash = static_cast<std::uint64_t>(file.last_hash);
    if (!latch) return place;
    if (group_request(file, static_cast<std::int64_t>(place.group), {}, latch_request::read, true) !=
        lock_status::granted) {
      place.error = PlaceError::not_latched;
      return place;
    }
    // A split or merge may have moved the record between hashing and latching.
    if (file.type == DBTYPE::DYNAMIC && static_cast<std::uint64_t>(group_of(file, place.id)) != place.group) {
      (void)DBrsemv(file, static_cast<std::int64_t>(place.group), {}, latch_request::read);
      continue;
    }
    place.latched = true;
    WalkResult found = WalkResult::absent;
    {
      GroupWalk walk(file, true);  // under the group's latch
      found = walk.find(static_cast<std::int64_t>(place.group), place.id, 0);
    }
    if (found == WalkResult::failed) {
      place.error = PlaceError::not_read;
      return place;
    }
    if (found != WalkResult::moved) return place;
    // Whatever this file still holds of the record's lock goes with the latch; the record lives
    // on in the file the resize moved its group to, with the id as that file stores it.
    (void)DBrsemv(file.lock, place.group, place.id, LOCKREQ{Latch::read, RecordLock::any});
    place.latched = false;
    const MovedGroupFollow follow;
    int status = 0;
    FDESC* to = follow.too_deep() ? nullptr : t30_read_open(file, status);
    if (!to) {
      place.error = PlaceError::not_read;
      return place;
    }
    return place_in_group(*to, place, latch);
  }
}

}  // namespace

RecordPlace FileRecordGroups::place(LockFile& lock, STR id, bool latch) {
  return place_record(lock, id, latch, false);
}

RecordPlace FileRecordGroups::look_up(LockFile& lock, STR id) { return place_record(lock, id, false, true); }

namespace {

RecordPlace place_record(LockFile& lock, STR id, bool latch, bool check) {
  RecordPlace place;
  if (lock.directory()) {
    // The records of a directory file share the file's one group.
    place.file = &lock;
    place.id = std::string(id);
    place.group = 1;
    if (latch) {
      const LOCKSTATUS status =
          DBrsemp(lock, 1, {}, LOCKREQ{Latch::read, RecordLock::none}, LockOptions{.wait = true});
      if (status != lock_status::granted) place.error = PlaceError::not_latched;
      place.latched = status == lock_status::granted;
    }
    return place;
  }
  FDESC* found = descriptor_of(lock);
  if (!found || !found->in_use) {
    place.error = PlaceError::closed;
    return place;
  }
  if (found->type == DBTYPE::DISTRIBUTED) {
    const PartRoute route = route_key(*found, id, 0);
    if (route.status == PartRoute::not_integer) {
      place.error = PlaceError::no_part_number;
      return place;
    }
    if (!route.part) {
      place.error = route.status == PartRoute::unusable ? PlaceError::closed : PlaceError::no_such_part;
      return place;
    }
    found = route.part;
  } else if (found->part_no != 0 && !found->part_alg.empty()) {
    // A part file opened on its own places only its own ids.
    const int own = DBpart_check_key(*found, id, 0);
    if (own == 21) {
      place.error = PlaceError::no_part_number;
      return place;
    }
    if (own != 0) {
      place.error = own == 37 ? PlaceError::no_such_part : PlaceError::closed;
      return place;
    }
  }
  FDESC& file = *found;
  if (check) {
    if (const ReadCheck refused = DBread_check(file, id, CheckMode::read); refused != ReadCheck::ok) {
      place.error = PlaceError::pre_read;
      place.code = static_cast<int>(refused);
      return place;
    }
  }
  if (!is_grouped_type(file.type) && file.type != DBTYPE::BTREE) {
    place.error = PlaceError::not_latched;
    return place;
  }
  place.file = &file.lock;
  int status = 0;
  if (!stored_id(file, id, place.id, status)) {
    place.error = PlaceError::map_failed;
    place.code = status;
    return place;
  }
  if (file.type == DBTYPE::BTREE) return place_in_leaf(file, place, latch);
  return place_in_group(file, place, latch);
}

}  // namespace

std::uint64_t FileRecordGroups::dynamic_group(LockFile& lock, STR id) {
  FDESC* file = descriptor_of(lock);
  if (!file || file->type != DBTYPE::DYNAMIC || !file->t30) return 0;
  const auto group = static_cast<std::uint64_t>(group_of(*file, id));
  lock.record_hash = static_cast<std::uint64_t>(file->last_hash);
  return group;
}

void FileRecordGroups::forget_update_lock(LockFile& file, STR id) {
  if (PendingLocks* pending = pending_locks()) pending->forget(file, id);
}

void FileRecordGroups::file_lock_cleared(const LockFile* file) {
  for (FDESC* open : open_descriptors()) {
    LockFile& lock = open->lock;
    if (lock.remote || (file && (lock.inode != file->inode || lock.device != file->device))) continue;
    lock.file_lock_state = 0;
  }
}

void FileRecordGroups::forget_update_locks() {
  if (PendingLocks* pending = pending_locks()) pending->forget_all();
}

}  // namespace kestrune
