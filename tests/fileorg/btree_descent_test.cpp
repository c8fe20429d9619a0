// The descent under latches, and where a split divides a leaf, each on a small file.

#include <gtest/gtest.h>

#include <cstring>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "base/capture.h"
#include "file/descriptor.h"
#include "file/file_latches.h"
#include "file/open/create.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "fileorg/btree/btree.h"
#include "fileorg/btree/node.h"
#include "fileorg/btree/trace.h"
#include "fileorg/btree/tree.h"
#include "lock/latch.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

/// Latches that another process holds on every page but the root. A request without waiting
/// answers that process's signature until `refusals` of them have been made; a wait is
/// granted (the descent lets the latch go again and starts over) or gives up.
class HeldElsewhere : public FileLatches {
 public:
  HeldElsewhere(std::int64_t root, bool waits_granted, int refusals = 1 << 30)
      : root_(root), waits_granted_(waits_granted), refusals_(refusals) {}
  LOCKSTATUS rsemp(FDESC&, std::int64_t group, STR, int, bool wait) override {
    return status_of(answer(group, wait));
  }
  LOCKSTATUS rsemv(FDESC&, std::int64_t, STR, int) override { return lock_status::granted; }
  LOCKSTATUS wsemp(FDESC&, std::int64_t group, STR, bool wait, std::int32_t& watch) override {
    const int a = answer(group, wait);
    watch = a;
    return status_of(a);
  }
  void wsemv(FDESC&, std::int64_t) override {}
  LOCKSTATUS wsemu(FDESC&, std::int64_t, STR) override { return lock_status::granted; }
  int tries = 0, waits = 0;
  static constexpr int holder = 4242;

 private:
  static LOCKSTATUS status_of(int signature) {
    return signature == 0 ? lock_status::granted : holder_status(signature);
  }
  // The holder's signature, or 0 for a grant.
  int answer(std::int64_t group, bool wait) {
    if (group == root_ || group == 0) return 0;
    if (wait) return ++waits, waits_granted_ ? 0 : holder;
    return ++tries <= refusals_ ? holder : 0;
  }
  std::int64_t root_;
  bool waits_granted_;
  int refusals_;
};

class BtreeDescent : public ::testing::Test {
 protected:
  void make(int layout = 3) {
    register_btree_organisation();
    path_ = dir_ / "B";
    NewFile wanted;
    wanted.type = 25;
    wanted.layout = layout;
    ASSERT_EQ(do_mkdb(path_, wanted), 0);
    int status = 0;
    ASSERT_EQ(DBopen(file_, path_, status, 0), 1) << status;
  }
  void TearDown() override {
    set_file_latches(nullptr);
    if (file_.in_use) DBclose(file_);
  }
  void write(const std::string& key, const std::string& record) {
    int status = 0;
    ASSERT_EQ(DBwrite(file_, key, record, 0, status), WriteResult::written) << key;
  }
  std::vector<std::byte> page_at(std::int64_t at) const {
    std::ifstream in(path_, std::ios::binary);
    std::vector<std::byte> page(t25_page_size);
    in.seekg(at);
    in.read(reinterpret_cast<char*>(page.data()), t25_page_size);
    return page;
  }
  static std::string key3(int i) {
    char k[8];
    std::snprintf(k, sizeof k, "K%03d", i);
    return k;
  }
  /// A two-level tree: the root leaf of 129 keys has split.
  void two_levels() {
    make();
    for (int i = 0; i < 129; ++i) ASSERT_NO_FATAL_FAILURE(write(key3(i), "r"));
    std::vector<std::byte> root = page_at(file_.first_group);
    ASSERT_TRUE(Node(root, false).is_interior());
  }

  testing::TempDir dir_;
  std::string path_;
  FDESC file_;
};

