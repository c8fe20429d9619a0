// Write latches: DBwsemp, DBwsemv and DBwsemu.

#include <chrono>

#include "lock/internal.h"
#include "lock/trace.h"

namespace kestrune {

bool latch_try_only = false;

void print_record_table_full(STR id);

namespace {

enum class Next { retry_step1, retry_step2, done };

class WriteRequest {
 public:
  WriteRequest(LockFile& file, std::uint64_t group, STR id, bool wait)
      : file_(file),
        group_(group),
        id_(id),
        wait_(wait),
        tables_(LockTables::get()),
        g_(tables_.group_bucket_of(file.inode, group)),
        s_(tables_, BucketKind::group, g_),
        me_(own_lock_owner()),
        trace_(LockTrace::write_call("DBwsemp", file, group, false)) {
    if (!id.empty()) key_ = record_key(file, id);
  }

  LOCKSTATUS run() {
    lock_waiter_state() = WaiterState{};
    Next next = Next::retry_step1;
    while (next != Next::done) {
      if (next == Next::retry_step1) {
        if (group_ != 0) watchlock = 0;
        s_.take();
      }
      upgrade_ = Latch::none;
      next = attempt();
    }
    s_.release();
    clear_waiter();
    return result_;
  }

 private:
  Next answer(LOCKSTATUS status) {
    result_ = status;
    s_.release();
    return Next::done;
  }

  Next attempt() {
    // The header latch is never refused by a file lock: header changes, splits and merges must
    // not run unlatched under another process's file lock.
    // READ latches are given back without the semaphore: the change count is read before the
    // counts, so that a wait behind one never sleeps through its release.
    seen_ = tables_.group_wake(g_).changes.load();
    if (group_ != 0) {
      if (const std::optional<Next> refused = file_check()) return *refused;
    }
    const std::optional<int> entry = find_entry(tables_, g_, file_, group_);
    if (!entry) return latch_wait(0);
    entry_ = *entry;
    GLOCKENT& e = tables_.entry(g_, entry_);
    if (e.free()) return grant();
    if (tables_.latched(g_, e)) {
      if (!file_.btree() || !own_upgrade(e)) return latch_wait(e.holder);
    }
    if (e.record_locks != 0 && !id_.empty()) return record_check();
    return grant();
  }

  // A file lock of another process keeps the group from being changed.
  std::optional<Next> file_check() {
    const int fb = tables_.file_bucket_of(file_.inode);
    const std::optional<int> index = peek_file_lock(tables_, fb, file_);
    if (!index) return std::nullopt;
    FLOCKENT& f = tables_.file_lock(fb, *index);
    const auto mode = static_cast<FLOCKMODE>(peek(f.mode) & file_lock_mode_bits);
    const std::int32_t holder = peek(f.holder);
    switch (mode) {
      case FLOCKMODE::CR: return std::nullopt;
      case FLOCKMODE::S:
        watchlock = peek_first_owner(fb, static_cast<std::uint32_t>(holder)).signature;
        trace_.mark(1, '1');
        return refuse(lock_status::refused);
      case FLOCKMODE::X:
      case FLOCKMODE::XU:
      case FLOCKMODE::XR:
      case FLOCKMODE::SIX:
        watchlock = holder;
        if (holder == me_.signature) return std::nullopt;
        if (mode == FLOCKMODE::XU || mode == FLOCKMODE::XR) trace_.mark(1, 'X');
        return refuse(mode == FLOCKMODE::XU || mode == FLOCKMODE::XR ? lock_status::refused
                                                                     : lock_status::granted);
      default: return std::nullopt;
    }
  }

  // A split or merge that a file lock refuses gives up at once, as it does behind a latch.
  Next refuse(LOCKSTATUS status) { return answer(latch_try_only ? lock_status::busy : status); }

  // A B-tree descent turns its own only READ or EXCL latch of the group into the WRITE latch.
  bool own_upgrade(const GLOCKENT& e) {
    const std::vector<HeldLatch>& held = held_latch_table();
    auto on_this_group = [&](const HeldLatch& h) {
      return h.group == group_ && h.file->inode == file_.inode && h.file->device == file_.device;
    };
    if (e.write) return false;
    const int reads = tables_.read_latches(g_, e);
    if (reads == 1 && !e.excl && !e.shared && !held.empty() && held.back().kind == Latch::read &&
        on_this_group(held.back())) {
      upgrade_ = Latch::read;
      return true;
    }
    const LatchHolder* mine = latch_holder_of(tables_, g_, entry_, me_, false);
    if (e.excl == 1 && mine && mine->excl > 0 && !reads && !e.shared) {
      for (const HeldLatch& h : held) {
        if (h.kind == Latch::excl && on_this_group(h)) {
          upgrade_ = Latch::excl;
          return true;
        }
      }
    }
    return false;
  }

