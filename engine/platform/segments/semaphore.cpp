#include "platform/segments/semaphore.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "os/process_ids.h"
#include "platform/lasting.h"
#include "platform/segments/process_segment.h"

namespace kestrune {
namespace {

// A waiter wakes this often to serve signals; the release of the mutex wakes it at once.
constexpr auto wait_slice = std::chrono::milliseconds(100);

struct SemaphoreTable {
  SemHolder* holders = nullptr;
  SemaphoreNumbers numbers;
  // How often this process holds each semaphore: what it holds is known here exactly, whatever
  // a dead process with the same id left in the shared records.
  std::vector<int> depth;
  std::uint64_t generation = ~std::uint64_t{0};  // whose `depth` it is: a forked child holds nothing
  int pid = 0;                                   // this process, kept to spare a system call
  WaitService service = nullptr;
};

SemaphoreTable& lasting_table() {
  static Lasting<SemaphoreTable> lasting;
  return lasting.get();
}

SemaphoreTable& table() {
  SemaphoreTable& t = lasting_table();
  if (t.generation != os::fork_generation()) {
    std::fill(t.depth.begin(), t.depth.end(), 0);
    t.generation = os::fork_generation();
    t.pid = os::process_id();
  }
  return t;
}

// The table is looked up once a call: every latch takes and gives back a semaphore.
SemHolder& holder(SemaphoreTable& t, int i) {
  if (!t.holders || i < 0 || i >= t.numbers.count()) fatal(msg::semaphore_failed, i, 0);
  return t.holders[i];
}

SemTaken record_taken(SemaphoreTable& t, SemHolder& h, int i, os::MutexWait outcome) {
  h.depth = 1;
  h.pid.store(t.pid, std::memory_order_relaxed);
  h.signature.store(signature, std::memory_order_relaxed);
  h.held.store(1, std::memory_order_relaxed);
  t.depth[static_cast<std::size_t>(i)] = 1;
  return outcome == os::MutexWait::acquired_from_dead ? SemTaken::recovered : SemTaken::acquired;
}

// Takes semaphore `i` when it is free now or this process's already: the table and the holder
// record are the caller's, found once a call.
std::optional<SemTaken> try_take(SemaphoreTable& t, SemHolder& h, int i) {
  int& mine = t.depth[static_cast<std::size_t>(i)];
  if (mine > 0) {
    h.depth = ++mine;
    return SemTaken::acquired;
  }
  const os::MutexWait outcome = h.mutex.try_lock();
  if (outcome == os::MutexWait::timed_out) return std::nullopt;
  if (outcome == os::MutexWait::failed) fatal(msg::semaphore_failed, i, 1);
  return record_taken(t, h, i, outcome);
}

}  // namespace

// The numbering is the segment's, the same in a forked child.
const SemaphoreNumbers& semaphore_numbers() { return lasting_table().numbers; }

int create_semaphore_table(SemHolder* holders, int n) {
  for (int i = 0; i < n; ++i) {
    if (const os::Result made = holders[i].mutex.init(); !made.ok()) {
      std::fprintf(stderr, "Unable to create mutex %d (error %d)\n", i, made.error);
      return -1;
    }
    holders[i].held.store(0);
    holders[i].signature.store(0);
    holders[i].pid.store(0);
    holders[i].depth = 0;
  }
  return 0;
}

void open_semaphore_table(SemHolder* holders, const SemaphoreNumbers& numbers) {
  SemaphoreTable& t = table();
  t.holders = holders;
  t.numbers = numbers;
  t.depth.assign(static_cast<std::size_t>(numbers.count()), 0);
}

void semaphore_table_close() {
  SemaphoreTable& t = table();
  for (int i = 0; t.holders && i < t.numbers.count(); ++i) {
    while (t.depth[static_cast<std::size_t>(i)] > 0) semclr(i);
  }
  t.holders = nullptr;
  t.numbers = SemaphoreNumbers{};
  t.depth.clear();
}

std::optional<SemTaken> semtry(int i) {
  SemaphoreTable& t = table();
  return try_take(t, holder(t, i), i);
}

SemTaken semset(int i) {
  SemaphoreTable& t = table();
  SemHolder& h = holder(t, i);
  if (const std::optional<SemTaken> now = try_take(t, h, i)) return *now;
  for (;;) {
    serve_wait();
    const os::MutexWait outcome = h.mutex.lock_for(wait_slice);
    if (outcome == os::MutexWait::timed_out) continue;
    if (outcome == os::MutexWait::failed) fatal(msg::semaphore_failed, i, 2);
    return record_taken(t, h, i, outcome);
  }
}

void semclr(int i) {
  SemaphoreTable& t = table();
  if (!t.holders || i < 0 || i >= t.numbers.count()) return;
  int& mine = t.depth[static_cast<std::size_t>(i)];
  if (mine == 0) return;  // not ours: another process's semaphore is never released here
  SemHolder& h = t.holders[i];
  if (--mine > 0) {
    h.depth = mine;
    return;
  }
  // The holder record is cleared before the mutex goes, so that it never names a process that
  // no longer holds it.
  h.held.store(0, std::memory_order_relaxed);
  h.signature.store(0, std::memory_order_relaxed);
  h.pid.store(0, std::memory_order_relaxed);
  h.depth = 0;
  h.mutex.unlock();
}

bool sem_held_by_me(int i) {
  const SemaphoreTable& t = table();
  if (!t.holders || i < 0 || i >= t.numbers.count()) return false;
  return t.depth[static_cast<std::size_t>(i)] > 0;
}

const SemHolder* sem_holder(int i) {
  const SemaphoreTable& t = table();
  if (!t.holders || i < 0 || i >= t.numbers.count()) return nullptr;
  return &t.holders[i];
}

void set_wait_service(WaitService service) { table().service = service; }

void serve_wait() {
  if (WaitService service = table().service) service();
}

}  // namespace kestrune
