#pragma once
// Shared memory between the processes of one home: mapped files, whole-file locks and robust,
// process-shared mutexes that cost no system call when free.

#include <pthread.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "os/file.h"

namespace kestrune::os {

/// A file mapped shared into this process. Unmapped when destroyed.
class Mapping {
 public:
  Mapping() = default;
  ~Mapping();
  Mapping(Mapping&& other) noexcept;
  Mapping& operator=(Mapping&& other) noexcept;
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;

  /// Maps `size` bytes of the open file `fd` from offset 0, writable or read-only. The file must
  /// already be that long.
  [[nodiscard]] Result map(int fd, std::size_t size, bool writable);
  void unmap();

  std::byte* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool mapped() const { return data_ != nullptr; }

  /// The object of type T at byte `offset` of the mapping. The caller knows it lies inside.
  template <class T>
  T* at(std::size_t offset) const {
    return reinterpret_cast<T*>(data_ + offset);
  }

 private:
  std::byte* data_ = nullptr;
  std::size_t size_ = 0;
};

enum class FileLockKind { shared, exclusive };

/// Takes a whole-file lock on `fd` (flock), waiting when `wait` is set. The lock lasts until it is
/// changed, released or the descriptor is closed, and is released when the process dies.
/// Returns EWOULDBLOCK as the error when the lock is held and `wait` is clear.
[[nodiscard]] Result lock_file(int fd, FileLockKind kind, bool wait);
Result unlock_file(int fd);

/// Locks `length` bytes of `fd` from `offset` (an open-file-description lock, F_OFD_SETLKW),
/// waiting until it is granted. The lock belongs to the open file, not to the process: closing
/// another descriptor of the same file leaves it, and it lasts until it is released or the last
/// descriptor of this open is closed.
[[nodiscard]] Result lock_range(int fd, FileLockKind kind, std::int64_t offset, std::int64_t length);
Result unlock_range(int fd, std::int64_t offset, std::int64_t length);

/// What a wait for a mutex came to.
enum class MutexWait {
  acquired,
  acquired_from_dead,  // the holder died holding it; the caller now holds it and must repair
  timed_out,
  failed,
};

/// A mutex that lives in shared memory. Robust: when its holder dies, the next waiter takes it
/// and is told so. Uncontended locking and unlocking make no system call.
struct RobustMutex {
  pthread_mutex_t raw;

  /// Lays the mutex out afresh. Only for memory that no other process is using.
  [[nodiscard]] Result init();
  /// Waits without limit.
  MutexWait lock();
  /// Waits at most `limit`.
  MutexWait lock_for(std::chrono::milliseconds limit);
  /// Takes the mutex only when it is free now.
  MutexWait try_lock();
  void unlock();
};

/// The process id of this process.
int process_id();
/// True while the process `pid` exists and has not ended: a zombie that nobody has collected
/// (a daemon whose adoptive parent does not reap) counts as ended.
bool process_alive(int pid);

}  // namespace kestrune::os