TEST_F(BtreeDescent, AWaitThatGivesUpIsNoAnswerAboutTheKey) {
  two_levels();
  HeldElsewhere others(file_.first_group, false);
  set_file_latches(&others);
  {
    Descent descent(file_);
    ASSERT_EQ(descent.latch_push(file_.first_group, descent_latch::read, false, 0, {}), 0);
    int status = -1;
    EXPECT_EQ(descent.search(key3(5), status, descent_latch::read, t25_op::read, 0, {}), 1);
    EXPECT_EQ(status, descent_status::latch);
    EXPECT_EQ(others.waits, 1) << "the descent waits once, with nothing else held";
  }
  // The lock manager names no leaf for a record it could not reach.
  EXPECT_EQ(t25_leaf_for_key(file_, key3(5), descent_latch::read), 25);

  // Without waiting: result 0, status 1, and the holder named.
  file_.flags |= btree_no_wait;
  watchlock = 0;
  Descent descent(file_);
  ASSERT_EQ(descent.latch_push(file_.first_group, descent_latch::read, false, 0, {}), 0);
  int status = -1;
  EXPECT_EQ(descent.search(key3(5), status, descent_latch::read, t25_op::read, 0, {}), 0);
  EXPECT_EQ(status, descent_status::absent);
  EXPECT_EQ(watchlock, HeldElsewhere::holder);
  file_.flags &= ~btree_no_wait;
}

TEST_F(BtreeDescent, RestartsAreBoundedByTheLatchWaitLimit) {
  two_levels();
  const int limit_was = latch_wait_limit;
  struct Case {
    int limit, refusals;
    int status, tries;
  };
  // Each refused try is followed by a granted wait and a restart: the limit / 8 attempts in
  // all; a limit of 0 goes on until the latch is had.
  for (const Case c :
       {Case{80, 1 << 30, descent_status::latch, 10}, Case{0, 25, descent_status::found, 26}}) {
    latch_wait_limit = c.limit;
    HeldElsewhere others(file_.first_group, true, c.refusals);
    set_file_latches(&others);
    Descent descent(file_);
    ASSERT_EQ(descent.latch_push(file_.first_group, descent_latch::read, false, 0, {}), 0);
    int status = -1;
    (void)descent.search(key3(5), status, descent_latch::read, t25_op::read, 0, {});
    EXPECT_EQ(status, c.status) << c.limit;
    EXPECT_EQ(others.tries, c.tries) << c.limit;
    set_file_latches(nullptr);
  }
  latch_wait_limit = limit_was;
}

TEST_F(BtreeDescent, AWriterLatchesHarderOnlyWhenTheLeafMayChangeShape) {
  two_levels();
  // The right leaf holds 32 keys: an insert stays optimistic and ends holding the leaf only.
  {
    Descent descent(file_);
    ASSERT_EQ(descent.latch_push(file_.first_group, descent_latch::read, false, 0, {}), 0);
    int status = -1;
    (void)descent.search("K500", status, descent_latch::read, t25_op::insert, 20, {});
    EXPECT_EQ(status, descent_status::absent);
    ASSERT_EQ(descent.depth, 1);
    EXPECT_EQ(descent.path[0].kind, descent_latch::none);
    EXPECT_EQ(descent.path[1].kind, descent_latch::write);
    EXPECT_FALSE(descent.siblings_held);
  }
  // An insert needing more room than the leaf has: the leaf lies just under the root, so the
  // second descent holds the root WRITE, the leaf WRITE and its left sibling.
  Descent descent(file_);
  ASSERT_EQ(descent.latch_push(file_.first_group, descent_latch::read, false, 0, {}), 0);
  int status = -1;
  (void)descent.search("K500", status, descent_latch::read, t25_op::insert, 8000, {});
  ASSERT_EQ(descent.depth, 1);
  EXPECT_EQ(descent.path[0].kind, descent_latch::write);
  EXPECT_EQ(descent.path[1].kind, descent_latch::write);
  EXPECT_TRUE(descent.siblings_held);
  EXPECT_NE(descent.siblings[0], 0);
  EXPECT_EQ(descent.siblings[1], 0);
}

