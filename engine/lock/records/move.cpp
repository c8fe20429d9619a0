// DBmovelock: record locks follow their records from one group to another.

#include "lock/records/move.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/trace/trace_ring.h"
#include "lock/internal.h"

namespace kestrune {
namespace {

/// A lock entry copied out of its bucket: the whole slot, its continuation slots, and for a
/// shared lock its owners.
struct CopiedLock {
  std::vector<std::byte> slot;
  std::vector<std::vector<std::byte>> continuations;
  std::vector<ListNode> owners;
};

const RLOCKENT& entry_of(const std::vector<std::byte>& slot) {
  return *reinterpret_cast<const RLOCKENT*>(slot.data());
}

std::vector<std::byte> copy_slot(int g, int slot) {
  LockTables& t = LockTables::get();
  const auto* bytes = reinterpret_cast<const std::byte*>(&t.record(g, slot));
  return {bytes, bytes + t.header().record_stride};
}

/// The bytes of a key area up to its first zero byte, at most `limit`.
std::string key_text(const RLOCKENT& r, std::size_t limit) {
  const auto* bytes = reinterpret_cast<const char*>(r.key());
  std::size_t n = 0;
  while (n < limit && bytes[n] != '\0') ++n;
  return {bytes, n};
}

/// The record id of the lock in `slot`, as far as the tables keep it.
std::string record_id(int g, int slot) {
  LockTables& t = LockTables::get();
  const RLOCKENT& r = t.record(g, slot);
  if (t.long_ids())
    return std::string(
        reinterpret_cast<const char*>(r.key()),
        std::min(static_cast<std::size_t>(r.key_length), static_cast<std::size_t>(t.key_bytes())));
  const bool chain = slot + 1 < t.record_locks() && t.record(g, slot + 1).continuation;
  std::string id = key_text(r, chain ? 63 : 64);
  for (int c = slot + 1; c < t.record_locks() && t.record(g, c).continuation; ++c)
    id += key_text(t.record(g, c), 64);
  return id;
}

}  // namespace

std::string record_identity(int g, int slot) {
  LockTables& t = LockTables::get();
  const RLOCKENT& r = t.record(g, slot);
  const auto key_area = [&](const RLOCKENT& e) {
    return std::string(reinterpret_cast<const char*>(e.key()), static_cast<std::size_t>(t.key_bytes()));
  };
  std::string id = std::to_string(r.key_length) + ":" + key_area(r);
  for (int c = slot + 1; c < t.record_locks() && t.record(g, c).continuation; ++c)
    id += key_area(t.record(g, c));
  return id;
}

namespace {

std::string identity(int g, int slot) { return record_identity(g, slot); }

bool of_group(const RLOCKENT& r, const LockFile& file, std::uint64_t group) {
  return !r.free() && !r.continuation && r.inode == file.inode && r.device == file.device && r.group == group;
}

}  // namespace

// The record locks of one group that move to another, copied out of their bucket.
struct MovingLocks {
  std::vector<CopiedLock> copies;
  std::vector<std::string> ids;  // `identity` of each, to find them again
  int entries = 0;               // slots, continuations included
  int continuations = 0;
  int locks() const { return entries - continuations; }

