// Splits and merges with the Nth file call failing once, for every N: the failure leaves every
// record readable and the file sound, the group as it was or split whole.

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include "base/messages/error_log.h"
#include "file/descriptor.h"
#include "file/header_io.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "fileorg/plug/plug.h"
#include "fileorg/resize.h"
#include "os/fault.h"
#include "support/file_checker.h"
#include "support/file_maker.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

using testing::FileShape;

class ResizeFaults : public ::testing::Test {
 protected:
  void SetUp() override { plug_file_organisations(); }
  void TearDown() override { unplug_file_organisations(); }
};

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::int64_t modulus_of(FDESC& file) { return *get_t30info(file, 4); }

std::string record_for(int k) {
  return std::string(static_cast<std::size_t>(30 + 17 * (k % 9)), static_cast<char>('a' + k % 26));
}

/// Writes records until the next write would split the file; the groups have grown overflow
/// blocks, and a deleted record left blocks on the free chain. Returns the records and, in
/// `next`, the number of the record whose write splits.
std::map<std::string, std::string> near_a_split(const std::string& path, const FileShape& shape, int& next) {
  EXPECT_TRUE(testing::make_file(path, shape));
  std::map<std::string, std::string> records;
  int status = 0;
  // A trial run finds the first write that splits.
  {
    FDESC file;
    EXPECT_EQ(DBopen(file, path, status, 0), 1);
    EXPECT_EQ(DBwrite(file, "GONE", std::string(1500, 'g'), 0, status), WriteResult::written);
    EXPECT_EQ(DBdelete(file, "GONE", 0), WriteResult::written);
    for (next = 0; modulus_of(file) == shape.modulus; ++next)
      EXPECT_EQ(DBwrite(file, "R" + std::to_string(next), record_for(next), 0, status), WriteResult::written);
    DBclose(file);
  }
  --next;
  EXPECT_TRUE(testing::make_file(path, shape));
  FDESC file;
  EXPECT_EQ(DBopen(file, path, status, 0), 1);
  EXPECT_EQ(DBwrite(file, "GONE", std::string(1500, 'g'), 0, status), WriteResult::written);
  EXPECT_EQ(DBdelete(file, "GONE", 0), WriteResult::written);
  for (int k = 0; k < next; ++k) {
    records["R" + std::to_string(k)] = record_for(k);
    EXPECT_EQ(DBwrite(file, "R" + std::to_string(k), record_for(k), 0, status), WriteResult::written);
  }
  EXPECT_EQ(modulus_of(file), shape.modulus);
  DBclose(file);
  return records;
}

TEST_F(ResizeFaults, EveryFailedCallOfASplittingWriteLosesNoRecord) {
  for (const HeaderLayout layout : {HeaderLayout::long32, HeaderLayout::wide64}) {
    FileShape shape;
    shape.type = 30;
    shape.layout = layout;
    shape.modulus = 1;
    shape.split_load = 250;  // the group grows a chain of overflow blocks before it splits
    bool reached_end = false;
    int failed_splits = 0, failed_writes = 0;
    std::set<char> chains_reported;
    bool split_failures_logged = false;
    // Why a split was given up goes to the error log.
    const testing::TempDir log_dir;
    std::ofstream(log_dir / "errlog");
    errlog_open(log_dir.path(), false);
    for (std::int64_t n = 1; n < 500 && !reached_end; ++n) {
      SCOPED_TRACE("layout " + std::to_string(static_cast<int>(layout)) + ", call " + std::to_string(n));
      const testing::TempDir dir;
      const std::string path = dir / "F";
      int next = 0;
      std::map<std::string, std::string> records = near_a_split(path, shape, next);
      const std::string key = "R" + std::to_string(next);
      forget_closed_handles();  // opened as a first time: every read of the write is a file call
      FDESC file;
      int status = 0;
      ASSERT_EQ(DBopen(file, path, status, 0), 1);
      os::reset_file_calls();
      os::arm_fault(n, os::FaultAction::fail, ENOSPC);
      ::testing::internal::CaptureStderr();
      ::testing::internal::CaptureStdout();
      const WriteResult rc = DBwrite(file, key, record_for(next), 0, status);
      std::string said = ::testing::internal::GetCapturedStdout();
      said += ::testing::internal::GetCapturedStderr();
      const std::int64_t calls = os::file_calls();
      os::disarm_fault();
      reached_end = calls < n;
      // A failed write of the old group's chain is logged as 1, of the new group's as 2.
      const std::string logged = read_text(log_dir / "errlog");
      for (const char chain : {'1', '2'})
        if (logged.find(std::string("WRITE ERROR ") + chain + " at address ") != std::string::npos)
          chains_reported.insert(chain);
      if (rc == WriteResult::written) records[key] = record_for(next);
      if (rc == WriteResult::written && said.find("Cannot") == std::string::npos &&
          logged.find("Cannot write the block") != std::string::npos)
        split_failures_logged = true;
      if (rc != WriteResult::written) {
        EXPECT_EQ(rc, WriteResult::failed);
        EXPECT_NE(said, "");  // the failure is told
        ++failed_writes;
      } else if (modulus_of(file) == shape.modulus) {
        ++failed_splits;  // the record is written; the split that failed left the group whole
        // A split that could not be written failed nothing that the user must hear of; a
        // failed read is still told, since it is the file that failed.
        EXPECT_EQ(said.find("Cannot write"), std::string::npos) << said;
        EXPECT_EQ(said.find("WRITE ERROR"), std::string::npos) << said;
      } else {
        EXPECT_EQ(modulus_of(file), shape.modulus + 1);
      }
      for (const auto& [k, record] : records) {
        EXPECT_EQ(DBread(file, k, status), record) << k;
        EXPECT_EQ(status, read_status::found) << k;
      }
      DBclose(file);
      const testing::FileCheck check = testing::check_file(path);
      EXPECT_TRUE(check.ok()) << check.report();
      EXPECT_EQ(check.records, records);
      // A later write splits as if nothing had failed.
      ASSERT_EQ(DBopen(file, path, status, 0), 1);
      ASSERT_EQ(
          DBwrite(file, rc == WriteResult::written ? std::string("LATER") : key, record_for(next), 0, status),
          WriteResult::written);
      EXPECT_GT(modulus_of(file), shape.modulus);
      DBclose(file);
    }
    errlog_close();
    EXPECT_TRUE(reached_end);
    EXPECT_EQ(chains_reported, (std::set<char>{'1', '2'}));
    EXPECT_TRUE(split_failures_logged);
    EXPECT_GT(failed_splits, 5);
    EXPECT_GT(failed_writes, 0);
  }
}

