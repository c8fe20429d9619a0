// With the Nth file call failing once, for every N of a B-tree write that splits and overflows
// and of a delete that frees a leaf: the failure is reported and no other record is lost.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "file/descriptor.h"
#include "file/open/create.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "fileorg/btree/btree.h"
#include "os/fault.h"
#include "support/file_checker.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

std::string key3(int i) {
  std::string k = std::to_string(i);
  return std::string(4 - k.size(), '0') + k;
}

struct Scenario {
  const char* name;
  int keys;            // records of the baseline, keys 0000 up
  std::string target;  // the key the operation writes or deletes
  bool remove;         // delete instead of write
  std::size_t size;    // of the record written
  std::function<void(FDESC&, std::map<std::string, std::string>&)> prepare;  // after the baseline
};

void run_scenario(const Scenario& s, int layout) {
  register_btree_organisation();
  const testing::TempDir dir;
  const std::string baseline = dir / "base";
  NewFile wanted;
  wanted.type = 25;
  wanted.layout = layout;
  ASSERT_EQ(do_mkdb(baseline, wanted), 0);
  std::map<std::string, std::string> records;
  {
    FDESC file;
    int status = 0;
    ASSERT_EQ(DBopen(file, baseline, status, 0), 1);
    for (int i = 0; i < s.keys; ++i) {
      records[key3(i)] = std::string(static_cast<std::size_t>(20 + i % 50), static_cast<char>('a' + i % 26));
      ASSERT_EQ(DBwrite(file, key3(i), records[key3(i)], 0, status), WriteResult::written);
    }
    if (s.prepare) s.prepare(file, records);
    DBclose(file);
  }
  const std::string big(s.size, 'N');
  bool reached_end = false;
  for (std::int64_t n = 1; n < 2000 && !reached_end; ++n) {
    SCOPED_TRACE(std::string(s.name) + ", layout " + std::to_string(layout) + ", call " + std::to_string(n));
    const std::string path = dir / "F";
    std::filesystem::remove(path);
    std::filesystem::copy_file(baseline, path);
    forget_closed_handles();  // a first open each time, whatever inode the copy was given
    std::map<std::string, std::string> want = records;
    FDESC file;
    int status = 0;
    ASSERT_EQ(DBopen(file, path, status, 0), 1);
    os::reset_file_calls();
    os::arm_fault(n, os::FaultAction::fail, ENOSPC);
    const WriteResult rc = s.remove ? DBdelete(file, s.target, 0) : DBwrite(file, s.target, big, 0, status);
    reached_end = os::file_calls() < n;
    os::disarm_fault();
    ASSERT_TRUE(rc == WriteResult::written || rc == WriteResult::failed) << write_result_number(rc);
    if (reached_end) {
      EXPECT_EQ(rc, WriteResult::written);
    }
    if (rc == WriteResult::written) {
      if (s.remove)
        want.erase(s.target);
      else
        want[s.target] = big;
    }
    for (const auto& [key, record] : want) {
      const std::string got = DBread(file, key, status);
      ASSERT_EQ(status, read_status::found) << key;
      ASSERT_EQ(got, record) << key;
    }
    DBclose(file);
    const testing::FileCheck check = testing::check_file(path);
    ASSERT_TRUE(check.ok()) << check.report();
    EXPECT_EQ(check.records, want);
    if (reached_end && !s.remove && s.size > 2000) {
      EXPECT_GT(std::filesystem::file_size(path), std::filesystem::file_size(baseline)) << "the write split";
    }
  }
  EXPECT_TRUE(reached_end);
}

TEST(BtreeFaults, AFailedCallInASplitOrAFreedLeafLosesNoRecord) {
  const Scenario scenarios[] = {
      {"root split with overflow", 128, "0200", false, 20000, nullptr},
      {"rewrite that outgrows its leaf", 128, "0050", false, 1000, nullptr},
      {"rewrite of a record held in overflow pages", 60, "0030", false, 30000,
       [](FDESC& file, std::map<std::string, std::string>& records) {
         // The old record's chain goes back to the free list only once the new one is written.
         int status = 0;
         records["0030"] = std::string(20000, 'O');
         ASSERT_EQ(DBwrite(file, "0030", records["0030"], 0, status), WriteResult::written);
       }},
      {"leaf split and parent update", 129, "0129", false, 20000,
       [](FDESC& file, std::map<std::string, std::string>& records) {
         // The root split left 32 keys on the right: fill that leaf to its last slot.
         int status = 0;
         for (int i = 0; i < 96; ++i) {
           const std::string key = "0128-" + std::to_string(100 + i);
           records[key] = "f";
           ASSERT_EQ(DBwrite(file, key, "f", 0, status), WriteResult::written);
         }
       }},
      {"leaf emptied and freed", 300, "0299", true, 0,
       [](FDESC& file, std::map<std::string, std::string>& records) {
         // Leave one key in the last leaf, so that deleting it frees the leaf.
         for (int i = 298; i >= 200; --i) {
           ASSERT_EQ(DBdelete(file, key3(i), 0), WriteResult::written);
           records.erase(key3(i));
         }
       }},
      {"entries moved into a sparse sibling", 129, "0129", false, 10,
       [](FDESC& file, std::map<std::string, std::string>& records) {
         // 16 keys left on the left, the right leaf filled to its last slot.
         int status = 0;
         for (int i = 0; i < 81; ++i) {
           ASSERT_EQ(DBdelete(file, key3(i), 0), WriteResult::written);
           records.erase(key3(i));
         }
         for (int i = 0; i < 96; ++i) {
           const std::string key = "0128-" + std::to_string(100 + i);
           records[key] = "f";
           ASSERT_EQ(DBwrite(file, key, "f", 0, status), WriteResult::written);
         }
       }},
      {"root replaced by its other leaf", 129, "0096", true, 0,
       [](FDESC& file, std::map<std::string, std::string>& records) {
         for (int i = 0; i < 96; ++i) {
           ASSERT_EQ(DBdelete(file, key3(i), 0), WriteResult::written);
           records.erase(key3(i));
         }
       }},
  };
  for (const int layout : {3, 5})
    for (const Scenario& s : scenarios) ASSERT_NO_FATAL_FAILURE(run_scenario(s, layout));
}

}  // namespace
}  // namespace kestrune
