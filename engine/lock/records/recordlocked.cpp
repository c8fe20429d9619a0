// DBrecordlocked and reclock_lookup: the locks on a record, looked at without taking one.

#include <optional>

#include "lock/internal.h"
#include "lock/records/release.h"

namespace kestrune {

namespace {

RecordLockState look_up_locks(LockFile& file, STR id, bool record);

}  // namespace

RecordLockState DBrecordlocked(LockFile& file, STR id) { return look_up_locks(file, id, true); }

RecordLockState DBfilelocked(LockFile& file) { return look_up_locks(file, "", false); }

namespace {

std::uint32_t record_and_file_locks(LockFile& file, STR id, std::uint64_t group, int& user, bool record);

RecordLockState look_up_locks(LockFile& file, STR id, bool record) {
  RecordLockState state;
  if (file.remote) {
    RemoteLocks* remote = remote_locks();
    return remote ? remote->record_locked(file, id) : state;
  }
  if (file.type == DBTYPE::VIEW) return state;  // an SQL view keeps no locks of its own
  RecordPlace place;
  if (RecordGroups* groups = record_groups()) {
    place = groups->look_up(file, id);
  } else if (file.directory()) {
    place.file = &file;
    place.id = std::string(id);
    place.group = 1;
  } else {
    return state;
  }
  switch (place.error) {
    case PlaceError::none: break;
    case PlaceError::no_part_number: state.placing = RecordPlacing::no_part_number; return state;
    case PlaceError::no_such_part: state.placing = RecordPlacing::no_such_part; return state;
    case PlaceError::map_failed: state.placing = RecordPlacing::map_failed; return state;
    case PlaceError::pre_read:
      state.placing = static_cast<RecordPlacing>(place.code);
      file_step_code = 0;
      return state;
    default: return state;
  }
  if (place.file->remote) {
    RemoteLocks* remote = remote_locks();
    return remote ? remote->record_locked(*place.file, place.id) : state;
  }
  state.locks = record_and_file_locks(*place.file, place.id, place.group, state.user, record);
  return state;
}

// True when another process holds the WRITE latch of the group: a split or merge moves its
// records.
bool written_by_other(int g, const LockFile& file, std::uint64_t group, const LockOwner& me) {
  const std::optional<int> i = find_entry(g, file, group);
  if (!i) return false;
  const GLOCKENT& e = LockTables::get().entry(g, *i);
  if (e.free() || !e.write) return false;
  const LatchHolder* mine = latch_holder_of(g, *i, me, false);
  return !(mine && mine->write > 0);
}

std::uint32_t record_and_file_locks(LockFile& file, STR id, std::uint64_t group, int& user, bool record) {
  LockTables& t = LockTables::get();
  const LockOwner me = own_lock_owner();
  int g = t.group_bucket_of(file.inode, group);
  std::optional<Hold> s;
  s.emplace(BucketKind::group, g);
  s->take();
  RecordGroups* groups = record_groups();
  if (file.dynamic() && groups) {
    // The record may move between hashing and latching: hash again under the semaphore, and let
    // a split or merge of the group finish.
    for (;;) {
      const std::uint64_t now = groups->dynamic_group(file, id);
      if (now != group) {
        group = now;
        s.reset();
        g = t.group_bucket_of(file.inode, group);
        s.emplace(BucketKind::group, g);
        s->take();
        continue;
      }
      if (!written_by_other(g, file, group, me)) break;
      WakeWord& wake = t.group_wake(g);
      const std::uint32_t seen = wake.changes.load();
      sleep_released(nullptr, *s, wake, seen, liveness_slice);
      // A writer that died holding the latch never wakes us: each slice takes a dead holder's
      // latches away.
      take_dead_latches(g, file, group);
    }
  }
  std::uint32_t answer = 0;
  const int fb = t.file_bucket_of(file.inode);
  if (const std::optional<int> index = peek_file_lock(fb, file)) {
    FLOCKENT& f = t.file_lock(fb, *index);
    const std::uint32_t mode = peek(f.mode) & file_lock_mode_bits;
    const std::int32_t holder = peek(f.holder);
    if (mode == static_cast<std::uint32_t>(FLOCKMODE::S)) {
      const bool owner = peek_is_owner(fb, static_cast<std::uint32_t>(holder), me.signature);
      answer = owner ? file_lock_shared_mode | lock_state::file_mine : file_lock_shared_mode;
      user = user_number(owner ? me.signature
                               : peek_first_owner(fb, static_cast<std::uint32_t>(holder)).signature);
    } else {
      answer = mode;
      if ((holder & 0xFFFFFF) == (me.signature & 0xFFFFFF)) answer |= lock_state::file_mine;
      user = user_number(holder);
    }
  }
  // The record's entry is looked for only when asked: the bucket walk is the costly part.
  if (!record) return answer;
  int first_free = 0;
  const std::optional<int> slot = find_record(g, file, group, record_key(file, id), first_free);
  if (slot) {
    const RLOCKENT& r = t.record(g, *slot);
    if (r.update()) {
      answer |= lock_state::update_lock;
      if (r.holder == me.signature) answer |= lock_state::record_mine;
      user = user_number(r.holder);
    } else {
      DBLIST& owners = t.group_owners(g);
      const auto head = static_cast<std::uint32_t>(r.holder);
      if (DBlist_find(owners, head, me.signature) == 1) {
        answer |= lock_state::shared_lock | lock_state::record_mine;
        user = user_number(me.signature);
      } else {
        ListNode first{};
        DBlist_first(owners, head, first);
        answer |= lock_state::shared_lock;
        user = user_number(first.key);
      }
    }
  }
  return answer;
}

}  // namespace

RecordLockState reclock_lookup(LockFile& file, STR id, std::uint64_t group) {
  RecordLockState state;
  state.locks = record_and_file_locks(file, id, group, state.user, true);
  return state;
}

int count_own_record_locks(const LockFile& file, std::uint64_t group, int& on_file) {
  on_file = 0;
  if (!LockTables::available()) return 0;
  LockTables& tables = LockTables::get();
  const int g = tables.group_bucket_of(file.inode, group);
  const LockOwner me = own_lock_owner();
  Hold hold(BucketKind::group, g);
  hold.take();
  tables.ready_group_bucket(g);
  DBLIST& owners = tables.group_owners(g);
  int mine = 0;
  for (int slot = 0; slot < tables.record_locks(); ++slot) {
    const RLOCKENT& r = tables.record(g, slot);
    if (r.free() || r.continuation) continue;
    const bool held = r.update()
                          ? r.holder == me.signature
                          : DBlist_find(owners, static_cast<std::uint32_t>(r.holder), me.signature) == 1;
    if (!held) continue;
    ++mine;
    if (r.inode == file.inode && r.device == file.device) ++on_file;
  }
  return mine;
}

int record_locks_per_bucket() { return LockTables::available() ? LockTables::get().record_locks() : 0; }

bool holds_any_record_lock() {
  if (!LockTables::available()) return false;
  LockTables& tables = LockTables::get();
  const LockOwner me = own_lock_owner();
  for (int g = 0; g < tables.group_buckets(); ++g) {
    if (peek(tables.record(g, 0).inode) == 0) continue;  // nothing locked in this bucket
    Hold hold(BucketKind::group, g);
    hold.take();
    tables.ready_group_bucket(g);
    DBLIST& owners = tables.group_owners(g);
    for (int slot = 0; slot < tables.record_locks(); ++slot) {
      const RLOCKENT& r = tables.record(g, slot);
      if (r.free() || r.continuation) continue;
      if (r.update() ? r.holder == me.signature
                     : DBlist_find(owners, static_cast<std::uint32_t>(r.holder), me.signature) == 1)
        return true;
    }
  }
  return false;
}

}  // namespace kestrune
