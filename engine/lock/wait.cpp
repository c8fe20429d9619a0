// Holding bucket semaphores, sleeping behind a conflict, and the checks made before a wait.

#include <cassert>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/process/critical.h"
#include "lock/internal.h"
#include "os/process_ids.h"
#include "os/shared/futex.h"
#include "platform/segments/process_segment.h"
#include "platform/segments/semaphore.h"

namespace kestrune {

int latch_wait_limit = 3600;

Hold::Hold(const LockTables& tables, BucketKind kind, int bucket)
    : tables_(tables), kind_(kind), bucket_(bucket) {
  semaphore_ = kind == BucketKind::file ? tables.file_semaphore(bucket) : tables.group_semaphore(bucket);
}

void Hold::take() {
  if (held_) return;
  const SemTaken taken = semset(semaphore_);
  held_ = true;
  const LockTables& t = tables_;
  if (kind_ == BucketKind::file)
    t.ready_file_bucket(bucket_);
  else
    t.ready_group_bucket(bucket_);
  // The last holder died inside a lock call: whatever it left half done belongs to a dead
  // process, and goes with the rest of what the dead hold here.
  if (taken == SemTaken::recovered) {
    if (kind_ == BucketKind::file) {
      repair_file_bucket(bucket_);
      sweep_file_bucket(bucket_);
    } else {
      repair_group_bucket(bucket_);
      sweep_group_bucket(bucket_);
    }
  }
}

void Hold::release() {
  if (!held_) return;
  held_ = false;
  semclr(semaphore_);
}

WakeWord& Hold::wake() const {
  return kind_ == BucketKind::file ? tables_.file_wake(bucket_) : tables_.group_wake(bucket_);
}

void notify(WakeWord& wake) {
  wake.changes.fetch_add(1);
  if (wake.sleepers.load() != 0) os::futex_wake_all(wake.changes);
}

void sleep_released(Hold* outer, Hold& inner, WakeWord& wake, std::uint32_t seen,
                    std::chrono::milliseconds limit) {
  assert(inner.held() && (!outer || outer->held()));
  struct Sleeper {
    WakeWord& wake;
    explicit Sleeper(WakeWord& w) : wake(w) { wake.sleepers.fetch_add(1); }
    ~Sleeper() { wake.sleepers.fetch_sub(1); }
  };
  {
    Sleeper sleeper(wake);
    if (outer) outer->release();
    inner.release();
    serve_wait();  // signals are served between the slices of a wait; a handler may end it
    os::futex_wait(wake.changes, seen, limit);
  }
  if (outer) outer->take();
  inner.take();
}

namespace {

WakeWord& wake_of(const Conflict& conflict) {
  const LockTables& t = LockTables::get();
  return conflict.where == BucketKind::file ? t.file_wake(conflict.bucket) : t.group_wake(conflict.bucket);
}

// Runs `work` under the semaphore of bucket (kind, bucket), keeping the order file before group:
// a group semaphore held is released first and taken again afterwards.
template <class Work>
void under_bucket(Hold& held, BucketKind kind, int bucket, Work&& work) {
  if (held.held() && held.kind() == kind && held.bucket() == bucket) {
    work();
    return;
  }
  const bool release_first = held.held() && held.kind() == BucketKind::group;
  if (release_first) held.release();
  {
    Hold other(kind, bucket);
    other.take();
    work();
  }
  if (release_first) held.take();
}

void purge_conflict(Hold& held, const Conflict& conflict) {
  under_bucket(held, conflict.where, conflict.bucket, [&] {
    if (conflict.where == BucketKind::file)
      purge_file_owner(conflict.bucket, conflict.holder);
    else
      purge_group_owner(conflict.bucket, conflict.holder);
  });
}

}  // namespace

int Backoff::pass(Hold* outer, Hold& inner, const Conflict& conflict, std::uint32_t seen, bool wait) {
  if (!wait) return conflict.holder.signature;
  assert(inner.held() && (!outer || outer->held()));
  WakeWord& wake = wake_of(conflict);
  auto now = std::chrono::steady_clock::now();
  if (!step_end_) step_end_ = now + std::chrono::seconds(step_);
  if (!last_check_) last_check_ = now;
  for (;;) {
    const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(*step_end_ - now);
    sleep_released(outer, inner, wake, seen, std::min(remaining, liveness_slice));
    now = std::chrono::steady_clock::now();
    // The holder is looked at even while the bucket keeps changing: changes made by others
    // would otherwise keep a waiter behind a dead holder for as long as they go on.
    if (now - *last_check_ >= liveness_slice) {
      last_check_ = now;
      if (!owner_alive(conflict.holder)) {
        purge_conflict(inner, conflict);
        return 0;
      }
    }
    if (wake.changes.load() != seen) return 0;
    if (now >= *step_end_) {
      // The limit counts the lengths of the passes, so a limit of 3 gives up after 1 + 2 + 3 s.
      total_ += step_;
      step_ = step_ % 15 + 1;
      step_end_.reset();
      if (latch_wait_limit != 0 && total_ > latch_wait_limit) return conflict.holder.signature;
      return 0;
    }
  }
}

WaiterState& lock_waiter_state() {
  static WaiterState state;
  static std::uint64_t generation = ~std::uint64_t{0};
  if (generation != os::fork_generation()) {
    state = WaiterState{};
    generation = os::fork_generation();
  }
  return state;
}

namespace {

DBWAIT& waiter_table(BucketKind kind, int bucket) {
  const LockTables& t = LockTables::get();
  return kind == BucketKind::file ? t.file_waiters(bucket) : t.group_waiters(bucket);
}

void clear_entry_under(WaiterState& w) {
  DBwait_clear(waiter_table(*w.table, w.bucket), w.index);
  w.table.reset();
  w.index = 0;
}

}  // namespace

void note_conflict(Hold& held, const Conflict& conflict, std::int16_t request, const LockFile& file,
                   std::uint64_t group) {
  WaiterState& w = lock_waiter_state();
  if (w.table) {
    if (w.holder.signature == conflict.holder.signature && w.holder.pid == conflict.holder.pid) return;
    under_bucket(held, *w.table, w.bucket, [&] { clear_entry_under(w); });
  } else if (++w.conflicts <= 3) {
    return;
  }
  w.conflicts = 0;
  under_bucket(held, conflict.where, conflict.bucket, [&] {
    DBWAIT& table = waiter_table(conflict.where, conflict.bucket);
    // A waiter killed while it waited left its entry: it goes before this one is made.
    DBwait_clear_dead(table);
    const int index =
        DBwait_add(table, own_lock_owner(), conflict.holder, request, file.inode, file.device, group);
    if (index < 0) return;  // a full table: the wait goes on without an entry
    w.table = conflict.where;
    w.bucket = conflict.bucket;
    w.holder = conflict.holder;
    w.index = index;
  });
}

void clear_waiter() {
  WaiterState& w = lock_waiter_state();
  w.conflicts = 0;
  if (!w.table) return;
  Hold hold(*w.table, w.bucket);
  hold.take();
  clear_entry_under(w);
}

namespace {

// The status a lock abort unwinds with.
constexpr int lock_abort_status = 50011;

// An abort leaves one level of the caller's critical section, so that it can unwind.
void leave_critical_level() {
  if (Icritical > 0 && --Icritical == 0 && signals_pending()) Ikill();
}

}  // namespace

void victim_check(Hold& held) {
  if (!Pshmseg || Pshmseg->lock_state.load() != 1) return;
  held.release();
  clear_waiter();
  leave_critical_level();
  restore_terminal();
  std::fputs("Deadlock Detected\n", stderr);
  Pshmseg->lock_state.store(0);
  fatal_error(lock_abort_status);
}

void self_deadlatch_check(Hold& held, const LockFile& file, std::uint64_t group, Latch requested,
                          bool to_write) {
  for (const HeldLatch& latch : held_latches()) {
    if (latch.group != group || latch.file->inode != file.inode || latch.file->device != file.device)
      continue;
    held.release();
    leave_critical_level();
    restore_terminal();
    std::fprintf(stderr, "Self Deadlatch error on device %" PRIu64 ", inode %" PRIu64 ",\n", file.device,
                 file.inode);
    const std::string text = std::to_string(group);
    if (text.size() < 42) {
      if (to_write)
        std::fprintf(stderr, "     group %s, latch %x to WRITE.\n", text.c_str(),
                     static_cast<unsigned>(latch.kind));
      else
        std::fprintf(stderr, "     group %s, latch %x to %x.\n", text.c_str(),
                     static_cast<unsigned>(latch.kind), static_cast<unsigned>(requested));
    }
    fatal_error(lock_abort_status);
  }
}

int user_number(std::int32_t signature) {
  const int user = signature & 0xFFFF;
  return (signature & 0xFF0000) ? -user : user;
}

}  // namespace kestrune
