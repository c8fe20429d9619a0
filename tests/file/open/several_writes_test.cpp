// Several records written by one call: a group's records go into it together, and the file ends
// as the same writes one by one leave it, whatever file call fails on the way.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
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

/// An id of odd bytes or length: one byte (0xFE among them), near the longest, with a 0, or plain.
std::string random_id(std::mt19937& random) {
  switch (random() % 6) {
    case 0: return std::string(1, static_cast<char>(1 + random() % 0xFE));
    case 1: return std::string(200 + random() % 56, static_cast<char>('A' + random() % 3));
    case 2: return std::string("X\0Y", 3) + std::to_string(random() % 20);
    default: return "R" + std::to_string(random() % 90);
  }
}

/// A record that is empty, large, or of a size that fits a hole.
std::string random_record(std::mt19937& random) {
  switch (random() % 8) {
    case 0: return std::string();
    case 1: return std::string(1200 + random() % 3000, static_cast<char>('a' + random() % 26));
    default: return std::string(1 + random() % 160, static_cast<char>('a' + random() % 26));
  }
}

// Random runs of records, new, replaced (growing, shrinking, keeping their size, becoming large
// or small again), with ids of odd bytes and lengths, between deletes that leave holes: each run
// written together leaves a static file byte for byte as the same writes one by one, and a
// dynamic file, which splits on the way, holding the same records.
TEST(SeveralWrites, RandomRunsLeaveTheFileByteForByteAsTheSameWritesOneByOne) {
  for (const Shape s :
       {Shape{18, HeaderLayout::long32}, Shape{18, HeaderLayout::wide64}, Shape{30, HeaderLayout::long32}}) {
    for (const int separation : {1, 2}) {
      SCOPED_TRACE("type " + std::to_string(s.type) + ", layout " +
                   std::to_string(static_cast<int>(s.layout)) + ", separation " + std::to_string(separation));
      FileShape shape;
      shape.type = s.type;
      shape.layout = s.layout;
      shape.modulus = 3;
      shape.separation = separation;
      shape.large_record = 1000;
      const testing::TempDir dir;
      ASSERT_TRUE(testing::make_file(dir / "ONE", shape));
      ASSERT_TRUE(testing::make_file(dir / "SEVERAL", shape));
      FDESC one, several;
      int status = 0;
      ASSERT_EQ(DBopen(one, dir / "ONE", status, 0), 1);
      ASSERT_EQ(DBopen(several, dir / "SEVERAL", status, 0), 1);
      std::mt19937 random(20261231 + separation);
      std::map<std::string, std::string> expected;
      for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Deletes, one by one in both files, leave holes for the run to fill.
        std::vector<std::string> held;
        for (const auto& [key, record] : expected) held.push_back(key);
        for (const std::string& key : held) {
          if (random() % 4 != 0) continue;
          ASSERT_EQ(DBdelete(one, key, 0), WriteResult::written);
          ASSERT_EQ(DBdelete(several, key, 0), WriteResult::written);
          expected.erase(key);
        }
        std::map<std::string, std::string> run;
        const int size = 2 + static_cast<int>(random() % 25);
        for (int k = 0; k < size; ++k) {
          const bool replace = !held.empty() && random() % 3 == 0;
          run[replace ? held[random() % held.size()] : random_id(random)] = random_record(random);
        }
        std::vector<GatheredRecord> writes;
        for (const auto& [key, record] : run) writes.push_back({key, record, GatheredRecord::Lock::file});
        std::stable_sort(writes.begin(), writes.end(), [&](const GatheredRecord& a, const GatheredRecord& b) {
          return group_order(several, a.key) < group_order(several, b.key);
        });
        for (const GatheredRecord& write : writes)
          ASSERT_EQ(DBwrite_by_type(one, write.key, write.record, write_flag::keep_lock, status),
                    WriteResult::written);
        const SeveralWritten done = DBwrite_several(several, writes, write_flag::keep_lock);
        ASSERT_EQ(done.result, WriteResult::written);
        ASSERT_EQ(done.tried, writes.size());
        for (const auto& [key, record] : run) expected[key] = record;
        // A dynamic file splits after each write one by one and after the whole run together,
        // so only its records can be compared.
        if (s.type == 30) {
          for (const auto& [key, record] : run) {
            ASSERT_EQ(DBread(several, key, status), record);
          }
        } else {
          ASSERT_TRUE(file_bytes(dir / "ONE") == file_bytes(dir / "SEVERAL"));
        }
      }
      DBclose(one);
      DBclose(several);
      if (s.type != 30) {
        ASSERT_TRUE(file_bytes(dir / "ONE") == file_bytes(dir / "SEVERAL"));
      }
      const testing::FileCheck check = testing::check_file(dir / "SEVERAL");
      EXPECT_TRUE(check.ok()) << check.report();
      EXPECT_EQ(check.records, expected);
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

// A random run into a file with holes, with every file call failing in turn: the file stays
// sound, the records before the failed one are as written, those after the tried ones as they
// were, and the failed one is one or the other.
TEST(SeveralWrites, ARandomRunWithAFailedCallLeavesEveryRecordOldOrNew) {
  FileShape shape;
  shape.modulus = 3;
  const testing::TempDir dir;
  const std::string base = dir / "BASE";
  ASSERT_TRUE(testing::make_file(base, shape));
  std::mt19937 random(31);
  std::map<std::string, std::string> before;
  {
    FDESC file;
    int status = 0;
    ASSERT_EQ(DBopen(file, base, status, 0), 1);
    for (int k = 0; k < 40; ++k) {
      const std::string key = random_id(random), record = random_record(random);
      ASSERT_EQ(DBwrite(file, key, record, 0, status), WriteResult::written);
      before[key] = record;
    }
    for (auto it = before.begin(); it != before.end();) {
      if (random() % 3 != 0) {
        ++it;
        continue;
      }
      ASSERT_EQ(DBdelete(file, it->first, 0), WriteResult::written);
      it = before.erase(it);
    }
    DBclose(file);
  }
  std::map<std::string, std::string> run;
  for (int k = 0; k < 25; ++k) {
    if (k % 3 == 0) {
      auto it = before.begin();
      std::advance(it, static_cast<std::ptrdiff_t>(random() % before.size()));
      run[it->first] = random_record(random);
    } else {
      run[random_id(random)] = random_record(random);
    }
  }
  bool reached_end = false;
  int failures = 0;
  for (std::int64_t n = 1; n < 3000 && !reached_end; ++n) {
    SCOPED_TRACE("call " + std::to_string(n));
    const std::string path = dir / "F";
    std::filesystem::copy_file(base, path, std::filesystem::copy_options::overwrite_existing);
    FDESC file;
    int status = 0;
    ASSERT_EQ(DBopen(file, path, status, 0), 1);
    std::vector<GatheredRecord> writes;
    for (const auto& [key, record] : run) writes.push_back({key, record, GatheredRecord::Lock::file});
    std::stable_sort(writes.begin(), writes.end(), [&](const GatheredRecord& a, const GatheredRecord& b) {
      return group_order(file, a.key) < group_order(file, b.key);
    });
    os::reset_file_calls();
    os::arm_fault(n, os::FaultAction::fail, EIO);
    const SeveralWritten done = DBwrite_several(file, writes, write_flag::keep_lock);
    const std::int64_t calls = os::file_calls();
    os::disarm_fault();
    reached_end = calls < n;
    if (done.result != WriteResult::written) ++failures;
    DBclose(file);
    const testing::FileCheck check = testing::check_file(path);
    ASSERT_TRUE(check.ok()) << check.report();
    for (std::size_t k = 0; k < writes.size(); ++k) {
      const std::string key(writes[k].key);
      const auto it = check.records.find(key);
      const auto old = before.find(key);
      const std::string now = it == check.records.end() ? "-" : it->second;
      const std::string was = old == before.end() ? "-" : old->second;
      const std::string written(writes[k].record);
      if (k >= done.tried)
        EXPECT_EQ(now, was) << k;
      else if (done.result == WriteResult::written || k < done.failed)
        EXPECT_EQ(now, written) << k;
      else
        EXPECT_TRUE(now == was || now == written) << k;
    }
    for (const auto& [key, record] : before) {
      if (run.count(key)) continue;
      EXPECT_EQ(check.records.count(key) ? check.records.at(key) : "-", record);
    }
    if (HasFailure()) return;
  }
  EXPECT_TRUE(reached_end);
  EXPECT_GT(failures, 10);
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
