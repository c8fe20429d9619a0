// The log configuration and status records, and the reuse of a released log under the next
// number, finished after an interruption from its journal.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/capture.h"
#include "base/str.h"
#include "file/open/create.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "log/log_file.h"
#include "recovery/log_status.h"
#include "support/logged_home.h"

namespace kestrune::testing {
namespace {

namespace fs = std::filesystem;

std::string fields(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? std::string(1, mark::field) : "") + parts[i];
  return out;
}

class LogStatus : public LoggedHome {
 protected:
  void SetUp() override {
    LoggedHome::SetUp();
    if (HasFatalFailure()) return;
    for (const char* name : {"D_ZE_LOGS", "ZE_LOGS"}) ASSERT_EQ(do_mkdb(home_ + "/" + name, NewFile{}), 0);
    put("D_ZE_LOGS", "LOG.NEXT", fields({"X", "3"}));
    put("D_ZE_LOGS", "LOGS.DIR", fields({"X", logs_}));
    put("D_ZE_LOGS", "ARCHIVE", fields({"X", "FALSE"}));
    put("D_ZE_LOGS", "CHECKPOINT", fields({"X", "TRUE"}));
    put("ZE_LOGS", "1", fields({"", "", "", "", std::to_string(1 << 20), "C"}));
    // Log 2 has been written and given up: no longer fresh.
    ASSERT_EQ(lg_create_log_file(logs_, 2, 64 << 10), 0);
    LGFILE log;
    ASSERT_EQ(lg_open_file(logs_, 2, log), 0);
    log.state = 0;
    log.end_mark = 4096;
    ASSERT_EQ(LG_write_header(log), 0);
    ASSERT_EQ(LG_close(log), 0);
    put("ZE_LOGS", "2", fields({"1", "2", "3", "4", std::to_string(64 << 10), "F", "0"}));
  }
  void put(const char* file, STR key, STR record) {
    FDESC f;
    int status = 0;
    ASSERT_EQ(DBopen(f, home_ + "/" + file, status, 0), 1);
    ASSERT_EQ(DBwrite(f, key, record, 0, status), WriteResult::written);
    DBclose(f);
  }
  std::string get(const char* file, STR key) {
    FDESC f;
    int status = 0;
    EXPECT_EQ(DBopen(f, home_ + "/" + file, status, 0), 1);
    std::string record = DBread(f, key, status);
    DBclose(f);
    return status == 0 ? record : "(none)";
  }
  static std::string field(const std::string& record, int n) {
    std::size_t from = 0;
    for (int i = 1; i < n; ++i) {
      from = record.find(mark::field, from);
      if (from == std::string::npos) return {};
      ++from;
    }
    const std::size_t to = record.find(mark::field, from);
    return record.substr(from, to == std::string::npos ? std::string::npos : to - from);
  }
};

TEST_F(LogStatus, StatusLettersCarryTheirDatesAndTimes) {
  ASSERT_EQ(LG_update_zelogs(1, log_letter::close_request), 0);  // current: becomes full
  std::string one = get("ZE_LOGS", "1");
  EXPECT_EQ(field(one, 6), "F");
  EXPECT_FALSE(field(one, 3).empty());
  EXPECT_FALSE(field(one, 4).empty());
  ASSERT_EQ(LG_update_zelogs(1, log_letter::close_request), 0);  // not current: unchanged
  EXPECT_EQ(field(get("ZE_LOGS", "1"), 6), "F");
  ASSERT_EQ(LG_update_zelogs(2, log_letter::available), 0);
  const std::string two = get("ZE_LOGS", "2");
  EXPECT_EQ(two, fields({"", "", "3", "4", std::to_string(64 << 10), "A", "0"}));
  ASSERT_EQ(LG_update_zelogs(2, log_letter::current), 0);
  EXPECT_FALSE(field(get("ZE_LOGS", "2"), 1).empty());
  EXPECT_EQ(LG_update_zelogs(9, log_letter::full), -1);  // no such record
}

TEST_F(LogStatus, TheConfigurationGivesNumbersAndSettings) {
  EXPECT_EQ(LG_get_log_next(), 3);
  EXPECT_EQ(LG_get_log_next(), 4);
  std::int32_t current = 0;
  ASSERT_EQ(lg_current_log(current), 0);
  EXPECT_EQ(current, 4);
  // A damaged number fails the read, whatever it holds, and leaves the caller's value.
  for (const char* damaged : {"x9", "9x", "99999999999"}) {
    ASSERT_NO_FATAL_FAILURE(put("D_ZE_LOGS", "LOG.NEXT", fields({"X", damaged})));
    EXPECT_EQ(lg_current_log(current), -1) << damaged;
    EXPECT_EQ(current, 4) << damaged;
  }
  put("D_ZE_LOGS", "LOG.NEXT", fields({"X", "5"}));
  int status = 1;
  EXPECT_EQ(lg_log_dir_path({}, true, status), logs_);
  EXPECT_EQ(status, 0);
  (void)LG_log_dir_rawpath({}, true, status);
  EXPECT_EQ(status, 2);  // no raw device
  int bits = 0;
  ASSERT_EQ(LG_get_logging_attr(bits), 0);
  EXPECT_EQ(bits, 2);
  ASSERT_EQ(LG_set_logging_attr(1, true), 0);
  (void)LG_archive_devices(std::string("T1") + mark::value + "T2", true);
  ASSERT_EQ(LG_get_logging_attr(bits), 0);
  EXPECT_EQ(bits, 1 | 2 | 4);
  EXPECT_EQ(LG_archive_devices({}, false), std::string("T1") + mark::value + "T2");
  EXPECT_EQ(LG_set_logging_attr(2, true), -1);
}

TEST_F(LogStatus, AReleasedLogComesBackFreshUnderTheNextNumber) {
  ASSERT_EQ(LG_reuse(2, 0), 0);
  EXPECT_FALSE(fs::exists(lg_log_file_path(logs_, 2)));
  LGFILE log;
  ASSERT_EQ(lg_open_file(logs_, 3, log), 0);
  EXPECT_EQ(log.number, 3);
  EXPECT_TRUE(log.state & log_file_state::fresh);
  EXPECT_EQ(log.size, 64u << 10);
  ASSERT_EQ(LG_close(log), 0);
  EXPECT_EQ(field(get("ZE_LOGS", "2"), 6), "R");
  EXPECT_EQ(get("ZE_LOGS", "3"), fields({"", "", "", "", std::to_string(64 << 10), "A", "0"}));
  EXPECT_EQ(field(get("D_ZE_LOGS", "LOG.NEXT"), 2), "4");
  // A fresh log is not released: it is not reused.
  EXPECT_EQ(LG_reuse(3, 0), -1);
  EXPECT_EQ(field(get("D_ZE_LOGS", "LOG.NEXT"), 2), "4");
}

TEST_F(LogStatus, ALogThatMayNotBeGivenUpYetIsMarkedFullInstead) {
  // Log 5 still holds what a checkpoint needs (state bit 0x08); its status record is missing.
  ASSERT_EQ(lg_create_log_file(logs_, 5, 64 << 10), 0);
  LGFILE log;
  ASSERT_EQ(lg_open_file(logs_, 5, log), 0);
  log.state = 0x08;
  ASSERT_EQ(LG_write_header(log), 0);
  ASSERT_EQ(LG_close(log), 0);
  {
    testing::CapturedOutput said;
    EXPECT_EQ(LG_reuse(5, 0), -1);
    EXPECT_NE(said.take().find("Log 5 could not be marked full instead of being reused."), std::string::npos);
  }
  put("ZE_LOGS", "5", fields({"1", "2", "", "", std::to_string(64 << 10), "C", "0"}));
  EXPECT_EQ(LG_reuse(5, 0), 0);
  EXPECT_EQ(field(get("ZE_LOGS", "5"), 6), "F");
  EXPECT_TRUE(fs::exists(lg_log_file_path(logs_, 5)));
  EXPECT_EQ(field(get("D_ZE_LOGS", "LOG.NEXT"), 2), "3");
}

TEST_F(LogStatus, AReuseStopsWhenTheNextNumberIsTaken) {
  ASSERT_EQ(lg_create_log_file(logs_, 3, 64 << 10), 0);
  EXPECT_EQ(LG_reuse(2, 0), -1);
  EXPECT_TRUE(fs::exists(lg_log_file_path(logs_, 2)));
  EXPECT_EQ(field(get("ZE_LOGS", "2"), 6), "F");
  EXPECT_EQ(field(get("D_ZE_LOGS", "LOG.NEXT"), 2), "3");
}

TEST_F(LogStatus, AnInterruptedReuseIsFinishedFromItsJournal) {
  // A reuse that renamed the log and wrote its new header, and died before LOG.NEXT moved on.
  std::vector<char> saved(40);
  {
    std::ifstream in(lg_log_file_path(logs_, 2), std::ios::binary);
    in.read(saved.data(), 40);
  }
  {
    std::ofstream journal(logs_ + "/logreuse", std::ios::binary);
    const std::uint32_t magic = 0x10991825, from = 2, to = 3;
    journal.write(reinterpret_cast<const char*>(&magic), 4);
    journal.write(reinterpret_cast<const char*>(&from), 4);
    journal.write(reinterpret_cast<const char*>(&to), 4);
    journal.write(saved.data(), 40);
  }
  put("ZE_LOGS", "2", fields({"1", "2", "3", "4", std::to_string(64 << 10), "R", "0"}));
  fs::rename(lg_log_file_path(logs_, 2), lg_log_file_path(logs_, 3));
  LGFILE log;
  ASSERT_EQ(lg_open_file(logs_, 2, log), -1);
  ASSERT_EQ(LG_recovery_reuse(), 0);
  EXPECT_FALSE(fs::exists(lg_log_file_path(logs_, 2)));
  ASSERT_EQ(lg_open_file(logs_, 3, log), 0);
  EXPECT_EQ(log.number, 3);
  ASSERT_EQ(LG_close(log), 0);
  EXPECT_EQ(field(get("D_ZE_LOGS", "LOG.NEXT"), 2), "4");
  EXPECT_EQ(field(get("ZE_LOGS", "3"), 6), "A");
  // The journal shows nothing pending any more.
  EXPECT_EQ(LG_recovery_reuse(), 0);
  EXPECT_EQ(field(get("D_ZE_LOGS", "LOG.NEXT"), 2), "4");
}

}  // namespace
}  // namespace kestrune::testing
