#pragma once
// What the lock calls share among themselves: the hold of a bucket semaphore, waiting, the
// waiter bookkeeping, the checks that abort a request, and the work on a bucket's entries.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/str.h"
#include "lock/latch.h"
#include "lock/lock_file.h"
#include "lock/seams.h"
#include "lock/tables.h"

namespace kestrune {

// Seams, as plugged in.
PendingLatches* active_transaction();
LockTransaction* lock_transaction();
RecordGroups* record_groups();
RemoteLocks* remote_locks();
void report_dead_write(std::uint64_t device, std::uint64_t inode, std::uint64_t group, int pid);
void run_dead_owner_cleaners(const LockOwner& owner);
void restore_terminal();

/// Appends to this process's lock history when the history is on.
void record_lock_history(const LockTables& t, const LockHistoryRecord& record);
inline void record_lock_history(const LockHistoryRecord& record) {
  record_lock_history(LockTables::get(), record);
}

/// Which kind of bucket.
enum class BucketKind { file, group };

/// The hold of one bucket's semaphore, released when it goes out of scope. Taking a semaphore
/// whose holder died frees that bucket of every dead process's holds first.
class Hold {
 public:
  Hold(BucketKind kind, int bucket) : Hold(LockTables::get(), kind, bucket) {}
  Hold(const LockTables& tables, BucketKind kind, int bucket);
  ~Hold() { release(); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

  void take();
  void release();
  bool held() const { return held_; }
  BucketKind kind() const { return kind_; }
  int bucket() const { return bucket_; }
  WakeWord& wake() const;

 private:
  const LockTables& tables_;
  BucketKind kind_;
  int bucket_;
  int semaphore_;
  bool held_ = false;
};

/// Tells the sleepers of a bucket that it changed. The caller holds its semaphore, or has just
/// given back a READ latch without it.
void notify(WakeWord& wake);

/// Releases `inner` (and `outer` first, when given), sleeps until `wake` moves on from `seen` or
/// `limit` passes, and takes them again (`outer` first).
void sleep_released(Hold* outer, Hold& inner, WakeWord& wake, std::uint32_t seen,
                    std::chrono::milliseconds limit);

/// How often a long wait looks whether its holder still lives.
inline constexpr std::chrono::milliseconds liveness_slice{250};
/// One latch-wait pass of a request that may give up.
inline constexpr std::chrono::milliseconds latch_pass{10};

/// The conflict a wait stands behind: who, and where its hold lives.
struct Conflict {
  LockOwner holder;
  BucketKind where;
  int bucket;
};

/// One back-off wait: passes of growing length (1 to 15 seconds, then 1 again) that end early when
/// the bucket changes, given up when their lengths pass the process's lock-wait limit.
class Backoff {
 public:
  /// One pass: 0 to retry (the semaphores were released and are held again), or the holder's
  /// signature when the request gives up (at once without `wait`). A holder found dead has its
  /// holds freed and the pass answers 0.
  int pass(Hold* outer, Hold& inner, const Conflict& conflict, std::uint32_t seen, bool wait);

