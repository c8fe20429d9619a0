// DBrsemp: group latches and record locks, granted in one call.

#include <cassert>
#include <chrono>
#include <cstdio>
#include <string>

#include "base/messages/message.h"
#include "base/msg.h"
#include "lock/file_lock.h"
#include "lock/internal.h"
#include "lock/trace.h"

namespace kestrune {

std::int32_t watchlock = 0;
int file_step_code = 0;

std::optional<LOCKREQ> LOCKREQ::of(std::uint32_t word) {
  LOCKREQ request;
  request.record = static_cast<RecordLock>(word & static_cast<std::uint32_t>(RecordLock::any));
  const auto latch = static_cast<Latch>(word & latch_request_bits);
  switch (latch) {
    case Latch::none:
    case Latch::read:
    case Latch::shared:
    case Latch::excl:
    case Latch::write: request.latch = latch; break;
    default: return std::nullopt;
  }
  return request;
}

/// Prints the text of DIN0002 for a record id whose lock does not fit in the table.
void print_record_table_full(STR id) {
  std::array<std::byte, 64> folded;
  const int n = lockkey_fold(id, folded);
  const std::string shown(reinterpret_cast<const char*>(folded.data()), static_cast<std::size_t>(n));
  const MessageArg args[] = {MessageArg(shown)};
  std::fputs(format_message(msg::din_record_table_full.text, args).c_str(), stderr);
}

namespace {

// Grants `latch` on entry `i` of bucket `g` (free, or the group's own), whose latch holder of this
// process is `mine` (null: none yet, and one is left in the pool): the counts of the entry and of
// the holder, `held_latches` and the transaction's pending list. The caller holds the semaphore.
void grant_latch(const LockTables& t, int g, int i, LatchHolder* mine, LockFile& file, std::uint64_t group,
                 Latch latch, const LockOwner& me) {
  GLOCKENT& e = t.entry(g, i);
  if (e.free()) {
    e = GLOCKENT{file.inode, file.device, group, me.signature, 0, 0, 0, 0, 0};
  } else if (latch == Latch::excl) {
    // The first EXCL holder stays the holder while EXCL is held.
    if (e.excl == 0) e.holder = me.signature;
  } else if (latch == Latch::write || e.excl == 0) {
    e.holder = me.signature;
  }
  switch (latch) {
    case Latch::read: break;  // counted by the holder alone
    case Latch::shared: ++e.shared; break;
    case Latch::excl: ++e.excl; break;
    default: e.write = 1; break;
  }
  LatchHolder* holder = mine ? mine : take_latch_holder(t, g, i, me);
  assert(holder);  // the caller saw one left in the pool
  count_latch(*holder, latch, 1);
  const auto index = static_cast<std::uint32_t>(holder - &t.holder(g, 0));
  held_latch_table().push_back(HeldLatch{latch, &file, group, index});
  if (PendingLatches* pending = active_transaction()) latch_list_add(*pending, file, group, latch);
  file.last_latched = group;
}

// A READ latch alone, on a file without a file lock and a group that nobody has WRITE-latched, is
// granted at once: the same semaphore, entries, holder and records as the whole request, without
// its machinery for conflicts. Nothing, with nothing changed, when the request must go the whole
// way: a file lock to weigh, a latch to wait for, a full bucket or pool, a waiter entry left over.
std::optional<LOCKSTATUS> read_latch_at_once(LockFile& file, std::uint64_t group) {
  if (lock_waiter_state().table) return std::nullopt;
  const LockTables& t = LockTables::get();
  const int g = t.group_bucket_of(file.inode, group);
  Hold s(t, BucketKind::group, g);
  s.take();
  if (peek_file_lock(t, t.file_bucket_of(file.inode), file)) return std::nullopt;
  const std::optional<int> i = find_entry(t, g, file, group);
  if (!i) return std::nullopt;
  const GLOCKENT& e = t.entry(g, *i);
  if (!e.free() && e.write) return std::nullopt;
  const LockOwner me = own_lock_owner();
  const ReadShare share = e.free() ? ReadShare{} : read_share(t, g, *i, me);
  if (share.read >= counter_maximum) return std::nullopt;
  LatchHolder* mine = share.mine;
  if (!mine && !latch_holder_left(t, g)) return std::nullopt;
  grant_latch(t, g, *i, mine, file, group, Latch::read, me);
  record_lock_history(t, {lock_call::rsemp, file_step_code, file.managed_file_id, group,
                          LOCKREQ{Latch::read, RecordLock::none}.word()});
  s.release();
  if (TRACElock) {
    LockTrace trace =
        LockTrace::latch_call("DBrsemp", file, {}, group, LOCKREQ{Latch::read, RecordLock::none});
    trace.mark(0, 'S');
    if (watchlock != 0) trace.mark(1, 'W');
  }
  return lock_status::granted;
}

// What a step of the request leads to.
enum class Next {
  retry,  // start again at the file-lock check, the semaphore held
  go_on,  // the next step
  done,   // `result` is the answer; the semaphore is released
};

// When a latch wait may give up without the wait flag.
enum class GiveUp { never, yes, unless_write };

class Request {
 public:
  Request(LockFile& file, std::uint64_t group, STR id, LOCKREQ request, LockOptions options)
      : file_(file),
        group_(group),
        id_(id),
        request_(request),
        options_(options),
        tables_(LockTables::get()),
        g_(tables_.group_bucket_of(file.inode, group)),
        s_(tables_, BucketKind::group, g_),
        me_(own_lock_owner()),
        trace_(LockTrace::latch_call("DBrsemp", file, id, group, request)) {
    if (request.record != RecordLock::none) key_ = record_key(file, id);
  }

