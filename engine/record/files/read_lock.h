#pragma once
// Reading a record and locking its id in one step: a shared lock (READL) or an update lock
// (READU). The lock is taken in the same request as the group latch, so no other process can
// change the record between the lock and the read; the latch is released at once, and the lock
// stays until the record is written or deleted, or the lock is released. A lock on an id that
// has no record is taken all the same, so that a program can reserve a new id.
//
// The process remembers each record it has locked so in the pending-lock chain `MFulchn`.

#include <cstdint>
#include <string>
#include <unordered_map>

#include "base/str.h"

namespace kestrune {

struct FDESC;

/// Request words: a latch kind and a record-lock kind.
namespace lock_request {
inline constexpr int latch_bits = 0xF0000;
inline constexpr int lock_bits = 0x3000;
inline constexpr int shared = 0x1000;
inline constexpr int update = 0x2000;
inline constexpr int read_shared = 0x11000;  // READL
inline constexpr int read_update = 0x12000;  // READU
}  // namespace lock_request

/// Status values of `DBReadLock` beyond those of reads.
namespace read_lock_status {
inline constexpr int locked = 0;      // found and locked
inline constexpr int absent = 1;      // no record; the lock is taken all the same
inline constexpr int not_locked = 3;  // refused, or a latch failed: nothing is locked
inline constexpr int unreadable = 7;
inline constexpr int update_met = 8;  // added: an update lock was already on the id
}  // namespace read_lock_status

/// One record this process has locked.
struct PendingLock {
  const FDESC* file;   // the descriptor it was locked through
  std::int32_t level;  // the execution level that locked it
  std::uint64_t inode;
  std::string key;
};

/// The pending-lock chain: one entry for a descriptor and id, found by `lockchain_key`.
extern std::unordered_map<std::string, PendingLock> MFulchn;
/// The chain's key of an entry.
std::string lockchain_key(const FDESC* file, STR key);
/// The descriptor `old` has moved to `now`: its entries follow it.
void rebind_pending_locks(const FDESC* old, const FDESC* now);

/// Reads the record of `key` and locks it by `request`, waiting for another process's lock
/// when `wait`. `status` is a `read_lock_status` value, or a check result of reads (-1, 65,
/// 128). The result is empty unless the status is 0 or 8.
std::string DBReadLock(FDESC& file, STR key, int& status, int request, bool wait);
/// The hashed and dynamic variants, called with the key already mapped.
std::string DBReadLock_dispatch(FDESC& file, STR key, int& status, int request, bool wait);

class PendingLocks;
/// The chain as the file layer reaches it, to forget the locks that writes, deletes and
/// releases give up.
PendingLocks& pending_lock_chain();

/// Forgets the chain entry of `file` and `key`; nothing when there is none.
void lockchain_remove(const FDESC* file, STR key);
/// Whether the chain holds an entry for `file` and `key`.
bool lockchain_has(const FDESC* file, STR key);
/// `relufil`: releases the record locks and the file lock this process took through `file`
/// (through each part of a distributed file whose parts are loaded), forgetting their entries;
/// with `defer_lock_release` the record locks wait in `RUflchn` instead. Nothing for a closed
/// descriptor or while `keep_locks_at_close` is set.
int relufil(FDESC& file);
/// Every entry of `old` names `now` (and its identity) instead: a descriptor moved or reopened.
void MFulchn_update(const FDESC* old, const FDESC& now);

}  // namespace kestrune
