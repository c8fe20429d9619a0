// Several records written by one call: a group's records go into it together, and the file ends
// as the same writes one by one leave it, whatever file call fails on the way.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "file/open/open.h"
#include "file/open/records.h"
#include "os/fault.h"
#include "support/file_checker.h"
#include "support/file_maker.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

using testing::FileShape;

/// A file of two groups holding a few records, one of them large.
std::map<std::string, std::string> make_baseline(const std::string& path, const FileShape& shape) {
  EXPECT_TRUE(testing::make_file(path, shape));
  FDESC file;
  int status = 0;
  EXPECT_EQ(DBopen(file, path, status, 0), 1);
  std::map<std::string, std::string> records;
  for (int k = 0; k < 8; ++k) records["OLD" + std::to_string(k)] = std::string(40 + 10 * k, 'o');
  records["LARGE"] = std::string(2500, 'L');
  for (const auto& [key, record] : records)
    EXPECT_EQ(DBwrite(file, key, record, 0, status), WriteResult::written);
  DBclose(file);
  return records;
}

/// New records, updates that grow, shrink or keep their items, and a large record among them.
std::vector<std::pair<std::string, std::string>> changes() {
  std::vector<std::pair<std::string, std::string>> out;
  for (int k = 0; k < 30; ++k)
    out.emplace_back("NEW" + std::to_string(k), std::string(20 + k * 7, 'a' + k % 26));
  out.emplace_back("OLD0", std::string(300, 'g'));   // grows out of its item
  out.emplace_back("OLD1", "s");                     // shrinks in place
  out.emplace_back("OLD2", std::string(60, 'k'));    // keeps its size
  out.emplace_back("OLD3", std::string(3000, 'G'));  // becomes large
  out.emplace_back("LARGE", "small now");            // gives its buffers back
  return out;
}

std::vector<GatheredRecord> as_writes(const std::vector<std::pair<std::string, std::string>>& given) {
  std::vector<GatheredRecord> writes;
  for (const auto& [key, record] : given) writes.push_back({key, record, GatheredRecord::Lock::file});
  return writes;
}

struct Shape {
  int type;
  HeaderLayout layout;
};

TEST(SeveralWrites, LeaveTheFileAsTheSameWritesOneByOneWithFewerCalls) {
  for (const Shape s :
       {Shape{18, HeaderLayout::long32}, Shape{30, HeaderLayout::long32}, Shape{30, HeaderLayout::wide64}}) {
    SCOPED_TRACE("type " + std::to_string(s.type));
    FileShape shape;
    shape.type = s.type;
    shape.layout = s.layout;
    shape.modulus = 2;
    shape.separation = 4;
    shape.large_record = 1000;
    const testing::TempDir dir;
    std::map<std::string, std::string> expected = make_baseline(dir / "ONE", shape);
    make_baseline(dir / "SEVERAL", shape);
    const auto given = changes();
    for (const auto& [key, record] : given) expected[key] = record;

    FDESC one, several;
    int status = 0;
    ASSERT_EQ(DBopen(one, dir / "ONE", status, 0), 1);
    ASSERT_EQ(DBopen(several, dir / "SEVERAL", status, 0), 1);
    os::reset_file_calls();
    for (const auto& [key, record] : given)
      ASSERT_EQ(DBwrite_by_type(one, key, record, write_flag::keep_lock, status), WriteResult::written)
          << key;
    const std::int64_t calls_one = os::file_calls();
    os::reset_file_calls();
    // In the order of their groups, as a commit gives them.
    std::vector<GatheredRecord> writes = as_writes(given);
    std::stable_sort(writes.begin(), writes.end(), [&](const GatheredRecord& a, const GatheredRecord& b) {
      return group_order(several, a.key) < group_order(several, b.key);
    });
    const SeveralWritten done = DBwrite_several(several, writes, write_flag::keep_lock);
    const std::int64_t calls_several = os::file_calls();
    EXPECT_EQ(done.result, WriteResult::written);
    EXPECT_EQ(done.tried, given.size());
    // Thirty-five records in two groups: a block is written once for several records (the
    // large ones and those that take a new overflow block still go out on their own).
    EXPECT_LE(calls_several * 3, calls_one * 2) << calls_several << " against " << calls_one;
    for (const auto& [key, record] : expected) EXPECT_EQ(DBread(several, key, status), record) << key;
    DBclose(one);
    DBclose(several);
    for (const char* name : {"ONE", "SEVERAL"}) {
      const testing::FileCheck check = testing::check_file(dir / name);
      EXPECT_TRUE(check.ok()) << name << ": " << check.report();
      EXPECT_EQ(check.records, expected) << name;
    }
  }
}