TEST_F(BtreeDescent, TheNewEntryGoesRightWhenTheFillStopsWhereItFalls) {
  struct Case {
    const char* name;
    std::vector<std::string> keys;  // the root leaf before the insert
    std::string record_of_each;
    std::string added;
    int left_count;
    std::string separator;
  };
  std::vector<std::string> evens, big;
  for (int i = 0; i < 128; ++i) evens.push_back(key3(2 * i));
  for (const char* k : {"A0", "A1", "A2", "A3", "A4", "A6", "A7", "A8"}) big.push_back(k);
  const Case cases[] = {
      // 128 entries, the new one at slot 65: old slots 0 to 64 fill the left half.
      {"full leaf", evens, "r", key3(129), 65, key3(128)},
      // Eight entries of 908 bytes and a ninth at slot 5: the split point is 4, counted with
      // the slot the new entry takes, so old slots 0 to 4 go left.
      {"room", big, std::string(900, 'x'), "A5", 5, "A4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (file_.in_use) DBclose(file_);
    std::filesystem::remove(dir_ / "B");
    ASSERT_NO_FATAL_FAILURE(make());
    for (const std::string& k : c.keys) ASSERT_NO_FATAL_FAILURE(write(k, c.record_of_each));
    std::vector<std::byte> before = page_at(file_.first_group);
    ASSERT_TRUE(Node(before, false).is_leaf());
    ASSERT_NO_FATAL_FAILURE(write(c.added, c.record_of_each));
    std::vector<std::byte> root = page_at(file_.first_group);
    const Node r(root, false);
    ASSERT_TRUE(r.is_interior());
    std::vector<std::byte> left = page_at(r.child(0));
    EXPECT_EQ(Node(left, false).count(), c.left_count);
    EXPECT_EQ(r.key(0), c.separator);
    int status = 0;
    EXPECT_EQ(DBread(file_, c.added, status), c.record_of_each);
  }
}

TEST_F(BtreeDescent, TracingShowsAMoveIntoASiblingAndAFreedLeaf) {
  two_levels();  // K000 to K096 on the left, K097 to K128 on the right
  for (int i = 0; i < 81; ++i) ASSERT_EQ(DBdelete(file_, key3(i), 0), WriteResult::written);
  for (int i = 0; i < 96; ++i) ASSERT_NO_FATAL_FAILURE(write("L" + key3(i), "r"));
  ak_trace_select = 1;
  testing::CapturedOutput captured;
  write("L999", "r");  // the right leaf is full; the left one takes entries
  const std::string moved = captured.take();
  for (int i = 81; i < 129; ++i) ASSERT_EQ(DBdelete(file_, key3(i), 0), WriteResult::written);
  ASSERT_EQ(DBdelete(file_, "L999", 0), WriteResult::written);
  for (int i = 0; i < 96; ++i) ASSERT_EQ(DBdelete(file_, "L" + key3(i), 0), WriteResult::written);
  const std::string freed = captured.take();
  ak_trace_select = 0;
  for (const char* line :
       {"In DBmerget25 BEFORE L merge of 0x4000 and 0x6000", "\nFlag = 1", "\nDump of mpage at start",
        "\nDBmerget25: Ll:passing up mpage\nDBt25mpar: BEFORE", "\nDBmerget25: AFTER merge\nNewslot is 48",
        "\nDBmerget25: Dump of npage at end", "\nLeaf node 0x00006000:\n", "\t\tKey 000 ptr = 0x"})
    EXPECT_NE(moved.find(line), std::string::npos) << line;
  for (const char* line :
       {"Slot=0, Flag=1", "is completely empty!", "\nDump of source at start\nInternal node 0x00002000:\n",
        "with leaf 0x6000!\nDump of leaf\n\nLeaf node 0x00006000:"})
    EXPECT_NE(freed.find(line), std::string::npos) << line;
}

// Traced, a parent that takes the new entry marks each step with milestones A to H, and one that
// splits with I to S, before the pages are written: the lines of one split, in order.
TEST_F(BtreeDescent, TracingMarksTheStepsOfAParentUpdateAndAnInteriorSplit) {
  make();
  const auto long_key = [](int i) { return std::string(236, 'k') + key3(i); };
  const auto in_order = [](const std::string& text, std::initializer_list<const char*> lines) {
    std::size_t at = 0;
    for (const char* line : lines) {
      at = text.find(line, at);
      if (at == std::string::npos)
        return ::testing::AssertionFailure() << "missing or out of order: " << line;
      at += std::strlen(line);
    }
    return ::testing::AssertionSuccess();
  };
  testing::CapturedOutput captured;
  bool room_seen = false, split_seen = false;
  int written = 0;
  for (int i = 0; i < 900 && !split_seen; ++i, ++written) {
    ak_trace_select = 1;
    write(long_key(i), "r");
    ak_trace_select = 0;
    const std::string lines = captured.take();
    if (!room_seen && lines.find("room to insert") != std::string::npos) {
      room_seen = true;
      EXPECT_TRUE(in_order(lines, {"Entering DBt25par function.\n", "\n===DBt25par: BEFORE update of node",
                                   "\n===DBt25par: room to insert\n", "\n===DBt25par: milestone A\n",
                                   "\n===DBt25par: milestone B\n", "\n===DBt25par: milestone C\n",
                                   "\n===DBt25par: milestone D\n", "\n===DBt25par: milestone E\n",
                                   "\n===DBt25par: milestone F\n", "\n===DBt25par: milestone G\n",
                                   "\n===DBt25par: milestone H\n", "\n===DBt25par: AFTER update of node"}));
      EXPECT_EQ(lines.find("milestone I"), std::string::npos);
    }
    if (lines.find("requires splitting") != std::string::npos) {
      split_seen = true;
      EXPECT_TRUE(in_order(
          lines,
          {"\nIn DBt25par: Internal node 0x", "\n===DBt25par: milestone I\n", "\n===DBt25par: milestone J\n",
           "\n===DBt25par: milestone K\n", "\n===DBt25par: milestone L\n", "\n===DBt25par: milestone M\n",
           "\n===DBt25par: milestone N\n", "\n===DBt25par: milestone O\n", "\n===DBt25par: milestone P\n",
           "\nDBt25par: Root node requires split depth==1\n", "\n===DBt25par: milestone Q\n",
           "\n===DBt25par: milestone R\n", "\n===DBt25par: milestone S\n", "DBt25par: New root node:\n"}))
          << lines;
      EXPECT_EQ(lines.find("milestone A"), std::string::npos);
    }
  }
  EXPECT_TRUE(room_seen);
  EXPECT_TRUE(split_seen);
  for (int i = 0; i < written; ++i) {
    int status = 0;
    EXPECT_EQ(DBread(file_, long_key(i), status), "r") << i;
  }
}

TEST_F(BtreeDescent, ADamagedSparseSiblingTakesNoEntries) {
  two_levels();
  for (int i = 0; i < 81; ++i) ASSERT_EQ(DBdelete(file_, key3(i), 0), WriteResult::written);
  for (int i = 0; i < 96; ++i) ASSERT_NO_FATAL_FAILURE(write("L" + key3(i), "r"));
  // The left leaf's free-head says that its last entry lies beyond it.
  std::vector<std::byte> root = page_at(file_.first_group);
  const std::int64_t left_at = Node(root, false).child(0);
  std::vector<std::byte> left = page_at(left_at);
  Node(left, false).set_free_head(Node(left, false).free_head() - 8);
  DBclose(file_);
  {
    std::fstream out(path_, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(left_at);
    out.write(reinterpret_cast<const char*>(left.data()), t25_page_size);
  }
  int status = 0;
  ASSERT_EQ(DBopen(file_, path_, status, 0), 1);
  write("M000", "r");
  // The full right leaf split instead: the damaged page's key table is as it was.
  std::vector<std::byte> after = page_at(left_at);
  const NodeLayout& l = NodeLayout::of(false);
  EXPECT_TRUE(std::equal(after.begin() + l.leaf_count, after.end(), left.begin() + l.leaf_count));
  EXPECT_EQ(DBread(file_, "M000", status), "r");
}

}  // namespace
}  // namespace kestrune
