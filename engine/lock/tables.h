#pragma once
// The lock tables: an area of the system segment that every engine process, the deadlock daemon
// and the administration tools share. File buckets hold file locks, group buckets hold group
// latches and record locks; each bucket is guarded by one engine semaphore, and each has owner
// lists for shared locks and a waiter table. lock/README.md describes the layout and its rules.
//
// The records are in natural layouts and hold offsets, never addresses. Every field of a bucket
// is read and written under its semaphore, with two exceptions: the group calls read the file
// bucket's `FLOCKENT`s under the group semaphore only, through `peek`, and the file bucket's
// change counts are atomic words that anyone reads and moves without a semaphore.

#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/str.h"

namespace kestrune {

/// Reads a field that another process may be changing, without its bucket's semaphore.
template <class T>
T peek(const T& field) {
  return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}
/// Writes a field that `peek` may read.
template <class T>
void poke(T& field, T value) {
  std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}

/// Writes a field after every write made before it, also as a process killed between them
/// leaves them: the write that makes a half-built entry count is made this way.
template <class T>
void publish(T& field, T value) {
  std::atomic_ref<T>(field).store(value, std::memory_order_release);
}

/// Who holds something: the job's signature, and the process by its id and start time, so that
/// a waiter can tell a dead holder from a live one.
struct LockOwner {
  std::int32_t signature = 0;
  std::int32_t pid = 0;
  std::uint64_t start = 0;
};

/// The owner this process is.
LockOwner own_lock_owner();
/// True while the process of `owner` runs.
bool owner_alive(const LockOwner& owner);

/// What a bucket's waiters sleep on: every change that may let a waiter go on adds to `changes`
/// and, when someone sleeps, wakes them.
struct WakeWord {
  std::atomic<std::uint32_t> changes;
  std::atomic<std::uint32_t> sleepers;
};

/// `FLOCKENT`: the file lock of one file.
/// A file lock's `mode` word: the FLOCKMODE in the top five bits; in mode S, the count of owners
/// in the bits below.
inline constexpr std::uint32_t file_lock_mode_bits = 0xF8000000u;
inline constexpr std::uint32_t file_lock_shared_mode = 0x80000000u;  // FLOCKMODE::S
inline constexpr std::uint32_t file_lock_owners_mask = 0x7FFFu;

/// The device of a file lock's entry while the bucket's last lock is moved into it: no file's.
inline constexpr std::uint64_t file_lock_in_move = ~std::uint64_t{0};

struct FLOCKENT {
  std::uint64_t inode;  // 0: free
  std::uint64_t device;
  std::int32_t holder;  // the holder's signature; mode S: the head of the file's owner list
  std::uint32_t mode;   // the FLOCKMODE in the top five bits; mode S: owners in bits 0 to 14
  std::int32_t pid;     // the holder's process; 0 in mode S
  std::uint64_t start;  // the holder's start time; 0 in mode S

  bool free() const { return inode == 0; }
  /// Mode S: the owners are in the list.
  bool shared() const { return (mode & file_lock_mode_bits) == file_lock_shared_mode; }
  std::uint32_t mode_bits() const { return mode & file_lock_mode_bits; }
  std::uint32_t owners() const { return mode & file_lock_owners_mask; }
};

/// `GLOCKENT`: the latches of one group and the count of its record locks. Its READ latches
/// are counted by its latch holders alone (`LockTables::read_latches`): a process gives its
/// READ latch back by lowering its own holder's count, without the semaphore.
struct GLOCKENT {
  std::uint64_t inode;  // 0: free
  std::uint64_t device;
  std::uint64_t group;
  std::int32_t holder;          // the signature of the latest latch holder
  std::uint32_t latch_holders;  // the first `LatchHolder` of this group in the bucket's pool, 0 none
  std::int16_t write;           // 1 while a WRITE latch is held
  std::int16_t excl;
  std::int16_t record_locks;  // record locks taken with latch none or READ
  std::int16_t shared;

  bool free() const { return inode == 0; }
  /// A WRITE, EXCL or SHARED latch is held.
  bool latched_but_read() const { return write || excl || shared; }
};

/// The highest value of a latch or record-lock counter.
inline constexpr std::int16_t counter_maximum = 0x7FFF;

/// One process's latches on one group: the counts of `GLOCKENT` are the sums of these, so that a
/// dead holder's share can be taken away. A holder stays where it is while it holds anything.
/// `read` is lowered by its own process without the semaphore (`read_latch_given_back`); every
/// other access holds the semaphore, and others read it with `peek`. A holder left with nothing
/// may stay on its group's chain until the semaphore's next holder frees it.
struct LatchHolder {
  std::uint32_t next;  // the next holder of the group, or of the free chain; 0 ends
  std::int32_t signature;
  std::int32_t pid;
  std::uint64_t start;
  std::int16_t write, excl, shared, read;