  Next record_check() {
    int first_free = 0;
    const std::optional<int> slot = find_record(g_, file_, group_, key_, first_free);
    if (!slot) return grant();
    RLOCKENT& r = tables_.record(g_, *slot);
    if (r.update()) {
      watchlock = r.holder;
      if (r.holder == me_.signature) {
        trace_.mark(1, 'E');
        return grant();
      }
      return answer(lock_status::granted);
    }
    DBLIST& owners = tables_.group_owners(g_);
    const auto head = static_cast<std::uint32_t>(r.holder);
    ListNode first{};
    DBlist_first(owners, head, first);
    if (first.key == me_.signature && r.sharers() <= 1) {
      // The only sharer writes: its lock becomes its update lock.
      DBlist_delete(owners, head, me_.signature);
      r.holder = me_.signature;
      r.mode = record_update_mode;
      r.pid = me_.pid;
      r.start = me_.start;
      watchlock = me_.signature;
      trace_.mark(1, 'P');
      return grant();
    }
    LockOwner holder{first.key, first.value, first.start};
    if (first.key == me_.signature) {
      ListNode next{};
      if (DBlist_next(owners, head, me_.signature, next) == 1)
        holder = LockOwner{next.key, next.value, next.start};
    }
    // This process keeps its share while it waits; the entry is looked up again afterwards.
    const Conflict conflict{holder, BucketKind::group, g_};
    const std::uint32_t seen = tables_.group_wake(g_).changes.load();
    victim_check(s_);
    note_conflict(s_, conflict, 10, file_, group_);
    const int status = backoff_.pass(nullptr, s_, conflict, seen, wait_);
    if (status == 0) return Next::retry_step2;
    watchlock = status;
    return answer(lock_status::granted);
  }

  Next latch_wait(std::int32_t holder) {
    if (wait_ || !file_.btree() || group_ == 0) self_deadlatch_check(s_, file_, group_, Latch::write, true);
    if (latch_try_only) {
      trace_.mark(1, '3');
      return answer(lock_status::busy);
    }
    const bool may_give_up = file_.btree() && !wait_ && group_ != 0 && group_ != 25;
    if (may_give_up && ++conflicts_ >= 5) {
      trace_.mark(1, '5');
      return answer(holder_status(holder));
    }
    trace_.mark(2, 'R');
    const auto now = std::chrono::steady_clock::now();
    if (!waiting_) {
      waiting_ = true;
      last_check_ = now;
    }
    WakeWord& wake = tables_.group_wake(g_);
    const std::uint32_t seen = seen_;
    sleep_released(nullptr, s_, wake, seen, may_give_up ? latch_pass : liveness_slice);
    // Dead holders are looked for every `liveness_slice`, however often the bucket changes.
    if (std::chrono::steady_clock::now() - last_check_ >= liveness_slice) {
      last_check_ = std::chrono::steady_clock::now();
      take_dead_latches(g_, file_, group_);
    }
    if (group_ != 0) watchlock = 0;
    return Next::retry_step2;
  }

