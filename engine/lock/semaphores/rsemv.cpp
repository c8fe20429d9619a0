// DBrsemv and what goes with it: the latches a process holds, the pending latch lists of
// transactions, the latch guard and the texts of lock statuses.

#include <cstdio>
#include <iterator>
#include <utility>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "lock/internal.h"
#include "lock/trace.h"
#include "os/process_ids.h"

namespace kestrune {

std::vector<HeldLatch>& held_latch_table() {
  static std::vector<HeldLatch> table;
  static std::uint64_t generation = ~std::uint64_t{0};
  // A forked child holds none of its parent's latches.
  if (generation != os::fork_generation()) {
    table.clear();
    generation = os::fork_generation();
  }
  return table;
}

std::span<const HeldLatch> held_latches() { return held_latch_table(); }

namespace {

bool same_file(const LockFile& a, const LockFile& b) { return a.inode == b.inode && a.device == b.device; }

// Gives back one READ latch that holder `h` of bucket `g` counts, without the semaphore. The
// holder is this process's and holds the latch, so nobody frees or moves it meanwhile; the next
// holder of the semaphore that finds it, or its entry, holding nothing gives it back to the pool.
// The waiters read the bucket's change count before the counts they wait on, so the change
// counted after the count went down wakes every one that saw the latch.
void give_back_read_latch(const LockTables& t, int g, std::uint32_t h) {
  count_latch(t.holder(g, h), Latch::read, -1);
  notify(t.group_wake(g));
}

// Takes this process out of a record's lock: 0, or -1 when the lock is another process's.
// `twin` gets the other group of a lock that a move left filed under two.
LOCKSTATUS release_record(const LockTables& t, int g, GLOCKENT& entry, const LockFile& file,
                          std::uint64_t group, STR id, const LockOwner& me, LockTrace& trace,
                          std::optional<std::uint64_t>& twin) {
  int first_free = 0;
  const std::optional<int> slot = find_record(g, file, group, record_key(file, id), first_free);
  if (!slot) {
    trace.mark(1, 'Q');
    return lock_status::granted;
  }
  RLOCKENT& r = t.record(g, *slot);
  if (r.update()) {
    if (r.holder != me.signature) return lock_status::refused;
    if (r.twinned) twin = r.twin;
  } else {
    DBLIST& owners = t.group_owners(g);
    const auto head = static_cast<std::uint32_t>(r.holder);
    if (DBlist_find(owners, head, me.signature) != 1) return lock_status::refused;
    if (r.twinned) twin = r.twin;
    const int after = DBlist_delete(owners, head, me.signature);
    if (r.sharers() > 1 && after > 0) {
      r.holder = after;
      r.mode = r.sharers() - 1;
      return lock_status::granted;
    }
    if (after > 0) DBlist_drop(owners, static_cast<std::uint32_t>(after));
  }
  remove_record(g, *slot);
  if (!entry.free() && entry.record_locks > 0) --entry.record_locks;
  return lock_status::granted;
}

LOCKSTATUS release(LockFile& file, std::uint64_t group, STR id, LOCKREQ request, bool from_pending_list) {
  LockTrace trace = LockTrace::latch_call("DBrsemv", file, id, group, request);
  if (file.remote) {
    trace.mark(0, 'N');
    RemoteLocks* remote = remote_locks();
    std::uint32_t out = 0;
    return remote ? lock_status_of(remote->semop(4, file, request.word(), out, false, group, id))
                  : lock_status::refused;
  }
  LockTables& t = LockTables::get();
  const int g = t.group_bucket_of(file.inode, group);
  std::vector<HeldLatch>& held = held_latch_table();
  PendingLatches* pending = active_transaction();
  std::optional<std::size_t> held_at;
  if (request.latch != Latch::none) {
    for (std::size_t i = 0; i < held.size(); ++i) {
      const HeldLatch& h = held[i];
      if (h.kind == request.latch && (h.file == &file || pending) && same_file(*h.file, file) &&
          h.group == group) {
        held_at = i;
        break;
      }
    }
    if (!held_at && group == 0) return lock_status::granted;
  }
  if (held_at && request.latch == Latch::read && request.record == RecordLock::none &&
      held[*held_at].holder != 0) {
    give_back_read_latch(t, g, held[*held_at].holder);
    held.erase(held.begin() + static_cast<std::ptrdiff_t>(*held_at));
    if (pending && from_pending_list)
      static_cast<void>(latch_list_remove(*pending, &file, group, Latch::read));
    file.last_latched.reset();
    record_lock_history(t, {lock_call::rsemv, file_step_code, file.managed_file_id, group, request.word()});
    trace.mark(0, 'S');
    return lock_status::granted;
  }
  const LockOwner me = own_lock_owner();
  Hold s(t, BucketKind::group, g);
  s.take();
  const std::optional<int> index = find_entry(t, g, file, group);
  if (!index) {
    trace.mark(1, 'G');
    if (held_at) held.erase(held.begin() + static_cast<std::ptrdiff_t>(*held_at));
    file.last_latched.reset();
    return lock_status::granted;
  }
  GLOCKENT& e = t.entry(g, *index);
  LOCKSTATUS result = lock_status::granted;
  std::optional<std::uint64_t> twin;
  if (!e.free() && request.record != RecordLock::none)
    result = release_record(t, g, e, file, group, id, me, trace, twin);
  // Only a latch that this process holds is released: another's counts are never lowered here.
  if (request.latch != Latch::none && !e.free() && drop_latch_count(t, g, *index, me, request.latch)) {
    switch (request.latch) {
      case Latch::read: break;  // counted by the holder alone
      case Latch::shared:
        if (e.shared > 0)
          --e.shared;
        else
          trace.mark(1, 's');
        break;
      case Latch::excl:
        if (e.excl > 0)
          --e.excl;
        else
          trace.mark(1, 'e');
        break;
      default:
        if (!e.write) trace.mark(1, 'w');
        e.write = 0;
        break;
    }
    file.last_latched.reset();
  }
  free_entry_if_idle(t, g, *index);
  if (request.latch != Latch::none) {
    if (held_at) held.erase(held.begin() + static_cast<std::ptrdiff_t>(*held_at));
    // A latch taken before the transaction began is not on its list.
    if (pending && from_pending_list)
      static_cast<void>(latch_list_remove(*pending, &file, group, request.latch));
  }
  record_lock_history(t, {lock_call::rsemv, file_step_code, file.managed_file_id, group, request.word()});
  trace.mark(0, 'S');
  notify(t.group_wake(g));
  if (twin) {
    s.release();
    release_twin(file, *twin, group, id, me);
  }
  return result;
}

}  // namespace

LOCKSTATUS DBrsemv(LockFile& file, std::uint64_t group, STR id, LOCKREQ request) {
  return release(file, group, id, request, true);
}

void release_held_latches(std::size_t keep) {
  std::vector<HeldLatch>& held = held_latch_table();
  while (held.size() > keep) {
    const HeldLatch latch = held.back();
    const std::size_t before = held.size();
    (void)DBrsemv(*latch.file, latch.group, {}, LOCKREQ{latch.kind, RecordLock::none});
    if (held.size() == before) held.pop_back();  // its group entry was gone: forget it all the same
  }
}

bool release_file_latches(LockFile& file) {
  if (LockTransaction* transaction = lock_transaction(); transaction && transaction->active()) return false;
  std::vector<HeldLatch>& held = held_latch_table();
  bool header = false;
  for (std::size_t at = held.size(); at-- > 0;) {
    if (at >= held.size() || held[at].file != &file) continue;
    const HeldLatch latch = held[at];
    if (TRACElock) TRACEentry().set(" E  DBclose:free latch on fdesc");
    header = header || latch.group == 0;
    const std::size_t before = held.size();
    (void)DBrsemv(file, latch.group, {}, LOCKREQ{latch.kind, RecordLock::none});
    if (held.size() == before) held.erase(held.begin() + static_cast<std::ptrdiff_t>(at));
  }
  return header;
}

void latch_list_add(PendingLatches& list, LockFile& file, std::uint64_t group, Latch kind) {
  list.records_.push_back(LATCHREC{&file, group, kind});
}

bool latch_list_remove(PendingLatches& list, const LockFile* file, std::uint64_t group, Latch kind) {
  std::vector<LATCHREC>& records = list.records_;
  if (records.empty()) return false;
  if (!file) {
    records.pop_back();
    return true;
  }
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    if (it->group != group || it->kind != kind || !same_file(*it->file, *file)) continue;
    records.erase(std::next(it).base());
    return true;
  }
  return false;
}