 private:
  int step_ = 1;
  int total_ = 0;
  std::optional<std::chrono::steady_clock::time_point> step_end_;
  // When the holder was last looked at: every `liveness_slice` of the wait, however often
  // the bucket changes meanwhile.
  std::optional<std::chrono::steady_clock::time_point> last_check_;
};

/// `lock_waiter_state`: the waiter-table entry this process owns, if any.
struct WaiterState {
  std::optional<BucketKind> table;  // none: no entry
  int bucket = 0;
  LockOwner holder;
  int index = 0;
  int conflicts = 0;  // since the last entry was made
};
WaiterState& lock_waiter_state();

/// The waiter bookkeeping of a back-off conflict: from the fourth conflict on, this process is in
/// the waiter table of the bucket that holds the conflict. A table of another bucket than the one
/// `held` guards is changed under its own semaphore, `held` released meanwhile.
void note_conflict(Hold& held, const Conflict& conflict, std::int16_t request, const LockFile& file,
                   std::uint64_t group);
/// Clears this process's waiter entry. The caller holds no bucket semaphore, or that of the
/// entry's bucket.
void clear_waiter();

/// Aborts (fatal 50011) when the deadlock daemon chose this process: `held` is released first.
void victim_check(Hold& held);

/// Aborts (fatal 50011) when this process holds a latch on the group already, so that waiting
/// would wait for itself. `held` is released first. `to_write` prints the WRITE latch's text.
void self_deadlatch_check(Hold& held, const LockFile& file, std::uint64_t group, Latch requested,
                          bool to_write = false);

/// The record id of a request as the tables compare it.
struct RecordKey {
  STR id;
  std::array<std::byte, 64> folded{};
  int continuations = 0;  // continuation entries a B-tree id takes with folded ids
};
RecordKey record_key(const LockFile& file, STR id);

// Work on one group bucket; the caller holds its semaphore. The calls made at every latch take
// the tables from their caller, which asked for them once.

/// The matching group entry or the first free one; nothing when every entry is another group's.
/// The idle entries of other groups that it walks past are freed on the way (READ latches given
/// back without the semaphore leave their entries idle); the group's own is found as it is.
std::optional<int> find_entry(const LockTables& t, int g, const LockFile& file, std::uint64_t group);
inline std::optional<int> find_entry(int g, const LockFile& file, std::uint64_t group) {
  return find_entry(LockTables::get(), g, file, group);
}
/// The used slots of the bucket (packed: the first free slot ends them).
int used_records(int g);
/// The slot of the record's lock, or nothing; `first_free` gets the first free slot.
std::optional<int> find_record(int g, const LockFile& file, std::uint64_t group, const RecordKey& key,
                               int& first_free);
/// Writes the id into a slot (and its continuation entries).
void write_record_key(int g, int slot, const LockFile& file, std::uint64_t group, const RecordKey& key,
                      const LockOwner& writer);
/// Removes the record lock in `slot` with its continuation entries, keeping the slots packed.
void remove_record(int g, int slot);
/// `DBrmfaket25`: removes the entry in slot `n` with its continuation entries; `e` is the last
/// used slot.
void DBrmfaket25(int g, int n, int e);
/// `DBlongkeyt25c`: true when the rest of a long B-tree id (from byte 63) matches the
/// continuation entries from `slot` on.
bool DBlongkeyt25c(STR rest, int g, int slot);
/// Removes file lock `i` of file bucket `b`, keeping the bucket packed.
void remove_file_lock(int b, int i);
/// What taking one owner out of a shared file lock came to.
enum class SharedLeave { not_owner, left, last };
/// Takes `signature` out of the owners of the shared file lock `f`, whose owner list is in
/// `owners`. With `last` the lock has no owner left and its list is dropped: the caller
/// removes the entry.
SharedLeave leave_shared_file_lock(FLOCKENT& f, DBLIST& owners, std::int32_t signature);
/// The counter of `kind` in a latch holder.
std::int16_t& latch_count(LatchHolder& holder, Latch kind);
/// Moves the counter of `kind` in this process's own holder by `delta`; READ's atomically.
void count_latch(LatchHolder& holder, Latch kind, int delta);
/// The READ latches of entry `i` and this process's latch holder of it, in one walk.
struct ReadShare {
  LatchHolder* mine = nullptr;
  int read = 0;
};
ReadShare read_share(const LockTables& t, int g, int i, const LockOwner& owner);
/// Gives back to the pool the holders left with nothing; true when the pool then has one.
bool reclaim_latch_holders(const LockTables& t, int g);
/// True when the pool has a latch holder left, after giving back to it the holders left with
/// nothing. The caller has no holder of the bucket in hand: one it found may be given back.
inline bool latch_holder_left(const LockTables& t, int g) {
  return t.holder(g, 0).next != 0 || reclaim_latch_holders(t, g);
}
/// Frees group entry `i` when nothing holds it, keeping the entries packed.
void free_entry_if_idle(const LockTables& t, int g, int i);
/// Frees group entry `i`, which holds nothing, keeping the entries packed.
void free_idle_entry(const LockTables& t, int g, int i);
inline void free_entry_if_idle(int g, int i) { free_entry_if_idle(LockTables::get(), g, i); }
/// Lowers the record-lock count of the record's group entry, freeing it when idle.
void lower_record_count(int g, std::uint64_t inode, std::uint64_t device, std::uint64_t group);
/// Takes `me` out of the copy of a released lock on record `id` that a move left filed under
/// `twin` as well as under `group` (`RLOCKENT::twinned`), when it is still there and still names
/// `group`. Called without any semaphore held; takes the twin's.
void release_twin(const LockFile& file, std::uint64_t twin, std::uint64_t group, STR id, const LockOwner& me);
/// A lock marked as filed under two groups that a clearing (no latch) took this process out of,
/// under `group`: its copy under `twin` is found again by the slot's key bytes (`record_identity`).
struct ClearedTwin {
  std::uint64_t inode = 0, device = 0, group = 0, twin = 0;
  std::string identity;
};
/// The key areas of the lock in `slot` and of its continuation entries, as one comparison key
/// that is the same in every copy of the lock. The caller holds the bucket's semaphore.
std::string record_identity(int g, int slot);
/// `release_twin` for a cleared lock: takes `me` out of the copy under `cleared.twin`, when it is
/// still there and still names `cleared.group`. Called without any semaphore held.
void release_cleared_twin(const ClearedTwin& cleared, const LockOwner& me);

/// This process's latch holder of entry `i`; with `create` one is taken from the pool (nothing
/// when the pool is empty).
LatchHolder* latch_holder_of(const LockTables& t, int g, int i, const LockOwner& owner, bool create);
inline LatchHolder* latch_holder_of(int g, int i, const LockOwner& owner, bool create) {
  return latch_holder_of(LockTables::get(), g, i, owner, create);
}
/// A new latch holder of `owner` for entry `i`, from the pool; nothing when the pool is empty.
/// The caller has made sure that the entry has none of `owner`'s yet.
LatchHolder* take_latch_holder(const LockTables& t, int g, int i, const LockOwner& owner);
/// Lowers this process's count of `kind` on entry `i`, dropping its holder when it holds nothing.
/// False, with nothing changed, when the process holds no latch of that kind there.
bool drop_latch_count(const LockTables& t, int g, int i, const LockOwner& owner, Latch kind);
inline bool drop_latch_count(int g, int i, const LockOwner& owner, Latch kind) {
  return drop_latch_count(LockTables::get(), g, i, owner, kind);
}

/// Frees every hold of `owner` (a dead process) in a bucket; true when there was any.
bool purge_group_owner(int g, const LockOwner& owner);
bool purge_file_owner(int b, const LockOwner& owner);
/// Puts right what a process that died holding a bucket's semaphore may have left half done:
/// an entry or record lock copied into a hole and not yet cleared at the end, a latch holder out
/// of both its chain and the pool, an entry's latch counts changed and its holder's not (or the
/// other way round). Run by the semaphore's next holder, before the dead are swept.
void repair_group_bucket(int g);
void repair_file_bucket(int b);
/// Frees the holds of every dead process in a bucket.
void sweep_group_bucket(int g);
void sweep_file_bucket(int b);
/// Frees the dead latch holders of entry `i` of group bucket `g`; true when there was any.
bool purge_dead_latch_holders(int g, int i);
/// What a wait for a group's latch does at each liveness slice: frees the dead latch holders of
/// the group's entry, or every dead hold of the bucket when the group finds no room in it.
void take_dead_latches(int g, const LockFile& file, std::uint64_t group);

/// The file's `FLOCKENT` in its bucket, read without the file semaphore: its index, or nothing
/// when the file has no lock.
std::optional<int> peek_file_lock(const LockTables& t, int b, const LockFile& file);
inline std::optional<int> peek_file_lock(int b, const LockFile& file) {
  return peek_file_lock(LockTables::get(), b, file);
}
/// The first owner of an S lock, read without the file semaphore.
LockOwner peek_first_owner(int b, std::uint32_t head);
/// True when `signature` is among the owners of an S lock, read without the file semaphore.
bool peek_is_owner(int b, std::uint32_t head, std::int32_t signature);

/// This process's `held_latches`, oldest first.
std::vector<HeldLatch>& held_latch_table();

/// The signature's user number as callers are told it: negated for a remote user's lock.
int user_number(std::int32_t signature);

}  // namespace kestrune