  std::optional<std::size_t> index_of(const std::string& id) const {
    const auto at = std::find(ids.begin(), ids.end(), id);
    if (at == ids.end()) return std::nullopt;
    return static_cast<std::size_t>(at - ids.begin());
  }
};

/// What a move finds of each lock it copied when it looks at the old group again, its copies
/// filed: whether it is still there, and a shared lock's owners. A lock that a process without a
/// latch released or cleared after the move copied it and before the copy was filed (DBclrlock,
/// a release without a latch, the sweep of the dead) had its copy filed after the release went
/// by; the copy is brought back to what was left of the lock.
struct LeftLock {
  bool found = false;
  std::vector<std::int32_t> owners;  // shared: the signatures of its owners
};

namespace {

// Counts a move before its locks leave their old group: a clearing, which takes no latch and
// walks the buckets one by one, sees the count move and walks again.
void note_lock_move() { ++LockTables::get().record_lock_moves(); }

// Takes the lock in `slot` of bucket `b` out of `group`, and then the owner list of a shared one:
// a process killed between the two leaves owner nodes that no entry names, never an entry that
// names freed nodes.
void take_out(int b, int slot, std::uint64_t inode, std::uint64_t device, std::uint64_t group) {
  LockTables& t = LockTables::get();
  const RLOCKENT& r = t.record(b, slot);
  const bool shared = !r.update() && r.sharers() != 0;
  const auto head = static_cast<std::uint32_t>(r.holder);
  remove_record(b, slot);
  lower_record_count(b, inode, device, group);
  if (shared) (void)DBlist_drop(t.group_owners(b), head);
}

// A lock of `old_group` that a mover which died left marked as filed under a third group too:
// the group and the lock's `identity`, to find its copy there.
struct FarCopy {
  std::uint64_t group;
  std::string id;
};

// The locks of `old_group` in bucket `b` whose records `route` sends to `new_group` and that a
// dead mover left marked with a group other than `new_group` (a move back is `drop_stale_copies`'s).
std::vector<FarCopy> far_copies(LockFile& file, int b, std::uint64_t old_group, std::uint64_t new_group,
                                const RecordRoute& route) {
  LockTables& t = LockTables::get();
  std::vector<FarCopy> far;
  Hold s(BucketKind::group, b);
  s.take();
  for (int slot = 0; slot < used_records(b); ++slot) {
    const RLOCKENT& r = t.record(b, slot);
    if (!r.twinned || r.twin == new_group || r.twin == old_group || !of_group(r, file, old_group)) continue;
    if (route(r.hash, record_id(b, slot)) != new_group) continue;
    far.push_back(FarCopy{r.twin, identity(b, slot)});
  }
  return far;
}

// Takes away the copy under `far.group` of a lock that moves on from `old_group`: the requests
// find the lock in the group a move takes it from, so that copy is the stale one. Its mark names
// `old_group`; a mark that names another group belongs to another lock's move. A move keeps only
// one other group in its marks, so without this the copy would outlive every release of the lock
// once the lock leaves `old_group`.
void drop_far_copy(LockFile& file, const FarCopy& far, std::uint64_t old_group) {
  LockTables& t = LockTables::get();
  const int c = t.group_bucket_of(file.inode, far.group);
  Hold s(BucketKind::group, c);
  s.take();
  for (int slot = 0; slot < used_records(c); ++slot) {
    const RLOCKENT& r = t.record(c, slot);
    if (!r.twinned || r.twin != old_group || !of_group(r, file, far.group) || identity(c, slot) != far.id)
      continue;
    take_out(c, slot, file.inode, file.device, far.group);
    notify(t.group_wake(c));
    return;
  }
}

// The copies in third groups of the locks that move from `old_group` to `new_group`, taken away
// before the locks are copied and marked again. A mover that dies after this leaves marks that
// name a group without the lock, where a release finds nothing to take.
void drop_far_copies(LockFile& file, int b, std::uint64_t old_group, std::uint64_t new_group,
                     const RecordRoute& route) {
  for (const FarCopy& far : far_copies(file, b, old_group, new_group, route))
    drop_far_copy(file, far, old_group);
}

// Copies the locks of `old_group` whose records `route` sends to `new_group`, under the old
// bucket's semaphore. Nothing when the old group holds no record lock. With `twinned` each lock
// copied is marked as filed under `new_group` too, before its copy is: a release of it looks for
// the copy there whatever becomes of the move.
MovingLocks copy_moving_locks(LockFile& file, int b, std::uint64_t old_group, std::uint64_t new_group,
                              const RecordRoute& route, bool twinned) {
  LockTables& t = LockTables::get();
  MovingLocks moving;
  Hold s(BucketKind::group, b);
  s.take();
  const std::optional<int> old_entry = find_entry(b, file, old_group);
  if (!old_entry || t.entry(b, *old_entry).free() || t.entry(b, *old_entry).record_locks == 0) return moving;
  const int used = used_records(b);
  for (int slot = 0; slot < used; ++slot) {
    const RLOCKENT& r = t.record(b, slot);
    if (!of_group(r, file, old_group)) continue;
    const std::string id = record_id(b, slot);
    if (route(r.hash, id) != new_group) continue;
    CopiedLock copy;
    copy.slot = copy_slot(b, slot);
    if (twinned) {
      RLOCKENT& original = t.record(b, slot);
      original.twin = new_group;  // the other group before the mark that makes it one
      publish(original.twinned, true);
    }
    for (int c = slot + 1; c < used && t.record(b, c).continuation; ++c) {
      copy.continuations.push_back(copy_slot(b, c));
      ++moving.continuations;
    }
    if (!r.update() && r.sharers() != 0) {
      DBLIST& owners = t.group_owners(b);
      ListNode node;
      if (DBlist_first(owners, static_cast<std::uint32_t>(r.holder), node) == 1) {
        copy.owners.push_back(node);
        while (DBlist_next(owners, static_cast<std::uint32_t>(r.holder), node.key, node) == 1)
          copy.owners.push_back(node);
      }
    }
    moving.entries += 1 + static_cast<int>(copy.continuations.size());
    moving.ids.push_back(identity(b, slot));
    moving.copies.push_back(std::move(copy));
  }
  return moving;
}

// The copies of the locks of `moving` that a move from `new_group` to `old_group` left under
// `old_group` of bucket `c`, neither kept nor undone (its mover died): the lock moves back from
// `new_group`, where requests found it, and that copy goes rather than be filed twice.
void drop_stale_copies(LockFile& file, int c, std::uint64_t old_group, std::uint64_t new_group,
                       const MovingLocks& moving) {
  LockTables& t = LockTables::get();
  for (int slot = 0; slot < used_records(c);) {
    const RLOCKENT& r = t.record(c, slot);
    if (!r.twinned || r.twin != new_group || !of_group(r, file, old_group) ||
        !moving.index_of(identity(c, slot))) {
      ++slot;
      continue;
    }
    take_out(c, slot, file.inode, file.device, old_group);
  }
}

// How long a move waits for a group entry of the new group's bucket to come free: the entries
// may all be held by the record locks of other groups, which nothing gives back meanwhile.
constexpr int entry_wait_passes = 100;  // of `latch_pass`

// Files the copies under `new_group` in bucket `c`, each marked as filed under `twin` too when
// one is named. With `check`, only says whether they would fit. With a twin, the copy that a move
// the other way left of a lock (marked with `twin`) makes room for the lock's copy first. A new
// group without an entry (a B-tree's new page) takes a free one; when the bucket has none, the
// move waits a while for one, and a check not at all: `group_table_full`, nothing filed.
LOCKSTATUS file_moving_locks(LockFile& file, int c, std::uint64_t new_group, bool check,
                             const MovingLocks& moving, std::optional<std::uint64_t> twin = std::nullopt) {
  LockTables& t = LockTables::get();
  Hold s(BucketKind::group, c);
  for (int pass = 0;; ++pass) {
    s.take();
    if (find_entry(c, file, new_group)) break;
    if (check || pass >= entry_wait_passes) return lock_status::group_table_full;
    s.release();
    std::this_thread::sleep_for(latch_pass);
  }
  if (twin) drop_stale_copies(file, c, new_group, *twin, moving);
  const int index = *find_entry(c, file, new_group);
  GLOCKENT& e = t.entry(c, index);
  const bool made = e.free();
  if (made)
    e = GLOCKENT{file.inode, file.device, new_group, entry_of(moving.copies.front().slot).holder, 0, 0,
                 0,          0,           0};
  const int used = used_records(c);
  int owners_needed = 0;
  for (const CopiedLock& copy : moving.copies) owners_needed += static_cast<int>(copy.owners.size());
  const auto give_up = [&](LOCKSTATUS status) {
    if (made) free_entry_if_idle(c, index);
    return status;
  };
  if (used + moving.entries > t.record_locks()) return give_up(lock_status::record_table_full);
  if (check) return give_up(lock_status::granted);
  if (e.record_locks + moving.locks() > counter_maximum)
    return give_up(lock_status::information_latch_maximum);
  DBLIST& owners = t.group_owners(c);
  if (owners_needed > 0 && DBlist_space(owners, owners_needed - 1) != 1)
    return give_up(lock_status::shared_record_table_full);

  // Each copy is made whole before it is filed: its owner list first, then the entry, whose
  // inode (which makes the slot a used one) goes in last, then its continuation entries. It is
  // counted just before: a count that falls short of the entries would let an EXCL latch pass
  // their locks. A mover killed in between leaves owner nodes that no entry names, or a count
  // one lock over, never an entry that names another bucket's nodes.
  int slot = used;
  for (const CopiedLock& copy : moving.copies) {
    std::vector<std::byte> image = copy.slot;
    RLOCKENT& staged = *reinterpret_cast<RLOCKENT*>(image.data());
    staged.group = new_group;
    staged.twinned = twin.has_value();
    staged.twin = twin.value_or(0);
    if (!copy.owners.empty()) {
      std::uint32_t head = 0;
      for (const ListNode& owner : copy.owners) {
        const int added = DBlist_add(owners, head, owner.key, owner.value, owner.start);
        if (head == 0 && added > 0) head = static_cast<std::uint32_t>(added);
      }
      staged.holder = static_cast<std::int32_t>(head);
    }
    const std::uint64_t inode = staged.inode;
    staged.inode = 0;
    e.record_locks = static_cast<std::int16_t>(e.record_locks + 1);
    RLOCKENT& r = t.record(c, slot++);
    std::memcpy(static_cast<void*>(&r), image.data(), image.size());
    publish(r.inode, inode);
    for (const std::vector<std::byte>& more : copy.continuations)
      std::memcpy(static_cast<void*>(&t.record(c, slot++)), more.data(), more.size());
  }
  notify(t.group_wake(c));
  return lock_status::granted;
}

// The owners of the shared lock in `slot`.
std::vector<std::int32_t> owners_of(int g, int slot) {
  LockTables& t = LockTables::get();
  const RLOCKENT& r = t.record(g, slot);
  std::vector<std::int32_t> found;
  if (r.update() || r.sharers() == 0) return found;
  DBLIST& owners = t.group_owners(g);
  ListNode node;
  if (DBlist_first(owners, static_cast<std::uint32_t>(r.holder), node) != 1) return found;
  found.push_back(node.key);
  while (DBlist_next(owners, static_cast<std::uint32_t>(r.holder), node.key, node) == 1)
    found.push_back(node.key);
  return found;
}

// What is left under `group` of bucket `b` of each lock of `moving`; nothing when the group has
// no entry.
std::optional<std::vector<LeftLock>> look_again(LockFile& file, int b, std::uint64_t group,
                                                const MovingLocks& moving) {
  LockTables& t = LockTables::get();
  Hold s(BucketKind::group, b);
  s.take();
  const std::optional<int> entry = find_entry(b, file, group);
  if (!entry || t.entry(b, *entry).free()) return std::nullopt;
  std::vector<LeftLock> left(moving.ids.size());
  for (int slot = 0; slot < used_records(b); ++slot) {
    if (!of_group(t.record(b, slot), file, group)) continue;
    if (const std::optional<std::size_t> k = moving.index_of(identity(b, slot)))
      left[*k] = LeftLock{true, owners_of(b, slot)};
  }
  return left;
}

// Takes the moved locks out of `group` of bucket `b`, and the group's entry when nothing is
// left in it. The count goes down by the locks found: one that its owner cleared meanwhile
// (DBclrlock takes no latch) is counted off once only.
void drop_moved_locks(LockFile& file, int b, std::uint64_t group, const MovingLocks& moving) {
  LockTables& t = LockTables::get();
  Hold s(BucketKind::group, b);
  s.take();
  const std::optional<int> entry = find_entry(b, file, group);
  if (!entry || t.entry(b, *entry).free()) return;
  // Each lock is counted off as it goes, so that a mover killed midway leaves the count right.
  for (int slot = 0; slot < used_records(b);) {
    const RLOCKENT& r = t.record(b, slot);
    if (!of_group(r, file, group) || !moving.index_of(identity(b, slot))) {
      ++slot;
      continue;
    }
    take_out(b, slot, file.inode, file.device, group);
  }
  notify(t.group_wake(b));
}

// The moved locks that stay under `group` of bucket `b` are filed there alone again. With `left`
// instead (what the old group has left of each lock, its copies just filed under `group`), a
// copy whose lock is gone there is taken away and a shared copy keeps only the owners that the
// lock still has; the marks stay.
void settle_moved_locks(LockFile& file, int b, std::uint64_t group, const MovingLocks& moving,
                        const std::vector<LeftLock>* left = nullptr) {
  LockTables& t = LockTables::get();
  Hold s(BucketKind::group, b);
  s.take();
  DBLIST& owners = t.group_owners(b);
  bool changed = false;
  for (int slot = 0; slot < used_records(b);) {
    RLOCKENT& r = t.record(b, slot);
    const std::optional<std::size_t> k =
        r.twinned && of_group(r, file, group) ? moving.index_of(identity(b, slot)) : std::nullopt;
    if (!k) {
      ++slot;
      continue;
    }
    const bool shared = !r.update() && r.sharers() != 0;
    bool take_away = left && !(*left)[*k].found;
    if (!take_away && left && shared) {
      const std::vector<std::int32_t>& still = (*left)[*k].owners;
      std::vector<std::int32_t> gone;
      for (const std::int32_t owner : owners_of(b, slot))
        if (std::find(still.begin(), still.end(), owner) == still.end()) gone.push_back(owner);
      // A copy that keeps none of its owners goes whole; else each owner leaves in turn, the
      // entry written at each step, so that it never names a node given back.
      take_away = !gone.empty() && gone.size() >= r.sharers();
      for (std::size_t n = 0; !take_away && n < gone.size(); ++n) {
        const int after = DBlist_delete(owners, static_cast<std::uint32_t>(r.holder), gone[n]);
        if (after <= 0) {
          take_away = after == 0;  // the list emptied after all
          break;
        }
        r.holder = after;
        r.mode = r.sharers() - 1;
        changed = true;
      }
    }
    if (take_away) {
      take_out(b, slot, r.inode, r.device, group);
      changed = true;
      continue;
    }
    if (!left) {
      r.twinned = false;
      r.twin = 0;
    }
    ++slot;
  }
  if (changed) notify(t.group_wake(b));
}

void trace_move(std::uint64_t old_group, std::uint64_t new_group, bool check) {
  if (!TRACElock) return;
  char text[100];
  std::snprintf(text, sizeof text, "C   DBmovelock  oldgrp %15s newgrp %15s flag = %d",
                std::to_string(old_group).c_str(), std::to_string(new_group).c_str(), check ? 1 : 0);
  TRACEentry().set(text);
}

}  // namespace

LOCKSTATUS DBmovelock(LockFile& file, std::uint64_t old_group, std::uint64_t new_group, bool check,
                      const RecordRoute& route) {
  trace_move(old_group, new_group, check);
  if (!LockTables::available() || old_group == new_group) return lock_status::granted;
  LockTables& t = LockTables::get();
  const int b = t.group_bucket_of(file.inode, old_group);
  if (!check) drop_far_copies(file, b, old_group, new_group, route);
  const MovingLocks moving = copy_moving_locks(file, b, old_group, new_group, route, false);
  if (moving.copies.empty()) return lock_status::granted;
  if (const LOCKSTATUS refused =
          file_moving_locks(file, t.group_bucket_of(file.inode, new_group), new_group, check, moving);
      refused != lock_status::granted || check)
    return refused;
  note_lock_move();
  drop_moved_locks(file, b, old_group, moving);
  return lock_status::granted;
}

RecordLockMove::RecordLockMove(LockFile& file, std::uint64_t old_group, std::uint64_t new_group)
    : file_(file), old_group_(old_group), new_group_(new_group) {}

RecordLockMove::~RecordLockMove() = default;

LOCKSTATUS RecordLockMove::begin(const RecordRoute& route) {
  trace_move(old_group_, new_group_, false);
  if (!LockTables::available() || old_group_ == new_group_) return lock_status::granted;
  LockTables& t = LockTables::get();
  const int old_bucket = t.group_bucket_of(file_.inode, old_group_);
  drop_far_copies(file_, old_bucket, old_group_, new_group_, route);
  auto moving = std::make_unique<MovingLocks>(
      copy_moving_locks(file_, old_bucket, old_group_, new_group_, route, true));
  if (moving->copies.empty()) return lock_status::granted;
  if (const LOCKSTATUS refused = file_moving_locks(file_, t.group_bucket_of(file_.inode, new_group_),
                                                   new_group_, false, *moving, old_group_);
      refused != lock_status::granted) {
    settle_moved_locks(file_, old_bucket, old_group_, *moving);
    return refused;
  }
  if (const std::optional<std::vector<LeftLock>> left = look_again(file_, old_bucket, old_group_, *moving))
    settle_moved_locks(file_, t.group_bucket_of(file_.inode, new_group_), new_group_, *moving, &*left);
  moving_ = std::move(moving);
  return lock_status::granted;
}

// The copies are taken out of one group before the others are marked as filed alone: a mover
// that dies between the two leaves marks that name a group without the lock, which a release
// looks in and finds nothing to take.
void RecordLockMove::keep() {
  if (!moving_) return;
  LockTables& t = LockTables::get();
  note_lock_move();
  drop_moved_locks(file_, t.group_bucket_of(file_.inode, old_group_), old_group_, *moving_);
  settle_moved_locks(file_, t.group_bucket_of(file_.inode, new_group_), new_group_, *moving_);
  moving_.reset();
}

void RecordLockMove::undo() {
  if (!moving_) return;
  LockTables& t = LockTables::get();
  drop_moved_locks(file_, t.group_bucket_of(file_.inode, new_group_), new_group_, *moving_);
  settle_moved_locks(file_, t.group_bucket_of(file_.inode, old_group_), old_group_, *moving_);
  moving_.reset();
}

namespace {

// Takes `me` out of the lock in `slot` of bucket `c`, a copy under `twin` of a lock released or
// cleared under `group`: its share of a shared lock, or the whole lock. Nothing when the copy no
// longer names `group` or is another's. The caller holds the bucket's semaphore.
void leave_twin_copy(int c, int slot, std::uint64_t inode, std::uint64_t device, std::uint64_t twin,
                     std::uint64_t group, const LockOwner& me) {
  LockTables& t = LockTables::get();
  RLOCKENT& r = t.record(c, slot);
  if (!r.twinned || r.twin != group) return;
  if (r.update()) {
    if (r.holder != me.signature) return;
  } else {
    DBLIST& owners = t.group_owners(c);
    const auto head = static_cast<std::uint32_t>(r.holder);
    if (DBlist_find(owners, head, me.signature) != 1) return;
    const int after = DBlist_delete(owners, head, me.signature);
    if (r.sharers() > 1 && after > 0) {
      r.holder = after;
      r.mode = r.sharers() - 1;
      notify(t.group_wake(c));
      return;
    }
    if (after > 0) DBlist_drop(owners, static_cast<std::uint32_t>(after));
  }
  remove_record(c, slot);
  lower_record_count(c, inode, device, twin);
  notify(t.group_wake(c));
}

}  // namespace

void release_twin(const LockFile& file, std::uint64_t twin, std::uint64_t group, STR id,
                  const LockOwner& me) {
  LockTables& t = LockTables::get();
  const int c = t.group_bucket_of(file.inode, twin);
  Hold s(t, BucketKind::group, c);
  s.take();
  int first_free = 0;
  const std::optional<int> slot = find_record(c, file, twin, record_key(file, id), first_free);
  if (slot) leave_twin_copy(c, *slot, file.inode, file.device, twin, group, me);
}

void release_cleared_twin(const ClearedTwin& cleared, const LockOwner& me) {
  LockTables& t = LockTables::get();
  const int c = t.group_bucket_of(cleared.inode, cleared.twin);
  Hold s(t, BucketKind::group, c);
  s.take();
  LockFile file;
  file.inode = cleared.inode;
  file.device = cleared.device;
  for (int slot = 0; slot < used_records(c); ++slot) {
    if (!of_group(t.record(c, slot), file, cleared.twin) || identity(c, slot) != cleared.identity) continue;
    leave_twin_copy(c, slot, cleared.inode, cleared.device, cleared.twin, cleared.group, me);
    return;
  }
}

}  // namespace kestrune
