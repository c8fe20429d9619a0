// DBrelease, DBclrlock and the pending releases.

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "lock/file_lock.h"
#include "lock/internal.h"
#include "lock/records/release.h"
#include "os/file.h"

namespace kestrune {

int RLS_ALL = 0;
std::vector<PendingReleases> RUflchn;

bool keep_locks_at_close = false;
bool defer_lock_release = false;

void defer_release(const std::string& path, STR id) {
  auto node =
      std::find_if(RUflchn.begin(), RUflchn.end(), [&](const PendingReleases& p) { return p.file == path; });
  if (node == RUflchn.end()) node = RUflchn.insert(RUflchn.end(), PendingReleases{path, {}});
  if (std::find(node->ids.begin(), node->ids.end(), id) == node->ids.end()) node->ids.emplace_back(id);
}

void clrRUflchn() {
  RUflchn.clear();
  RUflchn.shrink_to_fit();
}

namespace {

// Places a record without the file layer: only a directory file's records can be, in group 1.
RecordPlace place_record(LockFile& file, STR id, bool latch) {
  if (RecordGroups* groups = record_groups()) return groups->place(file, id, latch);
  RecordPlace place;
  if (!file.directory()) {
    place.error = PlaceError::not_latched;
    return place;
  }
  place.file = &file;
  place.id = std::string(id);
  place.group = 1;
  if (latch) {
    const LOCKSTATUS status =
        DBrsemp(file, 1, {}, LOCKREQ{Latch::read, RecordLock::none}, LockOptions{.wait = true});
    if (status != lock_status::granted) place.error = PlaceError::not_latched;
    place.latched = status == lock_status::granted;
  }
  return place;
}

// What a release or relock gives back for a record it could not place, or nothing where it was
// placed. A group that could not be read still gives back the latch taken to find it, and with
// it `dropped`: for a release, the lock this file keeps for the id.
std::optional<LOCKSTATUS> place_refusal(const RecordPlace& place, RecordLock dropped, int& status) {
  switch (place.error) {
    case PlaceError::none: return std::nullopt;
    case PlaceError::closed: warning(msg::file_not_open); return lock_status::refused;
    case PlaceError::no_part_number: return lock_status::invalid;
    case PlaceError::no_such_part: return lock_status::no_such_part;
    case PlaceError::map_failed: return lock_status_of(place.code);
    case PlaceError::not_read:
      if (place.latched) (void)DBrsemv(*place.file, place.group, place.id, LOCKREQ{Latch::read, dropped});
      status = 7;  // the caller learns that the record could not be placed
      return lock_status::refused;
    default: return lock_status::refused;
  }
}

}  // namespace

LOCKSTATUS DBrelease(LockFile& file, STR id, int& status) {
  const std::string kept(id);  // the caller's id may lie in a buffer that the steps below reuse
  if (!file.open) {
    warning(msg::file_not_open);
    return lock_status::refused;
  }
  if (file.remote) {
    RemoteLocks* remote = remote_locks();
    return remote ? lock_status_of(remote->release(file, kept)) : lock_status::refused;
  }
  const RecordPlace place = place_record(file, kept, true);
  if (place.file && place.error != PlaceError::closed && place.error != PlaceError::no_part_number &&
      place.error != PlaceError::no_such_part) {
    if (RecordGroups* groups = record_groups()) groups->forget_update_lock(*place.file, kept);
  }
  if (const std::optional<LOCKSTATUS> refused = place_refusal(place, RecordLock::any, status))
    return *refused;
  LockFile& target = *place.file;
  if (target.remote) {
    RemoteLocks* remote = remote_locks();
    return remote ? lock_status_of(remote->release(target, place.id)) : lock_status::refused;
  }
  // One release drops the record lock of either kind, and the READ latch taken to find it.
  const Latch latch = place.latched ? Latch::read : Latch::none;
  return DBrsemv(target, place.group, place.id, LOCKREQ{latch, RecordLock::any});
}

LOCKSTATUS DBrelock(LockFile& file, STR id, RecordLock lock, std::uint64_t& group, int& status) {
  const std::string kept(id);
  if (!file.open) {
    warning(msg::file_not_open);
    return lock_status::refused;
  }
  if (file.remote) return lock_status::refused;
  const RecordPlace place = place_record(file, kept, true);
  if (const std::optional<LOCKSTATUS> refused = place_refusal(place, RecordLock::none, status))
    return *refused;
  LockFile& target = *place.file;
  if (target.remote) return lock_status::refused;
  // The READ latch taken to find the group keeps a split from moving the record meanwhile; the
  // request comes with a READ latch of its own, as every record lock does.
  const LOCKSTATUS rc = DBrsemp(target, place.group, place.id, LOCKREQ{Latch::read, lock},
                                LockOptions{.wait = true, .internal = true});
  if (rc == lock_status::granted)
    (void)DBrsemv(target, place.group, place.id, LOCKREQ{Latch::read, RecordLock::none});
  if (place.latched) (void)DBrsemv(target, place.group, place.id, LOCKREQ{Latch::read, RecordLock::none});
  group = place.group;
  return rc;
}

namespace {

struct ClearTarget {
  std::optional<std::uint64_t> device, inode;  // a file, or every file
  std::optional<STR> id;
  std::array<std::byte, 64> folded{};
};

bool id_matches(int g, int slot, const ClearTarget& target) {
  LockTables& t = LockTables::get();
  const RLOCKENT& r = t.record(g, slot);
  const STR id = *target.id;
  if (t.long_ids()) {
    const std::size_t kept = std::min(id.size(), static_cast<std::size_t>(t.key_bytes()));
    return r.key_length == static_cast<std::int32_t>(id.size()) && std::memcmp(r.key(), id.data(), kept) == 0;
  }
  if (std::memcmp(r.key(), target.folded.data(), target.folded.size()) != 0) return false;
  // Only a long B-tree id has a chain after its entry; it is compared to the end of the chain.
  const bool chain = slot + 1 < t.record_locks() && t.record(g, slot + 1).continuation;
  return !chain || (id.size() > 63 && DBlongkeyt25c(id.substr(63), g, slot + 1));
}

// Takes this process out of the locks of bucket `g` that `target` names. A lock that a move has
// filed under two groups is answered in `twins`, for its copy under the other group: a clearing
// takes no latch, so a move may file that copy, and look at this group again, before the clearing
// reaches it in its walk.
void clear_group_bucket(int g, const ClearTarget& target, const LockOwner& me,
                        std::vector<ClearedTwin>& twins) {
  LockTables& t = LockTables::get();
  if (peek(t.record(g, 0).inode) == 0) return;  // nothing locked in this bucket
  Hold s(BucketKind::group, g);
  s.take();
  DBLIST& owners = t.group_owners(g);
  bool changed = false;
  for (int slot = 0; slot < used_records(g);) {
    RLOCKENT& r = t.record(g, slot);
    // A continuation entry goes only with the first entry of its chain.
    const bool candidate = !r.continuation &&
                           (!target.inode || (r.inode == *target.inode && r.device == *target.device)) &&
                           (!target.id || id_matches(g, slot, target));
    const auto head = static_cast<std::uint32_t>(r.holder);
    const bool mine =
        candidate && (r.update() ? r.holder == me.signature : DBlist_find(owners, head, me.signature) == 1);
    if (!mine) {
      ++slot;
      continue;
    }
    changed = true;
    if (r.twinned) twins.push_back(ClearedTwin{r.inode, r.device, r.group, r.twin, record_identity(g, slot)});
    if (!r.update()) {
      const int after = DBlist_delete(owners, head, me.signature);
      if (r.sharers() > 1 && after > 0) {
        r.holder = after;
        r.mode = r.sharers() - 1;
        ++slot;
        continue;
      }
      if (after > 0) DBlist_drop(owners, static_cast<std::uint32_t>(after));
    }
    const std::uint64_t inode = r.inode, device = r.device, group = r.group;
    // The entries after it move down one slot each, keeping their order.
    DBrmfaket25(g, slot, used_records(g) - 1);
    lower_record_count(g, inode, device, group);
  }
  if (changed) notify(t.group_wake(g));
}

void clear_file_bucket(int b, const LockOwner& me) {
  LockTables& t = LockTables::get();
  if (peek(t.file_lock(b, 0).inode) == 0) return;
  Hold s(BucketKind::file, b);
  s.take();
  DBLIST& owners = t.file_owners(b);
  bool changed = false;
  for (int i = 0; i < t.file_locks();) {
    FLOCKENT& f = t.file_lock(b, i);
    if (f.free()) break;
    bool remove = false;
    if (f.shared()) {
      const SharedLeave left = leave_shared_file_lock(f, owners, me.signature);
      changed = changed || left != SharedLeave::not_owner;
      remove = left == SharedLeave::last;
    } else {
      remove = (f.holder & 0x0FFFFFFF) == (me.signature & 0x0FFFFFFF);
    }
    if (!remove) {
      ++i;
      continue;
    }
    changed = true;
    remove_file_lock(b, i);
  }
  if (changed) notify(t.file_wake(b));
}

}  // namespace

LOCKSTATUS DBclrlock(const std::optional<std::string>& path, std::optional<STR> id) {
  // No record has an empty id: callers give one to name no record.
  if (id && id->empty()) id.reset();
  LOCKSTATUS result = lock_status::granted;
  RemoteLocks* remote = remote_locks();
  ClearTarget target;
  target.id = id;
  if (path) {
    if (remote && remote->is_remote(*path)) return lock_status_of(remote->clear(*path, id.value_or(STR{})));
    os::FileInfo info;
    if (!os::path_info(*path, info).ok()) return lock_status::refused;
    target.device = info.device;
    target.inode = info.inode;
  } else {
    if (remote) result = lock_status_of(remote->clear_all());
    if (!id) {
      if (RecordGroups* groups = record_groups()) groups->forget_update_locks();
      RLS_ALL = 1;
      clrRUflchn();
    }
  }
  if (!LockTables::available()) return result;
  LockTables& t = LockTables::get();
  if (id) lockkey_fold(*id, target.folded);
  const LockOwner me = own_lock_owner();
  // A split or merge may carry a lock from a bucket not yet walked to one walked already; it
  // counts its move before it takes the lock out of the old group, so a walk that saw the count
  // move is walked again. Moves of locks are rare: the count stands while files are written.
  for (std::uint64_t seen = t.record_lock_moves().load();;) {
    for (int g = 0; g < t.group_buckets(); ++g) {
      std::vector<ClearedTwin> twins;
      clear_group_bucket(g, target, me, twins);
      for (const ClearedTwin& twin : twins) release_cleared_twin(twin, me);
    }
    const std::uint64_t now = t.record_lock_moves().load();
    if (now == seen) break;
    seen = now;
  }
  if (!id) {
    // The descriptors of the files no longer hold the file locks cleared here.
    RecordGroups* groups = record_groups();
    if (!path) {
      for (int b = 0; b < t.file_buckets(); ++b) clear_file_bucket(b, me);
      if (groups) groups->file_lock_cleared(nullptr);
    } else {
      LockFile file;
      file.device = *target.device;
      file.inode = *target.inode;
      DBfsemv(file);
      if (groups) groups->file_lock_cleared(&file);
    }
  }
  return result;
}

}  // namespace kestrune