  Next grant() {
    clear_waiter_here();
    GLOCKENT& e = tables_.entry(g_, entry_);
    std::vector<HeldLatch>& held = held_latch_table();
    PendingLatches* pending = active_transaction();
    LatchHolder* holder = e.free() ? nullptr : latch_holder_of(tables_, g_, entry_, me_, false);
    // No latch holder left in the bucket: wait for one, as for a full bucket.
    if (!holder && !latch_holder_left(tables_, g_)) return latch_wait(e.holder);
    if (e.free()) e = GLOCKENT{file_.inode, file_.device, group_, me_.signature, 0, 0, 0, 0, 0};
    if (!holder) holder = take_latch_holder(tables_, g_, entry_, me_);
    if (upgrade_ == Latch::excl) {
      --e.excl;
      if (holder->excl > 0) --holder->excl;
      for (auto it = held.begin(); it != held.end(); ++it) {
        if (it->kind == Latch::excl && it->group == group_ && it->file->inode == file_.inode &&
            it->file->device == file_.device) {
          held.erase(it);
          break;
        }
      }
      // The latch being turned into a WRITE latch is on the list only when taken inside the
      // transaction; either way the list now holds the WRITE latch alone.
      if (pending) static_cast<void>(latch_list_remove(*pending, &file_, group_, Latch::excl));
    } else if (upgrade_ == Latch::read) {
      if (holder->read > 0) count_latch(*holder, Latch::read, -1);
      held.pop_back();
      if (pending) static_cast<void>(latch_list_remove(*pending, nullptr, group_, Latch::read));
    }
    e.write = 1;
    e.holder = me_.signature;
    if (std::atomic<std::uint64_t>* changes =
            group_ ? tables_.file_changes(file_.device, file_.inode) : nullptr)
      ++*changes;
    ++holder->write;
    held.push_back(HeldLatch{Latch::write, &file_, group_});
    if (pending) latch_list_add(*pending, file_, group_, Latch::write);
    file_.last_latched = group_;
    record_lock_history(tables_, {lock_call::wsemp, file_step_code, file_.managed_file_id, group_, 0x80000});
    trace_.mark(0, 'S');
    if (upgrade_ != Latch::none) trace_.mark(1, 'U');
    result_ = lock_status::granted;
    s_.release();
    return Next::done;
  }

  // Clears the waiter entry of this request while its group semaphore is held: a file-bucket
  // entry is never made here, so the entry is in this bucket or there is none.
  void clear_waiter_here() {
    WaiterState& w = lock_waiter_state();
    if (w.table && *w.table == BucketKind::group && w.bucket == g_) {
      DBwait_clear(tables_.group_waiters(g_), w.index);
      w = WaiterState{};
    }
  }

