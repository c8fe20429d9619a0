#include <gtest/gtest.h>

#include <optional>

#include "base/messages/layer.h"
#include "base/trace/trace_ring.h"
#include "lock/file_lock.h"
#include "lock/internal.h"
#include "lock/latch.h"
#include "lock/records/release.h"
#include "lock_fixture.h"

namespace kestrune {
namespace {

using testing::LockTest;
using namespace testing;

TEST_F(LockTest, LatchesCountAndReleaseThemselves) {
  start();
  LockFile f = file(101);
  ASSERT_EQ(DBrsemp(f, 4096, {}, read_latch, no_wait), lock_status::granted);
  ASSERT_EQ(DBrsemp(f, 4096, {}, read_latch, no_wait), lock_status::granted);
  ASSERT_NE(group_entry(f, 4096), nullptr);
  EXPECT_EQ(read_latches(f, 4096), 2);
  EXPECT_EQ(f.last_latched, 4096u);
  EXPECT_EQ(held_latches().size(), 2u);
  EXPECT_EQ(DBrsemv(f, 4096, {}, read_latch), lock_status::granted);
  EXPECT_EQ(DBrsemv(f, 4096, {}, read_latch), lock_status::granted);
  EXPECT_EQ(group_entry(f, 4096), nullptr) << "an idle entry is freed";
  EXPECT_TRUE(held_latches().empty());
  EXPECT_FALSE(f.last_latched);
}

TEST_F(LockTest, ANewSegmentLaysOutABucketWhenItIsFirstHeld) {
  start();
  LockTables& t = LockTables::get();
  for (int g = 0; g < t.group_buckets(); ++g) ASSERT_NE(t.group_owners(g).magic, list_magic) << g;
  for (int b = 0; b < t.file_buckets(); ++b) ASSERT_NE(t.file_owners(b).magic, list_magic) << b;
  LockFile f = file(103);
  const int used = t.group_bucket_of(f.inode, 4096);
  ASSERT_EQ(DBrsemp(f, 4096, {}, read_update, no_wait), lock_status::granted);
  EXPECT_EQ(t.group_owners(used).magic, list_magic);
  EXPECT_NE(t.holder(used, 0).next, 0u) << "the free chain of latch holders is made";
  for (int g = 0; g < t.group_buckets(); ++g) {
    if (g == used) continue;
    EXPECT_NE(t.group_owners(g).magic, list_magic) << g;
  }
  EXPECT_EQ(DBrsemv(f, 4096, {}, read_latch), lock_status::granted);
  EXPECT_NE(record_entry(f, 4096), nullptr) << "the update lock outlives the latch";
}

TEST_F(LockTest, RequestsThatNeedALatchFirstAreInvalid) {
  start();
  LockFile f = file(102);
  EXPECT_EQ(DBrsemp(f, 8192, {}, LOCKREQ{}, no_wait), lock_status::invalid) << "nothing asked, no entry";
  EXPECT_EQ(DBrsemp(f, 8192, {}, LOCKREQ{Latch::none, RecordLock::any}, no_wait), lock_status::invalid);
  Signal latched, done;
  const pid_t reader = child([&] {
    LockFile mine = file(102);
    if (DBrsemp(mine, 8192, {}, read_latch, no_wait) != lock_status::granted) return 1;
    latched.notify();
    done.wait();
    return lock_status_number(DBrsemv(mine, 8192, {}, read_latch));
  });
  latched.wait();
  EXPECT_EQ(DBrsemp(f, 8192, "R1", update_lock, no_wait), lock_status::invalid)
      << "an update lock under another's READ latch, without the descriptor's leave";
  f.read_latch_covers = true;
  EXPECT_EQ(DBrsemp(f, 8192, "R1", update_lock, no_wait), lock_status::granted);
  EXPECT_EQ(group_entry(f, 8192)->record_locks, 1);
  EXPECT_EQ(DBrsemv(f, 8192, "R1", update_lock), lock_status::granted);
  done.notify();
  EXPECT_EQ(wait_child(reader), 0);
  EXPECT_EQ(group_entry(f, 8192), nullptr);
}

TEST_F(LockTest, OwnLocksAreHeldOnceAndConvertInPlace) {
  start();
  LockFile f = file(103);
  const std::uint64_t g = 512;
  ASSERT_EQ(DBrsemp(f, g, "K", read_shared, no_wait), lock_status::granted);
  EXPECT_TRUE(f.lock_written);
  RLOCKENT* entry = record_entry(f, g);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->sharers(), 1u);
  ASSERT_EQ(DBrsemv(f, g, {}, read_latch), lock_status::granted);