  LOCKSTATUS run() {
    lock_waiter_state().conflicts = 0;
    clear_watchlock();
    s_.take();
    for (;;) {
      reset_attempt();
      const Next next = attempt();
      if (next == Next::done) break;
      clear_watchlock();
    }
    s_.release();
    clear_waiter();
    return result_;
  }

 private:
  bool wants_record() const { return request_.record != RecordLock::none; }
  std::int16_t record_part() const { return static_cast<std::int16_t>(request_.record); }

  void clear_watchlock() {
    if (wants_record() && group_ != 0) watchlock = 0;
  }

  void reset_attempt() {
    covered_ = false;
    found_ = RecordLock::none;
    written_ = converted_ = already_held_ = false;
  }

  Next answer(LOCKSTATUS status) {
    result_ = status;
    s_.release();
    return Next::done;
  }

  Next attempt() {
    // READ latches are given back without the semaphore: the bucket's change count is read
    // before the counts it decides on, so that a wait behind one never sleeps through its release.
    seen_ = tables_.group_wake(g_).changes.load();
    if (!options_.internal) {
      const Next next = file_check();
      if (next != Next::go_on) return next;
    }
    const std::optional<int> entry = find_entry(tables_, g_, file_, group_);
    if (!entry) return wait_for_room();
    entry_ = *entry;
    const GLOCKENT& e = tables_.entry(g_, entry_);
    const ReadShare share = e.free() ? ReadShare{} : read_share(tables_, g_, entry_, me_);
    mine_ = share.mine;
    reads_ = share.read;
    Next next = decide_latch();
    if (next != Next::go_on) return next;
    if (request_.latch != Latch::none && !mine_ && !latch_holder_left(tables_, g_)) return wait_for_room();
    if (wants_record() && !covered_) {
      next = record_step();
      if (next != Next::go_on) return next;
    }
    return grant();
  }

  // Every entry of the bucket belongs to another group, or no latch holder is left: wait until
  // the bucket changes.
  Next wait_for_room() {
    WakeWord& wake = tables_.group_wake(g_);
    if (!room_waited_) {
      room_waited_ = true;
      room_check_ = std::chrono::steady_clock::now();
    }
    sleep_released(nullptr, s_, wake, seen_, latch_pass);
    // What dead processes hold takes room that nobody would give back.
    if (std::chrono::steady_clock::now() - room_check_ >= liveness_slice) {
      room_check_ = std::chrono::steady_clock::now();
      sweep_group_bucket(g_);
    }
    return Next::retry;
  }