  bool holds_any() const { return write || excl || shared || peek(read); }
};

/// The `mode` word of a record lock: the update-lock bit, and the count of sharers below it.
inline constexpr std::uint32_t record_update_mode = 0x80000000u;
inline constexpr std::uint32_t record_sharers_mask = 0x7FFFu;
/// The most processes that can share one record lock.
inline constexpr std::uint32_t record_sharers_maximum = record_sharers_mask;

/// `RLOCKENT`: one record lock, followed in its slot by the record id's bytes.
struct RLOCKENT {
  std::uint64_t inode;  // 0: free
  std::uint64_t device;
  std::uint64_t group;  // 25 in a continuation entry
  std::int32_t holder;  // update lock: the holder's signature; shared: the head of its owner list
  std::uint32_t mode;   // bit 31: update lock; bits 0 to 14: the sharers
  /// B-tree files with folded ids: the continuation entries that follow; otherwise the record's
  /// hash as the file layer last computed it (dynamic files move locks by it).
  std::uint64_t hash;
  std::int32_t pid;     // update lock: the holder's process
  std::uint64_t start;  // ... and its start time
  bool continuation;    // part of the folded id of the long B-tree id in the slots before
  /// Filed under `twin` as well, by a split or merge that moves the lock (`RecordLockMove`) and
  /// has not yet taken one of the two away; a release takes both.
  bool twinned;
  std::int32_t key_length;  // long ids: the id's length; folded ids: 64
  std::uint64_t twin;       // while twinned: the other group

  bool free() const { return inode == 0; }
  bool update() const { return (mode & record_update_mode) != 0; }
  std::uint32_t sharers() const { return mode & record_sharers_mask; }
  std::byte* key() { return reinterpret_cast<std::byte*>(this + 1); }
  const std::byte* key() const { return reinterpret_cast<const std::byte*>(this + 1); }
};

/// One node of an owner list.
struct ListNode {
  std::uint32_t status;  // 0 free, 1 member, 2 head of a list
  std::uint32_t next;    // the next node of the list or of the free chain; 0 ends
  std::int32_t key;      // the owner's signature
  std::int32_t value;    // the owner's process id
  std::uint64_t start;   // the owner's start time
};

/// `DBLIST`: one bucket's owner lists: any number of lists in one pool of nodes, each named by
/// its head's index. Node 0 is this header; nodes 1 to `last` follow it.
/// The header is aligned as a node, so that the nodes that follow it are too.
struct alignas(ListNode) DBLIST {
  std::uint32_t magic;
  std::uint32_t free_head;  // 0: no node left
  std::uint32_t last;

  ListNode& node(std::uint32_t i) {
    assert(i >= 1 && i <= last);
    return reinterpret_cast<ListNode*>(this + 1)[i - 1];
  }
  /// The bytes of an area of `n` nodes, the header included.
  static std::size_t size_for(int n) {
    return sizeof(DBLIST) + sizeof(ListNode) * static_cast<std::size_t>(n > 1 ? n - 1 : 0);
  }
};
inline constexpr std::uint32_t list_magic = 0x6C73;

/// One waiter of a waiter table.
struct WaitEntry {
  std::int32_t waiter_pid;
  std::int32_t holder_pid;
  std::int32_t waiter_signature;
  std::int32_t holder_signature;
  std::uint64_t device;
  std::uint64_t inode;
  std::uint64_t group;         // 0 for a file lock
  std::int32_t request;        // 0, 0x1000 or 0x2000; 10 a WRITE latch behind a shared lock
  std::int32_t status;         // 0 free, 1 waiting
  std::uint64_t waiter_start;  // the waiter's start time, so that a dead waiter is known as such
};

/// `DBWAIT`: the processes that have waited a while in a bucket, for the deadlock daemon and
/// the listings. Entries 1 to `entries` - 1 follow this header.
struct alignas(WaitEntry) DBWAIT {
  std::int32_t in_use;
  std::int32_t entries;  // n, the header included
  std::int32_t status;   // 2 once laid out