/// A file holding records of many sizes, with holes left by deletes among them.
void make_holed(const std::string& path, const FileShape& shape) {
  EXPECT_TRUE(testing::make_file(path, shape));
  FDESC file;
  int status = 0;
  EXPECT_EQ(DBopen(file, path, status, 0), 1);
  for (int k = 0; k < 40; ++k) {
    const std::string key = "K" + std::to_string(10 + k);
    EXPECT_EQ(DBwrite(file, key, std::string(30 + k * 13 % 90, 'k'), 0, status), WriteResult::written);
  }
  for (int k = 1; k < 40; k += 3)
    EXPECT_EQ(DBdelete(file, "K" + std::to_string(10 + k), 0), WriteResult::written);
  DBclose(file);
}

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(SeveralWrites, PlaceEveryRecordWhereTheSameWritesOneByOnePutIt) {
  // New records that fit the holes exactly or leave some of them free, records that fill blocks
  // and take overflow blocks, and updates that keep, grow or leave their items.
  std::vector<std::string> keys, records;
  for (int k = 0; k < 60; ++k) {
    keys.push_back("N" + std::to_string(10 + k % 40) + std::to_string(k / 40));
    records.push_back(std::string(29 + k * 13 % 90, static_cast<char>('a' + k % 26)));
  }
  // Of these, K14, K26 and K38 were deleted and come back.
  for (int k = 0; k < 40; k += 4) {
    keys.push_back("K" + std::to_string(10 + k));
    records.push_back(std::string(k % 8 ? 200 : 30 + k * 13 % 90, 'u'));
  }
  std::vector<GatheredRecord> writes;
  for (std::size_t k = 0; k < keys.size(); ++k)
    writes.push_back({keys[k], records[k], GatheredRecord::Lock::file});
  for (const Shape s : {Shape{18, HeaderLayout::long32}, Shape{18, HeaderLayout::wide64}}) {
    for (const int separation : {1, 4}) {
      SCOPED_TRACE("layout " + std::to_string(static_cast<int>(s.layout)) + ", separation " +
                   std::to_string(separation));
      FileShape shape;
      shape.type = s.type;
      shape.layout = s.layout;
      shape.modulus = 3;
      shape.separation = separation;
      const testing::TempDir dir;
      make_holed(dir / "ONE", shape);
      make_holed(dir / "SEVERAL", shape);
      FDESC one, several;
      int status = 0;
      ASSERT_EQ(DBopen(one, dir / "ONE", status, 0), 1);
      ASSERT_EQ(DBopen(several, dir / "SEVERAL", status, 0), 1);
      std::stable_sort(writes.begin(), writes.end(), [&](const GatheredRecord& a, const GatheredRecord& b) {
        return group_order(several, a.key) < group_order(several, b.key);
      });
      for (const GatheredRecord& write : writes)
        ASSERT_EQ(DBwrite_by_type(one, write.key, write.record, write_flag::keep_lock, status),
                  WriteResult::written);
      const SeveralWritten done = DBwrite_several(several, writes, write_flag::keep_lock);
      EXPECT_EQ(done.result, WriteResult::written);
      EXPECT_EQ(done.tried, writes.size());
      DBclose(one);
      DBclose(several);
      EXPECT_TRUE(file_bytes(dir / "ONE") == file_bytes(dir / "SEVERAL"));
      const testing::FileCheck check = testing::check_file(dir / "SEVERAL");
      EXPECT_TRUE(check.ok()) << check.report();
    }
  }
}

