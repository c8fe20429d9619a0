// Two processes in each other's way: latches, record locks and the file locks that the latch
// calls consult.

#include <gtest/gtest.h>

#include "lock/file_lock.h"
#include "lock/internal.h"
#include "lock/records/release.h"
#include "lock_fixture.h"
#include "platform/segments/semaphore.h"

namespace kestrune {
namespace {

using namespace testing;

constexpr std::uint64_t g1 = 4096;

// A child that takes `request` on record "R" of file 201, then holds it until told.
struct Holder {
  Signal taken, go;
  pid_t pid = 0;
  int signature = 0;

  void start(LOCKREQ request, LockOptions options = no_wait) {
    pid = LockTest::child([this, request, options] {
      LockFile f = LockTest::file(201);
      if (DBrsemp(f, g1, "R", request, options) != lock_status::granted) return 1;
      if (request.latch != Latch::none && request.record != RecordLock::none)
        (void)DBrsemv(f, g1, {}, {request.latch, {}});
      taken.notify();
      go.wait();
      return lock_status_number(DBclrlock(std::nullopt, std::nullopt));
    });
    taken.wait();
  }
  int finish() {
    go.notify();
    return wait_child(pid);
  }
};

TEST_F(LockTest, AnUpdateLockStopsOthersWhoDoNotWait) {
  start();
  LockFile f = file(201);
  Holder other;
  other.start(read_update);
  const int holder = record_entry(f, g1)->holder;
  EXPECT_NE(holder, signature);
  EXPECT_EQ(holder_signature(DBrsemp(f, g1, "R", read_update, no_wait)), holder);
  EXPECT_EQ(watchlock, holder);
  EXPECT_EQ(holder_signature(DBrsemp(f, g1, "R", read_shared, no_wait)), holder);
  EXPECT_EQ(DBwsemp(f, g1, "R", false), lock_status::granted)
      << "a write to a record another process has locked";
  EXPECT_EQ(watchlock, holder);
  EXPECT_EQ(group_entry(f, g1)->write, 0) << "the group is left unlatched";
  EXPECT_TRUE(held_latches().empty());
  ASSERT_EQ(DBwsemp(f, g1, {}, false), lock_status::granted) << "a change of the group itself is latched";
  EXPECT_EQ(DBwsemu(f, g1, WriteUnlock::clear, "R"), lock_status::granted);
  EXPECT_EQ(record_entry(f, g1)->holder, holder) << "another's lock is not cleared";
  EXPECT_EQ(group_entry(f, g1)->write, 0);
  EXPECT_EQ(DBrsemv(f, g1, "R", update_lock), lock_status::refused) << "nor released";
  EXPECT_EQ(other.finish(), 0);
  EXPECT_EQ(record_entry(f, g1), nullptr);
}

TEST_F(LockTest, TheOnlySharerWritesUnderItsOwnUpdateLock) {
  start();
  LockFile f = file(202);
  ASSERT_EQ(DBrsemp(f, g1, "R", shared_lock, no_wait), lock_status::invalid) << "a lock needs a latch first";
  ASSERT_EQ(DBrsemp(f, g1, "R", read_shared, no_wait), lock_status::granted);
  (void)DBrsemv(f, g1, {}, read_latch);
  ASSERT_EQ(DBwsemp(f, g1, "R", false), lock_status::granted);
  EXPECT_EQ(watchlock, signature);
  EXPECT_TRUE(record_entry(f, g1)->update());
  EXPECT_EQ(group_entry(f, g1)->write, 1);
  EXPECT_EQ(DBwsemu(f, g1, WriteUnlock::clear, "R"), lock_status::granted);
  EXPECT_EQ(record_entry(f, g1), nullptr);
  EXPECT_EQ(group_entry(f, g1), nullptr);
  ASSERT_EQ(DBwsemp(f, g1, "S", false), lock_status::granted);
  EXPECT_EQ(DBwsemu(f, g1, WriteUnlock::set, "S"), lock_status::granted) << "write and keep locked";
  EXPECT_TRUE(record_entry(f, g1)->update());
  EXPECT_EQ(group_entry(f, g1)->write, 0);
  EXPECT_EQ(DBrsemv(f, g1, "S", update_lock), lock_status::granted);
  EXPECT_EQ(group_entry(f, g1), nullptr);
}

TEST_F(LockTest, AWriterWaitingBehindASharerKeepsItsShare) {
  start();
  LockFile f = file(201);
  ASSERT_EQ(DBrsemp(f, g1, "R", read_shared, no_wait), lock_status::granted);
  (void)DBrsemv(f, g1, {}, read_latch);
  Signal shared;
  const pid_t writer = child([&] {
    LockFile mine = file(201);
    if (DBrsemp(mine, g1, "R", read_shared, no_wait) != lock_status::granted) return 1;
    (void)DBrsemv(mine, g1, {}, read_latch);
    shared.notify();
    if (DBwsemp(mine, g1, "R", true) != lock_status::granted || watchlock != signature) return 2;
    if (!record_entry(mine, g1)->update()) return 3;
    return DBwsemu(mine, g1, WriteUnlock::clear, "R") == lock_status::granted ? 0 : 4;
  });
  shared.wait();
  ASSERT_TRUE(await_lock_waiter()) << "the writer waits";
  ASSERT_NE(record_entry(f, g1), nullptr);
  EXPECT_EQ(record_entry(f, g1)->sharers(), 2u) << "the waiting writer still shares the lock";
  EXPECT_EQ(DBrsemv(f, g1, "R", shared_lock), lock_status::granted);
  EXPECT_EQ(wait_child(writer), 0);
  EXPECT_EQ(record_entry(f, g1), nullptr);
}

TEST_F(LockTest, ASplitsSecondLatchIsTriedOnly) {
  start();
  LockFile f = file(203);
  Signal latched, done;
  const pid_t reader = child([&] {
    LockFile mine = file(203);
    if (DBrsemp(mine, g1, {}, read_latch, no_wait) != lock_status::granted) return 1;
    latched.notify();
    done.wait();
    return lock_status_number(DBrsemv(mine, g1, {}, read_latch));
  });
  latched.wait();
  latch_try_only = true;
  EXPECT_EQ(DBwsemp(f, g1, {}, false), lock_status::busy);
  latch_try_only = false;
  EXPECT_TRUE(held_latches().empty());
  done.notify();
  EXPECT_EQ(wait_child(reader), 0);
}

TEST_F(LockTest, AWaitGivesUpAtTheWaitLimit) {
  start();
  LockFile f = file(201);
  Holder other;
  other.start(read_update);
  latch_wait_limit = 1;  // passes of 1 and 2 seconds pass it
  EXPECT_EQ(holder_signature(DBrsemp(f, g1, "R", read_update, wait)), record_entry(f, g1)->holder);
  EXPECT_TRUE(held_latches().empty());
  EXPECT_EQ(other.finish(), 0);
}

TEST_F(LockTest, TheFirstExclusiveHolderStaysTheHolder) {
  start();
  LockFile f = file(204);
  Signal latched, step, released, excl_taken;
  const pid_t other = child([&] {
    LockFile mine = file(204);
    if (DBrsemp(mine, g1, {}, read_latch, no_wait) != lock_status::granted) return 1;
    latched.notify();
    step.wait();
    (void)DBrsemv(mine, g1, {}, read_latch);
    released.notify();
    excl_taken.wait();
    // The group's entry was last latched by this process, but the EXCL latch is the other's.
    const std::optional<std::int32_t> got = holder_signature(DBrsemp(mine, g1, {}, excl_latch, no_wait));
    return got && *got != signature ? 0 : 2;
  });
  latched.wait();
  f.read_latch_covers = true;
  ASSERT_EQ(DBrsemp(f, g1, "R", update_lock, no_wait), lock_status::granted)
      << "under the other's READ latch";
  step.notify();
  released.wait();
  ASSERT_EQ(DBrsemp(f, g1, {}, excl_latch, no_wait), lock_status::granted);
  EXPECT_EQ(group_entry(f, g1)->holder, signature);
  excl_taken.notify();
  EXPECT_EQ(wait_child(other), 0);
  (void)DBrsemv(f, g1, {}, excl_latch);
  EXPECT_EQ(DBrsemv(f, g1, "R", update_lock), lock_status::granted);
}

TEST_F(LockTest, AnOwnSharedFileLockNeverMakesAnUpdateLockWait) {
  start();
  LockFile f = file(205);
  FLOCKMODE found;
  ASSERT_EQ(DBfsemp(f, FLOCKMODE::S, found, no_wait), lock_status::granted);
  EXPECT_EQ(DBrsemp(f, g1, "R", read_update, no_wait), lock_status::granted);
  (void)DBrsemv(f, g1, {}, read_latch);
  ASSERT_EQ(DBfsemp(f, FLOCKMODE::test, found, no_wait), lock_status::granted);
  LockTables& t = LockTables::get();
  const int b = t.file_bucket_of(f.inode);
  EXPECT_EQ(t.file_lock(b, 0).mode_bits(), static_cast<std::uint32_t>(FLOCKMODE::SIX)) << "S became SIX";
  EXPECT_TRUE(record_entry(f, g1)->update());
  EXPECT_EQ(DBclrlock(std::nullopt, std::nullopt), lock_status::granted);
  EXPECT_TRUE(t.file_lock(b, 0).free());
  EXPECT_EQ(record_entry(f, g1), nullptr);
}

TEST_F(LockTest, AnExclusiveLatchGivesUpBehindTheOtherSharers) {
  start();
  LockFile f = file(201);
  ASSERT_EQ(DBrsemp(f, g1, "R", read_shared, no_wait), lock_status::granted);
  (void)DBrsemv(f, g1, {}, read_latch);
  Holder other;
  other.start(read_shared);
  ListNode next{};
  LockTables& t = LockTables::get();
  ASSERT_EQ(DBlist_next(t.group_owners(t.group_bucket_of(f.inode, g1)),
                        static_cast<std::uint32_t>(record_entry(f, g1)->holder), signature, next),
            1);
  EXPECT_EQ(holder_signature(DBrsemp(f, g1, {}, excl_latch, no_wait)), next.key)
      << "not granted while another shares";
  EXPECT_EQ(group_entry(f, g1)->excl, 0);
  EXPECT_EQ(other.finish(), 0);
  EXPECT_EQ(DBrsemp(f, g1, {}, excl_latch, no_wait), lock_status::granted)
      << "granted once this process shares alone";
  (void)DBrsemv(f, g1, {}, excl_latch);
  EXPECT_EQ(DBrsemv(f, g1, "R", shared_lock), lock_status::granted);
}

TEST_F(LockTest, FileLocksNeverRefuseTheHeaderLatch) {
  start();
  LockFile f = file(206);
  for (const FLOCKMODE mode : {FLOCKMODE::X, FLOCKMODE::S, FLOCKMODE::XU}) {
    Signal locked, done;
    const pid_t other = child([&] {
      LockFile mine = file(206);
      FLOCKMODE found;
      if (DBfsemp(mine, mode, found, no_wait) != lock_status::granted) return 1;
      locked.notify();
      done.wait();
      DBfsemv(mine);
      return 0;
    });
    locked.wait();
    ASSERT_EQ(DBwsemp(f, 0, {}, false), lock_status::granted) << static_cast<std::uint32_t>(mode);
    EXPECT_EQ(held_latches().size(), 1u) << "the header latch is taken";
    DBwsemv(f, 0);
    EXPECT_NE(DBwsemp(f, g1, "R", false) == lock_status::granted && watchlock == 0, true)
        << "a group change is kept out";
    EXPECT_TRUE(held_latches().empty());
    latch_try_only = true;
    EXPECT_EQ(DBwsemp(f, g1, {}, false), lock_status::busy) << "a split gives up";
    latch_try_only = false;
    done.notify();
    EXPECT_EQ(wait_child(other), 0);
  }
}

// A READ latch beside another process's file lock: an X lock lets it be taken at once, an XU lock
// makes it wait, even when the request would not, until the file lock goes.
TEST_F(LockTest, AReadLatchWeighsAnotherProcesssFileLock) {
  start();
  const struct {
    FLOCKMODE mode;
    bool waits;
  } cases[] = {{FLOCKMODE::X, false}, {FLOCKMODE::XU, true}};
  for (const auto& c : cases) {
    Signal taken, go;
    const pid_t holder = child([&] {
      LockFile mine = LockTest::file(208);
      FLOCKMODE found = FLOCKMODE::test;
      if (DBfsemp(mine, c.mode, found, no_wait) != lock_status::granted) return 1;
      taken.notify();
      go.wait();
      DBfsemv(mine);
      return 0;
    });
    taken.wait();
    if (!c.waits) {
      LockFile f = file(208);
      EXPECT_EQ(DBrsemp(f, g1, {}, read_latch, no_wait), lock_status::granted);
      (void)DBrsemv(f, g1, {}, read_latch);
      go.notify();
    } else {
      const pid_t reader = child([] {
        LockFile mine = LockTest::file(208);
        if (DBrsemp(mine, g1, {}, read_latch, no_wait) != lock_status::granted) return 1;
        (void)DBrsemv(mine, g1, {}, read_latch);
        return 0;
      });
      EXPECT_TRUE(await_lock_waiter()) << "the reader waits behind the XU lock";
      go.notify();
      EXPECT_EQ(wait_child(reader), 0);
    }
    EXPECT_EQ(wait_child(holder), 0);
    LockFile f = file(208);
    EXPECT_EQ(group_entry(f, g1), nullptr);
  }
}

TEST_F(LockTest, AFileLockWaiterIsEnteredInTheFileBucketsTable) {
  start();
  LockFile f = file(207);
  LockTables& t = LockTables::get();
  const int b = t.file_bucket_of(f.inode), g = t.group_bucket_of(f.inode, g1);
  const Conflict conflict{LockOwner{4321, 99999, 1}, BucketKind::file, b};
  Hold held(BucketKind::group, g);
  held.take();
  for (int i = 0; i < 4; ++i) note_conflict(held, conflict, 0x2000, f, g1);
  EXPECT_TRUE(held.held()) << "the group semaphore is held again";
  EXPECT_FALSE(sem_held_by_me(t.file_semaphore(b))) << "the file bucket's semaphore is not kept";
  EXPECT_EQ(t.file_waiters(b).in_use, 1);
  EXPECT_EQ(t.group_waiters(g).in_use, 0);
  EXPECT_EQ(t.file_waiters(b).entry(1).holder_signature, 4321);
  held.release();
  clear_waiter();
  EXPECT_EQ(t.file_waiters(b).in_use, 0);
}

}  // namespace
}  // namespace kestrune