  // The file-lock check: another process's file lock may make the request wait; this process's
  // own may cover the record lock, which then needs no entry.
  Next file_check() {
    fb_ = tables_.file_bucket_of(file_.inode);
    const std::uint32_t seen = tables_.file_wake(fb_).changes.load();
    const std::optional<int> index = peek_file_lock(tables_, fb_, file_);
    if (!index) return Next::go_on;
    FLOCKENT& f = tables_.file_lock(fb_, *index);
    const std::uint32_t mode = peek(f.mode) & file_lock_mode_bits;
    const std::int32_t holder = peek(f.holder);
    const bool shared_mode = mode == static_cast<std::uint32_t>(FLOCKMODE::S);
    const LockOwner owner = shared_mode ? peek_first_owner(fb_, static_cast<std::uint32_t>(holder))
                                        : LockOwner{holder, peek(f.pid), peek(f.start)};
    const bool mine = shared_mode ? peek_is_owner(fb_, static_cast<std::uint32_t>(holder), me_.signature)
                                  : holder == me_.signature;
    const bool record = wants_record();
    const bool update = request_.record == RecordLock::update;
    const bool shared_lock = request_.record == RecordLock::shared;
    const Latch latch = request_.latch;
    switch (static_cast<FLOCKMODE>(mode)) {
      case FLOCKMODE::CR: return Next::go_on;
      case FLOCKMODE::S:
        if (latch == Latch::excl && !record) return mine ? convert_to_six() : file_wait(owner, seen, true);
        if (shared_lock) {
          covered_ = mine;
          return Next::go_on;
        }
        // An owner never waits behind its own S lock: it turns it into SIX, which lets it lock.
        if (update) return mine ? convert_to_six() : file_wait(owner, seen, true);
        return Next::go_on;
      case FLOCKMODE::X:
        if (mine) {
          covered_ = record;
          return Next::go_on;
        }
        if (record) return file_wait(owner, seen, true);
        if (latch == Latch::shared || latch == Latch::excl) return file_wait(owner, seen, false);
        return Next::go_on;
      case FLOCKMODE::XU:
        if (mine) {
          covered_ = record;
          return Next::go_on;
        }
        return file_wait(owner, seen, true, true);
      case FLOCKMODE::XR:
        if (mine) {
          covered_ = record;
          return Next::go_on;
        }
        return file_wait(owner, seen, true, false, record);
      case FLOCKMODE::SIX:
        if (shared_lock) {
          covered_ = mine;
          return Next::go_on;
        }
        if (update && !mine) return file_wait(owner, seen, true);
        if (latch == Latch::excl && !record && !mine) return file_wait(owner, seen, false);
        return Next::go_on;
      default: return Next::go_on;
    }
  }

  // This process owns the file's S lock: it becomes SIX, with the group semaphore released meanwhile.
  Next convert_to_six() {
    s_.release();
    FLOCKMODE found = FLOCKMODE::test;
    const LOCKSTATUS status = DBfsemp(file_, FLOCKMODE::SIX, found, options_);
    if (status != lock_status::granted) {
      result_ = status;
      return Next::done;
    }
    s_.take();
    return Next::go_on;
  }

  // A back-off wait behind a file lock. `full` runs the deadlock-victim check and the waiter
  // bookkeeping, which change the file bucket's waiter table under its own semaphore.
  Next file_wait(const LockOwner& holder, std::uint32_t seen, bool full, bool always_wait = false,
                 bool set_watch = true) {
    const Conflict conflict{holder, BucketKind::file, fb_};
    if (full) {
      victim_check(s_);
      note_conflict(s_, conflict, record_part(), file_, group_);
    }
    const int status = backoff_.pass(nullptr, s_, conflict, seen, options_.wait || always_wait);
    if (status == 0) return Next::retry;
    if (group_ != 0 && set_watch) watchlock = status;
    return answer(holder_status(status));
  }