  WaitEntry& entry(int i) {
    assert(i >= 1 && i < entries);
    return reinterpret_cast<WaitEntry*>(this + 1)[i - 1];
  }
  static std::size_t size_for(int n) {
    return sizeof(DBWAIT) + sizeof(WaitEntry) * static_cast<std::size_t>(n > 1 ? n - 1 : 0);
  }
};

// Owner lists. None takes a semaphore: the caller holds the bucket's.
void DBlist_init(DBLIST& area, int n);
/// The list's head (a new list's own index with head 0); -3 key present; -2 no node; -1 invalid.
int DBlist_add(DBLIST& area, std::uint32_t head, std::int32_t key, std::int32_t value, std::uint64_t start);
/// The head afterwards, 0 when the list became empty; -1 key absent or list invalid.
int DBlist_delete(DBLIST& area, std::uint32_t head, std::int32_t key);
/// 1 present, 0 absent, -1 invalid.
int DBlist_find(DBLIST& area, std::uint32_t head, std::int32_t key);
/// 1 with the head's node; -1 invalid.
int DBlist_first(DBLIST& area, std::uint32_t head, ListNode& out);
/// 1 with the node after the one holding `key`; 0 when `key` is absent or last; -1 invalid.
int DBlist_next(DBLIST& area, std::uint32_t head, std::int32_t key, ListNode& out);
/// 0 after freeing every node of the list; -1 invalid.
int DBlist_drop(DBLIST& area, std::uint32_t head);
/// 1 when more than `n` nodes are free, else 0; -1 bad magic.
int DBlist_space(DBLIST& area, int n);
/// A list an entry names, for `DBlist_repair`.
struct OwnerListRef {
  std::uint32_t head;    // the head the entry names; afterwards the list's head, 0 none left
  std::uint32_t length;  // afterwards: the list's nodes
};
/// Puts the area right after a process died in the middle of a change to it: each of `lists`
/// (every list the bucket's entries name) is cut where it leaves its nodes, its head marked as
/// such and its length counted; an entry whose list is gone gets the one list that no entry
/// names, when there is exactly one of each and it starts with a head, else none; every node on
/// no list is free again.
void DBlist_repair(DBLIST& area, std::span<OwnerListRef> lists);

// Waiter tables.
/// Empties a table of `n` entries. `zeroed`: its bytes are zero already, as in a new segment, and
/// are left untouched but for the table's header.
void DBwait_init(DBWAIT& table, int n, bool zeroed = false);
/// The index used, or -1 when the table is full.
int DBwait_add(DBWAIT& table, const LockOwner& waiter, const LockOwner& holder, std::int16_t request,
               std::uint64_t inode, std::uint64_t device, std::uint64_t group);
/// 0; -1 for index 0.
int DBwait_clear(DBWAIT& table, int index);
/// Clears the entries of waiters that no longer run (killed while they waited).
void DBwait_clear_dead(DBWAIT& table);

/// `lockkey_fold`: bytes 0 to 62 of `id` as they are, byte 63 the XOR of the rest, the rest zero.
/// Answers min(length, 63).
int lockkey_fold(STR id, std::span<std::byte, 64> out);

/// One record of the lock history.
/// The call that a lock history record tells of, as the record stores it.
namespace lock_call {
inline constexpr std::int32_t fsemp = 1;
inline constexpr std::int32_t fsemv = 2;
inline constexpr std::int32_t rsemp = 3;
inline constexpr std::int32_t rsemv = 4;
inline constexpr std::int32_t wsemp = 5;
inline constexpr std::int32_t wsemu = 6;
inline constexpr std::int32_t wsemv = 7;
}  // namespace lock_call

struct LockHistoryRecord {
  std::int32_t call;  // one of `lock_call`
  std::int32_t step;  // the file layer's step code
  std::int32_t managed_file_id;
  std::uint64_t group;
  std::uint32_t request;
};
inline constexpr int lock_history_length = 50;

/// The fixed part of the lock area, at its start.
struct LockAreaHeader {
  std::uint32_t magic;
  std::int32_t file_buckets;    // FSEMNUM
  std::int32_t group_buckets;   // USEMNUM
  std::int32_t file_locks;      // ULFKNUM: FLOCKENTs per file bucket
  std::int32_t group_entries;   // ULOKNUM: GLOCKENTs per group bucket
  std::int32_t record_locks;    // RUCHUNK: RLOCKENTs per group bucket, and list and waiter sizes
  std::int32_t latch_holders;   // LatchHolders per group bucket, the free-chain header included
  std::int32_t key_bytes;       // bytes of record id kept in an RLOCKENT
  std::int32_t long_ids;        // ids kept whole (up to `key_bytes`), not folded
  std::uint64_t record_stride;  // bytes of one RLOCKENT slot
  std::uint64_t file_bucket_size, group_bucket_size;
  std::uint64_t file_buckets_at, group_buckets_at;  // from the area's start
  // Within a file bucket: its locks, owner lists and waiters.
  std::uint64_t file_locks_at, file_owners_at, file_waiters_at;
  // Within a group bucket: its entries, latch holders, record locks, owner lists and waiters.
  std::uint64_t entries_at, holders_at, records_at, group_owners_at, group_waiters_at;
  std::atomic<std::int32_t> history_on;  // every process keeps a lock history while non-zero
  /// The lock history of the process that last answered a request for it, newest first.
  LockHistoryRecord copied_history[lock_history_length];
  /// Within a file bucket: its change counts (`file_change_slots` of them); 0 in an area laid out
  /// without them, whose files then have no count.
  std::uint64_t file_changes_at;
  /// Moves of record locks from one group to another (a split, a merge, a B-tree page change)
  /// that took locks out of their old group: a clearing, which takes no latch and walks the
  /// buckets one by one, walks them again when it moved meanwhile.
  std::atomic<std::uint64_t> record_lock_moves;
};

/// The change counts of a file bucket. A file's count is the slot its identity picks in its
/// bucket; every grant of a WRITE latch on the file and every write of its blocks outside one
/// adds to it, and anyone reads it without a semaphore. Files that share a slot share its count:
/// a count that moved says that the file may have changed, one that did not that it has not.
inline constexpr int file_change_slots = 16;

/// The lock area as this process sees it. Valid while the system segment stays attached.
class LockTables {
 public:
  /// The tables of the attached system segment; fatal 15031 when the segment has none. A lock
  /// call asks once and hands the tables on: the answer holds while the segment stays attached.
  static LockTables& get();
  /// True when the attached system segment has lock tables. As cheap as `get` once they were
  /// found: the file layer asks before every latch.
  static bool available();

