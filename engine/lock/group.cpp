// The entries of one bucket: finding, writing and removing them, keeping them packed, and the
// latch holders that let a dead process's share of a group's latches be taken away.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "lock/internal.h"

namespace kestrune {
namespace {

LockTables& tables() { return LockTables::get(); }

// A slot is used while its file is named: a slot is cleared and filled with its file written
// first and last, so that a process killed in between leaves a free slot, never a lock made of
// two locks' bytes (which no one would ever give back). A free slot among used ones is packed
// away by the next holder of the semaphore (`repair_group_bucket`).
constexpr std::size_t record_file_bytes = sizeof(RLOCKENT::inode);
static_assert(offsetof(RLOCKENT, inode) == 0);

void clear_record(int g, int slot) {
  RLOCKENT& r = tables().record(g, slot);
  publish(r.inode, std::uint64_t{0});
  std::memset(reinterpret_cast<std::byte*>(&r) + record_file_bytes, 0,
              tables().header().record_stride - record_file_bytes);
}

void copy_record(int g, int to, int from) {
  RLOCKENT& target = tables().record(g, to);
  const RLOCKENT& source = tables().record(g, from);
  publish(target.inode, std::uint64_t{0});
  std::memcpy(reinterpret_cast<std::byte*>(&target) + record_file_bytes,
              reinterpret_cast<const std::byte*>(&source) + record_file_bytes,
              tables().header().record_stride - record_file_bytes);
  publish(target.inode, source.inode);
}

int continuations_of(std::size_t length) {
  if (length <= 64) return 0;
  if (length <= 127) return 1;
  if (length <= 191) return 2;
  return 3;
}

bool same_fold(const RLOCKENT& entry, STR bytes) {
  std::array<std::byte, 64> folded;
  lockkey_fold(bytes, folded);
  return std::memcmp(entry.key(), folded.data(), folded.size()) == 0;
}

}  // namespace

std::int16_t& latch_count(LatchHolder& h, Latch kind) {
  switch (kind) {
    case Latch::write: return h.write;
    case Latch::excl: return h.excl;
    case Latch::shared: return h.shared;
    default: return h.read;
  }
}

RecordKey record_key(const LockFile& file, STR id) {
  RecordKey key;
  key.id = id;
  if (!tables().long_ids()) {
    lockkey_fold(id, key.folded);
    if (file.btree()) key.continuations = continuations_of(id.size());
  }
  return key;
}

/// `DBlongkeyt25c`: compares the rest of a long B-tree id with the continuation entries from
/// `slot` on.
bool DBlongkeyt25c(STR rest, int g, int slot) {
  if (rest.empty() || slot >= tables().record_locks()) return false;
  const RLOCKENT& entry = tables().record(g, slot);
  if (!same_fold(entry, rest)) return false;
  if (entry.hash != 0) return rest.size() > 64 && DBlongkeyt25c(rest.substr(64), g, slot + 1);
  return rest.size() <= 64;
}

void count_latch(LatchHolder& h, Latch kind, int delta) {
  if (kind == Latch::read) {
    // Others read it with `peek`, and its process lowers it without the semaphore.
    std::atomic_ref<std::int16_t>(h.read).fetch_add(static_cast<std::int16_t>(delta));
    return;
  }
  std::int16_t& count = latch_count(h, kind);
  count = static_cast<std::int16_t>(count + delta);
}

std::optional<int> find_entry(const LockTables& t, int g, const LockFile& file, std::uint64_t group) {
  const int n = t.group_entries();
  for (int i = 0; i < n;) {
    const GLOCKENT& e = t.entry(g, i);
    if (e.free() || (e.inode == file.inode && e.device == file.device && e.group == group)) return i;
    // An entry left idle by READ latches given back without the semaphore is freed by the next
    // holder of the semaphore that walks past it: the last entry takes its place and is looked
    // at next. The group's own idle entry is found as it is, holding nothing.
    if (e.record_locks == 0 && !e.latched_but_read() && t.read_latches(g, e) == 0) {
      free_idle_entry(t, g, i);
      continue;
    }
    ++i;
  }
  return std::nullopt;
}

ReadShare read_share(const LockTables& t, int g, int i, const LockOwner& owner) {
  ReadShare share;
  for (std::uint32_t h = t.entry(g, i).latch_holders; h != 0; h = t.holder(g, h).next) {
    LatchHolder& holder = t.holder(g, h);
    share.read += peek(holder.read);
    if (holder.pid == owner.pid && holder.start == owner.start) share.mine = &holder;
  }
  return share;
}

int used_records(int g) {
  // The tables once, not at every slot: a bucket is walked at every record a statement changes.
  const LockTables& t = tables();
  const int n = t.record_locks();
  for (int slot = 0; slot < n; ++slot) {
    if (t.record(g, slot).free()) return slot;
  }
  return n;
}

namespace {

bool record_matches(const LockTables& t, int g, int slot, const LockFile& file, std::uint64_t group,
                    const RecordKey& key) {
  const RLOCKENT& r = t.record(g, slot);
  if (r.free() || r.continuation || r.inode != file.inode || r.device != file.device || r.group != group)
    return false;
  if (t.long_ids()) {
    const std::size_t kept = std::min(key.id.size(), static_cast<std::size_t>(t.key_bytes()));
    return r.key_length == static_cast<std::int32_t>(key.id.size()) &&
           std::memcmp(r.key(), key.id.data(), kept) == 0;
  }
  if (std::memcmp(r.key(), key.folded.data(), key.folded.size()) != 0) return false;
  if (!file.btree()) return true;
  // A B-tree id longer than 64 bytes is told apart by its continuation entries.
  if (r.hash != static_cast<std::uint64_t>(key.continuations)) return false;
  return key.continuations == 0 || DBlongkeyt25c(key.id.substr(63), g, slot + 1);
}

}  // namespace

std::optional<int> find_record(int g, const LockFile& file, std::uint64_t group, const RecordKey& key,
                               int& first_free) {
  first_free = used_records(g);
  const LockTables& t = tables();
  for (int slot = 0; slot < first_free; ++slot) {
    if (record_matches(t, g, slot, file, group, key)) return slot;
  }
  return std::nullopt;
}

void write_record_key(int g, int slot, const LockFile& file, std::uint64_t group, const RecordKey& key,
                      const LockOwner& writer) {
  RLOCKENT& r = tables().record(g, slot);
  r.inode = file.inode;
  r.device = file.device;
  r.group = group;
  r.continuation = false;
  std::memset(r.key(), 0, static_cast<std::size_t>(tables().key_bytes()));
  if (tables().long_ids()) {
    r.hash = file.record_hash;
    r.key_length = static_cast<std::int32_t>(key.id.size());
    if (!key.id.empty())  // an empty id has no bytes, and perhaps no address
      std::memcpy(r.key(), key.id.data(),
                  std::min(key.id.size(), static_cast<std::size_t>(tables().key_bytes())));
    return;
  }
  r.key_length = 64;
  if (!key.folded.empty()) std::memcpy(r.key(), key.folded.data(), key.folded.size());
  r.hash = file.btree() ? static_cast<std::uint64_t>(key.continuations) : file.record_hash;
  // A continuation entry is free until its last write, its file: a process killed before that
  // leaves no entry that reads as a lock of its own.
  for (int i = 1; i <= key.continuations; ++i) {
    RLOCKENT& c = tables().record(g, slot + i);
    std::memset(static_cast<void*>(&c), 0, tables().header().record_stride);
    c.continuation = true;
    c.device = file.device;
    c.holder = writer.signature;
    c.mode = record_update_mode;
    c.hash = static_cast<std::uint64_t>(key.continuations - i);
    c.pid = writer.pid;
    c.start = writer.start;
    c.group = 25;
    c.key_length = 64;
    std::array<std::byte, 64> folded;
    lockkey_fold(key.id.substr(static_cast<std::size_t>(63 + 64 * (i - 1))), folded);
    std::memcpy(c.key(), folded.data(), folded.size());
    publish(c.inode, file.inode);
  }
}

void DBrmfaket25(int g, int n, int e) {
  int j = n + 1;
  while (j <= e && j < tables().record_locks() && tables().record(g, j).continuation) ++j;
  if (j > e) {
    for (int k = n; k <= e; ++k) clear_record(g, k);
    return;
  }
  const int shift = j - n;
  for (int k = j; k <= e; ++k) copy_record(g, k - shift, k);
  for (int k = e; k > e - shift; --k) clear_record(g, k);
}

void remove_record(int g, int slot) {
  const int e = used_records(g) - 1;
  if (e == slot) {
    clear_record(g, slot);
    return;
  }
  const bool chain_follows = slot + 1 <= e && tables().record(g, slot + 1).continuation;
  if (tables().long_ids() || (!chain_follows && !tables().record(g, e).continuation)) {
    copy_record(g, slot, e);
    clear_record(g, e);
    return;
  }
  DBrmfaket25(g, slot, e);
}

namespace {

int used_entries(const LockTables& t, int g) {
  const int n = t.group_entries();
  for (int i = 0; i < n; ++i) {
    if (t.entry(g, i).free()) return i;
  }
  return n;
}
int used_entries(int g) { return used_entries(tables(), g); }

void free_holder(const LockTables& t, int g, std::uint32_t i) {
  LatchHolder& pool_head = t.holder(g, 0);
  t.holder(g, i) = LatchHolder{pool_head.next, 0, 0, 0, 0, 0, 0, 0};
  pool_head.next = i;
}

// Takes holder `i` off entry `e`'s chain and frees it.
void unlink_holder(const LockTables& t, int g, GLOCKENT& e, std::uint32_t i) {
  if (e.latch_holders == i) {
    e.latch_holders = t.holder(g, i).next;
  } else {
    for (std::uint32_t p = e.latch_holders; p != 0; p = t.holder(g, p).next) {
      if (t.holder(g, p).next != i) continue;
      t.holder(g, p).next = t.holder(g, i).next;
      break;
    }
  }
  free_holder(t, g, i);
}
void unlink_holder(int g, GLOCKENT& e, std::uint32_t i) { unlink_holder(tables(), g, e, i); }

}  // namespace

void free_entry_if_idle(const LockTables& t, int g, int i) {
  const GLOCKENT& e = t.entry(g, i);
  if (!e.free() && t.idle(g, e)) free_idle_entry(t, g, i);
}

void free_idle_entry(const LockTables& t, int g, int i) {
  GLOCKENT& e = t.entry(g, i);
  while (e.latch_holders != 0) unlink_holder(t, g, e, e.latch_holders);
  const int last = used_entries(t, g) - 1;
  if (last != i) e = t.entry(g, last);
  t.entry(g, last) = GLOCKENT{};
}

void lower_record_count(int g, std::uint64_t inode, std::uint64_t device, std::uint64_t group) {
  for (int i = 0; i < tables().group_entries(); ++i) {
    GLOCKENT& e = tables().entry(g, i);
    if (e.free()) return;
    if (e.inode != inode || e.device != device || e.group != group) continue;
    if (e.record_locks > 0) --e.record_locks;
    free_entry_if_idle(g, i);
    return;
  }
}

LatchHolder* latch_holder_of(const LockTables& t, int g, int i, const LockOwner& owner, bool create) {
  GLOCKENT& e = t.entry(g, i);
  for (std::uint32_t h = e.latch_holders; h != 0; h = t.holder(g, h).next) {
    LatchHolder& holder = t.holder(g, h);
    if (holder.pid == owner.pid && holder.start == owner.start) return &holder;
  }
  return create ? take_latch_holder(t, g, i, owner) : nullptr;
}

bool reclaim_latch_holders(const LockTables& t, int g) {
  // Holders left with nothing by READ latches given back without the semaphore go back to the
  // pool first. Their processes touch them again only under the semaphore.
  for (int i = 0; i < t.group_entries(); ++i) {
    GLOCKENT& e = t.entry(g, i);
    if (e.free()) break;
    for (std::uint32_t h = e.latch_holders; h != 0;) {
      const std::uint32_t next = t.holder(g, h).next;
      if (!t.holder(g, h).holds_any()) unlink_holder(t, g, e, h);
      h = next;
    }
  }
  return t.holder(g, 0).next != 0;
}

LatchHolder* take_latch_holder(const LockTables& t, int g, int i, const LockOwner& owner) {
  GLOCKENT& e = t.entry(g, i);
  LatchHolder& pool_head = t.holder(g, 0);
  const std::uint32_t fresh = pool_head.next;
  if (fresh == 0) return nullptr;
  LatchHolder& holder = t.holder(g, fresh);
  pool_head.next = holder.next;
  holder = LatchHolder{e.latch_holders, owner.signature, owner.pid, owner.start, 0, 0, 0, 0};
  e.latch_holders = fresh;
  return &holder;
}

bool drop_latch_count(const LockTables& t, int g, int i, const LockOwner& owner, Latch kind) {
  GLOCKENT& e = t.entry(g, i);
  // The one before it is kept, so that a holder left with nothing is unlinked without a second walk.
  std::uint32_t before = 0;
  for (std::uint32_t h = e.latch_holders; h != 0; before = h, h = t.holder(g, h).next) {
    LatchHolder& holder = t.holder(g, h);
    if (holder.pid != owner.pid || holder.start != owner.start) continue;
    if (latch_count(holder, kind) <= 0) return false;
    count_latch(holder, kind, -1);
    if (holder.holds_any()) return true;
    if (before == 0)
      e.latch_holders = holder.next;
    else
      t.holder(g, before).next = holder.next;
    free_holder(t, g, h);
    return true;
  }
  return false;
}

// A dead process's holds.

namespace {

bool same_owner(std::int32_t pid, std::uint64_t start, const LockOwner& owner) {
  return pid == owner.pid && start == owner.start;
}

// Takes the dead owner out of a shared lock's list: the list's new head, 0 when it emptied.
std::uint32_t drop_dead_sharer(DBLIST& owners, std::uint32_t head, const LockOwner& owner,
                               std::uint32_t& sharers) {
  for (std::uint32_t i = head; i != 0 && head != 0;) {
    const ListNode node = owners.node(i);
    const std::uint32_t next = node.next;
    if (same_owner(node.value, node.start, owner)) {
      const int after = DBlist_delete(owners, head, node.key);
      if (after < 0) return head;
      head = static_cast<std::uint32_t>(after);
      if (sharers > 0) --sharers;
    }
    i = next;
  }
  return head;
}

void clear_dead_waiters(DBWAIT& table, const LockOwner& owner) {
  for (int i = 1; i < table.entries; ++i) {
    if (table.entry(i).status != 0 && table.entry(i).waiter_pid == owner.pid) DBwait_clear(table, i);
  }
}

void purge_dead_records(int g, const LockOwner& owner, bool& any) {
  DBLIST& owners = tables().group_owners(g);
  for (int slot = 0; slot < used_records(g);) {
    RLOCKENT& r = tables().record(g, slot);
    if (r.continuation) {
      ++slot;
      continue;
    }
    bool remove = false;
    if (r.update()) {
      remove = same_owner(r.pid, r.start, owner);
    } else {
      std::uint32_t sharers = r.sharers();
      const std::uint32_t before = sharers;
      const std::uint32_t head =
          drop_dead_sharer(owners, static_cast<std::uint32_t>(r.holder), owner, sharers);
      if (sharers != before) any = true;
      r.holder = static_cast<std::int32_t>(head);
      r.mode = sharers;
      remove = head == 0 || sharers == 0;
      if (remove && head != 0) DBlist_drop(owners, head);
    }
    if (!remove) {
      ++slot;
      continue;
    }
    any = true;
    const std::uint64_t inode = r.inode, device = r.device, group = r.group;
    remove_record(g, slot);
    lower_record_count(g, inode, device, group);
  }
}

void purge_dead_latches(int g, const LockOwner& owner, bool& any) {
  for (int i = 0; i < used_entries(g); ++i) {
    GLOCKENT& e = tables().entry(g, i);
    for (std::uint32_t h = e.latch_holders; h != 0;) {
      const LatchHolder& holder = tables().holder(g, h);
      const std::uint32_t next = holder.next;
      if (same_owner(holder.pid, holder.start, owner)) {
        // A holder left with nothing is no hold: a process that ended cleanly may leave one.
        if (holder.holds_any()) any = true;
        e.shared = static_cast<std::int16_t>(std::max(0, e.shared - holder.shared));
        e.excl = static_cast<std::int16_t>(std::max(0, e.excl - holder.excl));
        if (holder.write) {
          e.write = 0;
          report_dead_write(e.device, e.inode, e.group, owner.pid);
        }
        unlink_holder(g, e, h);
      }
      h = next;
    }
  }
  for (int i = used_entries(g) - 1; i >= 0; --i) free_entry_if_idle(g, i);
}

}  // namespace

bool purge_group_owner(int g, const LockOwner& owner) {
  bool any = false;
  purge_dead_records(g, owner, any);
  purge_dead_latches(g, owner, any);
  clear_dead_waiters(tables().group_waiters(g), owner);
  if (any) {
    notify(tables().group_wake(g));
    run_dead_owner_cleaners(owner);
  }
  return any;
}

namespace {

int used_file_locks(int b) {
  for (int i = 0; i < tables().file_locks(); ++i) {
    if (tables().file_lock(b, i).free()) return i;
  }
  return tables().file_locks();
}

}  // namespace

void remove_file_lock(int b, int i) {
  const int last = used_file_locks(b) - 1;
  FLOCKENT& hole = tables().file_lock(b, i);
  if (last != i) {
    // The hole names no device while the last lock is copied into it, and its device last: the
    // group calls, reading without the semaphore, find the moved lock at the end meanwhile, and a
    // process killed meanwhile leaves an entry that is no file's lock, never one file's lock with
    // another's holder.
    const FLOCKENT& moved = tables().file_lock(b, last);
    publish(hole.device, file_lock_in_move);
    poke(hole.holder, moved.holder);
    poke(hole.mode, moved.mode);
    poke(hole.pid, moved.pid);
    poke(hole.start, moved.start);
    poke(hole.inode, moved.inode);
    publish(hole.device, moved.device);
  }
  FLOCKENT& end = tables().file_lock(b, last);
  poke(end.inode, std::uint64_t{0});
  poke(end.device, std::uint64_t{0});
  poke(end.holder, 0);
  poke(end.mode, 0u);
  poke(end.pid, 0);
  poke(end.start, std::uint64_t{0});
}

SharedLeave leave_shared_file_lock(FLOCKENT& f, DBLIST& owners, std::int32_t signature) {
  const auto head = static_cast<std::uint32_t>(f.holder);
  if (f.owners() == 0 || DBlist_find(owners, head, signature) != 1) return SharedLeave::not_owner;
  const int after = DBlist_delete(owners, head, signature);
  if (f.owners() > 1 && after > 0) {
    poke(f.holder, after);
    poke(f.mode, f.mode - 1);
    return SharedLeave::left;
  }
  if (after > 0) DBlist_drop(owners, static_cast<std::uint32_t>(after));
  return SharedLeave::last;
}

bool purge_file_owner(int b, const LockOwner& owner) {
  bool any = false;
  DBLIST& owners = tables().file_owners(b);
  for (int i = 0; i < used_file_locks(b);) {
    FLOCKENT& f = tables().file_lock(b, i);
    bool remove = false;
    if (f.shared()) {
      std::uint32_t count = f.owners();
      const std::uint32_t before = count;
      const std::uint32_t head = drop_dead_sharer(owners, static_cast<std::uint32_t>(f.holder), owner, count);
      if (count != before) any = true;
      poke(f.holder, static_cast<std::int32_t>(head));
      poke(f.mode, f.mode_bits() | count);
      remove = head == 0 || count == 0;
      if (remove && head != 0) DBlist_drop(owners, head);
    } else {
      remove = same_owner(f.pid, f.start, owner);
    }
    if (!remove) {
      ++i;
      continue;
    }
    any = true;
    remove_file_lock(b, i);
  }
  clear_dead_waiters(tables().file_waiters(b), owner);
  if (any) {
    notify(tables().file_wake(b));
    run_dead_owner_cleaners(owner);
  }
  return any;
}

namespace {

void add_owner(std::vector<LockOwner>& owners, std::int32_t signature, std::int32_t pid,
               std::uint64_t start) {
  if (pid <= 0) return;
  for (const LockOwner& o : owners) {
    if (o.pid == pid && o.start == start) return;
  }
  owners.push_back(LockOwner{signature, pid, start});
}

void add_list_owners(std::vector<LockOwner>& owners, DBLIST& list, std::uint32_t head) {
  for (std::uint32_t i = head, steps = 0; i != 0 && i <= list.last && steps <= list.last;
       i = list.node(i).next, ++steps)
    add_owner(owners, list.node(i).key, list.node(i).value, list.node(i).start);
}

}  // namespace

namespace {

// The run of slots a record lock takes: its entry and the continuation entries after it.
int record_run(int g, int slot, int used) {
  int end = slot + 1;
  while (end < used && tables().record(g, end).continuation) ++end;
  return end - slot;
}

// A slot freed in the middle of a copy into it hides the used slots after it: they move down,
// in order, so that the slots are packed again and a lock's continuation entries stay after it.
void pack_records(int g) {
  const LockTables& t = tables();
  int to = 0;
  for (int from = 0; from < t.record_locks(); ++from) {
    if (t.record(g, from).free()) continue;
    if (from != to) {
      copy_record(g, to, from);
      clear_record(g, from);
    }
    ++to;
  }
}

// A later entry of a group already entered is what a move into a hole left behind when its
// process died before it cleared the end: the two become one, the chains of both kept.
void merge_entry_copies(const LockTables& t, int g) {
  for (int j = used_entries(t, g) - 1; j > 0; --j) {
    GLOCKENT& later = t.entry(g, j);
    for (int i = 0; i < j; ++i) {
      GLOCKENT& e = t.entry(g, i);
      if (e.inode != later.inode || e.device != later.device || e.group != later.group) continue;
      bool shared_chain = false;
      std::uint32_t* end = &e.latch_holders;
      // Bounded by the pool, in steps and in indices: the chains are put right only afterwards.
      const auto pool = static_cast<std::uint32_t>(t.header().latch_holders);
      for (std::uint32_t steps = 0; *end != 0 && *end < pool && steps < pool; ++steps) {
        if (*end == later.latch_holders) shared_chain = true;
        end = &t.holder(g, *end).next;
      }
      if (!shared_chain) *end = later.latch_holders;
      e.record_locks = std::max(e.record_locks, later.record_locks);
      const int last = used_entries(t, g) - 1;
      if (last != j) later = t.entry(g, last);
      t.entry(g, last) = GLOCKENT{};
      break;
    }
  }
}

// Every holder is on one chain or in the pool: a chain is cut where it leaves the pool or comes
// back to a holder walked already, and the pool is made again of the holders on no chain.
void rebuild_holder_pool(const LockTables& t, int g) {
  const auto pool = static_cast<std::uint32_t>(t.header().latch_holders);
  std::vector<bool> chained(pool, false);
  for (int i = 0; i < used_entries(t, g); ++i) {
    std::uint32_t* link = &t.entry(g, i).latch_holders;
    while (*link != 0) {
      if (*link >= pool || chained[*link]) {
        *link = 0;
        break;
      }
      chained[*link] = true;
      link = &t.holder(g, *link).next;
    }
  }
  std::uint32_t free_chain = 0;
  for (std::uint32_t h = pool - 1; h >= 1; --h) {
    if (!chained[h]) {
      t.holder(g, h) = LatchHolder{free_chain, 0, 0, 0, 0, 0, 0, 0};
      free_chain = h;
    }
  }
  t.holder(g, 0).next = free_chain;
}

int record_locks_of(const LockTables& t, int g, const GLOCKENT& e) {
  int n = 0;
  for (int slot = 0; slot < used_records(g); ++slot) {
    const RLOCKENT& r = t.record(g, slot);
    n += !r.continuation && r.inode == e.inode && r.device == e.device && r.group == e.group;
  }
  return n;
}

// An entry's SHARED, EXCL and WRITE counts are made the sums of its holders' again, whichever of
// the two a dying process had changed first; its count of record locks, which counts some of the
// group's locks, is never more than all of them (a removal cut short before it lowered the
// count); an entry left holding nothing is freed.
void recount_latches(const LockTables& t, int g) {
  for (int i = 0; i < used_entries(t, g); ++i) {
    GLOCKENT& e = t.entry(g, i);
    if (e.record_locks > 0)
      e.record_locks = static_cast<std::int16_t>(std::min<int>(e.record_locks, record_locks_of(t, g, e)));
    int shared = 0, excl = 0, write = 0;
    for (std::uint32_t h = e.latch_holders; h != 0; h = t.holder(g, h).next) {
      const LatchHolder& holder = t.holder(g, h);
      shared += holder.shared;
      excl += holder.excl;
      write = write || holder.write;
    }
    e.shared = static_cast<std::int16_t>(std::min<int>(shared, counter_maximum));
    e.excl = static_cast<std::int16_t>(std::min<int>(excl, counter_maximum));
    e.write = static_cast<std::int16_t>(write);
  }
  for (int i = used_entries(t, g) - 1; i >= 0; --i) free_entry_if_idle(t, g, i);
}

// The continuation entries that belong to the lock in `slot`, a B-tree id's head: as many as its
// count says, each of the lock's file and counting down to 0. Past them a continuation entry is
// what a removal cut short left there (a removed lock's, or one copied twice).
int own_continuations(const LockTables& t, int g, int slot, int used) {
  const RLOCKENT& head = t.record(g, slot);
  if (t.long_ids() || head.hash > 3) return 0;
  const auto count = static_cast<int>(head.hash);
  int n = 0;
  while (n < count && slot + 1 + n < used) {
    const RLOCKENT& c = t.record(g, slot + 1 + n);
    if (!c.continuation || c.inode != head.inode || c.device != head.device ||
        c.hash != static_cast<std::uint64_t>(count - 1 - n))
      break;
    ++n;
  }
  return n;
}

// Removes `count` slots from `from` on, the slots after them moved down to keep the locks packed.
void remove_slots(int g, int from, int count) {
  const int used = used_records(g);
  for (int k = from + count; k < used; ++k) copy_record(g, k - count, k);
  for (int k = used - 1; k >= used - count; --k) clear_record(g, k);
}

// A removal moves the locks after a hole down (or the last one into it) and then clears the end;
// one cut short leaves locks there twice, a copy perhaps cut short in its continuation entries,
// and continuation entries of the removed lock after a copy. Those entries go first; then of two
// heads alike slot for slot the one cut short goes (the earlier when both are), or the later of
// two alike with their entries. Of two whole that differ in their entries, a shared lock's earlier
// copy goes, and of an update lock's the one whose entries its holder did not write. Two update
// locks of one holder on B-tree ids that fold alike stay.
void drop_record_copies(int g) {
  const LockTables& t = tables();
  const std::size_t stride = t.header().record_stride;
  // Continuation entries at the start follow no lock.
  if (used_records(g) > 0 && t.record(g, 0).continuation)
    remove_slots(g, 0, record_run(g, 0, used_records(g)));
  for (int slot = 0; slot < used_records(g); ++slot) {
    if (t.record(g, slot).continuation) continue;  // the lock's own, kept by the lock before
    const int used = used_records(g);
    const int own = own_continuations(t, g, slot, used);
    const int stray = record_run(g, slot, used) - 1 - own;
    if (stray > 0) remove_slots(g, slot + 1 + own, stray);
  }
  const auto whole = [&](int slot, int used) {
    const RLOCKENT& head = t.record(g, slot);
    return t.long_ids() || head.hash > 3 ||
           own_continuations(t, g, slot, used) == static_cast<int>(head.hash);
  };
  // The lock's continuation entries were written by its holder.
  const auto by_holder = [&](int slot, int used) {
    const RLOCKENT& head = t.record(g, slot);
    for (int k = 1; k <= own_continuations(t, g, slot, used); ++k) {
      const RLOCKENT& c = t.record(g, slot + k);
      if (c.pid != head.pid || c.start != head.start) return false;
    }
    return true;
  };
  for (bool dropped = true; dropped;) {
    dropped = false;
    const int used = used_records(g);
    for (int i = 0; i < used && !dropped; ++i) {
      if (t.record(g, i).continuation) continue;
      for (int j = i + 1; j < used && !dropped; ++j) {
        if (t.record(g, j).continuation || std::memcmp(&t.record(g, i), &t.record(g, j), stride) != 0)
          continue;
        const int ri = record_run(g, i, used), rj = record_run(g, j, used);
        const bool whole_i = whole(i, used), whole_j = whole(j, used);
        const bool alike = ri == rj && std::memcmp(&t.record(g, i), &t.record(g, j),
                                                   stride * static_cast<std::size_t>(ri)) == 0;
        int drop = -1;
        if (alike)
          drop = j;
        else if (!whole_i)
          drop = i;
        else if (!whole_j)
          drop = j;
        else if (!t.record(g, i).update())
          drop = i;  // two locks never share an owner list: the copy is the earlier
        else if (const bool by_i = by_holder(i, used), by_j = by_holder(j, used); by_i != by_j)
          drop = by_i ? j : i;  // the copy goes on in entries of the lock taken away
        if (drop < 0) continue;
        remove_record(g, drop);
        dropped = true;
      }
    }
  }
}

// The owner lists of the shared record locks are put right (`DBlist_repair`), each lock's count
// of sharers made its list's length; a shared lock left with no owner goes.
void repair_record_owners(int g) {
  const LockTables& t = tables();
  std::vector<int> slots;
  std::vector<OwnerListRef> lists;
  for (int slot = 0; slot < used_records(g); ++slot) {
    const RLOCKENT& r = t.record(g, slot);
    if (r.continuation || r.update()) continue;
    slots.push_back(slot);
    lists.push_back(OwnerListRef{static_cast<std::uint32_t>(r.holder), 0});
  }
  DBlist_repair(t.group_owners(g), lists);
  for (std::size_t k = 0; k < slots.size(); ++k) {
    RLOCKENT& r = t.record(g, slots[k]);
    r.holder = static_cast<std::int32_t>(lists[k].head);
    r.mode = std::min(lists[k].length, record_sharers_maximum);
  }
  for (int slot = used_records(g) - 1; slot >= 0; --slot) {
    const RLOCKENT& r = t.record(g, slot);
    if (!r.continuation && !r.update() && r.holder == 0) remove_record(g, slot);
  }
}

}  // namespace

void repair_group_bucket(int g) {
  const LockTables& t = tables();
  pack_records(g);
  merge_entry_copies(t, g);
  rebuild_holder_pool(t, g);
  drop_record_copies(g);
  repair_record_owners(g);
  recount_latches(t, g);
}

void repair_file_bucket(int b) {
  // A hole that a move of the last lock into it was writing: that lock is still at the end.
  for (int i = used_file_locks(b) - 1; i >= 0; --i)
    if (tables().file_lock(b, i).device == file_lock_in_move) remove_file_lock(b, i);
  for (int j = used_file_locks(b) - 1; j > 0; --j) {
    const FLOCKENT& later = tables().file_lock(b, j);
    for (int i = 0; i < j; ++i) {
      const FLOCKENT& f = tables().file_lock(b, i);
      if (f.inode == later.inode && f.device == later.device && f.holder == later.holder &&
          f.mode == later.mode && f.pid == later.pid && f.start == later.start) {
        remove_file_lock(b, j);
        break;
      }
    }
  }
  // The owner lists of the S locks, as those of shared record locks.
  std::vector<int> slots;
  std::vector<OwnerListRef> lists;
  for (int i = 0; i < used_file_locks(b); ++i) {
    const FLOCKENT& f = tables().file_lock(b, i);
    if (!f.shared()) continue;
    slots.push_back(i);
    lists.push_back(OwnerListRef{static_cast<std::uint32_t>(f.holder), 0});
  }
  DBlist_repair(tables().file_owners(b), lists);
  for (std::size_t k = 0; k < slots.size(); ++k) {
    FLOCKENT& f = tables().file_lock(b, slots[k]);
    poke(f.holder, static_cast<std::int32_t>(lists[k].head));
    poke(f.mode, f.mode_bits() | std::min(lists[k].length, file_lock_owners_mask));
  }
  for (int i = used_file_locks(b) - 1; i >= 0; --i) {
    const FLOCKENT& f = tables().file_lock(b, i);
    if (f.shared() && f.holder == 0) remove_file_lock(b, i);
  }
}

void sweep_group_bucket(int g) {
  std::vector<LockOwner> owners;
  for (int i = 0; i < used_entries(g); ++i) {
    for (std::uint32_t h = tables().entry(g, i).latch_holders; h != 0; h = tables().holder(g, h).next) {
      const LatchHolder& holder = tables().holder(g, h);
      if (holder.holds_any()) add_owner(owners, holder.signature, holder.pid, holder.start);
    }
  }
  for (int slot = 0; slot < used_records(g); ++slot) {
    const RLOCKENT& r = tables().record(g, slot);
    if (r.continuation) continue;
    if (r.update())
      add_owner(owners, r.holder, r.pid, r.start);
    else
      add_list_owners(owners, tables().group_owners(g), static_cast<std::uint32_t>(r.holder));
  }
  for (const LockOwner& owner : owners) {
    if (!owner_alive(owner)) purge_group_owner(g, owner);
  }
  DBwait_clear_dead(tables().group_waiters(g));
}

void sweep_file_bucket(int b) {
  std::vector<LockOwner> owners;
  for (int i = 0; i < used_file_locks(b); ++i) {
    const FLOCKENT& f = tables().file_lock(b, i);
    if (f.shared())
      add_list_owners(owners, tables().file_owners(b), static_cast<std::uint32_t>(f.holder));
    else
      add_owner(owners, f.holder, f.pid, f.start);
  }
  for (const LockOwner& owner : owners) {
    if (!owner_alive(owner)) purge_file_owner(b, owner);
  }
  DBwait_clear_dead(tables().file_waiters(b));
}

bool purge_dead_latch_holders(int g, int i) {
  std::vector<LockOwner> dead;
  for (std::uint32_t h = tables().entry(g, i).latch_holders; h != 0; h = tables().holder(g, h).next) {
    const LatchHolder& holder = tables().holder(g, h);
    const LockOwner owner{holder.signature, holder.pid, holder.start};
    if (holder.holds_any() && !owner_alive(owner)) dead.push_back(owner);
  }
  for (const LockOwner& owner : dead) purge_group_owner(g, owner);
  return !dead.empty();
}

void take_dead_latches(int g, const LockFile& file, std::uint64_t group) {
  const std::optional<int> i = find_entry(tables(), g, file, group);
  if (!i)
    sweep_group_bucket(g);
  else if (!tables().entry(g, *i).free())
    purge_dead_latch_holders(g, *i);
}

std::optional<int> peek_file_lock(const LockTables& t, int b, const LockFile& file) {
  const int n = t.file_locks();
  for (int i = 0; i < n; ++i) {
    FLOCKENT& f = t.file_lock(b, i);
    const std::uint64_t inode = peek(f.inode);
    if (inode == 0) return std::nullopt;
    if (inode == file.inode && peek(f.device) == file.device) return i;
  }
  return std::nullopt;
}

LockOwner peek_first_owner(int b, std::uint32_t head) {
  DBLIST& list = tables().file_owners(b);
  if (head < 1 || head > list.last) return LockOwner{};
  ListNode& node = list.node(head);
  return LockOwner{peek(node.key), peek(node.value), peek(node.start)};
}

bool peek_is_owner(int b, std::uint32_t head, std::int32_t signature) {
  DBLIST& list = tables().file_owners(b);
  for (std::uint32_t i = head, steps = 0; i >= 1 && i <= list.last && steps <= list.last; ++steps) {
    if (peek(list.node(i).key) == signature) return true;
    i = peek(list.node(i).next);
  }
  return false;
}

}  // namespace kestrune