void latch_list_free(PendingLatches& list) {
  list.records_.clear();
  list.records_.shrink_to_fit();
}

void latch_list_release(PendingLatches& list) {
  while (!list.records_.empty()) {
    const LATCHREC record = list.records_.back();
    list.records_.pop_back();
    (void)release(*record.file, record.group, {}, LOCKREQ{record.kind, RecordLock::none}, false);
  }
}

GroupLatch::GroupLatch(LockFile& file, std::uint64_t group, Latch kind) : group_(group), kind_(kind) {
  status_ = DBrsemp(file, group, {}, LOCKREQ{kind, RecordLock::none}, LockOptions{.wait = true});
  if (status_ == lock_status::granted) file_ = &file;
}

GroupLatch::GroupLatch(GroupLatch&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)),
      group_(other.group_),
      kind_(other.kind_),
      status_(other.status_) {}

GroupLatch& GroupLatch::operator=(GroupLatch&& other) noexcept {
  if (this != &other) {
    release();
    file_ = std::exchange(other.file_, nullptr);
    group_ = other.group_;
    kind_ = other.kind_;
    status_ = other.status_;
  }
  return *this;
}

void GroupLatch::release() {
  if (!file_) return;
  LockFile* file = std::exchange(file_, nullptr);
  (void)DBrsemv(*file, group_, {}, LOCKREQ{kind_, RecordLock::none});
}

void DBlock_error(LOCKSTATUS status, bool abort) {
  static constexpr const char* texts[] = {
      "\nLock error: invalid lock requested.\n",
      "\nLock error: deadlock detected.\n",
      "\nLock error: unable to acquire group semaphore.\n",
      "\nLock error: unable to release group semaphore.",
      "\nLock error: unable to acquire file semaphore.\n",
      "\nLock error: unable to release file semaphore.\n",
      "\nLock error: file lock table full.\n",
      "\nLock error: shared file lock maximum exceeded.\n",
      "\nLock error: shared file lock table full.\n",
      "\nLock error: shared group latch maximum exceeded.\n",
      "\nLock error: information group latch maximum exceeded.\n",
      "\nLock error: read group latch maximum exceeded.\n",
      "\nLock error: group lock table full.\n",
      "\nLock error: record lock table full.\n",
      "\nLock error: shared record lock maximum exceeded.\n",
      "\nLock error: shared record lock table full.\n",
  };
  const std::int32_t number = lock_status_number(status);
  if (const auto holder = holder_signature(status))
    warning(msg::record_locked_by, *holder);
  else if (number <= lock_status_number(lock_status::invalid) &&
           number >= lock_status_number(lock_status::shared_record_table_full))
    std::fputs(texts[lock_status_number(lock_status::invalid) - number], stderr);
  if (abort) fatal(msg::lock_failed);
}

}  // namespace kestrune
