#include <gtest/gtest.h>

#include <unistd.h>

#include <vector>

#include "file/groups/space.h"
#include "file/groups/walk.h"
#include "file/header_io.h"
#include "file/open/open.h"
#include "support/file_checker.h"
#include "support/file_maker.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

using testing::FileShape;

class Space : public ::testing::Test {
 protected:
  void make(const FileShape& shape = {}) {
    ASSERT_TRUE(testing::make_file(dir_ / "F", shape));
    int status = 0;
    ASSERT_EQ(DBopen(file_, dir_ / "F", status, 0), 1);
  }
  void TearDown() override { DBclose(file_); }
  /// The free chain, from its head.
  std::vector<std::int64_t> free_chain() {
    std::vector<std::int64_t> chain;
    std::int64_t link = read_free_head(file_).value();
    std::vector<std::byte> block(static_cast<std::size_t>(file_.group_size));
    while (link != 0 && chain.size() < 100) {
      chain.push_back(link);
      EXPECT_EQ(::pread(file_.handle.fd(), block.data(), block.size(), link),
                static_cast<ssize_t>(block.size()));
      link = ItemLayout(file_.layout).read(block, 0).forward;
    }
    return chain;
  }
  std::int64_t end_of_file() { return ::lseek(file_.handle.fd(), 0, SEEK_END); }

  testing::TempDir dir_;
  FDESC file_;
};

TEST_F(Space, NewBuffersComeBeforeTheOnesTakenFromTheChain) {
  make();
  const std::int64_t end = end_of_file();
  const std::int64_t one = DBgetover(file_, 1, {}, 0);
  ASSERT_EQ(one, end);
  ASSERT_EQ(Post_DBgetover(file_), 0);
  ASSERT_EQ(DBrelover(file_, one, {}), 0);
  Post_DBrelover(file_);
  ASSERT_EQ(free_chain(), std::vector<std::int64_t>{one});

  const std::vector<std::int64_t> three = take_overflow_buffers(file_, 3, {}, 0);
  Post_DBgetover(file_);
  const std::int64_t g = file_.group_size;
  EXPECT_EQ(three, (std::vector<std::int64_t>{end + 2 * g, end + g, one}));
  EXPECT_TRUE(free_chain().empty());
  EXPECT_EQ(end_of_file(), end + 3 * g);
}

TEST_F(Space, AReleasedChainGoesInFrontOfTheFreeChain) {
  make();
  const std::int64_t five = DBgetover(file_, 5, {}, 0);
  const std::int64_t two = DBgetover(file_, 2, {}, 0);
  Post_DBgetover(file_);
  ASSERT_EQ(DBrelover(file_, five, {}), 0);
  ASSERT_EQ(DBrelover(file_, two, {}), 0);
  Post_DBrelover(file_);
  const std::vector<std::int64_t> chain = free_chain();
  ASSERT_EQ(chain.size(), 7u);
  EXPECT_EQ(chain.front(), two);
  EXPECT_EQ(chain[2], five);
  EXPECT_EQ(Post_DBrelover(file_), 0);
}

TEST_F(Space, ABufferInUseOnTheFreeChainFailsTheAllocation) {
  make();
  const std::int64_t taken = DBgetover(file_, 1, {}, 0);
  Post_DBgetover(file_);
  std::vector<std::byte> used(12);
  ItemLayout(file_.layout).write(used, 0, {0, file_.group_size, *with_flag(0, 6, 1)});
  ASSERT_EQ(::pwrite(file_.handle.fd(), used.data(), used.size(), taken), 12);
  ASSERT_TRUE(write_header_field(file_, file_.handle, header_field::free_head, taken));
  EXPECT_EQ(DBgetover(file_, 1, {}, 0), 0);
  Post_DBgetover(file_);
}

TEST_F(Space, ThirtyTwoBitFilesStopShortOfTwoGigabytes) {
  FileShape shape;
  shape.layout = HeaderLayout::short32;
  make(shape);
  ASSERT_EQ(::ftruncate(file_.handle.fd(), 0x80000000LL - 1024), 0);
  EXPECT_EQ(DBgetover(file_, 1, {}, 0), 0x80000000LL - 1024);
  // Now 2 GB less one group long: no further buffer.
  EXPECT_EQ(DBgetover(file_, 1, {}, 0), 0);
  Post_DBgetover(file_);
}

