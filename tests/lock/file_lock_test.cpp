#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <thread>

#include "lock/file_lock.h"
#include "lock/internal.h"
#include "lock/records/release.h"
#include "lock_fixture.h"

namespace kestrune {
namespace {

using namespace testing;

// A child that holds a file lock on file `inode` until told.
struct FileHolder {
  Signal locked, go;
  pid_t pid = 0;

  void start(std::uint64_t inode, FLOCKMODE mode) {
    pid = LockTest::child([this, inode, mode] {
      LockFile f = LockTest::file(inode);
      FLOCKMODE found;
      if (DBfsemp(f, mode, found, no_wait) != lock_status::granted) return 1;
      locked.notify();
      go.wait();
      DBfsemv(f);
      return 0;
    });
    locked.wait();
  }
  int finish() {
    go.notify();
    return wait_child(pid);
  }
};

FLOCKENT* file_entry(const LockFile& f) {
  LockTables& t = LockTables::get();
  const int b = t.file_bucket_of(f.inode);
  for (int i = 0; i < t.file_locks(); ++i) {
    FLOCKENT& e = t.file_lock(b, i);
    if (e.free()) return nullptr;
    if (e.inode == f.inode) return &e;
  }
  return nullptr;
}

TEST_F(LockTest, ATestTellsTheModeOfAnotherProcesssLock) {
  start();
  LockFile f = file(301);
  FLOCKMODE found = FLOCKMODE::S;
  EXPECT_EQ(DBfsemp(f, FLOCKMODE::test, found, no_wait), lock_status::granted);
  EXPECT_EQ(found, FLOCKMODE::test) << "no lock";
  FileHolder other;
  other.start(301, FLOCKMODE::X);
  EXPECT_EQ(DBfsemp(f, FLOCKMODE::test, found, no_wait), lock_status::granted);
  EXPECT_EQ(found, FLOCKMODE::X);
  EXPECT_TRUE(holder_signature(DBfsemp(f, FLOCKMODE::S, found, no_wait))) << "gives up behind the holder";
  DBfsemv(f);
  EXPECT_NE(file_entry(f), nullptr) << "a process that is not the holder releases nothing";
  EXPECT_EQ(other.finish(), 0);
  EXPECT_EQ(file_entry(f), nullptr);
}

TEST_F(LockTest, SharedLocksCountTheirOwners) {
  start();
  LockFile f = file(302);
  FileHolder other;
  other.start(302, FLOCKMODE::S);
  FLOCKMODE found;
  ASSERT_EQ(DBfsemp(f, FLOCKMODE::S, found, no_wait), lock_status::granted);
  EXPECT_EQ(found, FLOCKMODE::S);
  EXPECT_EQ(file_entry(f)->owners(), 2u);
  EXPECT_EQ(f.file_lock_state, 1);
  EXPECT_EQ(DBfsemp(f, FLOCKMODE::test, found, no_wait), lock_status::granted);
  EXPECT_EQ(found, FLOCKMODE::test) << "this process is an owner";
  EXPECT_TRUE(holder_signature(DBfsemp(f, FLOCKMODE::X, found, no_wait))) << "not the sole owner";
  EXPECT_EQ(file_entry(f)->shared(), true);
  DBfsemv(f);
  EXPECT_EQ(file_entry(f)->owners(), 1u);
  EXPECT_EQ(f.file_lock_state, 0);
  EXPECT_EQ(other.finish(), 0);
  EXPECT_EQ(file_entry(f), nullptr);
}

// An S lock counts at most 0x7FFF owners: the last one joins, the next is refused at once.
TEST_F(LockTest, ASharedLockTakesAtMostItsCountOfOwners) {
  start();
  LockFile f = file(306);
  FLOCKMODE found;
  ASSERT_EQ(DBfsemp(f, FLOCKMODE::S, found, no_wait), lock_status::granted);
  FLOCKENT* entry = file_entry(f);
  entry->mode = static_cast<std::uint32_t>(FLOCKMODE::S) | 0x7FFEu;  // as if many shared it
  FileHolder last;
  last.start(306, FLOCKMODE::S);
  EXPECT_EQ(entry->owners(), 0x7FFFu);
  const pid_t refused = child([] {
    LockFile mine = LockTest::file(306);
    FLOCKMODE seen;
    return DBfsemp(mine, FLOCKMODE::S, seen, LockOptions{.wait = true}) == lock_status::refused ? 0 : 1;
  });
  EXPECT_EQ(wait_child(refused), 0);
  EXPECT_EQ(last.finish(), 0);
  EXPECT_EQ(entry->owners(), 0x7FFEu);
  DBfsemv(f);
  EXPECT_EQ(file_entry(f), nullptr) << "the last owner in the list removes the lock";
}

TEST_F(LockTest, ModesThatCannotMeetAreRefusedAtOnce) {
  start();
  LockFile f = file(303);
  FileHolder other;
  other.start(303, FLOCKMODE::CR);
  FLOCKMODE found;
  EXPECT_EQ(DBfsemp(f, FLOCKMODE::XU, found, wait), lock_status::refused);
  EXPECT_EQ(DBfsemp(f, FLOCKMODE::XR, found, wait), lock_status::refused);
  EXPECT_EQ(other.finish(), 0);
  ASSERT_EQ(DBfsemp(f, FLOCKMODE::CR, found, no_wait), lock_status::granted);
  EXPECT_EQ(DBfsemp(f, FLOCKMODE::X, found, no_wait), lock_status::refused) << "over its own CR";
  DBfsemv(f);
}

TEST_F(LockTest, TheSoleOwnerStrengthensItsLockInPlace) {
  start();
  LockFile f = file(304);
  FLOCKMODE found;
  ASSERT_EQ(DBfsemp(f, FLOCKMODE::S, found, no_wait), lock_status::granted);
  FLOCKENT* entry = file_entry(f);
  ASSERT_EQ(DBfsemp(f, FLOCKMODE::X, found, no_wait), lock_status::granted);
  EXPECT_EQ(file_entry(f), entry);
  EXPECT_EQ(entry->mode_bits(), static_cast<std::uint32_t>(FLOCKMODE::X));
  EXPECT_EQ(entry->holder, signature);
  EXPECT_EQ(f.file_lock_state, 2);
  ASSERT_EQ(DBfsemp(f, FLOCKMODE::S, found, no_wait), lock_status::granted) << "S over its own X is held";
  EXPECT_EQ(entry->mode_bits(), static_cast<std::uint32_t>(FLOCKMODE::X));
  ASSERT_EQ(DBfsemp(f, FLOCKMODE::S, found, LockOptions{.internal = true}), lock_status::granted)
      << "an engine call weakens it";
  EXPECT_TRUE(entry->shared());
  DBfsemv(f);
  EXPECT_EQ(file_entry(f), nullptr);
}

TEST_F(LockTest, ASharedLockOverOwnExclusiveLatchIsTakenAsSix) {
  start();
  LockFile f = file(305);
  ASSERT_EQ(DBrsemp(f, 8192, {}, excl_latch, no_wait), lock_status::granted);
  FLOCKMODE found;
  ASSERT_EQ(DBfsemp(f, FLOCKMODE::S, found, no_wait), lock_status::granted);
  EXPECT_EQ(file_entry(f)->mode_bits(), static_cast<std::uint32_t>(FLOCKMODE::SIX));
  (void)DBrsemv(f, 8192, {}, excl_latch);
  DBfsemv(f);
  EXPECT_EQ(file_entry(f), nullptr);
}

TEST_F(LockTest, AFileLockWaitsForTheRecordLocksOfOthersOnly) {
  start();
  LockFile f = file(306);
  ASSERT_EQ(DBrsemp(f, 8192, "MINE", read_update, no_wait), lock_status::granted);
  (void)DBrsemv(f, 8192, {}, read_latch);
  FLOCKMODE found;
  EXPECT_EQ(DBfsemp(f, FLOCKMODE::S, found, no_wait), lock_status::granted)
      << "its own update lock is no obstacle";
  DBfsemv(f);
  Signal locked, go;
  const pid_t other = child([&] {
    LockFile mine = file(306);
    if (DBrsemp(mine, 4096, "THEIRS", read_update, no_wait) != lock_status::granted) return 1;
    (void)DBrsemv(mine, 4096, {}, read_latch);
    locked.notify();
    go.wait();
    return lock_status_number(DBclrlock(std::nullopt, std::nullopt));
  });
  locked.wait();
  // Other files of the same bucket: one whose lock goes while this request waits, moving this
  // request's new entry, and one that keeps its lock.
  FileHolder earlier;
  earlier.start(306 + 6, FLOCKMODE::X);
  LockFile neighbour = file(306 + 3);
  ASSERT_EQ(DBfsemp(neighbour, FLOCKMODE::X, found, no_wait), lock_status::granted);
  EXPECT_TRUE(holder_signature(DBfsemp(f, FLOCKMODE::X, found, no_wait))) << "another's update lock";
  EXPECT_GT(watchlock, 0);
  EXPECT_EQ(file_entry(f), nullptr) << "the failed new lock is removed";
  std::thread release_earlier([&] {
    EXPECT_TRUE(await_lock_waiter()) << "this request waits";
    EXPECT_EQ(earlier.finish(), 0);
  });
  latch_wait_limit = 1;
  EXPECT_TRUE(holder_signature(DBfsemp(f, FLOCKMODE::X, found, wait))) << "gives up at the wait limit";
  release_earlier.join();
  EXPECT_EQ(file_entry(f), nullptr) << "the moved entry is found again and removed";
  ASSERT_NE(file_entry(neighbour), nullptr);
  EXPECT_EQ(DBfsemp(neighbour, FLOCKMODE::test, found, no_wait), lock_status::granted);
  EXPECT_EQ(found, FLOCKMODE::test) << "still this process's";
  go.notify();
  EXPECT_EQ(wait_child(other), 0);
  EXPECT_EQ(DBfsemp(f, FLOCKMODE::X, found, no_wait), lock_status::granted);
  DBfsemv(f);
  DBfsemv(neighbour);
  EXPECT_EQ(DBclrlock(std::nullopt, std::nullopt), lock_status::granted);
}

TEST_F(LockTest, ANameIsLockedByOneProcessAndItsLockFiles) {
  start();
  const std::string directory = dir_.path();
  const std::string lock_file = dir_ / "SEQ.LOCK";
  OneLockOutcome outcome;
  ASSERT_EQ(DB1lock(directory, "SEQ", lock_file, false, outcome), 0);
  struct stat st;
  ASSERT_EQ(::stat(lock_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  ASSERT_EQ(::unlink(lock_file.c_str()), 0);
  EXPECT_EQ(DB1lock(directory, "SEQ", lock_file, false, outcome), 0) << "this process's already";
  EXPECT_NE(::stat(lock_file.c_str(), &st), 0) << "no lock file is made again";
  const int mine = signature;
  const pid_t other = child([&] {
    OneLockOutcome theirs;
    if (DB1lock(directory, "SEQ", lock_file, false, theirs) != -1) return 1;
    if (theirs.error != EBUSY || theirs.holder_signature != mine) return 2;
    std::ofstream(dir_ / "OTHER.LOCK") << "xxxx";
    OneLockOutcome by_file;
    const int got = DB1lock(directory, "OTHER", dir_ / "OTHER.LOCK", false, by_file);
    return got == -1 && by_file.error == EBUSY && by_file.holder_pid != -1 ? 0 : 3;
  });
  EXPECT_EQ(wait_child(other), 0);
  DB1unlock(directory, "SEQ", lock_file);
  LockFile dir;
  ASSERT_EQ(::stat(directory.c_str(), &st), 0);
  dir.device = st.st_dev;
  dir.inode = st.st_ino;
  EXPECT_EQ(reclock_lookup(dir, "SEQ", 1).locks, 0u) << "the name's update lock is gone";
  EXPECT_EQ(reclock_lookup(dir, "OTHER", 1).locks, 0u) << "a refused lock leaves none behind";
  EXPECT_EQ(DB1lock(dir_ / "missing", "SEQ", lock_file, false, outcome), -1);
  EXPECT_EQ(outcome.error, ENOENT);
  std::ofstream(dir_ / "PLAIN") << "x";
  EXPECT_EQ(DB1lock(dir_ / "PLAIN", "SEQ", {}, false, outcome), -1);
  EXPECT_EQ(outcome.error, ENOTDIR);

  // A lock file that cannot be made undoes the others and the name's lock.
  const std::string first = dir_ / "FIRST.LOCK", second = dir_ / "missing/SECOND.LOCK";
  EXPECT_EQ(DB1lock(directory, "TWO", first + "\xFE" + second, false, outcome), -1);
  EXPECT_EQ(outcome.reason, 2);
  EXPECT_EQ(outcome.error, 1);
  EXPECT_NE(::stat(first.c_str(), &st), 0) << "the lock file made first is removed";
  EXPECT_EQ(reclock_lookup(dir, "TWO", 1).locks, 0u);
  EXPECT_TRUE(held_latches().empty());
}

}  // namespace
}  // namespace kestrune
