#include "platform/segments/task_lock.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "os/process_ids.h"
#include "platform/segments/process_segment.h"
#include "platform/segments/semaphore.h"
#include "platform/segments/system_segment.h"

namespace kestrune {
namespace {

constexpr int task_semaphores_released = 64;

TaskLockOwner* owners() {
  if (!DBshmseg) return nullptr;
  return reinterpret_cast<TaskLockOwner*>(reinterpret_cast<std::byte*>(DBshmseg) +
                                          DBshmseg->task_locks_offset);
}

std::uint16_t own_word() { return static_cast<std::uint16_t>(signature & 0xFFFF); }

// The signature whose low 16 bits an owner word holds.
int signature_of(std::uint16_t word) { return word > 32767 ? static_cast<int>(word) - 65536 : word; }

// A second's pause between tries, served in slices so that signals can end the wait.
void pause_a_second() {
  for (int slice = 0; slice < 10; ++slice) {
    serve_wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

enum class Try { done, refused, owned_elsewhere };

Try try_once(int n, int mode, std::uint32_t uid) {
  const std::uint16_t mine = own_word();
  SemaphoreGuard guard(semaphore_numbers().task(n));
  std::atomic<std::uint16_t>& word = owners()[n].owner;
  std::uint16_t owner = word.load();
  // A lock whose job has no live process left is free: whoever wants it clears it.
  if (owner != 0 && owner != mine && !signature_alive(signature_of(owner))) {
    word.store(0);
    owner = 0;
  }
  if (mode == 0) {
    if (owner == 0) return Try::done;
    if (owner != mine && uid != 0) {
      (void)warning(msg::task_lock_not_owner, n);
      return Try::refused;
    }
    word.store(0);
    return Try::done;
  }
  if (owner == 0 || owner == mine) {
    word.store(mine);
    return Try::done;
  }
  return mode == 1 ? Try::owned_elsewhere : Try::refused;
}

}  // namespace

int plock(int n, int mode) {
  const std::uint32_t uid = os::real_user_id();
  if (n < 0 || n >= _PSEMNUM || !owners()) {
    (void)warning(msg::task_lock_range, n, _PSEMNUM - 1);
    return -1;
  }
  // A mode that names no action takes nothing, even a free lock.
  if (mode < 0 || mode > 2) {
    (void)warning(msg::task_lock_bad_mode, mode);
    return 255;
  }
  // Releasing gives back the lock's semaphore first, should this process hold it; another
  // process's hold is never touched.
  if (mode == 0) semclr(semaphore_numbers().task(n));
  for (bool first = true;; first = false) {
    if (!first) pause_a_second();
    switch (try_once(n, mode, uid)) {
      case Try::done: return 0;
      case Try::refused: return 255;
      case Try::owned_elsewhere: continue;
    }
  }
}

void punlock() {
  TaskLockOwner* table = owners();
  if (!table) return;
  const SemaphoreNumbers& numbers = semaphore_numbers();
  for (int n = 0; n < std::min(_PSEMNUM, task_semaphores_released); ++n) {
    while (sem_held_by_me(numbers.task(n))) semclr(numbers.task(n));
  }
  const std::uint16_t mine = own_word();
  for (int n = 0; n < _PSEMNUM; ++n) {
    std::uint16_t expected = mine;
    table[n].owner.compare_exchange_strong(expected, 0);
  }
}

std::uint16_t task_lock_owner(int n) {
  TaskLockOwner* table = owners();
  if (!table || n < 0 || n >= _PSEMNUM) return 0;
  return table[n].owner.load();
}

}  // namespace kestrune