/// A primary block laid out as items of the given sizes, free where marked.
void lay_out(FDESC& file, const std::vector<std::pair<int, bool>>& items) {
  std::vector<std::byte> block(static_cast<std::size_t>(file.group_size));
  const ItemLayout layout(file.layout);
  std::int64_t at = 0, back = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto [size, free] = items[i];
    const std::int64_t address = file.first_group + at;
    const std::int64_t forward = i + 1 < items.size() ? address + size : 0;
    std::uint32_t flags = free ? *with_flag(0, item_flag::free, 1) : 0;
    layout.write(block, static_cast<std::size_t>(at), {forward, size ^ back, flags});
    if (!free) {
      block[static_cast<std::size_t>(at) + 12] = std::byte{'k'};
      block[static_cast<std::size_t>(at) + 13] = std::byte{0xFF};
    }
    back = address;
    at += size;
  }
  ASSERT_EQ(at, file.group_size);
  ASSERT_EQ(::pwrite(file.handle.fd(), block.data(), block.size(), file.first_group),
            static_cast<ssize_t>(block.size()));
}

TEST_F(Space, TheWalkTakesTheLaterOfTwoEqualFreeItems) {
  make();
  lay_out(file_, {{100, true}, {100, false}, {100, true}, {212, false}});
  GroupWalk walk(file_);
  ASSERT_EQ(walk.find(file_.first_group, "none", 80 - 12), WalkResult::absent);
  EXPECT_EQ(walk.best_item.address, file_.first_group + 200);
  EXPECT_EQ(walk.best_item.size, 100);
  EXPECT_EQ(walk.best_item.back, file_.first_group + 100);
}

TEST_F(Space, AFreeItemOfExactlyTheSizeIsUsedWhole) {
  make();
  lay_out(file_, {{100, false}, {48, true}, {364, false}});
  GroupWalk walk(file_);
  ASSERT_EQ(walk.find(file_.first_group, "none", 36), WalkResult::absent);
  ASSERT_TRUE(DBalloc(walk, 36));
  EXPECT_EQ(walk.item_address(), file_.first_group + 100);
  EXPECT_EQ(walk.item_size(), 48);
}

TEST_F(Space, FreeingAnItemMergesItWithFreeNeighbours) {
  make();
  lay_out(file_, {{100, true}, {100, false}, {100, true}, {212, false}});
  GroupWalk walk(file_);
  ASSERT_EQ(walk.find(file_.first_group, "k", 0), WalkResult::found);
  ASSERT_EQ(walk.item_address(), file_.first_group + 100);
  DBdelitem(walk, 0);
  EXPECT_EQ(walk.item_address(), file_.first_group);
  EXPECT_EQ(walk.item_size(), 300);
  ASSERT_EQ(walk.commit(), 0);
  // The item after the merged one now links back to it.
  GroupWalk again(file_);
  ASSERT_EQ(again.find(file_.first_group, "none", 0), WalkResult::absent);
  const ItemHeader last = again.item();
  EXPECT_EQ(last.size_xor_back ^ 212, file_.first_group);
}

TEST_F(Space, CompactionGathersTheFreeBytesAtTheBlockEnd) {
  make();
  lay_out(file_, {{60, true}, {100, false}, {60, true}, {100, false}, {192, true}});
  GroupWalk walk(file_);
  // No single free item holds 250 bytes, but the block's 312 free bytes do.
  ASSERT_EQ(walk.find(file_.first_group, "none", 250 - 12), WalkResult::absent);
  ASSERT_TRUE(DBalloc(walk, 250 - 12));
  EXPECT_EQ(walk.item_address(), file_.first_group + 200);
  ASSERT_EQ(walk.commit(), 0);
  GroupWalk check(file_);
  ASSERT_EQ(check.find(file_.first_group, "none", 0), WalkResult::absent);
}

}  // namespace
}  // namespace kestrune
