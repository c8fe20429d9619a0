// With the Nth file call of a read failing, for every N: a read gives the whole record, or
// nothing with a status that says why, never part of one.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "file/descriptor.h"
#include "file/open/create.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "fileorg/plug/plug.h"
#include "os/fault.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

TEST(ReadFaults, AFailedCallGivesTheWholeRecordOrNone) {
  plug_file_organisations();
  const testing::TempDir dir;
  const std::string big(20000, 'b');
  for (const int type : {18, 30, 25}) {
    SCOPED_TRACE(type);
    const std::string path = dir / ("F" + std::to_string(type));
    NewFile wanted;
    wanted.type = type;
    ASSERT_EQ(do_mkdb(path, wanted), 0);
    {
      FDESC file;
      int status = 0;
      ASSERT_EQ(DBopen(file, path, status, 0), 1);
      ASSERT_EQ(DBwrite(file, "BIG", big, 0, status), WriteResult::written);
      ASSERT_EQ(DBwrite(file, "SMALL", "small", 0, status), WriteResult::written);
      DBclose(file);
    }
    for (const char* key : {"BIG", "SMALL"}) {
      const std::string& whole = std::string(key) == "BIG" ? big : std::string("small");
      bool reached_end = false;
      for (std::int64_t n = 1; n < 200 && !reached_end; ++n) {
        SCOPED_TRACE(std::string(key) + ", call " + std::to_string(n));
        forget_closed_handles();
        FDESC file;
        int status = 0;
        ASSERT_EQ(DBopen(file, path, status, 0), 1);
        os::reset_file_calls();
        os::arm_fault(n, os::FaultAction::fail, EIO);
        const std::string record = DBread(file, key, status);
        reached_end = os::file_calls() < n;
        os::disarm_fault();
        if (status == read_status::found) {
          EXPECT_TRUE(record == whole) << record.size();
        } else {
          EXPECT_TRUE(record.empty()) << "status " << status << ", " << record.size() << " bytes";
          EXPECT_FALSE(reached_end);
        }
        DBclose(file);
      }
      EXPECT_TRUE(reached_end);
    }
  }
  unplug_file_organisations();
}

}  // namespace
}  // namespace kestrune
