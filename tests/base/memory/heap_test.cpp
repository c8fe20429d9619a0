#include "base/memory/heap.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "base/memory/expression_arena.h"
#include "base/memory/scratch.h"
#include "base/messages/fatal.h"
#include "base/process/settings.h"
#include "base/text/strings.h"

namespace kestrune {
namespace {

TEST(EngineHeap, ZeroBytesGiveOneSharedObject) {
  void* a = ZEmalloc(0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(ZEmalloc(0), a);
  EXPECT_EQ(ZEcalloc(0, 8), a);
  EXPECT_EQ(ZEcalloc(8, 0), a);
  EXPECT_EQ(ZEfree(a), a);  // ignored
  void* grown = ZErealloc(a, 10);
  ASSERT_NE(grown, nullptr);
  EXPECT_NE(grown, a);
  std::memset(grown, 'x', 10);
  EXPECT_EQ(ZErealloc(grown, 0), a);  // frees the block
  EXPECT_EQ(ZEfree(nullptr), nullptr);
}

// A segment heap over a small area, installed for the test.
class SegmentHeap : public ::testing::Test {
 protected:
  void SetUp() override {
    area_ = SegmentHeapArea{std::span<std::byte>(bytes_), &head_, [] { return quiet_; }};
    segment_heap_format(area_);
    set_process_heap(&area_);
  }
  void TearDown() override { set_process_heap(nullptr); }

  // The free blocks as (offset, size).
  std::vector<std::pair<std::uint64_t, std::uint64_t>> free_list() const {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> list;
    for (std::uint64_t at = head_; at != ~std::uint64_t{0};) {
      std::uint64_t next = 0, size = 0;
      std::memcpy(&next, bytes_.data() + at, 8);
      std::memcpy(&size, bytes_.data() + at + 8, 8);
      list.emplace_back(at, size);
      at = next;
    }
    return list;
  }

  static inline bool quiet_ = false;
  alignas(16) std::array<std::byte, 1024> bytes_{};
  std::uint64_t head_ = 0;
  SegmentHeapArea area_;
};

TEST_F(SegmentHeap, ZeroTerminatedCopiesLiveInTheSegment) {
  char* copy = PSTRtstr(STR("ab\0c", 4));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::string(copy, 5), std::string("ab\0c\0", 5));
  EXPECT_EQ(segment_heap_block(segment_heap_offset(copy)), copy);
  Pfree(copy);
}

TEST_F(SegmentHeap, FirstFitSplitsAndFreesMergeNeighbours) {
  void* a = Pmalloc(1);
  void* b = Pmalloc(16);
  void* c = Pmalloc(17);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(segment_heap_offset(a), 16u);  // a 32-byte block: header and 16 bytes
  EXPECT_EQ(segment_heap_offset(b), 48u);  // 16 bytes fit exactly
  EXPECT_EQ(segment_heap_offset(c), 80u);  // 17 bytes take 32
  EXPECT_EQ(segment_heap_block(segment_heap_offset(c)), c);
  EXPECT_EQ(free_list(), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{112, 912}}));
  Pfree(a);
  Pfree(c);
  EXPECT_EQ(free_list().size(), 2u);
  Pfree(b);
  EXPECT_EQ(free_list(), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 1024}}));
}

TEST_F(SegmentHeap, ABlockTooSmallToSplitIsTakenWholeAndReturnedWhole) {
  void* all = Pmalloc(1024 - 16 - 16);  // leaves 16 bytes: too few to make a block of
  ASSERT_NE(all, nullptr);
  EXPECT_TRUE(free_list().empty());
  Pfree(all);
  EXPECT_EQ(free_list(), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 1024}}));
}

TEST_F(SegmentHeap, AFullHeapIsFatalUnlessQuiet) {
  EXPECT_THROW(Pmalloc(2000), FatalUnwind);
  quiet_ = true;
  EXPECT_EQ(Pmalloc(2000), nullptr);
  quiet_ = false;
  set_process_heap(nullptr);
  EXPECT_EQ(Pmalloc(8), nullptr);  // no process segment
}

TEST_F(SegmentHeap, TheCallersFirstWordIsCleared) {
  auto* p = static_cast<std::uint64_t*>(Pmalloc(8));
  *p = 77;
  Pfree(p);
  EXPECT_EQ(*static_cast<std::uint64_t*>(Pmalloc(8)), 0u);
}

TEST(Scratch, ABufferLivesForItsLifetime) {
  Settings saved = settings();
  settings().scratch_count = 4;
  settings().scratch_lifetime = 3;
  settings().scratch_minimum = 64;
  scratch_init();
  char* first = scratch(10);
  ASSERT_NE(first, nullptr);
  EXPECT_NE(scratch(10), first);
  EXPECT_NE(scratch(10), first);
  EXPECT_EQ(scratch(10), first);  // the third request after may reuse it
  char* big = scratch(100);       // above the minimum: a fresh buffer of its own size
  EXPECT_NE(big, first);
  std::memset(big, 0, 100);
  void* given = ZEmalloc(32);
  cache_put_lru(given, 32);
  settings() = saved;
  scratch_init();  // frees every buffer, the given one too
}

TEST(ExpressionArena, MarksReleaseAndGrow) {
  Z_reset_expbuf();
  const int base = Z_mark_expbuf();
  EXPECT_EQ(base, 1);
  char* a = expbuf_alloc(0);
  EXPECT_EQ(expbuf_last_size(), 8);
  char* b = expbuf_alloc(8);
  EXPECT_EQ(expbuf_last_size(), 16);
  EXPECT_EQ(b, a + 8);
  EXPECT_EQ(expbuf_alloc(-1), nullptr);
  EXPECT_EQ(expbuf_last_size(), -1);

  // The latest area grows where it is; an older one is copied.
  std::memcpy(b, "abcdefgh", 8);
  EXPECT_EQ(expbuf_grow(b, 8, 40), b);
  char* moved = expbuf_grow(a, 0, 40);
  EXPECT_NE(moved, a);

  const int inner = Z_mark_expbuf();
  char* before = expbuf_alloc(1);
  char* huge = expbuf_alloc(600000);  // bigger than a block: a block of its own
  ASSERT_NE(huge, nullptr);
  std::memset(huge, 1, 600000);
  EXPECT_EQ(Z_release_expbuf(inner), 1);
  EXPECT_EQ(expbuf_alloc(1), before);  // back where the mark was taken
  EXPECT_EQ(Z_mark_expbuf(), inner);   // and the next mark has its number again

  EXPECT_EQ(Z_release_expbuf(0), 0);
  EXPECT_EQ(Z_release_expbuf(expbuf_mark_count() + 1), 0);
  EXPECT_EQ(expbuf_mark_count(), 2);
  EXPECT_EQ(Z_release_expbuf(base), 1);
  EXPECT_EQ(expbuf_mark_count(), 0);
  EXPECT_EQ(expbuf_alloc(0), a);
  Z_reset_expbuf();
}

}  // namespace
}  // namespace kestrune
