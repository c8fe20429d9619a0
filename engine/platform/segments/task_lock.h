#pragma once
// Task locks: the installation-wide numbered locks behind LOCK and UNLOCK. Lock n has an owner
// in the system segment and is guarded by its own engine semaphore. A lock whose owning job has
// no live process left is free to the next taker.

#include <atomic>
#include <cstdint>

namespace kestrune {

/// The owner of one task lock, in the system segment.
struct TaskLockOwner {
  std::atomic<std::uint16_t> owner;  // the low 16 bits of the owner's signature, 0 free
};

/// Mode 0 releases lock `n`; 1 takes it, waiting in one-second steps while another job owns it;
/// 2 takes it only when it is free or already ours. 0 on success, 255 when it is owned by
/// another job (mode 2) or the call is refused, -1 when `n` is out of range.
int plock(int n, int mode);
/// Releases every task lock and task-lock semaphore that this process holds.
void punlock();

/// The owner word of lock `n`, for listings; 0 when free or out of range.
std::uint16_t task_lock_owner(int n);

}  // namespace kestrune
