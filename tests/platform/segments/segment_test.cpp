#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>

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

// A killed job leaves the file of its process segment, whose key may never come again. The
// next process to let go of a segment removes every segment file that nobody holds, so that the
// installation keeps no dead job's segment and its last process out leaves nothing behind.
// Processes that make, join and let go of one segment all at once, each of them holding a
// segment of its own meanwhile: no sweep of another takes away a segment that is held, whether it
// is one being made or one long in use.
TEST_F(Installation, LettingGoAtOnceNeverTakesAHeldSegment) {
  constexpr int processes = 4;
  constexpr std::uint32_t shared_key = key + 0x100;
  std::vector<pid_t> children;
  for (int n = 0; n < processes; ++n) {
    children.push_back(testing::run_child([n] {
      const std::uint32_t own_key = key + 1 + static_cast<std::uint32_t>(n);
      const auto mark = static_cast<std::byte>(n + 1);
      SharedSegment own;
      if (own.open(own_key, 64, true, [&](std::byte* data, std::size_t) { data[0] = mark; }) !=
          SegmentStatus::ok)
        return 1;
      const std::string path = *segment_path(own_key);
      const auto inode_of = [](const std::string& at) {
        struct stat st {};
        return ::stat(at.c_str(), &st) == 0 ? st.st_ino : 0;
      };
      const ino_t inode = inode_of(path);
      for (int round = 0; round < 150; ++round) {
        {
          SharedSegment churn;
          const SegmentStatus status = churn.open(
              shared_key, 64, true, [](std::byte* data, std::size_t) { data[0] = std::byte{0x55}; });
          if (status == SegmentStatus::ok && churn.data()[0] != std::byte{0x55}) return 2;
        }
        if (inode_of(path) != inode) return 3;
        SharedSegment again;
        if (again.open(own_key, 64, false) != SegmentStatus::ok || again.data()[0] != mark) return 4;
      }
      return 0;
    }));
  }
  for (const pid_t child : children) EXPECT_EQ(testing::wait_child(child), 0);
}

TEST_F(Installation, TheSegmentOfAKilledJobGoesWithTheNextProcessToLeave) {
  const std::optional<std::string> run = run_directory(home_);
  ASSERT_TRUE(run);
  ProcessIdentity killed = testing::this_process();
  killed.process_group = 4545;
  const pid_t child = testing::run_child([&] {
    if (shminit(1, killed) != 0) return 1;
    ::kill(::getpid(), SIGKILL);
    return 0;
  });
  ASSERT_EQ(testing::wait_child(child), 128 + SIGKILL);
  const std::optional<std::string> dead = segment_path(segment_key::process_base | 4545);
  ASSERT_TRUE(dead);
  ASSERT_TRUE(std::filesystem::exists(*dead));
  {
    SharedSegment held;
    ASSERT_EQ(held.open(key, 64, true), SegmentStatus::ok);
    ASSERT_TRUE(testing::start_process());
    testing::leave_installation();
    EXPECT_FALSE(std::filesystem::exists(*dead));
    EXPECT_TRUE(std::filesystem::exists(*segment_path(key))) << "a held segment stays";
  }
  EXPECT_FALSE(std::filesystem::exists(*run)) << "the last process out leaves nothing";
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