  Next decide_latch() {
    GLOCKENT& e = tables_.entry(g_, entry_);
    const bool free = e.free();
    const bool excl_mine = mine_ && mine_->excl > 0;
    const RecordLock record = request_.record;
    switch (request_.latch) {
      case Latch::none:
        if (free) return answer(lock_status::invalid);
        if (record == RecordLock::shared &&
            (e.shared > 0 || (e.excl > 0 && excl_mine) || (reads_ > 0 && file_.read_latch_covers)))
          return Next::go_on;
        if (record == RecordLock::update && (e.excl > 0 || (reads_ > 0 && file_.read_latch_covers)))
          return Next::go_on;
        return refuse(lock_status::invalid);
      case Latch::read:
        if (free) return Next::go_on;
        if (e.write || reads_ >= counter_maximum) return latch_wait(GiveUp::never);
        if (record == RecordLock::update && e.shared > 0 && e.excl == 0) return latch_wait(GiveUp::yes);
        return Next::go_on;
      case Latch::shared:
        if (free) return Next::go_on;
        if (e.write) return latch_wait(GiveUp::never);
        if (e.excl && !excl_mine) return latch_wait(GiveUp::yes);
        if (e.shared >= counter_maximum) return refuse(lock_status::shared_latch_maximum);
        if (!e.excl && !e.shared && e.record_locks > 0) {
          if (record != RecordLock::none) return refuse(lock_status::invalid);
          return scan_records();
        }
        return Next::go_on;
      case Latch::excl:
        if (free) return Next::go_on;
        if (e.write || e.shared || reads_) return latch_wait(GiveUp::unless_write);
        if (e.excl && !excl_mine) return latch_wait(GiveUp::yes);
        if (e.excl && e.excl >= counter_maximum) return refuse(lock_status::excl_latch_maximum);
        if (!e.excl && e.record_locks > 0 && record == RecordLock::none) return scan_records();
        return Next::go_on;
      case Latch::write:
        if (free) return Next::go_on;
        if (e.latched_but_read() || reads_) return latch_wait(GiveUp::unless_write);
        return Next::go_on;
    }
    return answer(lock_status::invalid);
  }

  // A status after the self-deadlatch check.
  Next refuse(LOCKSTATUS status) {
    self_deadlatch_check(s_, file_, group_, request_.latch);
    return answer(status);
  }

  // A latch wait: until the holders release (or die). Without the wait flag it gives up at the
  // fourth conflict where `give_up` allows, answering the entry's latest holder.
  Next latch_wait(GiveUp give_up) {
    const GLOCKENT& e = tables_.entry(g_, entry_);
    ++latch_conflicts_;
    if (!options_.wait && give_up != GiveUp::never && latch_conflicts_ >= 4 &&
        !(give_up == GiveUp::unless_write && e.write))
      return answer(holder_status(e.holder));
    self_deadlatch_check(s_, file_, group_, request_.latch);
    const auto now = std::chrono::steady_clock::now();
    if (latch_conflicts_ == 1) last_check_ = now;
    WakeWord& wake = tables_.group_wake(g_);
    const std::uint32_t seen = seen_;
    const bool may_give_up = !options_.wait && give_up != GiveUp::never;
    sleep_released(nullptr, s_, wake, seen, may_give_up ? latch_pass : liveness_slice);
    // Dead holders are looked for every `liveness_slice`, however often the bucket changes.
    if (std::chrono::steady_clock::now() - last_check_ >= liveness_slice) {
      last_check_ = std::chrono::steady_clock::now();
      take_dead_latches(g_, file_, group_);
    }
    return Next::retry;
  }

  // SHARED and EXCL wait for the record locks of other processes on the group.
  Next scan_records() {
    DBLIST& owners = tables_.group_owners(g_);
    const int used = used_records(g_);
    for (int slot = 0; slot < used; ++slot) {
      const RLOCKENT& r = tables_.record(g_, slot);
      if (r.continuation || r.inode != file_.inode || r.device != file_.device || r.group != group_) continue;
      if (r.update()) {
        if (r.holder == me_.signature) continue;
        return scan_wait(LockOwner{r.holder, r.pid, r.start}, false);
      }
      if (request_.latch != Latch::excl) continue;
      ListNode first{};
      if (DBlist_first(owners, static_cast<std::uint32_t>(r.holder), first) != 1) continue;
      if (first.key != me_.signature) return scan_wait(LockOwner{first.key, first.value, first.start}, true);
      if (r.sharers() <= 1) continue;
      ListNode next{};
      if (DBlist_next(owners, static_cast<std::uint32_t>(r.holder), me_.signature, next) != 1) continue;
      // The other sharers keep the lock: give up behind the next one rather than go on unlatched.
      return scan_wait(LockOwner{next.key, next.value, next.start}, false, true);
    }
    return Next::go_on;
  }

