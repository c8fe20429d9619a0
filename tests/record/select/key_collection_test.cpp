#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "base/text/collate.h"
#include "file/open/records.h"
#include "fileorg/btree/btree.h"
#include "os/files/directory.h"
#include "platform/segments/process_segment.h"
#include "platform/session/temp_files.h"
#include "record/select/key_collection.h"
#include "support/temp_dir.h"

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
  // In memory: the collection stays below the limit at which it would move to a B-tree file.
  const int saved = SELBUF_MAX;
  SELBUF_MAX = 1 << 24;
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
  SELBUF_MAX = saved;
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

namespace kestrune {
namespace {

// With the B-tree organisation in place a collection ordered by `compare` moves into a B-tree
// work file past the limit, keeps its order and keys there, and leaves nothing behind when freed.
TEST(KeyCollection, PastTheLimitItMovesToABTreeFileInTheSameOrder) {
  register_btree_organisation();
  const int saved = SELBUF_MAX;
  SELBUF_MAX = 1024;
  const std::string saved_temp = temp_directory();
  testing::TempDir temp;
  set_temp_directory(temp.path());
  {
    KEYROOT root;
    bool repeated = false;
    std::vector<int> numbers(400);
    for (int i = 0; i < 400; ++i) numbers[static_cast<std::size_t>(i)] = i;
    std::shuffle(numbers.begin(), numbers.end(), std::mt19937(5));
    for (const int n : numbers)
      InsRoot(&compare, std::to_string(n), root, 0, repeated, "d" + std::to_string(n));
    ASSERT_TRUE(root.spill);
    InsRoot(&compare, "7", root, 0, repeated, "again");
    EXPECT_TRUE(repeated);
    std::string data;
    for (const int n : {0, 9, 10, 399}) {
      EXPECT_TRUE(SrchRoot(&compare, std::to_string(n), root, 0, &data)) << n;
      EXPECT_EQ(data, "d" + std::to_string(n));
    }
    EXPECT_FALSE(SrchRoot(&compare, "400", root, 0));
    EXPECT_EQ(ModRoot("9", root, "nine"), 0);
    EXPECT_TRUE(SrchRoot(&compare, "9", root, 0, &data));
    EXPECT_EQ(data, "nine");
    const std::vector<std::string> keys = scan_keys(root);
    ASSERT_EQ(keys.size(), 400u);
    for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(keys[i], std::to_string(i));
    FreeRoot(root);
    std::vector<std::string> left;
    ASSERT_TRUE(os::list_directory(temp.path(), left).ok());
    EXPECT_TRUE(left.empty());
  }
  set_temp_directory(saved_temp);
  SELBUF_MAX = saved;
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

/// A transaction that takes every change it is offered and counts what it is asked.
class TakingTransaction : public PendingChanges {
 public:
  bool change(FDESC&, STR, std::optional<STR>) override { return ++calls, true; }
  std::optional<bool> read(FDESC&, STR, std::string&) override { return ++calls, std::nullopt; }
  void read_for_update(FDESC&, STR, STR, bool) override { ++calls; }
  bool adopt(FDESC&) override { return ++calls, false; }
  bool adopt_owned(std::unique_ptr<FDESC>&) override { return ++calls, false; }
  std::unique_ptr<FDESC> reclaim(const std::string&, int) override { return nullptr; }
  std::vector<std::string> changed_keys(FDESC&) override { return ++calls, std::vector<std::string>{}; }
  int calls = 0;
};

// Inside a transaction the collection's work file is still written, read and scanned at once:
// the transaction is never asked about it.
TEST(KeyCollection, ATransactionLeavesTheWorkFileAlone) {
  register_btree_organisation();
  const int saved = SELBUF_MAX;
  SELBUF_MAX = 1024;
  const std::string saved_temp = temp_directory();
  testing::TempDir temp;
  set_temp_directory(temp.path());
  TakingTransaction transaction;
  set_pending_changes(&transaction);
  {
    KEYROOT root;
    bool repeated = false;
    for (int n = 0; n < 500; ++n) InsRoot(&compare, std::to_string(n), root, 0, repeated, "d");
    ASSERT_TRUE(root.spill);
    InsRoot(&compare, "1000", root, 0, repeated, "late");
    EXPECT_FALSE(repeated);
    std::string data;
    EXPECT_TRUE(SrchRoot(&compare, "1000", root, 0, &data));
    EXPECT_EQ(data, "late");
    EXPECT_EQ(scan_keys(root).size(), 501u);
    FreeRoot(root);
  }
  set_pending_changes(nullptr);
  EXPECT_EQ(transaction.calls, 0);
  set_temp_directory(saved_temp);
  SELBUF_MAX = saved;
}

}  // namespace
}  // namespace kestrune