TEST(SeveralWrites, AFailedCallLeavesTheUntriedRecordsAsTheyWereAndEveryOtherOldOrNew) {
  for (const int type : {18, 30}) {
    FileShape shape;
    shape.type = type;
    shape.modulus = 2;
    shape.large_record = 1000;
    const auto given = changes();
    const std::vector<GatheredRecord> writes = as_writes(given);
    bool reached_end = false;
    int failures = 0;
    for (std::int64_t n = 1; n < 2000 && !reached_end; ++n) {
      SCOPED_TRACE("type " + std::to_string(type) + ", call " + std::to_string(n));
      const testing::TempDir dir;
      const std::string path = dir / "F";
      const std::map<std::string, std::string> before = make_baseline(path, shape);
      FDESC file;
      int status = 0;
      ASSERT_EQ(DBopen(file, path, status, 0), 1);
      os::reset_file_calls();
      os::arm_fault(n, os::FaultAction::fail, EIO);
      const SeveralWritten done = DBwrite_several(file, writes, write_flag::keep_lock);
      const std::int64_t calls = os::file_calls();
      os::disarm_fault();
      reached_end = calls < n;
      if (done.result != WriteResult::written) {
        ++failures;
        EXPECT_LT(done.failed, done.tried);
        EXPECT_LE(done.tried, writes.size());
      } else {
        EXPECT_EQ(done.tried, writes.size());
      }
      DBclose(file);
      const testing::FileCheck check = testing::check_file(path);
      EXPECT_TRUE(check.ok()) << check.report();
      // Each record is as it was or as written; those after the tried ones as they were, and
      // those before the failed one as written.
      for (std::size_t k = 0; k < given.size(); ++k) {
        const auto& [key, record] = given[k];
        const auto it = check.records.find(key);
        const auto old = before.find(key);
        const std::string now = it == check.records.end() ? "-" : it->second;
        const std::string was = old == before.end() ? "-" : old->second;
        if (k >= done.tried)
          EXPECT_EQ(now, was) << key;
        else if (done.result == WriteResult::written || k < done.failed)
          EXPECT_EQ(now, record) << key;
        else
          EXPECT_TRUE(now == was || now == record) << key;
      }
      if (HasFailure()) return;
    }
    EXPECT_TRUE(reached_end);
    EXPECT_GT(failures, 10);
  }
}

TEST(SeveralWrites, ARecordNotHeldLockedByTheCallerIsWrittenOnItsOwn) {
  FileShape shape;
  shape.type = 18;
  const testing::TempDir dir;
  const std::map<std::string, std::string> before = make_baseline(dir / "F", shape);
  FDESC file;
  int status = 0;
  ASSERT_EQ(DBopen(file, dir / "F", status, 0), 1);
  const std::vector<GatheredRecord> locked = {{"A", "1", GatheredRecord::Lock::record},
                                              {"B", "2", GatheredRecord::Lock::record},
                                              {"C", "3", GatheredRecord::Lock::record}};
  std::vector<GatheredRecord> unlocked = locked;
  unlocked[1].lock = GatheredRecord::Lock::none;
  os::reset_file_calls();
  ASSERT_EQ(DBwrite_several(file, locked, write_flag::keep_lock).result, WriteResult::written);
  const std::int64_t together = os::file_calls();
  os::reset_file_calls();
  ASSERT_EQ(DBwrite_several(file, unlocked, write_flag::keep_lock).result, WriteResult::written);
  // B ends the first group's run and starts one of its own: the block goes out twice.
  EXPECT_GT(os::file_calls(), together);
  for (const GatheredRecord& write : locked) EXPECT_EQ(DBread(file, write.key, status), write.record);
  DBclose(file);
}

}  // namespace
}  // namespace kestrune
