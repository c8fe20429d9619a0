// Record locks across splits and merges: they move with their records, so that a lock taken
// before a split still excludes after it, and processes that lock, add and write counters while
// the file splits lose no update.

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/trace/trace_ring.h"
#include "file/file_latches.h"
#include "file/header_io.h"
#include "file/open/dynamic_table.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "fileorg/plug/plug.h"
#include "lock/lock_fixture.h"
#include "lock/records/move.h"
#include "lock/records/release.h"
#include "os/fault.h"
#include "os/process/process.h"
#include "support/file_checker.h"
#include "support/file_maker.h"

namespace kestrune::testing {
namespace {

constexpr int readu_word = 0x12000;  // a READ latch and an update lock
constexpr int read_word = 0x10000;

class ResizeLocks : public LockTest {
 protected:
  void SetUp() override {
    LockTest::SetUp();
    plug_file_organisations();
  }
  void TearDown() override {
    unplug_file_organisations();
    LockTest::TearDown();
  }
};

std::int64_t modulus_of(FDESC& file) { return *get_t30info(file, 4); }

/// The used record-lock slots of a group bucket.
int used_slots(int bucket) {
  LockTables& t = LockTables::get();
  int n = 0;
  while (n < t.record_locks() && !t.record(bucket, n).free()) ++n;
  return n;
}

/// READU: the update lock of `key`, in the group its record lies in once the lock is held.
bool lock_record(FDESC& file, const std::string& key) {
  for (;;) {
    const std::int64_t group = group_of(file, key);
    if (group_request(file, group, key, readu_word, true) != lock_status::granted) return false;
    if (group_of(file, key) == group) {
      (void)DBrsemv(file, group, {}, read_word);
      return true;
    }
    (void)DBrsemv(file, group, key, read_word | 0x3000);
  }
}

/// Whether another process takes and gives back at once, without waiting, the update lock of
/// each of `ids` in each of `groups` of file 41: nothing of them is left locked.
bool another_takes_every_lock(const std::vector<std::uint64_t>& groups, const std::vector<std::string>& ids) {
  const pid_t other = LockTest::child([&groups, &ids] {
    LockFile mine = LockTest::file(41);
    for (const std::uint64_t group : groups)
      for (const std::string& id : ids) {
        if (DBrsemp(mine, group, id, read_update, no_wait) != lock_status::granted) return 10;
        if (DBrsemv(mine, group, id, LOCKREQ{Latch::read, RecordLock::any}) != lock_status::granted)
          return 11;
      }
    return 0;
  });
  return wait_child(other) == 0;
}

TEST_F(ResizeLocks, FourProcessesCountingWhileTheFileSplitsLoseNoUpdate) {
  start();
  const std::string path = dir_ / "COUNTERS";
  ASSERT_TRUE(make_file(path, FileShape{.type = 30, .modulus = 1}));
  constexpr int processes = 4, increments = 100, counters = 8;
  std::vector<pid_t> children;
  for (int w = 0; w < processes; ++w) {
    children.push_back(child([&path, w] {
      FDESC file;
      int status = 0;
      if (DBopen(file, path, status, 0) != 1) return 10;
      for (int i = 0; i < increments; ++i) {
        const std::string key = "C" + std::to_string((i * 7 + w) % counters);
        if (!lock_record(file, key)) return 11;
        const std::string value = DBread(file, key, status);
        const int n = status == read_status::found ? std::stoi(value) : 0;
        // Records of its own make the file split under the counter it holds locked.
        for (int f = 0; f < 3; ++f)
          if (DBwrite(file, std::to_string(w) + "-" + std::to_string(i) + "-" + std::to_string(f),
                      std::string(120, 'f'), 0, status) != WriteResult::written)
            return 13;
        if (DBwrite(file, key, std::to_string(n + 1), 0, status) != WriteResult::written) return 12;
      }
      DBclose(file);
      return 0;
    }));
  }
  for (const pid_t pid : children) EXPECT_EQ(wait_child(pid), 0);
  const FileCheck check = check_file(path);
  ASSERT_TRUE(check.ok()) << check.report();
  EXPECT_GT(check.modulus, 64);
  int total = 0;
  for (int c = 0; c < counters; ++c) {
    const auto found = check.records.find("C" + std::to_string(c));
    ASSERT_NE(found, check.records.end());
    total += std::stoi(found->second);
  }
  EXPECT_EQ(total, processes * increments);
  EXPECT_EQ(check.records.size(), static_cast<std::size_t>(counters + processes * increments * 3));
}

TEST_F(ResizeLocks, ALockTakenBeforeASplitStillExcludesAfterIt) {
  start();
  const std::string path = dir_ / "F";
  ASSERT_TRUE(make_file(path, FileShape{.type = 30, .modulus = 1}));
  FDESC file;
  int status = 0;
  ASSERT_EQ(DBopen(file, path, status, 0), 1);
  const std::string key = "HELD";
  ASSERT_TRUE(lock_record(file, key));
  const std::int64_t before = group_of(file, key);
  const pid_t other = child([&path, &key, before] {
    FDESC mine;
    int st = 0;
    if (DBopen(mine, path, st, 0) != 1) return 10;
    // Splits until the locked record has moved to another group, and a few more.
    int k = 0;
    while (group_of(mine, key) == before || modulus_of(mine) < 40)
      if (DBwrite(mine, "F" + std::to_string(k++), std::string(100, 'x'), 0, st) != WriteResult::written ||
          k > 20000)
        return 11;
    if (DBwrite(mine, key, "theirs", write_flag::no_wait, st) != WriteResult::locked) return 12;
    if (!holder_signature(group_request(mine, group_of(mine, key), key, readu_word, false))) return 13;
    DBclose(mine);
    return 0;
  });
  EXPECT_EQ(wait_child(other), 0);
  EXPECT_NE(group_of(file, key), before);
  // The lock is this process's still: the write goes through and gives it up.
  EXPECT_EQ(DBwrite(file, key, "mine", 0, status), WriteResult::written);
  EXPECT_EQ(DBread(file, key, status), "mine");
  const pid_t after = child([&path, &key] {
    FDESC mine;
    int st = 0;
    if (DBopen(mine, path, st, 0) != 1) return 10;
    return DBwrite(mine, key, "theirs", write_flag::no_wait, st) == WriteResult::written ? 0 : 11;
  });
  EXPECT_EQ(wait_child(after), 0);
  DBclose(file);
}

/// The groups of keys K0 to K63, as a process sees them now.
std::vector<std::int64_t> groups_of_keys(FDESC& file) {
  std::vector<std::int64_t> groups;
  for (int k = 0; k < 64; ++k) groups.push_back(group_of(file, "K" + std::to_string(k)));
  return groups;
}

// A split that ends a level stores a new split pointer, modulus and base modulus one after the
// other. A process that hashes a key in between must see the old shape or the new one, never the
// new pointer with the old base modulus, which puts the records of the split groups elsewhere.
TEST_F(ResizeLocks, AKeyIsHashedByAWholeShapeWhileASplitStoresANewOne) {
  start();
  const std::string path = dir_ / "F";
  ASSERT_TRUE(make_file(path, FileShape{.type = 30, .modulus = 3}));
  FDESC file;
  int status = 0;
  ASSERT_EQ(DBopen(file, path, status, 0), 1);
  // Three groups as a file of base modulus 2 has them once group 1 is next to split; that split
  // ends the level, giving base modulus 4 and split pointer 1.
  ASSERT_EQ(set_t30info(file, 5, 2), 1);
  ASSERT_EQ(set_t30info(file, 9, 2), 1);
  std::vector<std::int64_t> after;
  pid_t reader = 0;
  {
    const ShapeChange change(file);
    ASSERT_EQ(set_t30info(file, 9, 1), 1);
    reader = child([&path] {
      FDESC mine;
      int st = 0;
      if (DBopen(mine, path, st, 0) != 1) return 10;
      const std::vector<std::int64_t> seen = groups_of_keys(mine);
      // Reports the keys it found in groups 3 and 4: the pointer with the old base modulus
      // would put none there.
      int high = 0;
      for (const std::int64_t g : seen) high += g >= mine.first_group + 2 * mine.group_size;
      return high;
    });
    // A reader spins on the shape word and leaves no mark of it: the pause lets the reader
    // reach its hashing while the change is open.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(set_t30info(file, 4, 4), 1);
    ASSERT_EQ(set_t30info(file, 5, 4), 1);
  }
  after = groups_of_keys(file);
  int high = 0;
  for (const std::int64_t g : after) high += g >= file.first_group + 2 * file.group_size;
  ASSERT_GT(high, 0);
  EXPECT_EQ(wait_child(reader), high);
  DBclose(file);
}

// A process killed while it stores a shape holds up the readers once, for a second, and then
// no more.
TEST_F(ResizeLocks, AWriterKilledWhileStoringAShapeHoldsUpNoReaderForLong) {
  start();
  const std::string path = dir_ / "F";
  ASSERT_TRUE(make_file(path, FileShape{.type = 30, .modulus = 3}));
  FDESC file;
  int status = 0;
  ASSERT_EQ(DBopen(file, path, status, 0), 1);
  const pid_t writer = child([&path] {
    FDESC mine;
    int st = 0;
    if (DBopen(mine, path, st, 0) != 1) return 10;
    new ShapeChange(mine);  // never ended: the process dies inside the change
    std::_Exit(0);
  });
  ASSERT_EQ(wait_child(writer), 0);
  const std::vector<std::int64_t> before = groups_of_keys(file);
  const std::int64_t start_ms = os::tick_ms();
  EXPECT_EQ(groups_of_keys(file), before);
  EXPECT_LT(os::tick_ms() - start_ms, 500);  // each read would otherwise wait a second
  DBclose(file);
}

// The moves themselves: only the locks whose records change group move; a check moves nothing;
// a bucket with exactly enough free slots takes them all, one slot short takes none.
TEST_F(ResizeLocks, LocksMoveOnlyWhenTheirRecordsDoAndOnlyWhenTheyFit) {
  start();
  LockFile f = file(41);
  const std::uint64_t old_group = 1024, new_group = 2048 + 512;  // buckets 0 and 1 of 5
  const auto lock = [&](LockFile& on, std::uint64_t group, const std::string& id, std::uint64_t hash) {
    on.record_hash = hash;
    ASSERT_EQ(DBrsemp(on, group, id, read_update, wait), lock_status::granted);
    ASSERT_EQ(DBrsemv(on, group, {}, read_latch), lock_status::granted);
  };
  for (int k = 0; k < 4; ++k) lock(f, old_group, "K" + std::to_string(k), static_cast<std::uint64_t>(k));
  // As a split does, the mover holds the WRITE latches of both groups.
  ASSERT_EQ(DBrsemp(f, old_group, {}, write_latch, wait), lock_status::granted);
  ASSERT_EQ(DBrsemp(f, new_group, {}, write_latch, wait), lock_status::granted);
  const RecordRoute odd_ones_move = [&](std::uint64_t hash, STR) { return hash % 2 ? new_group : old_group; };

  // Fill the new group's bucket so that exactly two slots stay free.
  LockFile g = file(46);  // its new group shares the bucket of f's
  const int bucket = LockTables::get().group_bucket_of(g.inode, new_group);
  ASSERT_EQ(bucket, LockTables::get().group_bucket_of(f.inode, new_group));
  int filler = 0;
  while (used_slots(bucket) < LockTables::get().record_locks() - 2)
    lock(g, new_group, "G" + std::to_string(filler++), 0);

  EXPECT_EQ(DBmovelock(f, old_group, new_group, true, odd_ones_move), lock_status::granted);
  EXPECT_EQ(record_entry(f, new_group), nullptr);
  lock(g, new_group, "ONE.MORE", 0);
  EXPECT_EQ(DBmovelock(f, old_group, new_group, false, odd_ones_move), lock_status::record_table_full);
  EXPECT_EQ(record_entry(f, new_group), nullptr);
  ASSERT_EQ(DBrsemv(g, new_group, "ONE.MORE", LOCKREQ{Latch::none, RecordLock::any}), lock_status::granted);

  TRACElock = 1;
  EXPECT_EQ(DBmovelock(f, old_group, new_group, false, odd_ones_move), lock_status::granted);
  TRACElock = 0;
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  TRACEdump();
  const std::string traced =
      ::testing::internal::GetCapturedStderr() + ::testing::internal::GetCapturedStdout();
  EXPECT_NE(traced.find("C   DBmovelock  oldgrp            1024 newgrp            2560 flag = 0"),
            std::string::npos)
      << traced;
  for (int k = 0; k < 4; ++k) {
    const std::uint64_t where = k % 2 ? new_group : old_group;
    EXPECT_NE(reclock_lookup(f, "K" + std::to_string(k), where).locks, 0u) << k;
    EXPECT_EQ(reclock_lookup(f, "K" + std::to_string(k), k % 2 ? old_group : new_group).locks, 0u) << k;
  }
  EXPECT_EQ(group_entry(f, new_group)->record_locks, 2);
  EXPECT_EQ(group_entry(f, old_group)->record_locks, 2);
  ASSERT_EQ(DBrsemv(f, new_group, {}, write_latch), lock_status::granted);
  ASSERT_EQ(DBrsemv(f, old_group, {}, write_latch), lock_status::granted);
}

// A split or merge whose writes fail calls its lock move off. Meanwhile another process may take
// every free slot of the old group's bucket; calling the move off still leaves each lock under
// the group that holds its record, where it still shuts the other process out.
TEST_F(ResizeLocks, ACalledOffMoveLeavesEveryLockUnderItsRecordsGroup) {
  start();
  LockFile f = file(41);
  const std::uint64_t old_group = 1024, new_group = 2048 + 512;  // buckets 0 and 1 of 5
  for (int k = 0; k < 4; ++k) {
    f.record_hash = static_cast<std::uint64_t>(k);
    ASSERT_EQ(DBrsemp(f, old_group, "K" + std::to_string(k), read_update, wait), lock_status::granted);
    ASSERT_EQ(DBrsemv(f, old_group, {}, read_latch), lock_status::granted);
  }
  ASSERT_EQ(DBrsemp(f, old_group, {}, write_latch, wait), lock_status::granted);
  ASSERT_EQ(DBrsemp(f, new_group, {}, write_latch, wait), lock_status::granted);
  const RecordRoute odd_ones_move = [&](std::uint64_t hash, STR) { return hash % 2 ? new_group : old_group; };

  RecordLockMove move(f, old_group, new_group);
  ASSERT_EQ(move.begin(odd_ones_move), lock_status::granted);
  // Another process fills the old group's bucket through a file of its own whose group shares it.
  Signal filled, done;
  const pid_t filler = child([&filled, &done, old_group] {
    LockFile g = file(46);
    g.quiet_record_locks = true;
    int taken = 0;
    while (DBrsemp(g, old_group, "G" + std::to_string(taken), read_update, no_wait) == lock_status::granted) {
      if (DBrsemv(g, old_group, {}, read_latch) != lock_status::granted) return 2;
      ++taken;
    }
    filled.notify();
    done.wait();
    if (DBclrlock(std::nullopt, std::nullopt) != lock_status::granted) return 3;
    return taken > 0 ? 0 : 1;
  });
  filled.wait();
  const int bucket = LockTables::get().group_bucket_of(f.inode, old_group);
  EXPECT_EQ(used_slots(bucket), LockTables::get().record_locks());
  move.undo();
  ASSERT_EQ(DBrsemv(f, new_group, {}, write_latch), lock_status::granted);
  ASSERT_EQ(DBrsemv(f, old_group, {}, write_latch), lock_status::granted);
  done.notify();
  EXPECT_EQ(wait_child(filler), 0);

  for (int k = 0; k < 4; ++k) {
    EXPECT_NE(reclock_lookup(f, "K" + std::to_string(k), old_group).locks, 0u) << k;
    EXPECT_EQ(reclock_lookup(f, "K" + std::to_string(k), new_group).locks, 0u) << k;
  }
  EXPECT_EQ(group_entry(f, old_group)->record_locks, 4);
  EXPECT_EQ(group_entry(f, new_group), nullptr);
  const pid_t other = child([old_group] {
    LockFile mine = file(41);
    for (int k = 0; k < 4; ++k)
      if (DBrsemp(mine, old_group, "K" + std::to_string(k), read_update, no_wait) == lock_status::granted)
        return 10 + k;
    return 0;
  });
  EXPECT_EQ(wait_child(other), 0);
}

// Once the writes are done the move stands: the locks are under the new group alone.
TEST_F(ResizeLocks, AKeptMoveLeavesTheLocksUnderTheNewGroupAlone) {
  start();
  LockFile f = file(41);
  const std::uint64_t old_group = 1024, new_group = 2048 + 512;
  for (int k = 0; k < 4; ++k) {
    f.record_hash = static_cast<std::uint64_t>(k);
    ASSERT_EQ(DBrsemp(f, old_group, "K" + std::to_string(k), read_update, wait), lock_status::granted);
    ASSERT_EQ(DBrsemv(f, old_group, {}, read_latch), lock_status::granted);
  }
  ASSERT_EQ(DBrsemp(f, old_group, {}, write_latch, wait), lock_status::granted);
  ASSERT_EQ(DBrsemp(f, new_group, {}, write_latch, wait), lock_status::granted);
  RecordLockMove move(f, old_group, new_group);
  ASSERT_EQ(move.begin([&](std::uint64_t hash, STR) { return hash % 2 ? new_group : old_group; }),
            lock_status::granted);
  // Until then each moving lock is under both groups.
  EXPECT_EQ(group_entry(f, old_group)->record_locks, 4);
  EXPECT_EQ(group_entry(f, new_group)->record_locks, 2);
  move.keep();
  for (int k = 0; k < 4; ++k) {
    const std::uint64_t where = k % 2 ? new_group : old_group, elsewhere = k % 2 ? old_group : new_group;
    EXPECT_NE(reclock_lookup(f, "K" + std::to_string(k), where).locks, 0u) << k;
    EXPECT_EQ(reclock_lookup(f, "K" + std::to_string(k), elsewhere).locks, 0u) << k;
  }
  EXPECT_EQ(group_entry(f, old_group)->record_locks, 2);
  EXPECT_EQ(group_entry(f, new_group)->record_locks, 2);
  ASSERT_EQ(DBrsemv(f, new_group, {}, write_latch), lock_status::granted);
  ASSERT_EQ(DBrsemv(f, old_group, {}, write_latch), lock_status::granted);
}

// A mover killed between filing the copies and taking one of the two away leaves each moving
// lock under both groups. Its holder's release takes both, whichever group the release names (the
// record's group by the shape the dead mover left, new or old), and a shared lock keeps both
// copies for its other owner until that one releases too.
TEST_F(ResizeLocks, AReleaseTakesEveryCopyThatAKilledMoverLeft) {
  start();
  LockFile f = file(41);
  const std::uint64_t old_group = 1024, new_group = 2048 + 512;  // buckets 0 and 1 of 5
  // K1, K3 and S5 move (odd hashes), K0 and K2 stay; S5 is shared with another process.
  for (int k = 0; k < 4; ++k) {
    f.record_hash = static_cast<std::uint64_t>(k);
    ASSERT_EQ(DBrsemp(f, old_group, "K" + std::to_string(k), read_update, wait), lock_status::granted);
    ASSERT_EQ(DBrsemv(f, old_group, {}, read_latch), lock_status::granted);
  }
  f.record_hash = 5;
  ASSERT_EQ(DBrsemp(f, old_group, "S5", read_shared, wait), lock_status::granted);
  ASSERT_EQ(DBrsemv(f, old_group, {}, read_latch), lock_status::granted);
  Signal shared, moved, release_shared, shared_released;
  // The children wait to be killed, and die with this process if it fails first.
  const pid_t sharer = child([&shared, &release_shared, &shared_released, old_group] {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    LockFile mine = file(41);
    mine.record_hash = 5;
    if (DBrsemp(mine, old_group, "S5", read_shared, no_wait) != lock_status::granted) return 1;
    if (DBrsemv(mine, old_group, {}, read_latch) != lock_status::granted) return 2;
    shared.notify();
    release_shared.wait();
    // The move is called off for this one: the record stays in the old group.
    if (DBrsemp(mine, old_group, {}, read_latch, wait) != lock_status::granted) return 3;
    if (DBrsemv(mine, old_group, "S5", LOCKREQ{Latch::read, RecordLock::any}) != lock_status::granted)
      return 4;
    shared_released.notify();
    for (;;) ::pause();
  });
  shared.wait();
  const pid_t mover = child([&moved, old_group, new_group] {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    LockFile mine = file(41);
    if (DBrsemp(mine, old_group, {}, write_latch, wait) != lock_status::granted) return 1;
    if (DBrsemp(mine, new_group, {}, write_latch, wait) != lock_status::granted) return 2;
    RecordLockMove move(mine, old_group, new_group);
    if (move.begin([&](std::uint64_t hash, STR) { return hash % 2 ? new_group : old_group; }) !=
        lock_status::granted)
      return 3;
    moved.notify();
    for (;;) ::pause();
  });
  moved.wait();
  for (const char* id : {"K1", "K3", "S5"}) {
    EXPECT_NE(reclock_lookup(f, id, old_group).locks, 0u) << id;
    EXPECT_NE(reclock_lookup(f, id, new_group).locks, 0u) << id;
  }
  ::kill(mover, SIGKILL);
  EXPECT_EQ(wait_child(mover), 128 + SIGKILL);

  // Each release latches its group first, as the file layer's does: the dead mover's WRITE
  // latches are freed then.
  const auto release = [&](const std::string& id, std::uint64_t group) {
    ASSERT_EQ(DBrsemp(f, group, {}, read_latch, wait), lock_status::granted) << id;
    ASSERT_EQ(DBrsemv(f, group, id, LOCKREQ{Latch::read, RecordLock::any}), lock_status::granted) << id;
  };
  release("K1", new_group);  // the move stood
  release("K3", old_group);  // the move was called off
  release("S5", new_group);
  for (const char* id : {"K1", "K3"}) {
    EXPECT_EQ(reclock_lookup(f, id, old_group).locks, 0u) << id;
    EXPECT_EQ(reclock_lookup(f, id, new_group).locks, 0u) << id;
  }
  EXPECT_NE(reclock_lookup(f, "S5", old_group).locks, 0u) << "the other owner still shares it";
  EXPECT_NE(reclock_lookup(f, "S5", new_group).locks, 0u) << "the other owner still shares it";
  release_shared.notify();
  shared_released.wait();
  EXPECT_EQ(reclock_lookup(f, "S5", old_group).locks, 0u);
  EXPECT_EQ(reclock_lookup(f, "S5", new_group).locks, 0u);
  ::kill(sharer, SIGKILL);
  EXPECT_EQ(wait_child(sharer), 128 + SIGKILL);

  // The locks that did not move are where they were; nothing else is left of the move.
  for (const char* id : {"K0", "K2"}) EXPECT_NE(reclock_lookup(f, id, old_group).locks, 0u) << id;
  EXPECT_EQ(group_entry(f, old_group)->record_locks, 2);
  EXPECT_EQ(group_entry(f, new_group), nullptr);
  EXPECT_TRUE(another_takes_every_lock({old_group, new_group}, {"K1", "K3", "S5"}));
}

/// The record locks of `f` filed under `group`, continuation entries left out.
int filed_under(const LockFile& f, std::uint64_t group) {
  LockTables& t = LockTables::get();
  const int g = t.group_bucket_of(f.inode, group);
  int n = 0;
  for (int slot = 0; slot < t.record_locks() && !t.record(g, slot).free(); ++slot) {
    const RLOCKENT& r = t.record(g, slot);
    if (!r.continuation && r.inode == f.inode && r.group == group) ++n;
  }
  return n;
}

// A move neither kept nor undone (as its killed mover leaves it) leaves its locks under both
// groups, where the requests that follow find them under the new one: another process shares
// S3 there. The move back, the merge that takes the new group again, files each lock once, as it
// found it there; whether it then stands or is called off, the releases of its owners leave
// nothing of any lock behind.
TEST_F(ResizeLocks, AMoveBackOverLocksLeftUnderTwoGroupsFilesEachOnce) {
  start();
  LockFile f = file(41);
  const std::uint64_t old_group = 1024, new_group = 2048 + 512;  // buckets 0 and 1 of 5
  const RecordRoute odd_ones_move = [&](std::uint64_t hash, STR) { return hash % 2 ? new_group : old_group; };
  const RecordRoute all_back = [&](std::uint64_t, STR) { return old_group; };
  const auto release = [&](LockFile& file, const char* id, std::uint64_t group) {
    return DBrsemp(file, group, {}, read_latch, wait) == lock_status::granted &&
           DBrsemv(file, group, id, LOCKREQ{Latch::read, RecordLock::any}) == lock_status::granted;
  };
  for (const bool back_stands : {true, false}) {
    SCOPED_TRACE(back_stands ? "the move back stands" : "the move back is called off");
    // Where the records are once the move back is done with.
    const std::uint64_t home = back_stands ? old_group : new_group,
                        away = back_stands ? new_group : old_group;
    f.record_hash = 1;
    ASSERT_EQ(DBrsemp(f, old_group, "K1", read_update, wait), lock_status::granted);
    ASSERT_EQ(DBrsemv(f, old_group, {}, read_latch), lock_status::granted);
    f.record_hash = 3;
    ASSERT_EQ(DBrsemp(f, old_group, "S3", read_shared, wait), lock_status::granted);
    ASSERT_EQ(DBrsemv(f, old_group, {}, read_latch), lock_status::granted);
    ASSERT_EQ(DBrsemp(f, old_group, {}, write_latch, wait), lock_status::granted);
    ASSERT_EQ(DBrsemp(f, new_group, {}, write_latch, wait), lock_status::granted);
    {
      RecordLockMove out(f, old_group, new_group);
      ASSERT_EQ(out.begin(odd_ones_move), lock_status::granted);
    }
    ASSERT_EQ(filed_under(f, new_group), 2);
    ASSERT_EQ(DBrsemv(f, new_group, {}, write_latch), lock_status::granted);
    ASSERT_EQ(DBrsemv(f, old_group, {}, write_latch), lock_status::granted);
    Signal joined, leave, left;
    const pid_t sharer = child([&joined, &leave, &left, &release, new_group, home] {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      LockFile mine = file(41);
      mine.record_hash = 3;
      if (DBrsemp(mine, new_group, "S3", read_shared, no_wait) != lock_status::granted) return 1;
      if (DBrsemv(mine, new_group, {}, read_latch) != lock_status::granted) return 2;
      joined.notify();
      leave.wait();
      if (!release(mine, "S3", home)) return 3;
      left.notify();
      for (;;) ::pause();
    });
    joined.wait();

    ASSERT_EQ(DBrsemp(f, old_group, {}, write_latch, wait), lock_status::granted);
    ASSERT_EQ(DBrsemp(f, new_group, {}, write_latch, wait), lock_status::granted);
    RecordLockMove back(f, new_group, old_group);
    ASSERT_EQ(back.begin(all_back), lock_status::granted);
    EXPECT_EQ(filed_under(f, old_group), 2);
    EXPECT_EQ(group_entry(f, old_group)->record_locks, 2);
    if (back_stands)
      back.keep();
    else
      back.undo();
    EXPECT_EQ(filed_under(f, home), 2);
    EXPECT_EQ(filed_under(f, away), 0);
    ASSERT_EQ(DBrsemv(f, new_group, {}, write_latch), lock_status::granted);
    ASSERT_EQ(DBrsemv(f, old_group, {}, write_latch), lock_status::granted);

    for (const char* id : {"K1", "S3"}) ASSERT_TRUE(release(f, id, home)) << id;
    ASSERT_EQ(filed_under(f, home), 1);
    EXPECT_EQ(record_entry(f, home)->sharers(), 1u) << "the other owner keeps its share";
    EXPECT_EQ(filed_under(f, away), 0);
    leave.notify();
    left.wait();
    EXPECT_EQ(filed_under(f, home), 0);
    EXPECT_EQ(group_entry(f, old_group), nullptr);
    EXPECT_EQ(group_entry(f, new_group), nullptr);
    ::kill(sharer, SIGKILL);
    EXPECT_EQ(wait_child(sharer), 128 + SIGKILL);
  }
  EXPECT_TRUE(another_takes_every_lock({old_group, new_group}, {"K1", "S3"}));
}

// A move neither kept nor undone leaves its locks under two groups; the next split or merge moves
// them on from the group the requests find them in to a third. Whether that move stands or is
// called off, the copies the dead mover left behind go, and the releases leave nothing of the
// locks in any of the three groups.
TEST_F(ResizeLocks, AMoveOnOfLocksLeftUnderTwoGroupsLeavesNoCopyBehindItsRelease) {
  start();
  LockFile f = file(41);
  const std::uint64_t first = 1024, second = 2048 + 512, third = 4096;  // buckets 0, 1 and 2 of 5
  const RecordRoute to_second = [&](std::uint64_t, STR) { return second; };
  const RecordRoute to_third = [&](std::uint64_t, STR) { return third; };
  const auto latch_both = [&](std::uint64_t a, std::uint64_t b) {
    return DBrsemp(f, a, {}, write_latch, wait) == lock_status::granted &&
           DBrsemp(f, b, {}, write_latch, wait) == lock_status::granted;
  };
  const auto unlatch_both = [&](std::uint64_t a, std::uint64_t b) {
    return DBrsemv(f, b, {}, write_latch) == lock_status::granted &&
           DBrsemv(f, a, {}, write_latch) == lock_status::granted;
  };
  for (const bool on_stands : {true, false}) {
    SCOPED_TRACE(on_stands ? "the move on stands" : "the move on is called off");
    const std::uint64_t home = on_stands ? third : second;
    f.record_hash = 1;
    ASSERT_EQ(DBrsemp(f, first, "K1", read_update, wait), lock_status::granted);
    ASSERT_EQ(DBrsemv(f, first, {}, read_latch), lock_status::granted);
    f.record_hash = 3;
    ASSERT_EQ(DBrsemp(f, first, "S3", read_shared, wait), lock_status::granted);
    ASSERT_EQ(DBrsemv(f, first, {}, read_latch), lock_status::granted);
    ASSERT_TRUE(latch_both(first, second));
    {
      RecordLockMove out(f, first, second);
      ASSERT_EQ(out.begin(to_second), lock_status::granted);
    }
    ASSERT_TRUE(unlatch_both(first, second));
    ASSERT_EQ(filed_under(f, first), 2);
    ASSERT_EQ(filed_under(f, second), 2);

    ASSERT_TRUE(latch_both(second, third));
    RecordLockMove on(f, second, third);
    ASSERT_EQ(on.begin(to_third), lock_status::granted);
    if (on_stands)
      on.keep();
    else
      on.undo();
    ASSERT_TRUE(unlatch_both(second, third));
    EXPECT_EQ(filed_under(f, home), 2);
    EXPECT_EQ(filed_under(f, first), 0) << "the dead mover's copies";

    for (const char* id : {"K1", "S3"}) {
      ASSERT_EQ(DBrsemp(f, home, {}, read_latch, wait), lock_status::granted) << id;
      ASSERT_EQ(DBrsemv(f, home, id, LOCKREQ{Latch::read, RecordLock::any}), lock_status::granted) << id;
    }
    for (const std::uint64_t group : {first, second, third}) {
      EXPECT_EQ(filed_under(f, group), 0) << group;
      EXPECT_EQ(group_entry(f, group), nullptr) << group;
    }
  }
  EXPECT_TRUE(another_takes_every_lock({first, second, third}, {"K1", "S3"}));
}

// The new group of a move (as a B-tree split's new page) has no entry yet, and every entry of
// its bucket is held by the locks of other groups, which nobody gives back meanwhile. The check
// answers at once and the move after a short wait, that the bucket's group table is full; the
// lock stays under its old group alone.
TEST_F(ResizeLocks, AMoveToAGroupWhoseBucketHasNoEntryLeftGivesUpWithTheLockUnmoved) {
  start();
  LockFile f = file(41);
  const std::uint64_t old_group = 1024, first_of_bucket = 2048 + 512;  // buckets 0 and 1 of 5
  f.record_hash = 1;
  ASSERT_EQ(DBrsemp(f, old_group, "K1", read_update, wait), lock_status::granted);
  ASSERT_EQ(DBrsemv(f, old_group, {}, read_latch), lock_status::granted);
  std::uint64_t new_group = first_of_bucket;
  for (int n = 0; n < 8; ++n, new_group += 5) {
    ASSERT_EQ(DBrsemp(f, new_group, "H" + std::to_string(n), read_update, wait), lock_status::granted) << n;
    ASSERT_EQ(DBrsemv(f, new_group, {}, read_latch), lock_status::granted) << n;
  }
  ASSERT_EQ(LockTables::get().group_bucket_of(f.inode, new_group), 1);
  const pid_t mover = child([old_group, new_group] {
    LockFile mine = file(41);
    const RecordRoute there = [new_group](std::uint64_t, STR) { return new_group; };
    if (DBmovelock(mine, old_group, new_group, true, there) != lock_status::group_table_full) return 1;
    RecordLockMove move(mine, old_group, new_group);
    if (move.begin(there) != lock_status::group_table_full) return 2;
    return 0;
  });
  int code = -1;
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
    int raw = 0;
    if (::waitpid(mover, &raw, WNOHANG) == mover) {
      code = WIFEXITED(raw) ? WEXITSTATUS(raw) : -2;
      break;
    }
  }
  if (code == -1) {
    ::kill(mover, SIGKILL);
    ::waitpid(mover, nullptr, 0);
  }
  ASSERT_EQ(code, 0) << "-1: the move still waited after 10 s";
  EXPECT_EQ(filed_under(f, old_group), 1);
  EXPECT_FALSE(record_entry(f, old_group)->twinned);
  EXPECT_EQ(group_entry(f, new_group), nullptr);
  (void)DBclrlock(std::nullopt, std::nullopt);
}

// DBclrlock takes no latch, so it may pass while a mover has copied a lock out of the old group
// and not yet filed the copy: it clears the lock there and finds nothing under the new group.
// The kept move then leaves the copy as the lock was left: gone, or shared by the others alone.
TEST_F(ResizeLocks, AClearingThatPassesAMoveMidCopyLeavesNoCopyOfWhatItCleared) {
  start();
  LockFile f = file(41);
  const std::uint64_t old_group = 1024, new_group = 2048 + 512;  // buckets 0 and 1 of 5
  f.record_hash = 1;
  ASSERT_EQ(DBrsemp(f, old_group, "K1", read_update, wait), lock_status::granted);
  ASSERT_EQ(DBrsemv(f, old_group, {}, read_latch), lock_status::granted);
  f.record_hash = 3;
  ASSERT_EQ(DBrsemp(f, old_group, "S3", read_shared, wait), lock_status::granted);
  ASSERT_EQ(DBrsemv(f, old_group, {}, read_latch), lock_status::granted);
  Signal shared, release_shared, shared_released;
  const pid_t sharer = child([&shared, &release_shared, &shared_released, old_group, new_group] {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    LockFile mine = file(41);
    mine.record_hash = 3;
    if (DBrsemp(mine, old_group, "S3", read_shared, no_wait) != lock_status::granted) return 1;
    if (DBrsemv(mine, old_group, {}, read_latch) != lock_status::granted) return 2;
    shared.notify();
    release_shared.wait();
    if (DBrsemp(mine, new_group, {}, read_latch, wait) != lock_status::granted) return 3;
    if (DBrsemv(mine, new_group, "S3", LOCKREQ{Latch::read, RecordLock::any}) != lock_status::granted)
      return 4;
    shared_released.notify();
    for (;;) ::pause();
  });
  shared.wait();
  // Every entry of the new group's bucket is taken, so that the mover waits between its copy and
  // its filing for as long as the test needs.
  std::vector<std::uint64_t> fillers;
  for (std::uint64_t group = 5; fillers.size() < static_cast<std::size_t>(LockTables::get().group_entries());
       group += 5) {
    ASSERT_EQ(LockTables::get().group_bucket_of(f.inode, group),
              LockTables::get().group_bucket_of(f.inode, new_group));
    ASSERT_EQ(DBrsemp(f, group, {}, read_latch, wait), lock_status::granted);
    fillers.push_back(group);
  }
  const pid_t mover = child([old_group, new_group] {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    LockFile mine = file(41);
    if (DBrsemp(mine, old_group, {}, write_latch, wait) != lock_status::granted) return 1;
    RecordLockMove move(mine, old_group, new_group);
    if (move.begin([&](std::uint64_t, STR) { return new_group; }) != lock_status::granted) return 2;
    move.keep();
    if (DBrsemv(mine, old_group, {}, write_latch) != lock_status::granted) return 3;
    return 0;
  });
  ASSERT_TRUE(await([&] {
    LockTables& t = LockTables::get();
    const int b = t.group_bucket_of(f.inode, old_group);
    int marked = 0;
    for (int slot = 0; slot < t.record_locks() && !t.record(b, slot).free(); ++slot)
      marked += peek(t.record(b, slot).twinned) ? 1 : 0;
    return marked == 2;
  }));
  ASSERT_EQ(DBclrlock(std::nullopt, std::nullopt), lock_status::granted);
  ASSERT_EQ(DBrsemv(f, fillers.back(), {}, read_latch), lock_status::granted);
  fillers.pop_back();
  EXPECT_EQ(wait_child(mover), 0);

  EXPECT_EQ(reclock_lookup(f, "K1", new_group).locks, 0u);
  EXPECT_EQ(reclock_lookup(f, "K1", old_group).locks, 0u);
  ASSERT_EQ(filed_under(f, new_group), 1);
  EXPECT_EQ(record_entry(f, new_group)->sharers(), 1u) << "the other owner alone";
  EXPECT_EQ(group_entry(f, new_group)->record_locks, 1);
  EXPECT_EQ(filed_under(f, old_group), 0);
  release_shared.notify();
  shared_released.wait();
  EXPECT_EQ(filed_under(f, new_group), 0);
  EXPECT_EQ(group_entry(f, new_group), nullptr);
  ::kill(sharer, SIGKILL);
  EXPECT_EQ(wait_child(sharer), 128 + SIGKILL);
  for (const std::uint64_t group : fillers)
    EXPECT_EQ(DBrsemv(f, group, {}, read_latch), lock_status::granted);
  const pid_t other = child([new_group] {
    LockFile mine = file(41);
    for (const char* id : {"K1", "S3"}) {
      if (DBrsemp(mine, new_group, id, read_update, no_wait) != lock_status::granted) return 10;
      if (DBrsemv(mine, new_group, id, LOCKREQ{Latch::read, RecordLock::any}) != lock_status::granted)
        return 11;
    }
    return 0;
  });
  EXPECT_EQ(wait_child(other), 0);
}

/// Whether every key is locked under the group its record lies in now, and another process's
/// write of each is refused as locked.
void expect_locks_where_records_are(FDESC& file, const std::string& path,
                                    const std::vector<std::string>& keys) {
  for (const std::string& key : keys) {
    EXPECT_NE(reclock_lookup(file.lock, key, static_cast<std::uint64_t>(group_of(file, key))).locks, 0u)
        << key;
  }
  const pid_t other = LockTest::child([&path, &keys] {
    FDESC mine;
    int st = 0;
    if (DBopen(mine, path, st, 0) != 1) return 10;
    for (std::size_t k = 0; k < keys.size(); ++k)
      if (DBwrite(mine, keys[k], "theirs", write_flag::no_wait, st) != WriteResult::locked)
        return 20 + static_cast<int>(k);
    DBclose(mine);
    return 0;
  });
  EXPECT_EQ(wait_child(other), 0);
}

// A split or merge whose writes fail at any file call puts the locks of the records it would
// have moved back where those records are; one that is written moves them with the records.
TEST_F(ResizeLocks, EveryFailedCallOfASplitOrMergeLeavesTheLocksWithTheirRecords) {
  start();
  const std::string path = dir_ / "F";
  constexpr int records = 120;
  // How many writes the file takes before the next one splits, and how many deletes of the
  // whole file before the next one merges.
  int splitting = 0, merging = 0;
  {
    ASSERT_TRUE(make_file(path, FileShape{.type = 30, .modulus = 1}));
    FDESC file;
    int status = 0;
    ASSERT_EQ(DBopen(file, path, status, 0), 1);
    while (modulus_of(file) == 1)
      ASSERT_EQ(DBwrite(file, "R" + std::to_string(splitting++), std::string(20, 'r'), 0, status),
                WriteResult::written);
    for (int k = splitting; k < records; ++k)
      ASSERT_EQ(DBwrite(file, "R" + std::to_string(k), std::string(20, 'r'), 0, status),
                WriteResult::written);
    const std::int64_t modulus = modulus_of(file);
    while (modulus_of(file) == modulus)
      ASSERT_EQ(DBdelete(file, "R" + std::to_string(merging++), 0), WriteResult::written);
    DBclose(file);
  }
  int failed[2] = {0, 0}, done[2] = {0, 0}, moved[2] = {0, 0};  // moved: locked records
  for (const bool merge : {false, true}) {
    bool reached_end = false;
    for (std::int64_t n = 1; n < 200 && !reached_end; ++n) {
      SCOPED_TRACE(std::string(merge ? "merge" : "split") + ", call " + std::to_string(n));
      ASSERT_TRUE(make_file(path, FileShape{.type = 30, .modulus = 1}));
      forget_closed_handles();  // opened as a first time: every read of the change is a file call
      FDESC file;
      int status = 0;
      ASSERT_EQ(DBopen(file, path, status, 0), 1);
      const int written = merge ? records : splitting - 1;
      for (int k = 0; k < written; ++k)
        ASSERT_EQ(DBwrite(file, "R" + std::to_string(k), std::string(20, 'r'), 0, status),
                  WriteResult::written);
      for (int k = 0; merge && k < merging - 1; ++k)
        ASSERT_EQ(DBdelete(file, "R" + std::to_string(k), 0), WriteResult::written);
      // Locks on records of the group that splits or merges, some of which change group.
      std::vector<std::string> locked;
      std::int64_t last_group = 0;
      for (int k = merge ? merging : 0; k < written; ++k)
        last_group = std::max(last_group, group_of(file, "R" + std::to_string(k)));
      for (int k = merge ? merging : 0; locked.size() < 8 && k < written; ++k)
        if (!merge || group_of(file, "R" + std::to_string(k)) == last_group)
          locked.push_back("R" + std::to_string(k));
      for (const std::string& key : locked) ASSERT_TRUE(lock_record(file, key));
      const std::int64_t modulus = modulus_of(file);
      std::vector<std::int64_t> groups_before;
      for (const std::string& key : locked) groups_before.push_back(group_of(file, key));
      os::reset_file_calls();
      os::arm_fault(n, os::FaultAction::fail, ENOSPC);
      ::testing::internal::CaptureStderr();
      const std::string key = "R" + std::to_string(merge ? merging - 1 : splitting - 1);
      const WriteResult rc =
          merge ? DBdelete(file, key, 0) : DBwrite(file, key, std::string(20, 'r'), 0, status);
      ::testing::internal::GetCapturedStderr();
      reached_end = os::file_calls() < n;
      os::disarm_fault();
      if (rc == WriteResult::written) (modulus_of(file) == modulus ? failed : done)[merge] += 1;
      for (std::size_t k = 0; k < locked.size(); ++k)
        moved[merge] += group_of(file, locked[k]) != groups_before[k];
      expect_locks_where_records_are(file, path, locked);
      DBclose(file);
      ASSERT_EQ(DBclrlock(std::nullopt, std::nullopt), lock_status::granted);
    }
    EXPECT_TRUE(reached_end);
  }
  EXPECT_GT(failed[0], 0);
  EXPECT_GT(done[0], 0);
  EXPECT_GT(failed[1], 0);
  EXPECT_GT(done[1], 0);
  EXPECT_GT(moved[0], 0);
  EXPECT_GT(moved[1], 0);
}

}  // namespace
}  // namespace kestrune::testing
