// The B-tree's warm-start records keep the bytes the repair reads: each record's fields at their
// offsets after the code, the pages after them, and reading a record back gives its fields.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "file/groups/structural_change.h"
#include "fileorg/btree/warm_records.h"

namespace kestrune {
namespace {

constexpr std::size_t page_size = 64;

std::vector<std::byte> page_of(int fill) { return std::vector<std::byte>(page_size, std::byte(fill)); }

std::vector<std::byte> bytes_of(const WarmRecord& record) {
  return {record.bytes().begin(), record.bytes().end()};
}

bool same(std::span<const std::byte> a, std::span<const std::byte> b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

TEST(BtreeWarmRecords, FieldsStandAtTheirOffsetsAndReadBack) {
  const std::vector<std::byte> a = page_of(0xA1), b = page_of(0xB2);

  WarmRecord root(page_size + 32, 18);
  root.set64(8, 0x1000);
  root.set64(16, 0x2000);
  root.set64(24, -3);
  root.put(32, a);
  const RootSplitRecord root_split{0x1000, 0x2000, -3, a};
  EXPECT_EQ(bytes_of(root_split.encode()), bytes_of(root));
  const auto root_back = RootSplitRecord::decode(root.bytes(), page_size);
  ASSERT_TRUE(root_back);
  EXPECT_EQ(root_back->right_page, -3);
  EXPECT_TRUE(same(root_back->root, a));

  WarmRecord split(page_size + 48, 16);
  split.set64(8, 7);
  split.set64(16, 0x4000);
  split.set32(24, -1);
  split.set64(32, 0x5000);
  split.set64(40, 0x6000);
  split.put(48, b);
  EXPECT_EQ(bytes_of(SplitRecord{7, 0x4000, -1, 0x5000, 0x6000, b}.encode()), bytes_of(split));
  const auto split_back = SplitRecord::decode(split.bytes(), page_size);
  ASSERT_TRUE(split_back);
  EXPECT_EQ(split_back->slot, -1);
  EXPECT_EQ(split_back->new_page, 0x5000);
  EXPECT_EQ(split_back->page_at, 0x6000);
  EXPECT_TRUE(same(split_back->page, b));

  WarmRecord freed(56, 17);
  freed.set64(8, 1);
  freed.set64(16, 2);
  freed.set32(24, 3);
  freed.set64(32, 4);
  freed.set64(40, 5);
  freed.set64(48, 6);
  EXPECT_EQ(bytes_of(LeafFreeRecord{1, 2, 3, 4, 5, 6}.encode()), bytes_of(freed));
  const auto freed_back = LeafFreeRecord::decode(freed.bytes());
  ASSERT_TRUE(freed_back);
  EXPECT_EQ(freed_back->slot, 3);
  EXPECT_EQ(freed_back->right, 6);

  WarmRecord collapse(page_size + 40, 14);
  collapse.set64(8, 11);
  collapse.set64(16, 12);
  collapse.set32(24, 1);
  collapse.set64(32, 14);
  collapse.put(40, a);
  EXPECT_EQ(bytes_of(CollapseRecord{11, 12, 1, 14, a}.encode()), bytes_of(collapse));
  const auto collapse_back = CollapseRecord::decode(collapse.bytes(), page_size);
  ASSERT_TRUE(collapse_back);
  EXPECT_EQ(collapse_back->child, 14);
  EXPECT_TRUE(same(collapse_back->child_page, a));

  WarmRecord merge(2 * page_size + 40, 15);
  merge.set64(8, 21);
  merge.set32(16, 2);
  merge.set64(24, 23);
  merge.set64(32, 24);
  merge.put(40, a);
  merge.put(40 + page_size, b);
  EXPECT_EQ(bytes_of(MergeRecord{21, 2, 23, 24, a, b}.encode()), bytes_of(merge));
  const auto merge_back = MergeRecord::decode(merge.bytes(), page_size);
  ASSERT_TRUE(merge_back);
  EXPECT_EQ(merge_back->left_slot, 2);
  EXPECT_EQ(merge_back->right, 24);
  EXPECT_TRUE(same(merge_back->left_page, a));
  EXPECT_TRUE(same(merge_back->right_page, b));
}

TEST(BtreeWarmRecords, AShortRecordIsRefused) {
  const std::vector<std::byte> a = page_of(1);
  const WarmRecord merge = MergeRecord{1, 2, 3, 4, a, a}.encode();
  EXPECT_FALSE(MergeRecord::decode(merge.bytes().first(merge.bytes().size() - 1), page_size));
  EXPECT_FALSE(LeafFreeRecord::decode(LeafFreeRecord{}.encode().bytes().first(50)));
  EXPECT_TRUE(LeafFreeRecord::decode(LeafFreeRecord{}.encode().bytes()));
}

}  // namespace
}  // namespace kestrune
