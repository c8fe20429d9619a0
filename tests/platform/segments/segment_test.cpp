#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include "platform/fixture.h"
#include "platform/segments/segment.h"
#include "platform/segments/semaphore.h"

namespace kestrune {
namespace {

using testing::Installation;

constexpr std::uint32_t key = 0x51510001;

TEST_F(Installation, SegmentIsMadeOnceThenFoundByOthers) {
  SharedSegment first;
  ASSERT_EQ(first.open(key, 4096, false), SegmentStatus::absent);
  int laid_out = 0;
  ASSERT_EQ(
      first.open(key, 4096, true, [&](std::byte* data, std::size_t) { data[0] = std::byte{7}, ++laid_out; }),
      SegmentStatus::ok);
  EXPECT_TRUE(first.fresh());
  SharedSegment second;
  ASSERT_EQ(second.open(key, 999, true, [&](std::byte*, std::size_t) { ++laid_out; }), SegmentStatus::ok);
  EXPECT_FALSE(second.fresh());
  EXPECT_EQ(laid_out, 1);
  EXPECT_EQ(second.size(), 4096u);
  EXPECT_EQ(second.data()[0], std::byte{7});
  EXPECT_EQ(second.other_attachers(), 1);
}

TEST_F(Installation, SegmentThatNobodyHoldsIsStaleEvenAfterAKill) {
  testing::Signal ready;
  const pid_t holder = testing::run_child([&] {
    SharedSegment segment;
    if (segment.open(key, 64, true, [](std::byte* data, std::size_t) { data[0] = std::byte{1}; }) !=
        SegmentStatus::ok)
      return 1;
    ready.notify();
    ::pause();
    return 0;
  });
  ready.wait();
  {
    SharedSegment while_held;
    ASSERT_EQ(while_held.open(key, 64, false), SegmentStatus::ok);
    EXPECT_EQ(while_held.data()[0], std::byte{1});
  }
  ::kill(holder, SIGKILL);
  EXPECT_EQ(testing::wait_child(holder), 128 + SIGKILL);
  SharedSegment after;
  EXPECT_EQ(after.open(key, 64, false), SegmentStatus::absent);
  ASSERT_EQ(after.open(key, 64, true), SegmentStatus::ok);
  EXPECT_TRUE(after.fresh());
  EXPECT_EQ(after.data()[0], std::byte{0});
}

TEST_F(Installation, TwoHomesDoNotSeeEachOthersSegments) {
  SharedSegment mine;
  ASSERT_EQ(mine.open(key, 64, true), SegmentStatus::ok);
  const std::string other = dir_ / "other";
  testing::make_home(other);
  testing::use_home(other);
  SharedSegment theirs;
  EXPECT_EQ(theirs.open(key, 64, false), SegmentStatus::absent);
  testing::use_home(home_);
}

TEST_F(Installation, HeldFileThatIsNotASegmentIsDamage) {
  SharedSegment held;
  ASSERT_EQ(held.open(key, 64, true), SegmentStatus::ok);
  std::ofstream(*segment_path(key), std::ios::binary | std::ios::in | std::ios::out).write("garbage!", 8);
  SharedSegment other;
  EXPECT_EQ(other.open(key, 64, true), SegmentStatus::damaged);
}

TEST_F(Installation, KeyedSegmentCallsFindCreateAndDrop) {
  int error = 0;
  EXPECT_EQ(sm_get_shm(key, 128, 3, 0, &error), -1);
  EXPECT_EQ(error, ENOENT);
  const int id = sm_get_shm(key, 128, 3, 1, &error);
  ASSERT_GE(id, 0);
  std::byte* data = sm_attach_shm(id, 3);
  ASSERT_NE(data, nullptr);
  data[5] = std::byte{42};
  const int again = sm_get_shm(key, 128, 3, 0);
  ASSERT_GE(again, 0);
  EXPECT_EQ(sm_attach_shm(again, 2)[5], std::byte{42});
  SegmentInfo info;
  ASSERT_EQ(sm_shm_getinfo(again, info), 0);
  EXPECT_EQ(info.creator_pid, ::getpid());
  EXPECT_EQ(info.size, 128);
  EXPECT_EQ(info.other_attachers, 1);
  EXPECT_EQ(sm_remove_shm(again), 0);
  EXPECT_EQ(sm_remove_shm(id), 0);
  EXPECT_EQ(sm_remove_shm(id, &error), -1);
  EXPECT_EQ(error, EINVAL);
  EXPECT_EQ(sm_get_shm(key, 128, 3, 0), -1);  // nobody holds it now
}

}  // namespace
}  // namespace kestrune
