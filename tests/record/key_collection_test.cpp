#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/collate.h"
#include "platform/process_segment.h"
#include "record/key_collection.h"

namespace kestrune {
namespace {

int bytes(STR left, STR right, int) { return left < right ? -1 : left > right ? 1 : 0; }

std::vector<std::string> scan_keys(KEYROOT& root) {
  std::vector<std::string> keys;
  std::unique_ptr<KEYSCAN> scan = BTinitscan(root);
  STR key, data;
  while (BTscan(scan, key, data) == 1) keys.emplace_back(key);
  EXPECT_FALSE(scan) << "the scan is freed at its end";
  return keys;
}

TEST(KeyCollection, CountsRepeatsAndKeepsTheFirstData) {
  KEYROOT root;
  bool repeated = true;
  EXPECT_EQ(InsRoot(&compare, "k", root, 0, repeated, "first"), 0);
  EXPECT_FALSE(repeated);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(InsRoot(&compare, "k", root, 0, repeated, "later"), 0);
    EXPECT_TRUE(repeated);
  }
  ASSERT_TRUE(root.top);
  EXPECT_EQ(root.top->entries.at(0)->occurrences, 3);
  std::string data;
  std::string* slot = nullptr;
  EXPECT_TRUE(SrchRoot(&compare, "k", root, 0, &data, &slot));
  EXPECT_EQ(data, "first");
  ASSERT_NE(slot, nullptr);
  *slot = "changed";
  EXPECT_TRUE(SrchRoot(&compare, "k", root, 0, &data));
  EXPECT_EQ(data, "changed");
  EXPECT_FALSE(SrchRoot(&compare, "x", root, 0, &data));
  EXPECT_EQ(data, "");
}

TEST(KeyCollection, FiveAscendingInsertsSplitTheTop) {
  KEYROOT root;
  bool repeated = false;
  for (const char* key : {"a", "b", "c", "d", "e"}) InsRoot(&bytes, key, root, 0, repeated);
  ASSERT_TRUE(root.top);
  ASSERT_EQ(root.top->entries.size(), 1u);
  EXPECT_EQ(root.top->entries[0]->key, "c");
  ASSERT_TRUE(root.top->left);
  ASSERT_TRUE(root.top->entries[0]->right);
  EXPECT_EQ(root.top->left->entries.size(), 2u);
  EXPECT_EQ(root.top->entries[0]->right->entries.size(), 2u);
  const std::string dump = btree_dump(root.top.get(), 0, true);
  EXPECT_NE(dump.find("0  1  [c][] \n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("1  1  [e][] \n"), std::string::npos) << dump;
}

TEST(KeyCollection, ScansInTheCallersOrderWhateverTheInsertOrder) {
  KEYROOT root;
  std::mt19937 random(3);
  std::vector<int> numbers(2000);
  for (int i = 0; i < 2000; ++i) numbers[static_cast<std::size_t>(i)] = i;
  std::shuffle(numbers.begin(), numbers.end(), random);
  bool repeated = false;
  for (const int n : numbers)
    InsRoot(&compare, std::to_string(n), root, 0, repeated, "d" + std::to_string(n));
  const std::vector<std::string> keys = scan_keys(root);
  ASSERT_EQ(keys.size(), 2000u);
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(keys[i], std::to_string(i));
  for (const int n : {0, 999, 1999}) EXPECT_TRUE(SrchRoot(&compare, std::to_string(n), root, 0));
  EXPECT_EQ(root.total, 6890);
  EXPECT_EQ(compare("10", "9", 0), 1);
  EXPECT_EQ(compare("A", "9", 0), 1);
}

TEST(KeyCollection, PastTheLimitWithoutABTreeFileItStaysInMemory) {
  const int saved = SELBUF_MAX;
  SELBUF_MAX = 1024;
  KEYROOT root;
  bool repeated = false;
  std::vector<std::string> want;
  for (int i = 0; i < 300; ++i) {
    const std::string key = "key" + std::to_string(1000 + i);
    want.push_back(key);
    EXPECT_EQ(InsRoot(&bytes, key, root, 0, repeated), 0);
  }
  EXPECT_FALSE(root.spill);
  EXPECT_GT(root.total, 1025);
  EXPECT_EQ(scan_keys(root), want);
  FreeRoot(root);
  EXPECT_FALSE(root.top);
  EXPECT_TRUE(scan_keys(root).empty());
  SELBUF_MAX = saved;
}

}  // namespace
}  // namespace kestrune
