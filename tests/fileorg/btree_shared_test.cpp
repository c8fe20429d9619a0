// Processes of one installation that lock, read, add 1 and write shared counters in a B-tree file
// while others' inserts and deletes split and shrink the leaves around them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file/create.h"
#include "file/descriptor.h"
#include "file/latch.h"
#include "file/open.h"
#include "file/records.h"
#include "fileorg/btree/btree.h"
#include "fileorg/btree/tree.h"
#include "lock/lock_fixture.h"
#include "record/read_lock.h"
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
  return DBwrite(file, key, std::to_string(std::stoi(value) + 1), 0, status) == 0 ? 0 : 22;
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
    for (int c = 0; c < counters; ++c) ASSERT_EQ(DBwrite(file, counter_key(c), "0", 0, status), 0);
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
          if (DBwrite(file, filler, std::string(300, 'f'), 0, status) != 0) return 30;
        }
        if (i >= 10) {
          for (int f = 0; f < 4; ++f) {
            const std::string old = counter_key((w + i - 10 + f) % counters) + "-" + std::to_string(w) + "-" +
                                    std::to_string(i - 10) + "-" + std::to_string(f);
            if (DBdelete(file, old, 0) != 0) return 31;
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

}  // namespace
}  // namespace kestrune::testing
