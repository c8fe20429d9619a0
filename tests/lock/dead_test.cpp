// Many processes at once, and processes that die holding locks.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lock/file_lock.h"
#include "lock/internal.h"
#include "lock/records/move.h"
#include "lock/records/release.h"
#include "lock/seams.h"
#include "lock_fixture.h"
#include "os/process/process_life.h"

namespace kestrune {
namespace {

using namespace testing;

// A page of counters that the test's processes share, mapped from a file of the test's
// directory, and unmapped when the test ends.
class SharedCounters {
 public:
  explicit SharedCounters(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT, 0644)) {
    if (fd_ < 0 || ::ftruncate(fd_, page_size) != 0) return;
    void* page = ::mmap(nullptr, page_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (page != MAP_FAILED) counters_ = static_cast<std::atomic<int>*>(page);
  }
  ~SharedCounters() {
    if (counters_) ::munmap(counters_, page_size);
    if (fd_ >= 0) ::close(fd_);
  }
  SharedCounters(const SharedCounters&) = delete;
  SharedCounters& operator=(const SharedCounters&) = delete;
  /// The counters, zero at first; null when the page could not be mapped.
  std::atomic<int>* get() const { return counters_; }

 private:
  static constexpr std::size_t page_size = 4096;
  int fd_;
  std::atomic<int>* counters_ = nullptr;
};

constexpr int counters = 4;
constexpr int rounds = 500;

std::int64_t read_counter(int fd, int k) {
  std::int64_t value = 0;
  EXPECT_EQ(::pread(fd, &value, sizeof value, k * 8), 8);
  return value;
}

void write_counter(int fd, int k, std::int64_t value) {
  EXPECT_EQ(::pwrite(fd, &value, sizeof value, k * 8), 8);
}

// Adds 1 to counter k under the update lock of its record, or under the WRITE latch of its group.
bool add_one(LockFile& f, int fd, int k, bool by_latch) {
  const std::uint64_t group = 4096 * static_cast<std::uint64_t>(k + 1);
  const std::string id = "COUNTER" + std::to_string(k);
  if (by_latch) {
    if (DBwsemp(f, group, {}, true) != lock_status::granted) return false;
  } else {
    if (DBrsemp(f, group, id, read_update, wait) != lock_status::granted) return false;
    (void)DBrsemv(f, group, {}, read_latch);
  }
  write_counter(fd, k, read_counter(fd, k) + 1);
  if (by_latch) {
    DBwsemv(f, group);
    return true;
  }
  return DBrsemv(f, group, id, update_lock) == lock_status::granted;
}

TEST_F(LockTest, FourProcessesThatLockLoseNoUpdate) {
  start();
  const std::string path = dir_ / "COUNTERS";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  for (int k = 0; k < counters; ++k) write_counter(fd, k, 0);
  struct stat st;
  ASSERT_EQ(::fstat(fd, &st), 0);
  std::vector<pid_t> workers;
  for (int p = 0; p < 4; ++p) {
    workers.push_back(child([&] {
      LockFile f = file(st.st_ino);
      f.device = st.st_dev;
      for (int i = 0; i < rounds; ++i) {
        for (int k = 0; k < counters; ++k) {
          if (!add_one(f, fd, k, k % 2 == 1)) return 1;
        }
      }
      return 0;
    }));
  }
  for (const pid_t w : workers) EXPECT_EQ(wait_child(w), 0);
  for (int k = 0; k < counters; ++k) EXPECT_EQ(read_counter(fd, k), 4 * rounds) << "counter " << k;
  ::close(fd);
}

// A process that takes `request` on record "R" of file 501 (or the WRITE latch of its group) and
// then hangs until it is killed.
pid_t hung_holder(LOCKREQ request, Signal& taken) {
  return LockTest::child([&taken, request] {
    LockFile f = LockTest::file(501);
    const LOCKSTATUS got =
        request.latch == Latch::write ? DBwsemp(f, 4096, {}, false) : DBrsemp(f, 4096, "R", request, no_wait);
    if (got != lock_status::granted) return 1;
    taken.notify();
    for (;;) ::pause();
  });
}

// Kills `holder` once `waiter` has begun to wait, and gives the milliseconds until the waiter ended.
long kill_and_time(pid_t holder, pid_t waiter, int& waiter_code) {
  EXPECT_TRUE(await_lock_waiter()) << "the waiter waits";
  const auto killed = std::chrono::steady_clock::now();
  ::kill(holder, SIGKILL);
  wait_child(holder);
  waiter_code = wait_child(waiter);
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed)
          .count());
}

// Readers give their latch back without the semaphore while writers wait behind them: no
// writer is ever inside the group with a reader or another writer, and every wait ends.
TEST_F(LockTest, ReadersAndWritersOfOneGroupNeverOverlap) {
  start();
  const SharedCounters page(dir_ / "INSIDE");
  ASSERT_NE(page.get(), nullptr);
  // Readers inside, writers inside, overlaps seen, processes started.
  auto* inside = page.get();
  std::vector<pid_t> workers;
  for (int p = 0; p < 4; ++p) {
    workers.push_back(child([inside, p] {
      LockFile f = file(521);
      // All four run at once.
      ++inside[3];
      while (inside[3].load() < 4) std::this_thread::yield();
      for (int i = 0; i < 20 * rounds; ++i) {
        if (p < 3) {
          if (DBrsemp(f, 4096, {}, read_latch, wait) != lock_status::granted) return 1;
          ++inside[0];
          if (inside[1] != 0) ++inside[2];
          --inside[0];
          if (DBrsemv(f, 4096, {}, read_latch) != lock_status::granted) return 2;
        } else {
          if (DBwsemp(f, 4096, {}, true) != lock_status::granted) return 3;
          if (++inside[1] != 1 || inside[0] != 0) ++inside[2];
          --inside[1];
          DBwsemv(f, 4096);
        }
      }
      return 0;
    }));
  }
  for (const pid_t w : workers) EXPECT_EQ(wait_child(w), 0);
  EXPECT_EQ(inside[2].load(), 0) << "a writer was inside with another holder";
  LockFile f = file(521);
  EXPECT_EQ(group_entry(f, 4096), nullptr);
}

// Kills a worker of the random-kill cases once `forget` has taken its marks away. The lock tables
// count a process dead from the moment it is a zombie, when a waiter may take its latches at
// once: so it is stopped first, its marks go while it cannot change them and still counts as
// alive, and only then is it killed.
void stop_forget_and_kill(pid_t worker, const std::function<void()>& forget) {
  ASSERT_EQ(::kill(worker, SIGSTOP), 0);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(worker), &info, WSTOPPED), 0);
  forget();
  ASSERT_EQ(::kill(worker, SIGKILL), 0);
  wait_child(worker);
}