  Next scan_wait(const LockOwner& holder, bool shared_of_other, bool watch = false) {
    WakeWord& wake = tables_.group_wake(g_);
    const std::uint32_t seen = wake.changes.load();
    const int status =
        backoff_.pass(nullptr, s_, Conflict{holder, BucketKind::group, g_}, seen, options_.wait);
    self_deadlatch_check(s_, file_, group_, request_.latch);
    if (status == 0) return Next::retry;
    if ((shared_of_other || watch) && group_ != 0) watchlock = status;
    if (shared_of_other && !options_.wait && ++shared_tries_ < 4) {
      sleep_released(nullptr, s_, wake, seen, latch_pass);
      return Next::retry;
    }
    return answer(holder_status(status));
  }

  Next record_step() {
    DBLIST& owners = tables_.group_owners(g_);
    int first_free = 0;
    const std::optional<int> found = find_record(g_, file_, group_, key_, first_free);
    if (!found) return new_record(first_free);
    slot_ = *found;
    RLOCKENT& r = tables_.record(g_, slot_);
    const auto head = static_cast<std::uint32_t>(r.holder);
    if (!r.update()) {
      found_ = RecordLock::shared;
      if (request_.record == RecordLock::shared) {
        if (DBlist_find(owners, head, me_.signature) == 1) {
          already_held_ = true;
          return Next::go_on;
        }
        if (r.sharers() >= record_sharers_maximum) return answer(lock_status::shared_record_maximum);
        if (DBlist_space(owners, 1) == 0) return answer(lock_status::shared_record_table_full);
        const int joined = DBlist_add(owners, head, me_.signature, me_.pid, me_.start);
        if (joined < 0) return answer(lock_status::shared_record_table_full);
        r.mode = r.sharers() + 1;
        write_entry();
        return Next::go_on;
      }
      ListNode first{};
      DBlist_first(owners, head, first);
      if (first.key == me_.signature && r.sharers() == 1) {
        DBlist_delete(owners, head, me_.signature);
        set_update(r);
        converted_ = true;
        write_entry();
        return Next::go_on;
      }
      LockOwner holder{first.key, first.value, first.start};
      if (first.key == me_.signature) {
        ListNode next{};
        if (DBlist_next(owners, head, me_.signature, next) == 1)
          holder = LockOwner{next.key, next.value, next.start};
      }
      return record_wait(holder, static_cast<std::int16_t>(RecordLock::update));
    }
    found_ = RecordLock::update;
    if (r.holder != me_.signature) return record_wait(LockOwner{r.holder, r.pid, r.start}, record_part());
    watchlock = me_.signature;
    if (request_.record == RecordLock::shared && options_.internal) {
      const int list = DBlist_add(owners, 0, me_.signature, me_.pid, me_.start);
      if (list < 0) return answer(lock_status::shared_record_table_full);
      r.holder = list;
      r.mode = 1;
      r.pid = 0;
      r.start = 0;
      write_entry();
    } else {
      already_held_ = true;
    }
    return Next::go_on;
  }

  Next new_record(int first_free) {
    if (first_free + key_.continuations >= tables_.record_locks()) return table_full();
    const GLOCKENT& e = tables_.entry(g_, entry_);
    if (!e.free() && e.record_locks >= counter_maximum) return answer(lock_status::information_latch_maximum);
    slot_ = first_free;
    RLOCKENT& r = tables_.record(g_, slot_);
    if (request_.record == RecordLock::shared) {
      const int list = DBlist_add(tables_.group_owners(g_), 0, me_.signature, me_.pid, me_.start);
      if (list < 0) return answer(lock_status::shared_record_table_full);
      r.holder = list;
      r.mode = 1;
      r.pid = 0;
      r.start = 0;
    } else {
      set_update(r);
    }
    write_entry();
    return Next::go_on;
  }

  // A shared lock turned into an update lock names its process before its mode changes, and its
  // signature only once it is no longer shared: a process killed between leaves a shared lock
  // whose list is gone, or an update lock of the dead, and never a signature read as a list.
  void set_update(RLOCKENT& r) {
    r.pid = me_.pid;
    r.start = me_.start;
    publish(r.mode, record_update_mode);
    publish(r.holder, me_.signature);
  }

  void write_entry() {
    write_record_key(g_, slot_, file_, group_, key_, me_);
    written_ = true;
  }