/// A file of 60 records from which records are deleted, in key order, until the next delete
/// merges its last group. Returns the records left; `next` is the key whose delete merges.
std::map<std::string, std::string> near_a_merge(const std::string& path, const FileShape& shape,
                                                std::string& next) {
  std::map<std::string, std::string> records;
  for (int k = 0; k < 60; ++k) records["R" + std::to_string(k)] = record_for(k);
  int status = 0;
  std::size_t deletes = 0;
  {
    EXPECT_TRUE(testing::make_file(path, shape));
    FDESC file;
    EXPECT_EQ(DBopen(file, path, status, 0), 1);
    for (const auto& [key, record] : records)
      EXPECT_EQ(DBwrite(file, key, record, 0, status), WriteResult::written);
    const std::int64_t modulus = modulus_of(file);
    EXPECT_GT(modulus, 3);
    for (const auto& [key, record] : records) {
      EXPECT_EQ(DBdelete(file, key, 0), WriteResult::written);
      if (modulus_of(file) != modulus) break;
      ++deletes;
    }
    DBclose(file);
  }
  EXPECT_TRUE(testing::make_file(path, shape));
  FDESC file;
  EXPECT_EQ(DBopen(file, path, status, 0), 1);
  for (const auto& [key, record] : records)
    EXPECT_EQ(DBwrite(file, key, record, 0, status), WriteResult::written);
  for (std::size_t i = 0; i < deletes; ++i) {
    EXPECT_EQ(DBdelete(file, records.begin()->first, 0), WriteResult::written);
    records.erase(records.begin());
  }
  DBclose(file);
  next = records.begin()->first;
  return records;
}

TEST_F(ResizeFaults, EveryFailedCallOfAMergingDeleteLosesNoRecord) {
  FileShape shape;
  shape.type = 30;
  shape.modulus = 1;
  bool reached_end = false;
  int merges_failed = 0, merges_done = 0;
  for (std::int64_t n = 1; n < 500 && !reached_end; ++n) {
    SCOPED_TRACE("call " + std::to_string(n));
    const testing::TempDir dir;
    const std::string path = dir / "F";
    std::string key;
    std::map<std::string, std::string> records = near_a_merge(path, shape, key);
    // Opened as a first time, so that the delete reads its groups as file calls too.
    forget_closed_handles();
    FDESC file;
    int status = 0;
    ASSERT_EQ(DBopen(file, path, status, 0), 1);
    const std::int64_t modulus = modulus_of(file);
    os::reset_file_calls();
    os::arm_fault(n, os::FaultAction::fail, EIO);
    const WriteResult rc = DBdelete(file, key, 0);
    const std::int64_t calls = os::file_calls();
    os::disarm_fault();
    reached_end = calls < n;
    if (rc == WriteResult::written) records.erase(key);
    if (rc == WriteResult::written) (modulus_of(file) == modulus ? merges_failed : merges_done) += 1;
    for (const auto& [k, record] : records) {
      EXPECT_EQ(DBread(file, k, status), record) << k;
      EXPECT_EQ(status, read_status::found) << k;
    }
    DBclose(file);
    const testing::FileCheck check = testing::check_file(path);
    EXPECT_TRUE(check.ok()) << check.report();
    EXPECT_EQ(check.records, records);
  }
  EXPECT_TRUE(reached_end);
  EXPECT_GT(merges_failed, 1);
  EXPECT_GT(merges_done, 0);
}

}  // namespace
}  // namespace kestrune