  LockAreaHeader& header() const { return *header_; }
  int file_buckets() const { return header_->file_buckets; }
  int group_buckets() const { return header_->group_buckets; }
  int file_locks() const { return header_->file_locks; }
  int group_entries() const { return header_->group_entries; }
  int record_locks() const { return header_->record_locks; }
  bool long_ids() const { return header_->long_ids != 0; }
  int key_bytes() const { return header_->key_bytes; }

  /// The bucket of a file, and of a group of it: asked at every latch, so written here.
  int file_bucket_of(std::uint64_t inode) const {
    return static_cast<int>(inode % static_cast<std::uint64_t>(header_->file_buckets));
  }
  int group_bucket_of(std::uint64_t inode, std::uint64_t group) const {
    // The low words are added with a 32-bit wrap before the division.
    const std::uint32_t sum = static_cast<std::uint32_t>(group) + static_cast<std::uint32_t>(inode);
    return static_cast<int>(sum % static_cast<std::uint32_t>(header_->group_buckets));
  }
  /// The engine semaphore that guards a bucket.
  int file_semaphore(int bucket) const;
  int group_semaphore(int bucket) const;

  WakeWord& file_wake(int b) const { return *reinterpret_cast<WakeWord*>(file_base(b)); }
  // Callers index within the geometry of the area; bytes from elsewhere never reach these.
  FLOCKENT& file_lock(int b, int i) const {
    assert(i >= 0 && i < header_->file_locks);
    return reinterpret_cast<FLOCKENT*>(file_base(b) + header_->file_locks_at)[i];
  }
  DBLIST& file_owners(int b) const {
    return *reinterpret_cast<DBLIST*>(file_base(b) + header_->file_owners_at);
  }
  DBWAIT& file_waiters(int b) const {
    return *reinterpret_cast<DBWAIT*>(file_base(b) + header_->file_waiters_at);
  }
  /// The change count of the file of that identity: null when the area has none.
  std::atomic<std::uint64_t>* file_changes(std::uint64_t device, std::uint64_t inode) const {
    if (header_->file_changes_at == 0) return nullptr;
    const std::uint64_t slot = (inode / static_cast<std::uint64_t>(header_->file_buckets) ^ device) %
                               static_cast<std::uint64_t>(file_change_slots);
    return reinterpret_cast<std::atomic<std::uint64_t>*>(file_base(file_bucket_of(inode)) +
                                                         header_->file_changes_at) +
           slot;
  }

  std::atomic<std::uint64_t>& record_lock_moves() const { return header_->record_lock_moves; }

