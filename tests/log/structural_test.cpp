// A split of a logged dynamic file goes through the log: its warm-start record is on disk in the
// log before the split writes, and the file's stamp names that record afterwards.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "file/header.h"
#include "file/header_io.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "fileorg/plug/plug.h"
#include "host/seams/log_seams.h"
#include "log/control.h"
#include "log/log_file.h"
#include "log/roll_forward.h"
#include "support/file_maker.h"
#include "support/logged_home.h"

namespace kestrune::testing {
namespace {

namespace fs = std::filesystem;

class LoggedSplit : public LoggedHome {
 protected:
  void SetUp() override {
    LoggedHome::SetUp();
    if (HasFatalFailure()) return;
    log_control()->flags.fetch_or(log_flag::structural);
  }
};

TEST_F(LoggedSplit, TheWarmStartRecordIsLoggedAndTheFileStamped) {
  const std::string path = home_ + "/F";
  ASSERT_TRUE(make_file(path, FileShape{.type = 30, .split_load = 200}));
  {
    FDESC file;
    int status = 0;
    ASSERT_EQ(DBopen(file, path, status, 0), 1);
    ASSERT_TRUE(write_header_field(file, file.handle, header_field::log_id, 42));
  }
  FDESC file;
  int status = 0;
  ASSERT_EQ(DBopen(file, path, status, 0), 1);
  ASSERT_EQ(file.log_id, 42);
  int k = 0;
  while (*get_t30info(file, 4) == 1)
    ASSERT_EQ(DBwrite(file, "R" + std::to_string(k++), std::string(90, 'r'), 0, status),
              WriteResult::written);

  // The record is on disk already: the structural record waited for its sync.
  const LogScan scan = scan_logs(logs_);
  ASSERT_FALSE(scan.damaged);
  // The plain writes are logged too, after they are done; the split's record is the only one of
  // its kind.
  std::vector<const ScannedRecord*> changes;
  for (const ScannedRecord& r : scan.records)
    if (r.record.kind == 13) changes.push_back(&r);
  ASSERT_EQ(changes.size(), 1u);
  const ScannedRecord& change = *changes.front();
  EXPECT_EQ(change.record.kind, 13);
  EXPECT_EQ(change.record.log_number, 42);
  std::int32_t code = 0;
  ASSERT_GE(change.record.data2.size(), 4u);
  std::memcpy(&code, change.record.data2.data(), 4);
  EXPECT_EQ(code, 12);  // a dynamic split

  std::array<std::byte, 8> stamp{};
  ASSERT_TRUE(read_header_bytes(file, file.handle, header_field::recovery_stamp, stamp));
  std::uint32_t log = 0, position = 0;
  std::memcpy(&log, stamp.data(), 4);
  std::memcpy(&position, stamp.data() + 4, 4);
  EXPECT_EQ(log, 1u);
  EXPECT_EQ(position, change.position);
}

}  // namespace
}  // namespace kestrune::testing