  ASSERT_EQ(DBrsemp(f, g, "K", read_shared, no_wait), lock_status::granted) << "shared twice";
  EXPECT_FALSE(f.lock_written);
  EXPECT_EQ(record_entry(f, g)->sharers(), 1u);
  ASSERT_EQ(DBrsemv(f, g, {}, read_latch), lock_status::granted);

  ASSERT_EQ(DBrsemp(f, g, "K", read_update, no_wait), lock_status::granted) << "the only sharer converts";
  EXPECT_TRUE(f.lock_converted);
  EXPECT_EQ(record_entry(f, g), entry) << "in the same slot";
  EXPECT_TRUE(entry->update());
  ASSERT_EQ(DBrsemv(f, g, {}, read_latch), lock_status::granted);

  watchlock = 0;
  ASSERT_EQ(DBrsemp(f, g, "K", read_shared, no_wait), lock_status::granted)
      << "an update lock covers a shared request";
  EXPECT_EQ(watchlock, signature);
  EXPECT_TRUE(record_entry(f, g)->update());
  ASSERT_EQ(DBrsemv(f, g, {}, read_latch), lock_status::granted);
  ASSERT_EQ(DBrsemp(f, g, "K", read_shared, LockOptions{.internal = true}), lock_status::granted)
      << "an engine call demotes it";
  EXPECT_FALSE(record_entry(f, g)->update());
  EXPECT_EQ(record_entry(f, g)->sharers(), 1u);
  EXPECT_EQ(DBrsemv(f, g, "K", LOCKREQ{Latch::read, RecordLock::any}), lock_status::granted);
  EXPECT_EQ(record_entry(f, g), nullptr);
  EXPECT_EQ(group_entry(f, g), nullptr);
  EXPECT_EQ(DBrsemv(f, g, "NOT.LOCKED", update_lock), lock_status::granted) << "releasing what is not locked";
}

TEST_F(LockTest, ExclusiveLatchesNestForTheirHolder) {
  start();
  LockFile f = file(104);
  ASSERT_EQ(DBrsemp(f, 1024, {}, excl_latch, no_wait), lock_status::granted);
  ASSERT_EQ(DBrsemp(f, 1024, {}, excl_latch, no_wait), lock_status::granted);
  EXPECT_EQ(group_entry(f, 1024)->excl, 2);
  EXPECT_EQ(held_latches().size(), 2u);
  (void)DBrsemv(f, 1024, {}, excl_latch);
  (void)DBrsemv(f, 1024, {}, excl_latch);
  EXPECT_EQ(group_entry(f, 1024), nullptr);
}

TEST_F(LockTest, WaitingForOwnLatchAborts) {
  start();
  LockFile f = file(105);
  ASSERT_EQ(DBrsemp(f, 2048, {}, read_latch, no_wait), lock_status::granted);
  ::testing::internal::CaptureStderr();
  const std::optional<int> unwound =
      run_in_layer(LayerKind::verb, [&] { (void)DBrsemp(f, 2048, {}, excl_latch, wait); });
  const std::string text = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(unwound, 50011);
  EXPECT_NE(text.find("Self Deadlatch error on device 7, inode 105,"), std::string::npos) << text;
  EXPECT_NE(text.find("group 2048, latch 10000 to 40000."), std::string::npos) << text;
  (void)DBrsemv(f, 2048, {}, read_latch);
}

// One entry and two latch holders a bucket: what READ latches given back without the
// semaphore leave must be taken again, or the next latch of the bucket would wait for ever.
class NarrowBucketLockTest : public LockTest {
  ConfigRecord config() const override {
    ConfigRecord c = LockTest::config();
    c.uloknum = 1;
    return c;
  }
};

TEST_F(NarrowBucketLockTest, AnEntryLeftIdleIsTakenByTheNextGroupOfItsBucket) {
  start();
  LockFile f = file(131);
  const LockTables& t = LockTables::get();
  const std::uint64_t other = 4096 + static_cast<std::uint64_t>(t.group_buckets());
  ASSERT_EQ(t.group_bucket_of(f.inode, 4096), t.group_bucket_of(f.inode, other));
  ASSERT_EQ(DBrsemp(f, 4096, {}, read_latch, no_wait), lock_status::granted);
  ASSERT_EQ(DBrsemv(f, 4096, {}, read_latch), lock_status::granted);
  ASSERT_EQ(DBrsemp(f, other, {}, read_latch, no_wait), lock_status::granted);
  EXPECT_EQ(read_latches(f, other), 1);
  EXPECT_EQ(group_entry(f, 4096), nullptr);
  ASSERT_EQ(DBrsemv(f, other, {}, read_latch), lock_status::granted);
  ASSERT_EQ(DBwsemp(f, 4096, {}, false), lock_status::granted) << "a WRITE latch takes the entry left idle";
  EXPECT_EQ(group_entry(f, 4096)->write, 1);
  DBwsemv(f, 4096);
  EXPECT_EQ(group_entry(f, 4096), nullptr);
  EXPECT_EQ(group_entry(f, other), nullptr);
}

TEST_F(NarrowBucketLockTest, HoldersLeftWithNothingGoBackToThePool) {
  start();
  LockFile f = file(132);
  ASSERT_EQ(DBrsemp(f, 4096, {}, read_latch, no_wait), lock_status::granted);
  // A reader that gives its latch back and stays, and one that gives it back and ends: the group
  // stays READ-latched by this process, so both holders stay on its chain, and the pool is empty.
  Signal given_back, go;
  const pid_t stays = child([&] {
    LockFile mine = file(132);
    if (DBrsemp(mine, 4096, {}, read_latch, no_wait) != lock_status::granted) return 1;
    if (DBrsemv(mine, 4096, {}, read_latch) != lock_status::granted) return 2;
    given_back.notify();
    go.wait();
    return 0;
  });
  given_back.wait();
  const LockTables& t = LockTables::get();
  const int g = t.group_bucket_of(f.inode, 4096);
  ASSERT_EQ(t.holder(g, 0).next, 0u) << "no holder left in the pool";
  const struct {
    LOCKREQ request;
    int reads;  // the group's READ latches while it holds its own
  } cases[] = {{read_latch, 2}, {shared_latch, 1}};
  for (const auto& c : cases) {
    const pid_t next = child([c] {
      LockFile mine = file(132);
      if (DBrsemp(mine, 4096, {}, c.request, no_wait) != lock_status::granted) return 1;
      if (read_latches(mine, 4096) != c.reads) return 2;
      return DBrsemv(mine, 4096, {}, c.request) == lock_status::granted ? 0 : 3;
    });
    EXPECT_EQ(wait_child(next), 0) << "a process with no holder of the group takes one back from the pool";
  }
  EXPECT_EQ(read_latches(f, 4096), 1);
  go.notify();
  EXPECT_EQ(wait_child(stays), 0);
  ASSERT_EQ(DBrsemv(f, 4096, {}, read_latch), lock_status::granted);
  ASSERT_EQ(DBwsemp(f, 4096, {}, false), lock_status::granted);
  DBwsemv(f, 4096);
  EXPECT_EQ(group_entry(f, 4096), nullptr);
}

// A B-tree id of 200 bytes takes its entry and three continuation entries.
class FoldedLockTest : public LockTest {
  ConfigRecord config() const override {
    ConfigRecord c = LockTest::config();
    c.flags &= ~static_cast<std::int32_t>(config_flag::long_lock_ids);
    c.usemnum = 1;
    return c;
  }
};

TEST_F(FoldedLockTest, LongBtreeIdsNeedRoomForTheirChain) {
  start();
  LockFile tree = file(106, 25);
  const std::string long_id(200, 'x');
  std::string id128(128, 'y'), twin(128, 'y');
  id128[70] = 'a';
  twin[71] = 'a';  // the same first fold: only the continuation entries tell them apart
  ASSERT_EQ(DBrsemp(tree, 8192, id128, read_update, no_wait), lock_status::granted);
  ASSERT_EQ(DBrsemv(tree, 8192, {}, read_latch), lock_status::granted);
  LockTables& t = LockTables::get();
  EXPECT_TRUE(t.record(0, 1).continuation);
  EXPECT_TRUE(t.record(0, 2).continuation);
  EXPECT_TRUE(t.record(0, 3).free()) << "128 bytes take two continuation entries";
  // Fill the bucket up to its last three slots.
  LockFile other = file(107);
  for (int i = 0; i < 10; ++i)
    ASSERT_EQ(DBrsemp(other, 16384, "R" + std::to_string(i), read_update, no_wait), lock_status::granted)
        << i;
  (void)DBrsemv(other, 16384, {}, read_latch);
  for (int i = 0; i < 9; ++i) (void)DBrsemv(other, 16384, {}, read_latch);
  ASSERT_TRUE(t.record(0, 13).free() && !t.record(0, 12).free());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(DBrsemp(tree, 8192, long_id, read_update, no_wait), lock_status::record_table_full);
  const std::string text = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(text.find("record lock table is full"), std::string::npos) << text;
  EXPECT_TRUE(held_latches().empty());
  // The chained id still matches itself, and only itself.
  EXPECT_EQ(reclock_lookup(tree, id128, 8192).locks, 0x2001u);
  EXPECT_EQ(reclock_lookup(tree, twin, 8192).locks, 0u);
  EXPECT_EQ(DBrsemv(tree, 8192, id128, update_lock), lock_status::granted);
  EXPECT_TRUE(t.record(0, 10).free()) << "the chain goes with its entry, the rest stays packed";
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

TEST_F(LockTest, LockCallsLeaveTheirTraceWhileTracingIsOn) {
  start();
  LockFile f = testing::LockTest::file(108);
  f.path = "/accounts/sales/CUSTOMERS.BY.REGION";
  TRACElock = 1;
  ASSERT_EQ(DBrsemp(f, 0x2000, "K", testing::read_update, testing::no_wait), lock_status::granted);
  (void)DBrsemv(f, 0x2000, "K", testing::read_update);
  ASSERT_EQ(DBrsemp(f, 0x3000, {}, testing::read_latch, testing::no_wait), lock_status::granted);
  (void)DBrsemv(f, 0x3000, {}, testing::read_latch);
  TRACElock = 0;
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  TRACEdump();
  const std::string text =
      ::testing::internal::GetCapturedStderr() + ::testing::internal::GetCapturedStdout();
  EXPECT_NE(text.find("S   DBrsemp les/CUSTOMERS.BY.REGION grp            2000 latch  READ  lockRU"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("S   DBrsemv les/CUSTOMERS.BY.REGION grp            2000 latch  READ  lockRU"),
            std::string::npos);
  EXPECT_NE(text.find("S   DBrsemp les/CUSTOMERS.BY.REGION grp            3000 latch  READ  lock    "),
            std::string::npos)
      << "a READ latch alone leaves the same record";
  EXPECT_NE(text.find("S   DBrsemv les/CUSTOMERS.BY.REGION grp            3000 latch  READ  lock    "),
            std::string::npos);
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

using namespace testing;

TEST_F(LockTest, ABtreeReaderTurnsItsOnlyReadLatchIntoTheWriteLatch) {
  start();
  LockFile tree = file(109, 25);
  ASSERT_EQ(DBrsemp(tree, 8192, {}, read_latch, no_wait), lock_status::granted);
  ASSERT_EQ(DBwsemp(tree, 8192, {}, false), lock_status::granted);
  ASSERT_EQ(held_latches().size(), 1u);
  EXPECT_EQ(held_latches()[0].kind, Latch::write);
  EXPECT_EQ(read_latches(tree, 8192), 0);
  EXPECT_EQ(group_entry(tree, 8192)->write, 1);
  DBwsemv(tree, 8192);
  EXPECT_EQ(group_entry(tree, 8192), nullptr);

  Signal latched, done;
  const pid_t reader = child([&] {
    LockFile mine = file(109, 25);
    if (DBrsemp(mine, 8192, {}, read_latch, no_wait) != lock_status::granted) return 1;
    latched.notify();
    done.wait();
    return lock_status_number(DBrsemv(mine, 8192, {}, read_latch));
  });
  latched.wait();
  ASSERT_EQ(DBrsemp(tree, 8192, {}, read_latch, no_wait), lock_status::granted);
  EXPECT_TRUE(holder_signature(DBwsemp(tree, 8192, {}, false)))
      << "with two readers a descent that does not wait gives up";
  EXPECT_EQ(held_latches().size(), 1u);
  (void)DBrsemv(tree, 8192, {}, read_latch);
  done.notify();
  EXPECT_EQ(wait_child(reader), 0);
}

TEST_F(LockTest, TheLockHistoryKeepsTheLastFiftyCalls) {
  start();
  LockFile f = file(110);
  f.managed_file_id = 12;
  LockTables::get().header().history_on = 1;
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(DBrsemp(f, 512, {}, read_latch, no_wait), lock_status::granted);
    (void)DBrsemv(f, 512, {}, read_latch);
  }
  LockTables::get().header().history_on = 0;
  const std::span<const LockHistoryRecord> history = lock_history();
  ASSERT_EQ(history.size(), 50u);
  EXPECT_EQ(history.back().call, 4);
  EXPECT_EQ(history[history.size() - 2].call, 3);
  EXPECT_EQ(history.back().managed_file_id, 12);
  EXPECT_EQ(history.back().request, 0x10000u);
  copy_lock_history();
  EXPECT_EQ(LockTables::get().header().copied_history[0].call, 4) << "the newest first";
  EXPECT_EQ(LockTables::get().header().copied_history[49].call, 3);
}

TEST_F(LockTest, AFileLockReleaseThatFindsNoLockIsInTheHistoryToo) {
  start();
  LockFile f = file(111);
  f.managed_file_id = 13;
  LockTables::get().header().history_on = 1;
  DBfsemv(f);
  LockTables::get().header().history_on = 0;
  ASSERT_FALSE(lock_history().empty());
  EXPECT_EQ(lock_history().back().call, 2);
  EXPECT_EQ(lock_history().back().managed_file_id, 13);
  EXPECT_EQ(lock_history().back().request, 0u) << "no mode was found";
}

}  // namespace
}  // namespace kestrune
