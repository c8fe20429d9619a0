#pragma once
// Group latches and record locks: the short holds that the file layer takes on one group while it
// reads or changes it, and the user-level locks on record ids, granted by one call and released
// by another. See lock/README.md for the tables, the waiting rules and the order of semaphores.
//
// Every call here may be made with a critical section open; none is made while this process
// holds a bucket semaphore. Waits sleep until the holder releases (or dies), never holding a
// semaphore.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/str.h"
#include "lock/lock_file.h"

namespace kestrune {

/// The signature of the holder that the last record-lock, write-latch or file-lock request met
/// in its way or gave up on; 0 when it met none, this process's own when it already held it.
extern std::int32_t watchlock;

/// The longest a lock wait may sleep in all, in seconds; 0 waits without limit.
extern int latch_wait_limit;

/// Set around the write-latch requests of a split or merge on a second group: a latched group
/// then answers `lock_status::busy` at once instead of waiting.
extern bool latch_try_only;

/// `DBrsemp`: latches `group` of `file` and/or locks record `id` in it, as `request` says. Waits
/// while a conflict lasts when `options.wait`; otherwise gives up and answers the holder's
/// signature. Answers 0, a signature, or `invalid`, `shared_latch_maximum`,
/// `information_latch_maximum`, `record_table_full`, `shared_record_maximum`,
/// `shared_record_table_full`, `excl_latch_maximum`, or a status of the file-lock conversion.
/// Aborts (fatal 50011) when the deadlock daemon chose this process, or when it would wait for a
/// latch it holds itself.
[[nodiscard]] LOCKSTATUS DBrsemp(LockFile& file, std::uint64_t group, STR id, LOCKREQ request,
                                 LockOptions options);

/// `DBrsemv`: releases what `request` names. `granted`, or `refused` when the record is locked by
/// another process (its lock stays; the latch is released all the same). A latch alone is always
/// released.
LOCKSTATUS DBrsemv(LockFile& file, std::uint64_t group, STR id, LOCKREQ request);

/// `DBwsemp`: the WRITE latch on `group` for a change of record `id` (empty for a group or
/// header change). Answers 0 with `watchlock` 0 or this process's own signature when latched,
/// or with another process's signature when not latched because that process has the record
/// locked or the file exclusively; -1 when a file lock refuses the change; `busy` when latched
/// elsewhere and `latch_try_only` is set; a signature when it gave up waiting.
[[nodiscard]] LOCKSTATUS DBwsemp(LockFile& file, std::uint64_t group, STR id, bool wait);

/// `DBwsemv`: releases the WRITE latch on `group`.
void DBwsemv(LockFile& file, std::uint64_t group);

/// What `DBwsemu` does to the record's update lock as it releases the WRITE latch.
enum class WriteUnlock { keep = -1, clear = 0, set = 1 };

/// `DBwsemu`: releases the WRITE latch and keeps, clears or sets this process's update lock on
/// record `id`. `granted`, or `refused` when the update lock could not be set (the latch is
/// released anyway).
LOCKSTATUS DBwsemu(LockFile& file, std::uint64_t group, WriteUnlock action, STR id);

/// `DBlock_error`: shows a lock status: a signature as warning 950260, -4 to -19 by their texts
/// on the standard error stream. With `abort` raises fatal 1502 afterwards, whatever the status.
void DBlock_error(LOCKSTATUS status, bool abort);

/// A latch this process holds, as `held_latches` keeps them (newest last).
struct HeldLatch {
  Latch kind;
  LockFile* file;
  std::uint64_t group;
  /// READ: the latch holder of this process that counts it in the group's bucket, so that it
  /// is given back without the semaphore; 0 when unknown.
  std::uint32_t holder = 0;
};
/// The latches this process holds, oldest first.
std::span<const HeldLatch> held_latches();
/// Releases the latches of `held_latches`, newest first, until `keep` remain: those a failing
/// command took (a layer keeps the ones held when it was entered), or all at the end of a process.
void release_held_latches(std::size_t keep = 0);
/// Releases every latch of `held_latches` taken through `file`, as a file's last close does,
/// with a trace record for each while `TRACElock` is set. Nothing while a transaction is
/// active: its latches stay until it ends. True when the header latch (group 0) was among them.
bool release_file_latches(LockFile& file);

/// `LATCHREC`: a latch taken while a transaction is active.
struct LATCHREC {
  LockFile* file;
  std::uint64_t group;
  Latch kind;
};

/// A transaction's pending latch list: the latches it took and still holds. Its front is the
/// newest record.
class PendingLatches {
 public:
  /// The records, oldest first (the front of the list last).
  std::span<const LATCHREC> records() const { return records_; }
  bool empty() const { return records_.empty(); }

 private:
  friend void latch_list_add(PendingLatches&, LockFile&, std::uint64_t, Latch);
  friend bool latch_list_remove(PendingLatches&, const LockFile*, std::uint64_t, Latch);
  friend void latch_list_free(PendingLatches&);
  friend void latch_list_release(PendingLatches&);
  std::vector<LATCHREC> records_;  // the front of the list at the back
};

/// Puts a latch at the front of the list.
void latch_list_add(PendingLatches& list, LockFile& file, std::uint64_t group, Latch kind);
/// Takes off the first record of the same file (device and inode), group and kind, or without a
/// file the front record: false when there is none.
[[nodiscard]] bool latch_list_remove(PendingLatches& list, const LockFile* file, std::uint64_t group,
                                     Latch kind);
/// Forgets every record.
void latch_list_free(PendingLatches& list);
/// Releases every latch of the list, front first, and empties it.
void latch_list_release(PendingLatches& list);

/// Holds a latch for a scope. The file must outlive it.
class GroupLatch {
 public:
  GroupLatch() = default;
  /// Takes `kind` on `group`, waiting. When `status()` is not 0 nothing is held.
  GroupLatch(LockFile& file, std::uint64_t group, Latch kind);
  ~GroupLatch() { release(); }
  GroupLatch(GroupLatch&& other) noexcept;
  GroupLatch& operator=(GroupLatch&& other) noexcept;
  GroupLatch(const GroupLatch&) = delete;
  GroupLatch& operator=(const GroupLatch&) = delete;

  bool held() const { return file_ != nullptr; }
  LOCKSTATUS status() const { return status_; }
  std::uint64_t group() const { return group_; }
  void release();

 private:
  LockFile* file_ = nullptr;
  std::uint64_t group_ = 0;
  Latch kind_ = Latch::none;
  LOCKSTATUS status_ = LOCKSTATUS::granted;
};

}  // namespace kestrune
