#include <gtest/gtest.h>

#include <iterator>
#include <regex>

#include "lock/file_lock.h"
#include "lock/listing.h"
#include "lock/records/release.h"
#include "lock_fixture.h"

namespace kestrune {
namespace {

using namespace testing;

// The listings print on the terminal channel, which is standard error until a process plugs in
// its print channels.
std::string listing(const ReaduOptions& options) {
  ::testing::internal::CaptureStderr();
  list_readu(options);
  return ::testing::internal::GetCapturedStderr();
}

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

const ReaduOptions everything{.file_locks = true, .group_locks = true};

TEST_F(LockTest, AnEmptyListingSaysSo) {
  start();
  EXPECT_EQ(listing(everything), "No locks are held.\n");
}

TEST_F(LockTest, TheListingShowsEachOwnerOfEachLock) {
  start();
  LockFile f = file(601);
  FLOCKMODE found;
  std::vector<pid_t> owners;
  Signal locked, go;
  for (int i = 0; i < 2; ++i) {
    owners.push_back(child([&] {
      LockFile mine = file(601);
      FLOCKMODE theirs;
      if (DBfsemp(mine, FLOCKMODE::S, theirs, no_wait) != lock_status::granted) return 1;
      locked.notify();
      go.wait();
      DBfsemv(mine);
      return 0;
    }));
    locked.wait();
  }
  ASSERT_EQ(DBfsemp(f, FLOCKMODE::S, found, no_wait), lock_status::granted);
  const std::string long_id = std::string(64, 'a') + "TAIL";
  LockFile records = file(602);
  EXPECT_EQ(DBrsemp(records, 4096, long_id, read_update, no_wait), lock_status::granted);
  const std::string text = listing(everything);
  EXPECT_EQ(count(text, " FS "), 3) << "three owners of a shared file lock\n" << text;
  EXPECT_NE(text.find("Active Group Locks:"), std::string::npos);
  EXPECT_EQ(count(text, " RD "), 1) << text;
  EXPECT_EQ(count(text, " RU "), 1) << text;
  EXPECT_NE(text.find(std::string(64, 'a')), std::string::npos);
  EXPECT_EQ(text.find("TAIL"), std::string::npos) << "ids are cut at 64 bytes";
  ReaduOptions whole = everything;
  whole.full_ids = true;
  EXPECT_NE(listing(whole).find(long_id), std::string::npos);
  ReaduOptions mine = everything;
  mine.user = signature;
  EXPECT_EQ(count(listing(mine), " FS "), 1) << "one owner's locks";
  ReaduOptions delimited = everything;
  delimited.delimited = true;
  const std::string lines = listing(delimited);
  EXPECT_EQ(lines.find("Active"), std::string::npos) << "no headings";
  EXPECT_GE(count(lines, "\xFD"), 20);
  ::testing::internal::CaptureStderr();
  list_lock_nodes(false, false, LockTables::get().group_bucket_of(records.inode, 4096) + 1);
  const std::string node = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(node.find("Node #0 (0 - 7):"), std::string::npos) << node;
  EXPECT_NE(node.find("Record locks belonging to group"), std::string::npos);
  ::testing::internal::CaptureStderr();
  list_lock_nodes(false, false, 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "No locks are held.\n");
  (void)DBrsemv(records, 4096, {}, read_latch);
  EXPECT_EQ(DBclrlock(std::nullopt, std::nullopt), lock_status::granted);
  go.notify();
  go.notify();
  for (const pid_t p : owners) EXPECT_EQ(wait_child(p), 0);
}

// A READ latch is given back without the semaphore: its entry and its process's holder stay in
// the bucket, holding nothing, until the semaphore's next holder frees them. They are no lock:
// the listings leave them out, and the next latch of the group finds the group free.
TEST_F(LockTest, AReadLatchGivenBackLeavesNothingThatHoldsOrShows) {
  start();
  LockFile f = file(611);
  const pid_t reader = child([] {
    LockFile mine = file(611);
    if (DBrsemp(mine, 4096, {}, read_latch, no_wait) != lock_status::granted) return 1;
    return DBrsemv(mine, 4096, {}, read_latch) == lock_status::granted ? 0 : 2;
  });
  ASSERT_EQ(wait_child(reader), 0);
  const LockTables& t = LockTables::get();
  const int g = t.group_bucket_of(f.inode, 4096);
  ASSERT_FALSE(t.entry(g, 0).free()) << "the entry is left to the semaphore's next holder";
  EXPECT_TRUE(t.idle(g, t.entry(g, 0)));
  EXPECT_EQ(group_entry(f, 4096), nullptr);
  EXPECT_EQ(listing(everything), "No locks are held.\n");
  ::testing::internal::CaptureStderr();
  list_lock_nodes(false, false, g + 1);
  const std::string node = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(node.find("Node #"), std::string::npos) << node;

  ASSERT_EQ(DBwsemp(f, 4096, {}, false), lock_status::granted) << "nothing holds the group";
  const GLOCKENT* e = group_entry(f, 4096);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->write, 1);
  EXPECT_EQ(read_latches(f, 4096), 0);
  EXPECT_EQ(count(listing(everything), " WR "), 1);
  DBwsemv(f, 4096);
  EXPECT_TRUE(t.entry(g, 0).free());
  int pooled = 0;
  for (std::uint32_t h = t.holder(g, 0).next; h != 0; h = t.holder(g, h).next) ++pooled;
  EXPECT_EQ(pooled, t.header().latch_holders - 1) << "every holder went back to the pool";
  EXPECT_EQ(listing(everything), "No locks are held.\n");
}

TEST_F(LockTest, SemaphoresAreListedByRange) {
  start();
  // To the terminal channel, or to standard output when asked.
  ::testing::internal::CaptureStderr();
  semstat(true);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("File semaphores:"), std::string::npos);
  ::testing::internal::CaptureStdout();
  semstat(false);
  const std::string text = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(text.find("File semaphores:"), std::string::npos);
  EXPECT_NE(text.find("Replication semaphores:"), std::string::npos);
  const std::regex row("\n +[0-9]+ +[01] ");
  const auto rows =
      std::distance(std::sregex_iterator(text.begin(), text.end(), row), std::sregex_iterator());
  EXPECT_EQ(rows, 3 + 5 + 5 + 3) << "file, group, five fixed and three replication semaphores\n" << text;
}

}  // namespace
}  // namespace kestrune