  LockFile& file_;
  std::uint64_t group_;
  STR id_;
  bool wait_;
  LockTables& tables_;
  int g_;
  Hold s_;
  LockOwner me_;
  LockTrace trace_;
  RecordKey key_;
  Backoff backoff_;
  int entry_ = 0;
  int conflicts_ = 0;
  std::uint32_t seen_ = 0;  // the bucket's change count before this attempt read it
  bool waiting_ = false;
  std::chrono::steady_clock::time_point last_check_{};
  Latch upgrade_ = Latch::none;
  LOCKSTATUS result_ = lock_status::granted;
};

// Finds this process's WRITE latch of the group in `held_latches`.
std::optional<std::size_t> held_write(const LockFile& file, std::uint64_t group) {
  const std::vector<HeldLatch>& held = held_latch_table();
  const bool any_descriptor = active_transaction() != nullptr;
  for (std::size_t i = 0; i < held.size(); ++i) {
    const HeldLatch& h = held[i];
    if (h.kind == Latch::write && (h.file == &file || any_descriptor) && h.file->inode == file.inode &&
        h.file->device == file.device && h.group == group)
      return i;
  }
  return std::nullopt;
}

// Drops the WRITE latch of entry `i`, then the records of it, under the group semaphore.
void drop_write(LockFile& file, std::uint64_t group, int g, std::optional<int> index,
                std::optional<std::size_t> held_at, LockTrace& trace) {
  LockTables& t = LockTables::get();
  // Only a WRITE latch that this process holds is released: another's is never cleared here.
  if (index && !t.entry(g, *index).free() && t.entry(g, *index).write &&
      drop_latch_count(t, g, *index, own_lock_owner(), Latch::write)) {
    t.entry(g, *index).write = 0;
    free_entry_if_idle(t, g, *index);
    trace.mark(0, 'S');
  } else {
    trace.mark(1, index && !t.entry(g, *index).free() ? 'w' : 'G');
  }
  std::vector<HeldLatch>& held = held_latch_table();
  if (held_at) held.erase(held.begin() + static_cast<std::ptrdiff_t>(*held_at));
  // A WRITE latch taken before the transaction began is not on its list.
  if (PendingLatches* pending = active_transaction())
    static_cast<void>(latch_list_remove(*pending, &file, group, Latch::write));
  file.last_latched.reset();
  notify(t.group_wake(g));
}

}  // namespace

LOCKSTATUS DBwsemp(LockFile& file, std::uint64_t group, STR id, bool wait) {
  if (file.remote) {
    RemoteLocks* remote = remote_locks();
    std::uint32_t out = 0;
    return remote ? lock_status_of(remote->semop(5, file, 0x80000, out, wait, group, id))
                  : lock_status::refused;
  }
  return WriteRequest(file, group, id, wait).run();
}

void DBwsemv(LockFile& file, std::uint64_t group) {
  if (file.remote) {
    if (RemoteLocks* remote = remote_locks()) {
      std::uint32_t out = 0;
      remote->semop(7, file, 0x80000, out, false, group, {});
    }
    return;
  }
  LockTables& t = LockTables::get();
  const int g = t.group_bucket_of(file.inode, group);
  Hold s(BucketKind::group, g);
  s.take();
  LockTrace trace = LockTrace::write_call("DBwsemv", file, group, false);
  const std::optional<std::size_t> held_at = held_write(file, group);
  if (!held_at && group == 0) return;
  drop_write(file, group, g, find_entry(g, file, group), held_at, trace);
  record_lock_history({lock_call::wsemv, file_step_code, file.managed_file_id, group, 0x80000});
}

LOCKSTATUS DBwsemu(LockFile& file, std::uint64_t group, WriteUnlock action, STR id) {
  if (file.remote) {
    RemoteLocks* remote = remote_locks();
    std::uint32_t out = 0;
    return remote ? lock_status_of(remote->semop(
                        6, file, static_cast<std::uint32_t>(static_cast<int>(action)), out, false, group, id))
                  : lock_status::refused;
  }
  LockTables& t = LockTables::get();
  const int g = t.group_bucket_of(file.inode, group);
  const LockOwner me = own_lock_owner();
  Hold s(BucketKind::group, g);
  s.take();
  LockTrace trace = LockTrace::write_call("DBwsemu", file, group, true);
  const std::optional<std::size_t> held_at = held_write(file, group);
  if (!held_at && group == 0) return lock_status::granted;
  const std::optional<int> index = find_entry(g, file, group);
  if (!index || t.entry(g, *index).free()) {
    trace.mark(1, 'G');
    if (held_at) held_latch_table().erase(held_latch_table().begin() + static_cast<std::ptrdiff_t>(*held_at));
    return lock_status::granted;
  }
  GLOCKENT& e = t.entry(g, *index);
  LOCKSTATUS result = lock_status::granted;
  bool lock_set = false;
  std::optional<std::uint64_t> twin;  // a released lock's copy that a move left under another group
  if (e.write && action != WriteUnlock::keep) {
    const RecordKey key = record_key(file, id);
    int first_free = 0;
    const std::optional<int> slot = find_record(g, file, group, key, first_free);
    if (action == WriteUnlock::set) {
      const int at = slot.value_or(first_free);
      if ((!slot && at + key.continuations >= t.record_locks()) ||
          (!slot && e.record_locks >= counter_maximum)) {
        print_record_table_full(id);
        result = lock_status::refused;
      } else {
        RLOCKENT& r = t.record(g, at);
        // A shared lock of this process (the writer's only) gives its list back first.
        // Its process, then its mode, then its signature: a process killed between leaves a
        // shared lock whose list is gone or an update lock of the dead, never a signature read
        // as an owner list.
        if (slot && !r.update()) DBlist_drop(t.group_owners(g), static_cast<std::uint32_t>(r.holder));
        r.pid = me.pid;
        r.start = me.start;
        publish(r.mode, record_update_mode);
        publish(r.holder, me.signature);
        write_record_key(g, at, file, group, key, me);
        if (!slot) ++e.record_locks;
        lock_set = true;
        trace.mark(1, 'A');
      }
    } else if (!slot) {
      trace.mark(1, 'N');
    } else {
      RLOCKENT& r = t.record(g, *slot);
      if (r.update() && r.holder == me.signature) {
        if (r.twinned) twin = r.twin;
        remove_record(g, *slot);
        if (e.record_locks > 0) --e.record_locks;
      }
    }
  }
  drop_write(file, group, g, index, held_at, trace);
  const std::uint32_t request = action == WriteUnlock::keep  ? 0x80000u
                                : action == WriteUnlock::set ? 0x82001u
                                                             : 0x82000u;
  record_lock_history({lock_call::wsemu, file_step_code, file.managed_file_id, group, request});
  s.release();
  if (twin) release_twin(file, *twin, group, id, me);
  if (lock_set) {
    LockTransaction* transaction = lock_transaction();
    if (transaction && transaction->active())
      transaction->record_locked(file, id, group, RecordLock::update, RecordLock::none);
  }
  return result;
}

}  // namespace kestrune