// Six processes take READ and WRITE latches, READ latches with update locks and two READ latches
// of one group at once, on six groups of two files that share the buckets; one of them is killed
// at random every few milliseconds and another started in its place. No writer is ever inside a
// group with another live holder, no reader with a live writer, and every wait ends.
TEST_F(LockTest, ProcessesKilledAtRandomAmongReadersAndWritersLeaveNoOverlapAndNoStall) {
  start();
  constexpr int workers = 6, groups = 6;
  const SharedCounters page(dir_ / "STATES");
  ASSERT_NE(page.get(), nullptr);
  // state[w * groups + k]: 0, a READ latch count, or -1 for the WRITE latch of worker w on group
  // k; then the overlaps seen, the rounds done and the stop word.
  auto* state = page.get();
  std::atomic<int>& overlaps = state[workers * groups];
  std::atomic<int>& done = state[workers * groups + 1];
  std::atomic<int>& stop = state[workers * groups + 2];
  const auto group_of = [](int k) { return 4096 * static_cast<std::uint64_t>(k / 2 + 1); };
  const auto start_worker = [&](int w, unsigned seed) {
    return child([=, &overlaps, &done, &stop]() -> int {
      try {
        LockFile a = file(601), b = file(602);
        LockFile again_a = file(601), again_b = file(602);
        const auto mine = [&](int k) -> std::atomic<int>& { return state[w * groups + k]; };
        const auto others = [&](int k, bool writer) {
          for (int o = 0; o < workers; ++o) {
            if (o == w) continue;
            const int s = state[o * groups + k].load();
            if (s < 0 || (writer && s > 0)) return true;
          }
          return false;
        };
        std::mt19937 random(seed);
        while (stop.load() == 0) {
          const int k = static_cast<int>(random() % groups);
          LockFile& f = k % 2 == 0 ? a : b;
          LockFile& g = k % 2 == 0 ? again_a : again_b;
          const std::uint64_t group = group_of(k);
          switch (random() % 4) {
            case 0:
              if (DBwsemp(f, group, {}, true) != lock_status::granted) return 1;
              mine(k) = -1;
              if (others(k, true)) ++overlaps;
              mine(k) = 0;
              DBwsemv(f, group);
              break;
            case 1:
              if (DBrsemp(f, group, {}, read_latch, wait) != lock_status::granted) return 2;
              ++mine(k);
              if (others(k, false)) ++overlaps;
              --mine(k);
              if (DBrsemv(f, group, {}, read_latch) != lock_status::granted) return 3;
              break;
            case 2: {
              const std::string id = "R" + std::to_string(random() % 3);
              if (DBrsemp(f, group, id, read_update, wait) != lock_status::granted) return 4;
              ++mine(k);
              if (others(k, false)) ++overlaps;
              --mine(k);
              if (DBrsemv(f, group, {}, read_latch) != lock_status::granted) return 5;
              if (DBrsemv(f, group, id, update_lock) != lock_status::granted) return 6;
              break;
            }
            default:
              // Two READ latches of one group, through two descriptors, given back in either order.
              if (DBrsemp(f, group, {}, read_latch, wait) != lock_status::granted) return 7;
              ++mine(k);
              if (DBrsemp(g, group, {}, read_latch, wait) != lock_status::granted) return 8;
              ++mine(k);
              if (others(k, false)) ++overlaps;
              --mine(k);
              const bool first_f = random() % 2 == 0;
              if (DBrsemv(first_f ? f : g, group, {}, read_latch) != lock_status::granted) return 9;
              if (others(k, false)) ++overlaps;
              --mine(k);
              if (DBrsemv(first_f ? g : f, group, {}, read_latch) != lock_status::granted) return 10;
              break;
          }
          ++done;
        }
        return 0;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "worker %d: %s\n", w, e.what());
        return 97;
      }
    });
  };
  std::vector<pid_t> running;
  // A failed assertion ends the test with the workers still at work: they go with it.
  struct Reaper {
    std::vector<pid_t>& running;
    ~Reaper() {
      for (const pid_t w : running)
        if (w > 0 && ::kill(w, SIGKILL) == 0) ::waitpid(w, nullptr, 0);
    }
  } reaper{running};
  for (int w = 0; w < workers; ++w) running.push_back(start_worker(w, 100 + w));
  std::mt19937 random(7);
  int killed = 0;
  // Six seconds of kills, and on a slow machine (the sanitizers') on until enough were made.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(6);
  const auto last = end + std::chrono::seconds(24);
  while (std::chrono::steady_clock::now() < (killed > 50 ? end : last)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + random() % 20));
    const int w = static_cast<int>(random() % workers);
    stop_forget_and_kill(running[w], [&] {
      for (int k = 0; k < groups; ++k) state[w * groups + k] = 0;
    });
    ++killed;
    running[w] = start_worker(w, 1000 + killed);
  }
  const int before = done.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_GT(done.load(), before) << "the workers go on after the kills";
  stop = 1;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (pid_t& w : running) {
    int code = -1;
    for (;;) {
      int status = 0;
      const pid_t got = ::waitpid(w, &status, WNOHANG);
      if (got == w) {
        code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        w = 0;
        break;
      }
      if (std::chrono::steady_clock::now() > limit) FAIL() << "a worker stalled";
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(code, 0);
  }
  EXPECT_EQ(overlaps.load(), 0) << "a holder was inside a group with a live writer";
  EXPECT_GT(killed, 50);
  LockFile a = file(601), b = file(602);
  // Every group's entry holds nothing once the dead are swept.
  for (int k = 0; k < groups; ++k) {
    LockFile& f = k % 2 == 0 ? a : b;
    ASSERT_EQ(DBwsemp(f, group_of(k), {}, true), lock_status::granted);
    DBwsemv(f, group_of(k));
    EXPECT_EQ(group_entry(f, group_of(k)), nullptr) << "group " << k;
  }
}