  // No slot is left for the lock: wait for one as behind a holder that never dies.
  Next table_full() {
    const Conflict conflict{LockOwner{1, 0, 0}, BucketKind::group, g_};
    const std::uint32_t seen = tables_.group_wake(g_).changes.load();
    victim_check(s_);
    note_conflict(s_, conflict, record_part(), file_, group_);
    if (backoff_.pass(nullptr, s_, conflict, seen, options_.wait) == 0) return Next::retry;
    s_.release();
    if (!file_.quiet_record_locks) print_record_table_full(id_);
    result_ = lock_status::record_table_full;
    return Next::done;
  }

  Next record_wait(const LockOwner& holder, std::int16_t waited_for) {
    const Conflict conflict{holder, BucketKind::group, g_};
    const std::uint32_t seen = tables_.group_wake(g_).changes.load();
    victim_check(s_);
    note_conflict(s_, conflict, waited_for, file_, group_);
    const int status = backoff_.pass(nullptr, s_, conflict, seen, options_.wait);
    if (status == 0) return Next::retry;
    if (group_ != 0) watchlock = status;
    return answer(holder_status(status));
  }

  Next grant() {
    const Latch latch = request_.latch;
    GLOCKENT& e = tables_.entry(g_, entry_);
    const bool new_lock = wants_record() && written_ && found_ == RecordLock::none;
    const bool counted = latch == Latch::none || latch == Latch::read;
    if (latch != Latch::none)
      grant_latch(tables_, g_, entry_, mine_, file_, group_, latch, me_);
    else if (request_.record == RecordLock::shared)
      e.holder = me_.signature;
    if (new_lock && counted) ++e.record_locks;
    record_lock_history(tables_,
                        {lock_call::rsemp, file_step_code, file_.managed_file_id, group_, request_.word()});
    s_.release();
    if (wants_record() && !covered_ && !options_.internal && (written_ || already_held_)) {
      LockTransaction* transaction = lock_transaction();
      if (transaction && transaction->active())
        transaction->record_locked(file_, id_, group_, request_.record, found_);
    }
    if (wants_record()) {
      file_.lock_written = written_;
      file_.lock_converted = converted_;
    }
    trace_.mark(0, 'S');
    if (already_held_)
      trace_.mark(1, 'E');
    else if (converted_)
      trace_.mark(1, 'P');
    else if (watchlock != 0)
      trace_.mark(1, 'W');
    if (latch_conflicts_ > 0) trace_.mark(2, 'R');
    result_ = lock_status::granted;
    return Next::done;
  }

  LockFile& file_;
  std::uint64_t group_;
  STR id_;
  LOCKREQ request_;
  LockOptions options_;
  LockTables& tables_;
  int g_;
  int fb_ = 0;
  Hold s_;
  LockOwner me_;
  LockTrace trace_;
  RecordKey key_;
  Backoff backoff_;
  int entry_ = 0;
  LatchHolder* mine_ = nullptr;  // this process's latch holder of the entry, if it has one
  int reads_ = 0;                // the entry's READ latches
  std::uint32_t seen_ = 0;       // the bucket's change count before this attempt read it
  int slot_ = 0;
  int latch_conflicts_ = 0;
  int shared_tries_ = 0;
  std::chrono::steady_clock::time_point last_check_{};
  bool room_waited_ = false;
  std::chrono::steady_clock::time_point room_check_{};
  bool covered_ = false;
  RecordLock found_ = RecordLock::none;
  bool written_ = false;
  bool converted_ = false;
  bool already_held_ = false;
  LOCKSTATUS result_ = lock_status::granted;
};

}  // namespace

LOCKSTATUS DBrsemp(LockFile& file, std::uint64_t group, STR id, LOCKREQ request, LockOptions options) {
  if (file.remote) {
    LockTrace::latch_call("DBrsemp", file, id, group, request).mark(0, 'N');
    RemoteLocks* remote = remote_locks();
    std::uint32_t out = 0;
    return remote ? lock_status_of(remote->semop(3, file, request.word(), out, options.wait, group, id))
                  : lock_status::refused;
  }
  if (request.record == RecordLock::any) return lock_status::invalid;
  if (request.latch == Latch::read && request.record == RecordLock::none) {
    if (const std::optional<LOCKSTATUS> granted = read_latch_at_once(file, group)) return *granted;
  }
  return Request(file, group, id, request, options).run();
}

}  // namespace kestrune