  WakeWord& group_wake(int g) const { return *reinterpret_cast<WakeWord*>(group_base(g)); }
  GLOCKENT& entry(int g, int i) const {
    assert(i >= 0 && i < header_->group_entries);
    return reinterpret_cast<GLOCKENT*>(group_base(g) + header_->entries_at)[i];
  }
  /// Holder 0 heads the free chain.
  LatchHolder& holder(int g, std::uint32_t i) const {
    assert(i < static_cast<std::uint32_t>(header_->latch_holders));
    return reinterpret_cast<LatchHolder*>(group_base(g) + header_->holders_at)[i];
  }
  /// The READ latches of a group entry: the sum of its holders' counts. The walk is bounded by
  /// the pool, so that the listings, which read without the semaphore, always end it.
  int read_latches(int g, const GLOCKENT& e) const {
    int sum = 0;
    std::uint32_t steps = 0;
    const auto pool = static_cast<std::uint32_t>(header_->latch_holders);
    for (std::uint32_t h = peek(e.latch_holders); h != 0 && h < pool && steps < pool; ++steps) {
      LatchHolder& holder = reinterpret_cast<LatchHolder*>(group_base(g) + header_->holders_at)[h];
      sum += peek(holder.read);
      h = peek(holder.next);
    }
    return sum;
  }
  /// A group entry holds a latch of any kind.
  bool latched(int g, const GLOCKENT& e) const { return e.latched_but_read() || read_latches(g, e) > 0; }
  /// A group entry holds nothing: no latch and no record lock. Such an entry is as good as free.
  bool idle(int g, const GLOCKENT& e) const { return e.record_locks == 0 && !latched(g, e); }

  RLOCKENT& record(int g, int slot) const {
    assert(slot >= 0 && slot < header_->record_locks);
    return *reinterpret_cast<RLOCKENT*>(group_base(g) + header_->records_at +
                                        header_->record_stride * static_cast<std::size_t>(slot));
  }
  DBLIST& group_owners(int g) const {
    return *reinterpret_cast<DBLIST*>(group_base(g) + header_->group_owners_at);
  }
  DBWAIT& group_waiters(int g) const {
    return *reinterpret_cast<DBWAIT*>(group_base(g) + header_->group_waiters_at);
  }

  /// Lays bucket `b` out when it is still as a new segment left it, all zero. The caller holds
  /// the bucket's semaphore. Asked at every hold of a bucket: the look is written here.
  void ready_file_bucket(int b) const {
    if (file_owners(b).magic != list_magic) lay_out_file(b);
  }
  void ready_group_bucket(int g) const {
    if (group_owners(g).magic != list_magic) lay_out_group(g);
  }

  /// Lays an area out afresh for the configuration's geometry. `zeroed`: the area's bytes are zero
  /// already, as in a new segment; only its header is then written, and each bucket is laid out
  /// when it is first held (`ready_file_bucket`, `ready_group_bucket`), so that the pages of
  /// buckets never used are never touched. An all-zero bucket reads as one that holds nothing.
  static void lay_out(std::byte* area, std::size_t size, int fsemnum, int usemnum, int ulfknum, int uloknum,
                      int ruchunk, bool long_ids, int max_key, bool zeroed = false);
  /// The bytes an area needs for that geometry.
  static std::size_t size_for(int fsemnum, int usemnum, int ulfknum, int uloknum, int ruchunk, bool long_ids,
                              int max_key);

 private:
  void lay_out_file(int b) const;
  void lay_out_group(int g) const;
  std::byte* file_base(int b) const {
    assert(b >= 0 && b < header_->file_buckets);
    return base_ + header_->file_buckets_at + header_->file_bucket_size * static_cast<std::size_t>(b);
  }
  std::byte* group_base(int g) const {
    assert(g >= 0 && g < header_->group_buckets);
    return base_ + header_->group_buckets_at + header_->group_bucket_size * static_cast<std::size_t>(g);
  }

  /// The tables as last found, or null when the segment attached now has another area there
  /// (or none): then they are looked for again.
  static LockTables* known();
  /// Looks for the tables in the attached segment; null when it has none.
  static LockTables* find();

  std::byte* base_ = nullptr;
  LockAreaHeader* header_ = nullptr;
};

/// The name of the lock area in the system segment.
inline constexpr std::string_view lock_area_name = "lock tables";

/// The lock history of this process, oldest first (empty while the history is off).
std::span<const LockHistoryRecord> lock_history();
/// Copies this process's history into the lock area for another process to read, and into
/// `reply` (the reply area of a state-report request) as far as it holds whole records: newest
/// first, the rest of the area zero.
void copy_lock_history(std::span<std::byte> reply = {});

}  // namespace kestrune
