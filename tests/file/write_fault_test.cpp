// A write that needs overflow buffers, with the Nth file call failing once, for every N: the
// failure is reported, the record is the old one or the new one, and no other record is lost.

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>

#include "file/open/open.h"
#include "file/open/records.h"
#include "os/fault.h"
#include "support/file_checker.h"
#include "support/file_maker.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

using testing::FileShape;

/// A file with records in a long group, and a free chain left by a deleted large record.
std::map<std::string, std::string> make_baseline(const std::string& path, const FileShape& shape) {
  EXPECT_TRUE(testing::make_file(path, shape));
  FDESC file;
  int status = 0;
  EXPECT_EQ(DBopen(file, path, status, 0), 1);
  std::map<std::string, std::string> records;
  for (int k = 0; k < 12; ++k) {
    const std::string key = "R" + std::to_string(k);
    records[key] = std::string(static_cast<std::size_t>(150 + 40 * k), static_cast<char>('a' + k));
  }
  records["BIG"] = std::string(3000, 'B');
  for (const auto& [key, record] : records)
    EXPECT_EQ(DBwrite(file, key, record, 0, status), WriteResult::written);
  EXPECT_EQ(DBdelete(file, "BIG", 0), WriteResult::written);
  records.erase("BIG");
  DBclose(file);
  return records;
}

TEST(WriteFaults, EveryFailedCallLeavesTheOldRecordAndAllOthers) {
  for (const int type : {18, 30}) {
    for (const HeaderLayout layout : {HeaderLayout::short32, HeaderLayout::wide64}) {
      FileShape shape;
      shape.type = type;
      shape.layout = layout;
      shape.large_record = 400;
      const std::string target = "R3";
      const std::string big(2600, 'N');
      bool reached_end = false;
      for (std::int64_t n = 1; n < 400 && !reached_end; ++n) {
        SCOPED_TRACE("type " + std::to_string(type) + ", call " + std::to_string(n));
        const testing::TempDir dir;
        const std::string path = dir / "F";
        std::map<std::string, std::string> records = make_baseline(path, shape);
        FDESC file;
        int status = 0;
        ASSERT_EQ(DBopen(file, path, status, 0), 1);
        os::reset_file_calls();
        os::arm_fault(n, os::FaultAction::fail, ENOSPC);
        const WriteResult rc = DBwrite(file, target, big, 0, status);
        const std::int64_t calls = os::file_calls();
        os::disarm_fault();
        reached_end = calls < n;
        if (reached_end) {
          EXPECT_EQ(rc, WriteResult::written);
        } else if (rc == WriteResult::written) {
          // The failed call was one whose failure costs only space (a release of old buffers).
        } else {
          EXPECT_EQ(rc, WriteResult::failed);
        }
        if (rc == WriteResult::written) records[target] = big;
        for (const auto& [key, record] : records) {
          const std::string got = DBread(file, key, status);
          EXPECT_EQ(status, read_status::found) << key;
          EXPECT_EQ(got, record) << key;
        }
        DBclose(file);
        const testing::FileCheck check = testing::check_file(path);
        EXPECT_TRUE(check.ok()) << check.report();
        EXPECT_EQ(check.records, records);
      }
      EXPECT_TRUE(reached_end);
    }
  }
}

TEST(WriteFaults, EveryFailedCallOfADeleteLeavesTheRecordOrRemovesIt) {
  for (const int type : {18, 30}) {
    FileShape shape;
    shape.type = type;
    shape.large_record = 400;
    bool reached_end = false;
    for (std::int64_t n = 1; n < 400 && !reached_end; ++n) {
      SCOPED_TRACE("type " + std::to_string(type) + ", call " + std::to_string(n));
      const testing::TempDir dir;
      const std::string path = dir / "F";
      std::map<std::string, std::string> records = make_baseline(path, shape);
      FDESC file;
      int status = 0;
      ASSERT_EQ(DBopen(file, path, status, 0), 1);
      ASSERT_EQ(DBwrite(file, "LARGE", std::string(2000, 'L'), 0, status), WriteResult::written);
      os::reset_file_calls();
      os::arm_fault(n, os::FaultAction::fail, EIO);
      const WriteResult rc = DBdelete(file, "LARGE", 0);
      const std::int64_t calls = os::file_calls();
      os::disarm_fault();
      reached_end = calls < n;
      if (rc != WriteResult::written) {
        EXPECT_EQ(rc, WriteResult::failed);
        records["LARGE"] = std::string(2000, 'L');
      }
      for (const auto& [key, record] : records) {
        EXPECT_EQ(DBread(file, key, status), record) << key;
        EXPECT_EQ(status, read_status::found) << key;
      }
      if (rc == WriteResult::written) {
        DBread(file, "LARGE", status);
        EXPECT_EQ(status, read_status::not_found);
      }
      DBclose(file);
      const testing::FileCheck check = testing::check_file(path);
      EXPECT_TRUE(check.ok()) << check.report();
      EXPECT_EQ(check.records, records);
    }
    EXPECT_TRUE(reached_end);
  }
}

}  // namespace
}  // namespace kestrune
