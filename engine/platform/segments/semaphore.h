#pragma once
// Engine semaphores: numbered, installation-wide locks. Each is a robust, process-shared mutex
// in the system segment with a holder record beside it, so that listings can show who holds it
// and a waiter can tell when the holder died. Taking a free semaphore makes no system call.

#include <atomic>
#include <cstdint>
#include <optional>

#include "os/shared/shared.h"

namespace kestrune {

/// One semaphore and its holder record, in the system segment.
struct SemHolder {
  os::RobustMutex mutex;
  std::atomic<std::int32_t> held;       // 1 while a process holds it
  std::atomic<std::int32_t> signature;  // the holder's signature
  std::atomic<std::int32_t> pid;        // the holder's process id
  std::int32_t depth;                   // times the holder has taken it; written by the holder
};

/// The numbering of the engine semaphores, from the configuration's counts.
struct SemaphoreNumbers {
  int fsemnum = 0;
  int usemnum = 0;
  int psemnum = 0;

  int file(int group) const { return group; }
  int user(int group) const { return fsemnum + group; }
  int task(int lock) const { return fsemnum + usemnum + lock; }
  /// Task lock 0, which also guards the signature tables.
  int signatures() const { return task(0); }
  int fixed_base() const { return fsemnum + usemnum + psemnum; }
  int dynamic_files() const { return fixed_base() + 2; }
  int log_buffer() const { return fixed_base() + 3; }
  int transaction_ids() const { return fixed_base() + 4; }
  int replication(int k) const { return fixed_base() + 5 + k; }
  int count() const { return fixed_base() + 8; }
};

/// The numbering in force since the system segment was attached.
const SemaphoreNumbers& semaphore_numbers();

/// Makes the `n` semaphores of a segment being laid out, at `table`. Returns 0, or -1 after an
/// error-log line when a mutex cannot be made.
int create_semaphore_table(SemHolder* table, int n);
/// Uses the semaphores of an attached segment, numbered as `numbers` says.
void open_semaphore_table(SemHolder* table, const SemaphoreNumbers& numbers);
/// Releases every semaphore this process holds and forgets the table.
void semaphore_table_close();

/// How `semset` got its semaphore.
enum class SemTaken {
  acquired,
  recovered,  // its holder had died holding it: what it guards may be half changed
};

/// Takes semaphore `i`, waiting without limit. While it waits, the wait service (below) runs
/// between slices, so signals are served and may end the wait by throwing. A semaphore that
/// this process holds already is taken again (the holder must clear it as often). A wait that
/// fails for any other reason is fatal (15031).
SemTaken semset(int i);
/// Takes semaphore `i` only when it is free now (or already ours).
std::optional<SemTaken> semtry(int i);
/// Gives semaphore `i` back. Does nothing unless this process holds it.
void semclr(int i);
/// True when this process holds semaphore `i`.
bool sem_held_by_me(int i);
/// The holder record of semaphore `i`, for listings; null when `i` is out of range.
const SemHolder* sem_holder(int i);

/// Holds a semaphore for a scope.
class SemaphoreGuard {
 public:
  explicit SemaphoreGuard(int i) : number_(i), taken_(semset(i)) {}
  ~SemaphoreGuard() { semclr(number_); }
  SemaphoreGuard(const SemaphoreGuard&) = delete;
  SemaphoreGuard& operator=(const SemaphoreGuard&) = delete;
  SemTaken taken() const { return taken_; }

 private:
  int number_;
  SemTaken taken_;
};

/// Served between the slices of every wait for a shared lock: the signal layer installs its
/// delivery here. Null (the default) serves nothing.
using WaitService = void (*)();
void set_wait_service(WaitService service);
/// Runs the wait service once.
void serve_wait();

}  // namespace kestrune
