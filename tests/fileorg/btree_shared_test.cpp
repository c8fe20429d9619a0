// Processes of one installation that lock, read, add 1 and write shared counters in a B-tree file
// while others' inserts and deletes split and shrink the leaves around them.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "file/descriptor.h"
#include "file/file_latches.h"
#include "file/open/create.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "fileorg/btree/btree.h"
#include "fileorg/btree/node.h"
#include "fileorg/btree/tree.h"
#include "lock/lock_fixture.h"
#include "lock/records/release.h"
#include "os/fault.h"
#include "record/files/read_lock.h"
#include "support/file_checker.h"

namespace kestrune::testing {
namespace {

class SharedBtree : public LockTest {};

constexpr int counters = 5, writers = 4, rounds = 60;

std::string counter_key(int c) { return "C" + std::to_string(c); }

int add_one(FDESC& file, int c) {
  const std::string key = counter_key(c);
  int status = 0;
  // READU: the update lock is taken at the leaf that holds the record.
  const std::string value = DBReadLock(file, key, status, 0x12000, true);
  if (status != 0) return 21;
  return DBwrite(file, key, std::to_string(std::stoi(value) + 1), 0, status) == WriteResult::written ? 0 : 22;
}

TEST_F(SharedBtree, FourProcessesAddingToCountersLoseNoUpdate) {
  start();
  register_btree_organisation();
  const std::string path = dir_ / "COUNTERS";
  NewFile wanted;
  wanted.type = 25;
  ASSERT_EQ(do_mkdb(path, wanted), 0);
  {
    FDESC file;
    int status = 0;
    ASSERT_EQ(DBopen(file, path, status, 0), 1);
    for (int c = 0; c < counters; ++c)
      ASSERT_EQ(DBwrite(file, counter_key(c), "0", 0, status), WriteResult::written);
    DBclose(file);
  }
  std::vector<pid_t> children;
  for (int w = 0; w < writers; ++w) {
    children.push_back(child([&path, w] {
      register_btree_organisation();
      FDESC file;
      int status = 0;
      if (DBopen(file, path, status, 0) != 1) return 10;
      for (int i = 0; i < rounds; ++i) {
        if (const int rc = add_one(file, (w + i) % counters)) return rc;
        // Fillers beside the counters: the leaves split as they come and empty as they go.
        for (int f = 0; f < 4; ++f) {
          const std::string filler = counter_key((w + i + f) % counters) + "-" + std::to_string(w) + "-" +
                                     std::to_string(i) + "-" + std::to_string(f);
          if (DBwrite(file, filler, std::string(300, 'f'), 0, status) != WriteResult::written) return 30;
        }
        if (i >= 10) {
          for (int f = 0; f < 4; ++f) {
            const std::string old = counter_key((w + i - 10 + f) % counters) + "-" + std::to_string(w) + "-" +
                                    std::to_string(i - 10) + "-" + std::to_string(f);
            if (DBdelete(file, old, 0) != WriteResult::written) return 31;
          }
        }
      }
      DBclose(file);
      return 0;
    }));
  }
  for (const pid_t pid : children) EXPECT_EQ(wait_child(pid), 0);
  const FileCheck check = check_file(path);
  ASSERT_TRUE(check.ok()) << check.report();
  for (int c = 0; c < counters; ++c) {
    const auto found = check.records.find(counter_key(c));
    ASSERT_NE(found, check.records.end());
    EXPECT_EQ(found->second, std::to_string(writers * rounds / counters)) << counter_key(c);
  }
  EXPECT_EQ(check.records.size(), static_cast<std::size_t>(counters + writers * 10 * 4));
}

/// A process of its own tries to write `key` without waiting: 2 while another holds its lock.
int write_from_another_process(const std::string& path, const std::string& key) {
  const pid_t other = LockTest::child([&path, &key] {
    register_btree_organisation();
    FDESC mine;
    int st = 0;
    if (DBopen(mine, path, st, 0) != 1) return 10;
    const int rc = write_result_number(DBwrite(mine, key, "theirs", write_flag::no_wait, st));
    DBclose(mine);
    return rc;
  });
  return wait_child(other);
}

// The lock of a record is filed under its leaf: it moves with the key when the leaf splits,
// when entries move to a sibling, and when leaves are freed and the tree shrinks back to a root.
TEST_F(SharedBtree, ALockTakenBeforeTheTreeGrowsAndShrinksStillExcludes) {
  start();
  register_btree_organisation();
  const std::string path = dir_ / "F";
  NewFile wanted;
  wanted.type = 25;
  ASSERT_EQ(do_mkdb(path, wanted), 0);
  FDESC file;
  int status = 0;
  ASSERT_EQ(DBopen(file, path, status, 0), 1);
  const std::string key = "M";
  ASSERT_EQ(DBwrite(file, key, "0", 0, status), WriteResult::written);
  (void)DBReadLock(file, key, status, 0x12000, true);
  ASSERT_EQ(status, 0);
  const auto filler = [](int k) { return (k % 2 ? "A" : "Z") + std::to_string(100000 + k); };
  constexpr int fillers = 3000;
  for (int k = 0; k < fillers; ++k)
    ASSERT_EQ(DBwrite(file, filler(k), std::string(200, 'f'), 0, status), WriteResult::written);
  EXPECT_EQ(write_from_another_process(path, key), 2) << "after the splits";
  for (int k = 0; k < fillers; ++k) ASSERT_EQ(DBdelete(file, filler(k), 0), WriteResult::written);
  EXPECT_EQ(write_from_another_process(path, key), 2) << "after the tree shrank";
  const FileCheck check = check_file(path);
  ASSERT_TRUE(check.ok()) << check.report();
  EXPECT_EQ(check.records.size(), 1u);
  // The lock is still this process's own: its write goes through and gives it up.
  EXPECT_EQ(DBwrite(file, key, "mine", 0, status), WriteResult::written);
  EXPECT_EQ(write_from_another_process(path, key), 0);
  DBclose(file);
}

std::string key4(int i) {
  std::string k = std::to_string(i);
  return std::string(4 - k.size(), '0') + k;
}

// With the Nth file call failing once, for every N of a change that moves keys to other pages,
// a lock held on a key there goes on excluding other processes, whether the change was written
// or not: the locks move only once the pages are.
TEST_F(SharedBtree, AFailedCallInAChangeThatMovesKeysKeepsTheirLocksExcluding) {
  start();
  register_btree_organisation();
  struct Case {
    const char* name;
    int keys;
    int extra;         // above 0: keys "0128-1nn" filling the right leaf to its last slot; below 0: that
                       // many keys deleted below 0299, leaving it alone in the last leaf
    std::string held;  // the key locked before the change
    std::string target;
    bool remove;
  };
  const Case cases[] = {
      {"root split", 128, 0, "0010", "0200", false},
      {"leaf split", 129, 96, "0128-120", "0129", false},
      {"leaf freed", 300, -100, "0299a", "0299", true},  // an absent key in the freed leaf's range
  };
  for (const Case& c : cases) {
    const std::string baseline = dir_ / (std::string("base-") + c.name);
    NewFile wanted;
    wanted.type = 25;
    wanted.layout = 3;  // the page size of the shapes above
    ASSERT_EQ(do_mkdb(baseline, wanted), 0);
    {
      FDESC file;
      int status = 0;
      ASSERT_EQ(DBopen(file, baseline, status, 0), 1);
      for (int i = 0; i < c.keys; ++i)
        ASSERT_EQ(DBwrite(file, key4(i), std::string(static_cast<std::size_t>(20 + i % 50), 'r'), 0, status),
                  WriteResult::written);
      for (int i = 0; i < c.extra; ++i)
        ASSERT_EQ(DBwrite(file, "0128-" + std::to_string(100 + i), "f", 0, status), WriteResult::written);
      for (int i = 298; i >= 300 + c.extra; --i) ASSERT_EQ(DBdelete(file, key4(i), 0), WriteResult::written);
      DBclose(file);
    }
    bool reached_end = false;
    std::int64_t calls = 0;
    for (std::int64_t n = 1; n < 500 && !reached_end; ++n) {
      calls = n;
      SCOPED_TRACE(std::string(c.name) + ", call " + std::to_string(n));
      const std::string path = dir_ / "F";
      std::filesystem::remove(path);
      std::filesystem::copy_file(baseline, path);
      forget_closed_handles();  // a first open each time, whatever inode the copy was given
      FDESC file;
      int status = 0;
      ASSERT_EQ(DBopen(file, path, status, 0), 1);
      (void)DBReadLock(file, c.held, status, 0x12000, true);
      os::reset_file_calls();
      os::arm_fault(n, os::FaultAction::fail, ENOSPC);
      const WriteResult rc = c.remove ? DBdelete(file, c.target, 0)
                                      : DBwrite(file, c.target, std::string(20000, 'N'), 0, status);
      reached_end = os::file_calls() < n;
      os::disarm_fault();
      if (reached_end) {
        EXPECT_EQ(rc, WriteResult::written);
      }
      EXPECT_EQ(write_from_another_process(path, c.held), 2);
      (void)DBclrlock(std::nullopt, std::nullopt);
      DBclose(file);
      const FileCheck check = check_file(path);
      ASSERT_TRUE(check.ok()) << check.report();
    }
    EXPECT_TRUE(reached_end);
    EXPECT_GT(calls, 3) << c.name << ": the change writes several pages";
  }
}

/// A group of `file` whose locks `tables` files in `bucket`, from `start` up.
std::uint64_t group_in_bucket(const LockFile& file, int bucket, std::uint64_t start) {
  std::uint64_t group = start;
  while (LockTables::get().group_bucket_of(file.inode, group) != bucket) ++group;
  return group;
}

// Buckets of many slots, so that a lock move takes a while.
class SharedBtreeWideBuckets : public SharedBtree {
 protected:
  ConfigRecord config() const override {
    ConfigRecord c = SharedBtree::config();
    c.ruchunk = 1200;
    return c;
  }
};

// Keys of a page move to two others. When the second move finds no room, the first is called
// off, while another process keeps taking every slot of the old page's bucket that comes free:
// every lock stays under the old page, where it goes on shutting other processes out.
TEST_F(SharedBtreeWideBuckets, ALockMoveOfAPageCalledOffLeavesEveryLockUnderThatPage) {
  start();
  register_btree_organisation();
  const std::string path = dir_ / "F";
  NewFile wanted;
  wanted.type = 25;
  ASSERT_EQ(do_mkdb(path, wanted), 0);
  FDESC file;
  int status = 0;
  ASSERT_EQ(DBopen(file, path, status, 0), 1);
  const std::uint64_t from = group_in_bucket(file.lock, 0, 1024);
  const std::uint64_t above = group_in_bucket(file.lock, 1, 1024);
  const std::uint64_t others = group_in_bucket(file.lock, 2, 1024);
  std::vector<std::string> keys;  // half of them above the separator
  for (int k = 0; k < 400; ++k) keys.push_back("K" + key4(k));
  for (const std::string& key : keys) {
    ASSERT_EQ(DBrsemp(file.lock, from, key, read_update, wait), lock_status::granted);
    ASSERT_EQ(DBrsemv(file.lock, from, {}, read_latch), lock_status::granted);
  }
  // The bucket of `others` has no slot left, so the keys at or below the separator cannot go.
  LockFile filler = LockTest::file(46);
  filler.quiet_record_locks = true;
  const std::uint64_t filled_group = group_in_bucket(filler, 2, 1);
  for (int n = 0;
       DBrsemp(filler, filled_group, "F" + std::to_string(n), read_update, no_wait) == lock_status::granted;
       ++n)
    ASSERT_EQ(DBrsemv(filler, filled_group, {}, read_latch), lock_status::granted);
  // Another process takes every slot of the old page's bucket as soon as it is free.
  const std::string stop = dir_ / "stop";
  Signal full;
  const pid_t taker = child([&full, &stop] {
    LockFile mine = LockTest::file(47);
    mine.quiet_record_locks = true;
    const std::uint64_t group = group_in_bucket(mine, 0, 1);
    bool told = false;
    for (int n = 0; !std::filesystem::exists(stop);) {
      if (DBrsemp(mine, group, "T" + std::to_string(n), read_update, no_wait) == lock_status::granted) {
        if (DBrsemv(mine, group, {}, read_latch) != lock_status::granted) return 2;
        ++n;
      } else if (!told) {
        full.notify();
        told = true;
      }
    }
    return DBclrlock(std::nullopt, std::nullopt) == lock_status::granted ? 0 : 3;
  });
  full.wait();
  for (const std::uint64_t group : {from, above, others})
    ASSERT_EQ(DBrsemp(file.lock, group, {}, write_latch, wait), lock_status::granted);
  {
    Descent descent(file);
    EXPECT_EQ(
        move_page_locks(
            descent, static_cast<std::int64_t>(from),
            {"K" + key4(199), static_cast<std::int64_t>(above), static_cast<std::int64_t>(others)}, false),
        lock_status::record_table_full);
  }
  for (const std::uint64_t group : {others, above, from})
    ASSERT_EQ(DBrsemv(file.lock, group, {}, write_latch), lock_status::granted);
  { std::ofstream{stop}; }
  EXPECT_EQ(wait_child(taker), 0);

  for (const std::string& key : keys) {
    EXPECT_NE(reclock_lookup(file.lock, key, from).locks, 0u) << key;
    EXPECT_EQ(reclock_lookup(file.lock, key, above).locks, 0u) << key;
  }
  ASSERT_NE(group_entry(file.lock, from), nullptr);
  EXPECT_EQ(group_entry(file.lock, from)->record_locks, static_cast<int>(keys.size()));
  EXPECT_EQ(group_entry(file.lock, above), nullptr);
  const pid_t other = child([&file, from, &keys] {
    LockFile theirs = file.lock;
    for (std::size_t k = 0; k < keys.size(); ++k)
      if (DBrsemp(theirs, from, keys[k], read_update, no_wait) == lock_status::granted)
        return 10 + static_cast<int>(k);
    return 0;
  });
  EXPECT_EQ(wait_child(other), 0);
  (void)DBclrlock(std::nullopt, std::nullopt);
  DBclose(file);
}

// Room in every bucket for the locks and groups of a deep tree.
class SharedBtreeWideTables : public SharedBtree {
 protected:
  ConfigRecord config() const override {
    ConfigRecord c = SharedBtree::config();
    c.ruchunk = 1200;
    c.uloknum = 64;
    return c;
  }
};

// A leaf that is its parent's last child splits, and so does the parent, which sends the right
// half's highest key up in place of the grandparent's separator: where the leaf's highest keys
// were deleted, that separator comes down, and the keys between the two now lead to the next
// leaf. A lock held on such a key (here the leaf's deleted highest key) goes there with them.
TEST_F(SharedBtreeWideTables, ALockAboveASeparatorLoweredTwoLevelsUpFollowsItsKeyToTheNextLeaf) {
  start();
  register_btree_organisation();
  const std::string path = dir_ / "F";
  NewFile wanted;
  wanted.type = 25;
  ASSERT_EQ(do_mkdb(path, wanted), 0);
  FDESC file;
  int status = 0;
  ASSERT_EQ(DBopen(file, path, status, 0), 1);
  // Long keys: few to an interior page, so that the tree is three levels deep soon.
  const auto key_of = [](int n) { return "K" + key4(n) + std::string(240, 'f'); };
  struct Place {
    std::int64_t leaf = 0;
    bool last_child = false;       // of its parent
    bool parent_has_next = false;  // the parent is not its own parent's last child
  };
  const auto place_of = [&](const std::string& key) {
    Descent d(file);
    Place p;
    p.leaf = t25_find_leaf(d, key, 0x10000, true);
    if (d.depth != 2) return p;
    std::vector<std::byte> page(t25_page_size);
    if (t25_read_block(file, d.path[0].address, page) != 0) return p;
    p.parent_has_next = d.path[0].child < Node(page, file.wide()).count();
    if (t25_read_block(file, d.path[1].address, page) != 0) return p;
    p.last_child = d.path[1].child >= Node(page, file.wide()).count();
    return p;
  };
  int n = 0;
  for (; n < 4000 && place_of(key_of(0)).leaf != 0 && !place_of(key_of(0)).parent_has_next; n += 10)
    ASSERT_EQ(DBwrite(file, key_of(n), "r", 0, status), WriteResult::written);
  // The highest key of the first leaf that is its parent's last child, under a parent that has
  // a next one.
  std::string top;
  for (int k = 0; k < n && top.empty(); k += 10) {
    const Place here = place_of(key_of(k));
    if (!here.last_child || !here.parent_has_next) continue;
    for (int j = k + 10; j < n && place_of(key_of(j)).leaf == here.leaf; j += 10) k = j;
    top = key_of(k);
  }
  ASSERT_FALSE(top.empty()) << "no such leaf after " << n << " keys";
  const std::int64_t leaf = place_of(top).leaf;
  ASSERT_EQ(DBdelete(file, top, 0), WriteResult::written);
  (void)DBReadLock(file, top, status, 0x12000, true);
  ASSERT_EQ(status, 1);
  // Keys just below the deleted one split the leaf again and again, until its parent splits.
  const std::string below = top.substr(0, 5) + std::string(200, 'e');
  for (int k = 0; k < 600 && place_of(top).leaf == leaf; ++k)
    ASSERT_EQ(DBwrite(file, below + key4(k), "r", 0, status), WriteResult::written) << k;
  const std::int64_t now = place_of(top).leaf;
  ASSERT_NE(now, leaf) << "the separator above the leaf did not come down";
  EXPECT_NE(reclock_lookup(file.lock, top, static_cast<std::uint64_t>(now)).locks, 0u);
  EXPECT_EQ(reclock_lookup(file.lock, top, static_cast<std::uint64_t>(leaf)).locks, 0u);
  EXPECT_EQ(write_from_another_process(path, top), 2);
  const FileCheck check = check_file(path);
  ASSERT_TRUE(check.ok()) << check.report();
  (void)DBclrlock(std::nullopt, std::nullopt);
  DBclose(file);
}

}  // namespace
}  // namespace kestrune::testing
