#pragma once
// The listings of the task locks, for LIST.LOCKS and host programs.

namespace kestrune {

/// Prints who owns each of the 64 task locks; `with_semaphores` first prints who holds each
/// lock's semaphore. Returns 0.
int list_locks_all(bool with_semaphores);

/// `list_locks_all(false)`: the LIST.LOCKS verb.
int list_locks();

}  // namespace kestrune