// Processes that lock records, and one that moves their locks between the two groups the
// records go to and fro between (as splits and merges move them), are killed at random, the mover
// most often, mid-move too. No two owners of a record overlap but sharers, no wait stalls, and a
// holder that has given its locks back (by a latched release or a clearing) holds none once the
// moves are over.
TEST_F(LockTest, MoversKilledAtRandomAmongLockHoldersLeaveNoOverlapNoStallAndNoLockBehind) {
  start();
  constexpr int holders = 4, ids = 3;
  const SharedCounters page(dir_ / "MOVES");
  ASSERT_NE(page.get(), nullptr);
  // state[w * ids + k]: 1 while holder w shares record k, 2 while it has it alone; then the group
  // the records are in (0 or 1), the overlaps seen, the rounds and moves done, the stop word and
  // the word that says the moves are over.
  auto* state = page.get();
  std::atomic<int>& where = state[holders * ids];
  std::atomic<int>& overlaps = state[holders * ids + 1];
  std::atomic<int>& done = state[holders * ids + 2];
  std::atomic<int>& moves = state[holders * ids + 3];
  std::atomic<int>& stop = state[holders * ids + 4];
  std::atomic<int>& moves_over = state[holders * ids + 5];
  const std::uint64_t groups[2] = {1024, 2048 + 512};  // buckets 0 and 1 of 5
  const auto start_holder = [&](int w, unsigned seed) {
    return child([=, &where, &overlaps, &done, &stop, &moves_over]() -> int {
      LockFile f = file(41);
      std::mt19937 random(seed);
      // A latch on the group the records are in, taken again while a move changes it.
      const auto latch_home = [&](STR id, LOCKREQ request) -> std::optional<std::uint64_t> {
        for (;;) {
          const std::uint64_t group = groups[where.load()];
          if (DBrsemp(f, group, id, request, wait) != lock_status::granted) return std::nullopt;
          if (groups[where.load()] == group) return group;
          const LOCKREQ back{Latch::read,
                             request.record == RecordLock::none ? RecordLock::none : RecordLock::any};
          if (DBrsemv(f, group, id, back) != lock_status::granted) return std::nullopt;
        }
      };
      while (stop.load() == 0) {
        const int k = static_cast<int>(random() % ids);
        const std::string id = "K" + std::to_string(k);
        const bool alone = random() % 2 == 0;
        const std::optional<std::uint64_t> group = latch_home(id, alone ? read_update : read_shared);
        if (!group) return 1;
        if (DBrsemv(f, *group, {}, read_latch) != lock_status::granted) return 2;
        state[w * ids + k] = alone ? 2 : 1;
        for (int o = 0; o < holders; ++o) {
          const int s = o == w ? 0 : state[o * ids + k].load();
          if (s == 2 || (alone && s == 1)) ++overlaps;
        }
        state[w * ids + k] = 0;
        if (random() % 3 == 0) {
          if (DBclrlock(std::nullopt, STR(id)) != lock_status::granted) return 3;
        } else {
          const std::optional<std::uint64_t> home = latch_home({}, read_latch);
          if (!home) return 4;
          if (DBrsemv(f, *home, id, LOCKREQ{Latch::read, RecordLock::any}) != lock_status::granted) return 5;
        }
        ++done;
      }
      while (moves_over.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return holds_any_record_lock() ? 20 : 0;
    });
  };
  const auto start_mover = [&](unsigned seed) {
    return child([=, &where, &moves, &stop]() -> int {
      LockFile f = file(41);
      std::mt19937 random(seed);
      while (stop.load() == 0) {
        if (DBrsemp(f, groups[0], {}, write_latch, wait) != lock_status::granted) return 1;
        if (DBrsemp(f, groups[1], {}, write_latch, wait) != lock_status::granted) return 2;
        const int from = where.load();
        RecordLockMove move(f, groups[from], groups[1 - from]);
        if (move.begin([&](std::uint64_t, STR) { return groups[1 - from]; }) == lock_status::granted) {
          where = 1 - from;
          if (random() % 4 == 0) {
            where = from;
            move.undo();
          } else {
            move.keep();
          }
          ++moves;
        }
        if (DBrsemv(f, groups[1], {}, write_latch) != lock_status::granted) return 3;
        if (DBrsemv(f, groups[0], {}, write_latch) != lock_status::granted) return 4;
      }
      return 0;
    });
  };
  std::vector<pid_t> running;  // the holders, then the mover
  struct Reaper {
    std::vector<pid_t>& running;
    ~Reaper() {
      for (const pid_t w : running)
        if (w > 0 && ::kill(w, SIGKILL) == 0) ::waitpid(w, nullptr, 0);
    }
  } reaper{running};
  for (int w = 0; w < holders; ++w) running.push_back(start_holder(w, 300 + w));
  running.push_back(start_mover(400));
  std::mt19937 random(11);
  int killed = 0, movers_killed = 0;
  // Six seconds of kills, and on a slow machine (the sanitizers') on until enough moves, kills
  // of movers and rounds of the holders were made.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(6);
  const auto last = end + std::chrono::seconds(24);
  const auto enough = [&] { return movers_killed > 40 && moves.load() > 100 && done.load() > 100; };
  while (std::chrono::steady_clock::now() < (enough() ? end : last)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + random() % 30));
    const int w = random() % 2 == 0 ? holders : static_cast<int>(random() % holders);
    stop_forget_and_kill(running[w], [&] {
      if (w < holders)
        for (int k = 0; k < ids; ++k) state[w * ids + k] = 0;
    });
    ++killed;
    if (w == holders) {
      ++movers_killed;
      running[w] = start_mover(5000 + killed);
    } else {
      running[w] = start_holder(w, 1000 + killed);
    }
  }
  stop = 1;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  const auto await_end = [&](pid_t& w) {
    for (;;) {
      int status = 0;
      if (::waitpid(w, &status, WNOHANG) == w) {
        w = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (std::chrono::steady_clock::now() > limit) return -2;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  EXPECT_EQ(await_end(running[holders]), 0) << "the mover";
  moves_over = 1;
  for (int w = 0; w < holders; ++w) EXPECT_EQ(await_end(running[w]), 0) << "holder " << w;
  // A holder still waiting waits for a lock that nobody gives back: it goes before the look below.
  bool stalled = false;
  for (pid_t& w : running)
    if (w > 0) {
      stalled = true;
      ::kill(w, SIGKILL);
      ::waitpid(w, nullptr, 0);
      w = 0;
    }
  ASSERT_FALSE(stalled) << "a wait never ended";
  EXPECT_EQ(overlaps.load(), 0) << "an owner of a record overlapped another that had it alone";
  EXPECT_GT(movers_killed, 40);
  EXPECT_GT(moves.load(), 100);
  EXPECT_GT(done.load(), 100);
  // Once the dead are swept nothing is locked, and each group's entry holds nothing.
  LockFile f = file(41);
  for (const std::uint64_t group : groups)
    for (int k = 0; k < ids; ++k) {
      const std::string id = "K" + std::to_string(k);
      ASSERT_EQ(DBrsemp(f, group, id, read_update, wait), lock_status::granted) << id;
      ASSERT_EQ(DBrsemv(f, group, id, LOCKREQ{Latch::read, RecordLock::any}), lock_status::granted) << id;
    }
  for (const std::uint64_t group : groups) {
    ASSERT_EQ(DBwsemp(f, group, {}, true), lock_status::granted);
    DBwsemv(f, group);
    EXPECT_EQ(group_entry(f, group), nullptr) << group;
  }
}

TEST_F(LockTest, AKilledHoldersRecordLockPassesToItsWaiter) {
  start();
  Signal taken;
  const pid_t holder = hung_holder(read_update, taken);
  taken.wait();
  const pid_t waiter = child([] {
    LockFile f = LockTest::file(501);
    if (DBrsemp(f, 4096, "R", read_update, wait) != lock_status::granted) return 1;
    (void)DBrsemv(f, 4096, {}, read_latch);
    if (record_entry(f, 4096)->pid != ::getpid()) return 2;
    return lock_status_number(DBrsemv(f, 4096, "R", update_lock));
  });
  int code = -1;
  const long ms = kill_and_time(holder, waiter, code);
  EXPECT_EQ(code, 0);
  RecordProperty("recovery_ms", static_cast<int>(ms));
  LockFile f = file(501);
  EXPECT_EQ(record_entry(f, 4096), nullptr) << "the dead holder left nothing behind";
}

// A waiter behind a killed holder learns of its death while its bucket keeps changing: another
// process takes and gives back a READ latch of another group of the bucket every millisecond,
// and goes on doing so for seconds after the holder is killed.
TEST_F(LockTest, AWaiterBehindAKilledHolderGoesOnWhileItsBucketKeepsChanging) {
  start();
  struct Case {
    const char* name;
    LOCKREQ held, wanted;
  };
  const Case cases[] = {
      {"record lock", read_update, read_update},
      {"WRITE latch", write_latch, read_latch},
      {"READ latch", read_latch, write_latch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Signal taken;
    const pid_t holder = hung_holder(c.held, taken);
    taken.wait();
    const std::string stop = dir_ / (std::string("stop-") + c.name);
    const pid_t busy = child([&stop] {
      LockFile f = LockTest::file(501);
      const std::uint64_t neighbour = 4096 + 5;  // the same bucket of 5
      // At most 5 s: a waiter that goes on only once the bucket stands still ends then.
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (!std::filesystem::exists(stop) && std::chrono::steady_clock::now() < end) {
        if (DBrsemp(f, neighbour, {}, read_latch, wait) != lock_status::granted) return 1;
        (void)DBrsemv(f, neighbour, {}, read_latch);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return 0;
    });
    const LOCKREQ wanted = c.wanted;
    const pid_t waiter = child([wanted] {
      LockFile f = LockTest::file(501);
      const bool write = wanted.latch == Latch::write;
      const LOCKSTATUS got = write ? DBwsemp(f, 4096, {}, true) : DBrsemp(f, 4096, "R", wanted, wait);
      if (got != lock_status::granted) return 1;
      if (write) {
        DBwsemv(f, 4096);
        return 0;
      }
      return lock_status_number(DBrsemv(f, 4096, wanted.record == RecordLock::none ? STR{} : STR("R"),
                                        LOCKREQ{Latch::read, wanted.record}));
    });
    int code = -1;
    const long ms = kill_and_time(holder, waiter, code);
    { std::ofstream{stop}; }
    EXPECT_EQ(wait_child(busy), 0);
    EXPECT_EQ(code, 0);
    EXPECT_LT(ms, 2000) << "the waiter went on only once the bucket stood still";
  }
}

std::atomic<int> damage_reports{0};
std::uint64_t damaged_group = 0;

void count_damage(std::uint64_t, std::uint64_t, std::uint64_t group, int) {
  ++damage_reports;
  damaged_group = group;
}

TEST_F(LockTest, AKilledWriteLatchIsFreedAndTheFileReportedDamaged) {
  start();
  Signal taken;
  const pid_t holder = hung_holder(write_latch, taken);
  taken.wait();
  const pid_t waiter = child([] {
    set_damage_report(count_damage);
    LockFile f = LockTest::file(501);
    if (DBrsemp(f, 4096, {}, read_latch, wait) != lock_status::granted) return 1;
    (void)DBrsemv(f, 4096, {}, read_latch);
    return damage_reports == 1 && damaged_group == 4096 ? 0 : 2;
  });
  int code = -1;
  const long ms = kill_and_time(holder, waiter, code);
  EXPECT_EQ(code, 0);
  RecordProperty("recovery_ms", static_cast<int>(ms));
}

TEST_F(LockTest, AKilledReadersLatchDoesNotHoldUpAWriter) {
  start();
  Signal taken;
  const pid_t holder = hung_holder(read_latch, taken);
  taken.wait();
  const pid_t waiter = child([] {
    set_damage_report(count_damage);
    LockFile f = LockTest::file(501);
    if (DBwsemp(f, 4096, {}, true) != lock_status::granted) return 1;
    DBwsemv(f, 4096);
    return damage_reports == 0 ? 0 : 2;
  });
  int code = -1;
  kill_and_time(holder, waiter, code);
  EXPECT_EQ(code, 0);
  LockFile f = file(501);
  EXPECT_EQ(group_entry(f, 4096), nullptr);
}

// Two readers share a group's READ latch; a writer waits behind both. The killed reader's share
// goes, the other's stays, and the writer goes on only when that one is released too.
TEST_F(LockTest, AKilledReadersShareLeavesTheOtherReadersLatch) {
  start();
  Signal taken;
  const pid_t holder = hung_holder(read_latch, taken);
  taken.wait();
  LockFile f = file(501);
  ASSERT_EQ(DBrsemp(f, 4096, {}, read_latch, no_wait), lock_status::granted);
  ASSERT_EQ(read_latches(f, 4096), 2);
  const pid_t writer = child([] {
    LockFile mine = LockTest::file(501);
    if (DBwsemp(mine, 4096, {}, true) != lock_status::granted) return 1;
    DBwsemv(mine, 4096);
    return 0;
  });
  ASSERT_TRUE(await_lock_waiter());
  ::kill(holder, SIGKILL);
  wait_child(holder);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (read_latches(f, 4096) != 1 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(read_latches(f, 4096), 1) << "the dead reader's share is taken away";
  EXPECT_EQ(group_entry(f, 4096)->write, 0);
  const LockTables& t = LockTables::get();
  const int g = t.group_bucket_of(f.inode, 4096);
  const LatchHolder* mine =
      latch_holder_of(t, g, static_cast<int>(group_entry(f, 4096) - &t.entry(g, 0)), own_lock_owner(), false);
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(mine->read, 1);
  EXPECT_EQ(mine->next, 0u) << "this process is the group's only latch holder";
  EXPECT_TRUE(a_lock_waiter_sleeps()) << "the writer still waits behind the live reader";
  (void)DBrsemv(f, 4096, {}, read_latch);
  EXPECT_EQ(wait_child(writer), 0);
  EXPECT_EQ(group_entry(f, 4096), nullptr);
}

// A process that gave its READ latch back without the semaphore and then ended leaves a holder
// with nothing on the group's chain. That is no hold of a dead process: the sweep finds nothing
// to free, and the group's next latch takes the holder back.
TEST_F(LockTest, AHolderLeftWithNothingByAnEndedReaderIsNoDeadHold) {
  start();
  LockFile f = file(503);
  ASSERT_EQ(DBrsemp(f, 4096, {}, read_latch, no_wait), lock_status::granted);
  const pid_t reader = child([] {
    LockFile mine = file(503);
    if (DBrsemp(mine, 4096, {}, read_latch, no_wait) != lock_status::granted) return 1;
    return DBrsemv(mine, 4096, {}, read_latch) == lock_status::granted ? 0 : 2;
  });
  ASSERT_EQ(wait_child(reader), 0);
  const LockTables& t = LockTables::get();
  const int g = t.group_bucket_of(f.inode, 4096);
  const GLOCKENT* e = group_entry(f, 4096);
  ASSERT_NE(e, nullptr);
  std::optional<LockOwner> ended;
  for (std::uint32_t h = e->latch_holders; h != 0; h = t.holder(g, h).next) {
    const LatchHolder& holder = t.holder(g, h);
    if (holder.pid == reader) ended = LockOwner{holder.signature, holder.pid, holder.start};
  }
  ASSERT_TRUE(ended) << "the ended reader's holder is still on the chain";
  EXPECT_EQ(read_latches(f, 4096), 1);
  {
    Hold s(BucketKind::group, g);
    s.take();
    EXPECT_FALSE(purge_group_owner(g, *ended)) << "a holder with nothing is no hold";
    sweep_group_bucket(g);
    EXPECT_FALSE(purge_dead_latch_holders(g, static_cast<int>(e - &t.entry(g, 0))));
  }
  EXPECT_EQ(read_latches(f, 4096), 1) << "this process's latch stays";
  ASSERT_EQ(DBrsemv(f, 4096, {}, read_latch), lock_status::granted);
  EXPECT_EQ(group_entry(f, 4096), nullptr);
}

// A child that takes the semaphore of group bucket `g`, makes `half_change` and dies holding it.
void die_holding_the_semaphore(int g, const std::function<void()>& half_change) {
  const pid_t dying = LockTest::child([g, half_change] {
    Hold s(BucketKind::group, g);
    s.take();
    half_change();
    std::_Exit(0);
    return 1;
  });
  ASSERT_EQ(wait_child(dying), 0);
}

// Whether another process gets the group's WRITE latch, and then a READ latch, within a bound.
bool another_latches(std::uint64_t inode, std::uint64_t group) {
  const pid_t latcher = LockTest::child([inode, group] {
    LockFile f = LockTest::file(inode);
    if (DBwsemp(f, group, {}, true) != lock_status::granted) return 1;
    DBwsemv(f, group);
    if (DBrsemp(f, group, {}, read_latch, wait) != lock_status::granted) return 2;
    return DBrsemv(f, group, {}, read_latch) == lock_status::granted ? 0 : 3;
  });
  return wait_child(latcher, std::chrono::seconds(20)) == 0;
}

// A process killed while it holds every entry of a bucket (a group bucket's latches, a file
// bucket's file locks) leaves no room for another group or file there; the next request finds
// the holder dead while it waits for room, and takes its place.
TEST_F(LockTest, ABucketFilledByADeadProcessMakesRoomForTheNext) {
  start();
  const LockTables& t = LockTables::get();
  struct Case {
    const char* what;
    std::function<bool(int k)> take;  // the k-th hold of the bucket, granted or not
  };
  // Groups 4096 + 5k of a file share its bucket of five; files 600 + 3k share a bucket of three.
  const std::vector<Case> cases = {
      {"group latches",
       [](int k) {
         LockFile f = LockTest::file(530);
         return DBrsemp(f, 4096 + 5 * static_cast<std::uint64_t>(k), {}, read_latch, wait) ==
                lock_status::granted;
       }},
      {"file locks",
       [](int k) {
         LockFile f = LockTest::file(600 + 3 * static_cast<std::uint64_t>(k));
         FLOCKMODE found;
         return DBfsemp(f, FLOCKMODE::X, found, wait) == lock_status::granted;
       }},
  };
  const int room = t.group_entries();
  ASSERT_EQ(room, t.file_locks()) << "the cases fill eight entries of each";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Signal taken;
    const pid_t holder = child([&c, &taken, room] {
      for (int k = 0; k < room; ++k)
        if (!c.take(k)) return 1;
      taken.notify();
      for (;;) ::pause();
    });
    taken.wait();
    const pid_t next = child([&c, room] { return c.take(room) ? 0 : 1; });
    int code = -1;
    kill_and_time(holder, next, code);
    EXPECT_EQ(code, 0);
  }
}

// A process killed between the two halves of a change of a group's latches, while it holds the
// bucket's semaphore: the entry's counts and the holder's disagree, or holders are left out of
// both their chain and the pool. The next holder of the semaphore puts the bucket right.
TEST_F(LockTest, AProcessKilledMidChangeOfALatchLeavesTheGroupFreeForOthers) {
  start();
  const LockTables& t = LockTables::get();
  struct Case {
    const char* what;
    std::function<void(LockFile&, int g)> half_change;
  };
  const std::vector<Case> cases = {
      {"a WRITE latch on its entry and not yet on its holder",
       [&t](LockFile& f, int g) {
         const int i = *find_entry(t, g, f, 4096);
         t.entry(g, i) = GLOCKENT{f.inode, f.device, 4096, own_lock_owner().signature, 0, 0, 0, 0, 0};
         take_latch_holder(t, g, i, own_lock_owner());
         t.entry(g, i).write = 1;
       }},
      {"a WRITE latch off its holder and not yet off its entry",
       [&t](LockFile& f, int g) {
         if (DBwsemp(f, 4096, {}, true) != lock_status::granted) std::_Exit(2);
         drop_latch_count(t, g, *find_entry(t, g, f, 4096), own_lock_owner(), Latch::write);
       }},
      {"an EXCL latch on its entry and not yet on its holder",
       [&t](LockFile& f, int g) {
         if (DBrsemp(f, 4096, {}, excl_latch, no_wait) != lock_status::granted) std::_Exit(2);
         ++t.entry(g, *find_entry(t, g, f, 4096)).excl;
       }},
      {"every holder of the pool taken and on no chain", [&t](LockFile&, int g) { t.holder(g, 0).next = 0; }},
  };
  std::uint64_t inode = 510;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LockFile f = file(++inode);
    const int g = t.group_bucket_of(f.inode, 4096);
    die_holding_the_semaphore(g, [&c, inode, g] {
      LockFile mine = LockTest::file(inode);
      c.half_change(mine, g);
    });
    EXPECT_TRUE(another_latches(inode, 4096)) << "the group is held up for good";
    EXPECT_EQ(group_entry(f, 4096), nullptr) << "nothing is left held";
  }
}

// A process killed in the middle of a change of a bucket's owner lists, while it holds the
// bucket's semaphore: the head of a shared lock's list taken away and the lock not yet told, or
// the list's free nodes taken and none put on a list. The next holder of the semaphore gives
// each lock its list again, and the free nodes back.
TEST_F(LockTest, AProcessKilledMidChangeOfAnOwnerListLeavesTheLockToItsOtherOwners) {
  start();
  const LockTables& t = LockTables::get();
  struct Case {
    const char* what;
    bool file_lock;                       // an S file lock, else a shared record lock of R
    std::function<void(LockFile&)> half;  // run by the list's first owner, the semaphore held
  };
  const auto leave_list = [&t](DBLIST& owners, std::int32_t head) {
    const int after = DBlist_delete(owners, static_cast<std::uint32_t>(head), own_lock_owner().signature);
    if (after <= 0) std::_Exit(3);
  };
  const std::vector<Case> cases = {
      {"the head of a shared record lock's list gone", false,
       [&](LockFile& f) {
         const int g = t.group_bucket_of(f.inode, 4096);
         leave_list(t.group_owners(g), record_entry(f, 4096)->holder);
       }},
      {"the head of an S lock's list gone", true,
       [&](LockFile& f) {
         const int b = t.file_bucket_of(f.inode);
         leave_list(t.file_owners(b), t.file_lock(b, *peek_file_lock(t, b, f)).holder);
       }},
      {"every free node taken and on no list", false,
       [&](LockFile& f) { t.group_owners(t.group_bucket_of(f.inode, 4096)).free_head = 0; }},
  };
  std::uint64_t inode = 540;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    inode += 3;
    LockFile f = file(inode);
    const auto share = [&c](LockFile& mine) {
      FLOCKMODE found;
      if (c.file_lock) return DBfsemp(mine, FLOCKMODE::S, found, no_wait) == lock_status::granted;
      return DBrsemp(mine, 4096, "R", read_shared, no_wait) == lock_status::granted &&
             DBrsemv(mine, 4096, {}, read_latch) == lock_status::granted;
    };
    Signal shared, go;
    const pid_t first = child([&] {
      LockFile mine = LockTest::file(inode);
      if (!share(mine)) return 1;
      shared.notify();
      go.wait();
      Hold s(c.file_lock ? BucketKind::file : BucketKind::group,
             c.file_lock ? t.file_bucket_of(inode) : t.group_bucket_of(inode, 4096));
      s.take();
      c.half(mine);
      std::_Exit(0);
    });
    shared.wait();
    ASSERT_TRUE(share(f)) << "this process is the list's second owner";
    go.notify();
    ASSERT_EQ(wait_child(first), 0);
    // This process's share is all that is left: given back, the record or file is free.
    if (c.file_lock)
      DBfsemv(f);
    else
      EXPECT_EQ(DBrsemv(f, 4096, "R", shared_lock), lock_status::granted);
    const pid_t taker = child([&c, inode] {
      LockFile mine = LockTest::file(inode);
      FLOCKMODE found;
      if (c.file_lock) return DBfsemp(mine, FLOCKMODE::X, found, wait) == lock_status::granted ? 0 : 1;
      if (DBrsemp(mine, 4096, "R", read_update, wait) != lock_status::granted) return 2;
      (void)DBrsemv(mine, 4096, {}, read_latch);
      return lock_status_number(DBrsemv(mine, 4096, "R", update_lock));
    });
    EXPECT_EQ(wait_child(taker, std::chrono::seconds(20)), 0)
        << "the lock is free once its owners gave it back";
    EXPECT_EQ(record_entry(f, 4096), nullptr);
    // Every node of the lists is free: a record locks' area has one node more than an S locks'.
    if (c.file_lock)
      EXPECT_EQ(DBlist_space(t.file_owners(t.file_bucket_of(inode)), t.header().record_locks - 2), 1);
    else
      EXPECT_EQ(DBlist_space(t.group_owners(t.group_bucket_of(inode, 4096)), t.header().record_locks - 1), 1);
  }
}

// A process killed while it copies the last record lock of a bucket into the slot of the one it
// takes away has freed that slot first, and the locks after it are out of sight: the next holder
// of the semaphore packs the slots again, and every lock is found and given back as before.
TEST_F(LockTest, AProcessKilledMidCopyOfARecordLockLeavesEveryOtherLockInSight) {
  start();
  const LockTables& t = LockTables::get();
  LockFile f = file(560);
  const std::uint64_t group = 4096;
  const int g = t.group_bucket_of(f.inode, group);
  const auto take = [&](LockFile& mine, const char* id) {
    return DBrsemp(mine, group, id, read_update, no_wait) == lock_status::granted &&
           DBrsemv(mine, group, {}, read_latch) == lock_status::granted;
  };
  Signal taken, go;
  const pid_t dying = child([&] {
    LockFile mine = LockTest::file(560);
    if (!take(mine, "R1")) return 1;
    taken.notify();
    go.wait();
    // Its release of R1 moves R3, the last, into R1's slot: cut halfway.
    Hold s(BucketKind::group, g);
    s.take();
    RLOCKENT& hole = t.record(g, 0);
    publish(hole.inode, std::uint64_t{0});
    std::memcpy(reinterpret_cast<std::byte*>(&hole) + sizeof hole.inode,
                reinterpret_cast<const std::byte*>(&t.record(g, 2)) + sizeof hole.inode,
                sizeof(RLOCKENT) / 2);
    std::_Exit(0);
  });
  taken.wait();
  ASSERT_TRUE(take(f, "R2"));
  ASSERT_TRUE(take(f, "R3"));
  go.notify();
  ASSERT_EQ(wait_child(dying), 0);
  const auto locks_anywhere = [&] {
    int n = 0;
    for (int slot = 0; slot < t.record_locks(); ++slot) n += !t.record(g, slot).free();
    return n;
  };
  EXPECT_EQ(DBrsemv(f, group, "R2", update_lock), lock_status::granted);
  EXPECT_EQ(DBrsemv(f, group, "R3", update_lock), lock_status::granted);
  EXPECT_EQ(locks_anywhere(), 0) << "no lock is left out of sight";
  const pid_t other = child([&] {
    LockFile mine = LockTest::file(560);
    for (const char* id : {"R1", "R2", "R3"})
      if (!take(mine, id) || DBrsemv(mine, group, id, update_lock) != lock_status::granted) return 1;
    return 0;
  });
  EXPECT_EQ(wait_child(other, std::chrono::seconds(20)), 0);
  EXPECT_EQ(locks_anywhere(), 0);
}

// A process killed while it moves the last entry (or record lock) of a bucket into a hole, the
// copy made and the end not yet cleared, leaves that group (or lock) twice. The next holder of
// the semaphore keeps one: a release then leaves nothing behind.
TEST_F(LockTest, AProcessKilledMidMoveIntoAHoleLeavesNoSecondCopy) {
  start();
  const LockTables& t = LockTables::get();
  LockFile f = file(520);
  const int g = t.group_bucket_of(f.inode, 4096);
  ASSERT_EQ(t.group_bucket_of(f.inode, 4096 + 5), g);
  // The group's entry: this process's READ latch, and its update lock of R after the dying
  // process's lock of Q, which that process is taking away when it dies.
  const pid_t first = child([] {
    LockFile mine = LockTest::file(520);
    if (DBrsemp(mine, 4096 + 5, "Q", read_update, no_wait) != lock_status::granted) return 1;
    return lock_status_number(DBrsemv(mine, 4096 + 5, {}, read_latch));
  });
  // (Its lock stays behind it until the sweep of the dead: it is the hole.)
  ASSERT_EQ(wait_child(first), 0);
  ASSERT_EQ(DBrsemp(f, 4096 + 5, "R", read_update, no_wait), lock_status::granted);
  die_holding_the_semaphore(g, [&t, g] {
    const int used = [&] {
      int n = 0;
      while (n < t.group_entries() && !t.entry(g, n).free()) ++n;
      return n;
    }();
    if (used < 1 || t.record(g, 1).free()) std::_Exit(2);
    // As a move into a hole leaves them: the moved entry and lock at the hole and still at the
    // end, Q's lock gone and the count of the group's record locks not yet lowered.
    t.entry(g, used) = t.entry(g, used - 1);
    std::memcpy(static_cast<void*>(&t.record(g, 0)), &t.record(g, 1), t.header().record_stride);
  });
  const auto entries = [&] {
    int n = 0;
    for (int i = 0; i < t.group_entries() && !t.entry(g, i).free(); ++i) n += t.entry(g, i).group == 4096 + 5;
    return n;
  };
  const auto records = [&] {
    int n = 0;
    for (int i = 0; i < t.record_locks() && !t.record(g, i).free(); ++i)
      n += t.record(g, i).group == 4096 + 5;
    return n;
  };
  ASSERT_EQ(entries(), 2);
  ASSERT_EQ(records(), 2);
  {
    Hold s(BucketKind::group, g);
    s.take();
  }
  EXPECT_EQ(entries(), 1);
  EXPECT_EQ(records(), 1);
  ASSERT_EQ(DBrsemv(f, 4096 + 5, {}, read_latch), lock_status::granted);
  ASSERT_EQ(DBrsemv(f, 4096 + 5, "R", update_lock), lock_status::granted);
  const pid_t other = child([] {
    LockFile mine = LockTest::file(520);
    if (DBrsemp(mine, 4096 + 5, "R", read_update, wait) != lock_status::granted) return 1;
    (void)DBrsemv(mine, 4096 + 5, {}, read_latch);
    return lock_status_number(DBrsemv(mine, 4096 + 5, "R", update_lock));
  });
  EXPECT_EQ(wait_child(other, std::chrono::seconds(20)), 0) << "the record is free once released";
  EXPECT_EQ(records(), 0);
  EXPECT_TRUE(another_latches(520, 4096 + 5));
  EXPECT_EQ(group_entry(f, 4096 + 5), nullptr) << "no count of record locks is left behind";
}

// A process killed while it takes a shared lock away, its owner list dropped halfway (the head
// freed, the other owners' nodes not yet): the lock goes as it was going, and its nodes are free
// again; the rest of the list is no list for the next holder of the semaphore to give back.
TEST_F(LockTest, AProcessKilledWhileItDropsASharedLocksListLeavesNoLockBehind) {
  start();
  const LockTables& t = LockTables::get();
  LockFile f = file(580);
  const int g = t.group_bucket_of(f.inode, 4096);
  Signal shared, go;
  const pid_t first = child([&] {
    LockFile mine = LockTest::file(580);
    if (DBrsemp(mine, 4096, "R", read_shared, no_wait) != lock_status::granted) return 1;
    if (DBrsemv(mine, 4096, {}, read_latch) != lock_status::granted) return 2;
    shared.notify();
    go.wait();
    Hold s(BucketKind::group, g);
    s.take();
    // As a move takes away its copy of a lock that the other group keeps: the list goes first.
    RLOCKENT* r = record_entry(mine, 4096);
    if (!r || r->sharers() != 2) std::_Exit(3);
    DBLIST& owners = t.group_owners(g);
    const auto head = static_cast<std::uint32_t>(r->holder);
    owners.node(head) = ListNode{0, owners.free_head, 0, 0, 0};
    owners.free_head = head;
    std::_Exit(0);
  });
  shared.wait();
  ASSERT_EQ(DBrsemp(f, 4096, "R", read_shared, no_wait), lock_status::granted);
  ASSERT_EQ(DBrsemv(f, 4096, {}, read_latch), lock_status::granted);
  go.notify();
  ASSERT_EQ(wait_child(first), 0);
  {
    Hold s(BucketKind::group, g);
    s.take();
  }
  EXPECT_EQ(record_entry(f, 4096), nullptr) << "the lock was being taken away";
  EXPECT_EQ(DBlist_space(t.group_owners(g), t.header().record_locks - 1), 1) << "every node is free";
}

// A process killed while it takes away a lock of a long B-tree id and moves the locks after it
// down, a step at a time (the copies, then the clearing of the end): the locks it moved are there
// once whole and once cut short, or followed by entries of the lock taken away. The next holder
// of the semaphore leaves each live lock once, whole: released, nothing is left.
class FoldedIdLockTest : public LockTest {
  ConfigRecord config() const override {
    ConfigRecord c = LockTest::config();
    c.flags &= ~static_cast<std::int32_t>(config_flag::long_lock_ids);
    return c;
  }
};

TEST_F(FoldedIdLockTest, AProcessKilledMidRemovalThatMovesLocksDownLeavesEachLockOnce) {
  start();
  const LockTables& t = LockTables::get();
  ASSERT_FALSE(t.long_ids()) << "the case is of folded ids";
  const std::string kept(100, 'K');  // this process's lock: one continuation entry
  struct Case {
    const char* what;
    std::string taken_away;  // the dying process's lock, in slot 0
    int steps;               // the copies and clearings made before it dies
  };
  const std::vector<Case> cases = {
      {"a short id's lock, the head moved down", "X", 1},
      {"a short id's lock, both moved down", "X", 2},
      {"a long id's lock, the head moved down", std::string(100, 'X'), 1},
      {"a long id's lock, both moved down", std::string(100, 'X'), 2},
      {"a long id's lock, the end half cleared", std::string(100, 'X'), 3},
  };
  std::uint64_t inode = 560;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LockFile f = file(++inode, DBTYPE::BTREE);
    const int g = t.group_bucket_of(f.inode, 4096);
    const pid_t first = child([&c, inode] {
      LockFile mine = LockTest::file(inode, DBTYPE::BTREE);
      if (DBrsemp(mine, 4096, c.taken_away, read_update, no_wait) != lock_status::granted) return 1;
      return lock_status_number(DBrsemv(mine, 4096, {}, read_latch));
    });
    ASSERT_EQ(wait_child(first), 0);
    ASSERT_EQ(DBrsemp(f, 4096, kept, read_update, no_wait), lock_status::granted);
    ASSERT_EQ(DBrsemv(f, 4096, {}, read_latch), lock_status::granted);
    ASSERT_EQ(used_records(g), static_cast<int>(c.taken_away.size() > 64) + 3);
    die_holding_the_semaphore(g, [&t, &c, g] {
      // As a removal of the lock in slot 0 moves those after it down.
      const int shift = c.taken_away.size() > 64 ? 2 : 1;
      const int e = used_records(g) - 1;
      const std::size_t stride = t.header().record_stride;
      int steps = c.steps;
      for (int k = shift; k <= e && steps > 0; ++k, --steps)
        std::memcpy(static_cast<void*>(&t.record(g, k - shift)), &t.record(g, k), stride);
      for (int k = e; k > e - shift && steps > 0; --k, --steps)
        std::memset(static_cast<void*>(&t.record(g, k)), 0, stride);
    });
    {
      Hold s(BucketKind::group, g);
      s.take();
    }
    EXPECT_EQ(used_records(g), 2) << "this process's lock and its continuation entry";
    EXPECT_EQ(DBrsemv(f, 4096, kept, update_lock), lock_status::granted);
    EXPECT_EQ(used_records(g), 0) << "nothing is left once it is released";
    const pid_t other = child([&kept, inode] {
      LockFile mine = LockTest::file(inode, DBTYPE::BTREE);
      if (DBrsemp(mine, 4096, {}, shared_latch, no_wait) != lock_status::granted) return 1;
      return lock_status_number(DBrsemv(mine, 4096, {}, shared_latch));
    });
    EXPECT_EQ(wait_child(other, std::chrono::seconds(20)), 0) << "no lock of a live process holds up a latch";
  }
}

// A process killed while it makes one of two copies of an entry one, on bytes that no change
// leaves (a latch holder out of the pool): the next holder of the semaphore ends its walks.
TEST_F(LockTest, TheRepairOfABucketEndsOnAnyHolderIndex) {
  start();
  const LockTables& t = LockTables::get();
  LockFile f = file(575);
  const int g = t.group_bucket_of(f.inode, 4096);
  ASSERT_EQ(DBrsemp(f, 4096, {}, read_latch, no_wait), lock_status::granted);
  die_holding_the_semaphore(g, [&t, g] {
    int used = 0;
    while (used < t.group_entries() && !t.entry(g, used).free()) ++used;
    if (used < 1) std::_Exit(2);
    t.entry(g, used) = t.entry(g, used - 1);
    t.entry(g, used - 1).latch_holders = 0xFFFFFFF0u;
  });
  const pid_t next = child([g] {
    Hold s(BucketKind::group, g);
    s.take();
    return 0;
  });
  EXPECT_EQ(wait_child(next, std::chrono::seconds(20)), 0) << "the next holder of the semaphore goes on";
  EXPECT_EQ(read_latches(f, 4096), 1) << "this process's latch stays, on the chain of the other copy";
  ASSERT_EQ(DBrsemv(f, 4096, {}, read_latch), lock_status::granted);
  EXPECT_TRUE(another_latches(575, 4096));
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

TEST_F(LockTest, AKilledFileLockHolderLetsTheNextTakeTheFile) {
  start();
  testing::Signal taken;
  const pid_t holder = LockTest::child([&taken] {
    LockFile f = LockTest::file(502);
    FLOCKMODE found;
    if (DBfsemp(f, FLOCKMODE::X, found, testing::no_wait) != lock_status::granted) return 1;
    taken.notify();
    for (;;) ::pause();
  });
  taken.wait();
  const pid_t waiter = LockTest::child([] {
    LockFile f = LockTest::file(502);
    FLOCKMODE found;
    if (DBfsemp(f, FLOCKMODE::X, found, testing::wait) != lock_status::granted) return 1;
    DBfsemv(f);
    return 0;
  });
  int code = -1;
  kill_and_time(holder, waiter, code);
  EXPECT_EQ(code, 0);
}

// A process killed while it gives back its file lock and moves the bucket's last lock into its
// place, the hole marked as no file's and written field by field: the next holder of the file
// semaphore leaves the moved lock once, with its holder, and the given-back file free.
TEST_F(LockTest, AProcessKilledMidRemovalOfAFileLockLeavesTheMovedLockToItsHolder) {
  start();
  const LockTables& t = LockTables::get();
  for (int fields = 0; fields <= 5; ++fields) {
    SCOPED_TRACE(fields);
    const std::uint64_t given_back = 700 + 6 * static_cast<std::uint64_t>(fields), moved = given_back + 3;
    const int b = t.file_bucket_of(given_back);
    ASSERT_EQ(t.file_bucket_of(moved), b);
    Signal locked, go;
    const pid_t dying = child([&] {
      LockFile mine = LockTest::file(given_back);
      FLOCKMODE found;
      if (DBfsemp(mine, FLOCKMODE::X, found, no_wait) != lock_status::granted) return 1;
      locked.notify();
      go.wait();
      Hold s(BucketKind::file, b);
      s.take();
      FLOCKENT& hole = t.file_lock(b, 0);
      const FLOCKENT& last = t.file_lock(b, 1);
      if (hole.inode != given_back || last.inode != moved) std::_Exit(2);
      hole.device = file_lock_in_move;
      if (fields > 0) hole.holder = last.holder;
      if (fields > 1) hole.mode = last.mode;
      if (fields > 2) hole.pid = last.pid;
      if (fields > 3) hole.start = last.start;
      if (fields > 4) hole.inode = last.inode;
      std::_Exit(0);
    });
    locked.wait();
    LockFile f = file(moved);
    FLOCKMODE found;
    ASSERT_EQ(DBfsemp(f, FLOCKMODE::X, found, no_wait), lock_status::granted);
    go.notify();
    ASSERT_EQ(wait_child(dying), 0);
    {
      Hold s(BucketKind::file, b);
      s.take();
    }
    const std::optional<int> mine = peek_file_lock(t, b, f);
    ASSERT_TRUE(mine);
    EXPECT_EQ(t.file_lock(b, *mine).pid, ::getpid());
    EXPECT_TRUE(t.file_lock(b, 1).free()) << "the moved lock is there once";
    const pid_t others = child([given_back, moved] {
      LockFile free_one = LockTest::file(given_back), held = LockTest::file(moved);
      FLOCKMODE found;
      if (DBfsemp(free_one, FLOCKMODE::X, found, no_wait) != lock_status::granted) return 1;
      DBfsemv(free_one);
      return DBfsemp(held, FLOCKMODE::X, found, no_wait) == lock_status::granted ? 2 : 0;
    });
    EXPECT_EQ(wait_child(others, std::chrono::seconds(20)), 0);
    DBfsemv(f);
  }
}

// A process killed while it waits leaves its entry in the waiter table, where the deadlock
// daemon would take it for a wait; the next entry made in that table clears it, so that the table
// never fills up with the dead.
TEST_F(LockTest, AKilledWaitersEntryIsClearedByTheNextWaiter) {
  start();
  LockFile f = file(502);
  ASSERT_EQ(DBrsemp(f, 4096, "R", read_update, no_wait), lock_status::granted);
  (void)DBrsemv(f, 4096, {}, read_latch);
  LockTables& t = LockTables::get();
  const int g = t.group_bucket_of(f.inode, 4096);
  ASSERT_EQ(t.group_bucket_of(f.inode, 4096 + 5), g);
  const pid_t waiter = child([] {
    LockFile mine = LockTest::file(502);
    (void)DBrsemp(mine, 4096, "R", read_update, wait);
    return 1;
  });
  ASSERT_TRUE(await_lock_waiter());
  // Each change of the bucket sends the waiter back for another look; at its fourth conflict it
  // enters itself.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (t.group_waiters(g).in_use == 0 && std::chrono::steady_clock::now() < end) {
    ASSERT_EQ(DBrsemp(f, 4096 + 5, {}, read_latch, no_wait), lock_status::granted);
    (void)DBrsemv(f, 4096 + 5, {}, read_latch);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(t.group_waiters(g).in_use, 1);
  ::kill(waiter, SIGKILL);
  wait_child(waiter);
  EXPECT_EQ(t.group_waiters(g).in_use, 1) << "the dead waiter's entry is left";

  const Conflict conflict{LockOwner{4321, ::getpid(), os::own_start_time()}, BucketKind::group, g};
  Hold held(BucketKind::group, g);
  held.take();
  for (int i = 0; i < 4; ++i) note_conflict(held, conflict, 0x2000, f, 4096);
  held.release();
  EXPECT_EQ(t.group_waiters(g).in_use, 1) << "only this process waits";
  EXPECT_EQ(t.group_waiters(g).entry(lock_waiter_state().index).waiter_pid, ::getpid());
  clear_waiter();
  EXPECT_EQ(t.group_waiters(g).in_use, 0);
  EXPECT_EQ(DBrsemv(f, 4096, "R", update_lock), lock_status::granted);
}

}  // namespace
}  // namespace kestrune
