#include "host/session/hold_store.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <cerrno>

#include "base/messages/fatal.h"
#include "base/process/critical.h"
#include "base/records/dynamic_array.h"
#include "device/print_channel.h"
#include "file/open/records.h"
#include "lock/records/release.h"
#include "os/fault.h"
#include "platform/segments/system_segment.h"
#include "support/account_fixture.h"
#include "txn/transaction.h"

namespace kestrune {
namespace {

class HoldFiles : public testing::AccountTest {
 protected:
  testing::VocRecords vocabulary() override {
    return {{"&HOLD&", testing::voc({"F", "HOLD.FILES", "D_&HOLD&"})}};
  }
  void SetUp() override {
    AccountTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(testing::make_records_file(account_ + "/D_&HOLD&", {}));
    set_hold_file_store(&account_hold_store());
  }
  void TearDown() override {
    set_hold_file_store(nullptr);
    AccountTest::TearDown();
  }

  std::string take(STR name) {
    ::testing::internal::CaptureStdout();
    std::string numbered = hold_next_number(name);
    flush_all_output();
    (void)::testing::internal::GetCapturedStdout();
    return numbered;
  }
  std::string counter() {
    FDESC dict;
    int status = 0;
    if (DBopen(dict, account_ + "/D_&HOLD&", status, 0) != 1) return "(no dictionary)";
    std::string record = DBread(dict, "NEXT.HOLD", status);
    DBclose(dict);
    return status == read_status::found ? record : "(none)";
  }
  void set_counter(STR number) {
    FDESC dict;
    int status = 0;
    ASSERT_EQ(DBopen(dict, account_ + "/D_&HOLD&", status, 0), 1);
    ASSERT_EQ(DBwrite(dict, "NEXT.HOLD", testing::voc({"X", std::string(number)}), 0, status),
              WriteResult::written);
    DBclose(dict);
  }
};

TEST_F(HoldFiles, NumbersComeFromTheCounterInTheDictionary) {
  EXPECT_EQ(take("P#0000"), "P#0000_1");
  EXPECT_EQ(take("P#0000"), "P#0000_2");
  EXPECT_EQ(counter(), testing::voc({"X Next Available HOLD File ", "3"}));
  set_counter("9999");
  EXPECT_EQ(take("REPORT"), "REPORT_9999");
  EXPECT_EQ(dyn_extract(counter(), 2, 0, 0), "1");
  EXPECT_EQ(take("REPORT"), "REPORT_1");
}

TEST_F(HoldFiles, WithoutTheDictionaryEveryNumberIsOne) {
  std::filesystem::remove_all(account_ + "/D_&HOLD&");
  EXPECT_EQ(take("P#0001"), "P#0001_1");
  EXPECT_EQ(take("P#0001"), "P#0001_1");
}

TEST_F(HoldFiles, HoldFilesLieInTheDirectoryTheVocNames) {
  PrintUnit unit;
  unit.name = "P#0002";
  EXPECT_EQ(hold_file_path(unit), "HOLD.FILES/P#0002");
  EXPECT_TRUE(std::filesystem::is_directory(account_ + "/HOLD.FILES"));
}

// A hold file is a record of &HOLD&: its OS name carries the escapes of a record id, so that
// the file lists under the name it was given.
TEST_F(HoldFiles, AHoldNameIsMadeARecordName) {
  PrintUnit unit;
  unit.name = "A?B%C/D";
  EXPECT_EQ(hold_file_path(unit), "HOLD.FILES/A%QB%%C%SD");
}

// The counter is never rolled back: a transaction is set aside for its update, unless the
// configuration keeps the update inside it.
TEST_F(HoldFiles, ARollbackDoesNotHandANumberOutAgain) {
  TXbegin(1, 1);
  EXPECT_EQ(take("P#0000"), "P#0000_1");
  ASSERT_EQ(TXrollback(TX_active), TxEnd::ended);
  EXPECT_EQ(take("P#0000"), "P#0000_2");
  EXPECT_EQ(dyn_extract(counter(), 2, 0, 0), "3");
  ASSERT_NE(DBshmseg, nullptr);
  DBshmseg->config.hold_in_transaction = 1;
  TXbegin(1, 1);
  EXPECT_EQ(take("P#0000"), "P#0000_3");
  ASSERT_EQ(TXrollback(TX_active), TxEnd::ended);
  EXPECT_EQ(take("P#0000"), "P#0000_3");
  DBshmseg->config.hold_in_transaction = 0;
}

std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Whatever file call fails while a number is taken, nothing is left behind: no open dictionary,
// no lock on the counter, no critical section, the transaction back in place; the counter holds
// the number taken or the one before.
TEST_F(HoldFiles, AFailingFileCallLeavesNoLockNoOpenFileAndAWholeCounter) {
  set_counter("5");
  TXbegin(1, 1);
  TXREC* const transaction = TX_active;
  bool reached_end = false;
  for (std::int64_t n = 1; n < 200 && !reached_end; ++n) {
    SCOPED_TRACE("call " + std::to_string(n));
    const std::string before = dyn_extract(counter(), 2, 0, 0);
    const std::size_t descriptors = open_descriptors();
    os::reset_file_calls();
    os::arm_fault(n, os::FaultAction::fail, EIO);
    ::testing::internal::CaptureStdout();
    try {
      (void)hold_next_number("P#0000");
    } catch (const FatalUnwind&) {
    }
    flush_all_output();
    (void)::testing::internal::GetCapturedStdout();
    reached_end = os::file_calls() < n;
    os::disarm_fault();
    EXPECT_EQ(Icritical, 0);
    EXPECT_EQ(TX_active, transaction);
    EXPECT_EQ(open_descriptors(), descriptors);
    FDESC dict;
    int status = 0;
    ASSERT_EQ(DBopen(dict, account_ + "/D_&HOLD&", status, 0), 1);
    EXPECT_EQ(DBrecordlocked(dict.lock, "NEXT.HOLD").locks & lock_state::record_mine, 0u);
    DBclose(dict);
    const std::string after = dyn_extract(counter(), 2, 0, 0);
    EXPECT_TRUE(after == before || after == std::to_string(std::stoi(before) + 1))
        << before << " -> " << after;
  }
  EXPECT_TRUE(reached_end);
  ASSERT_EQ(TXrollback(TX_active), TxEnd::ended);
}

}  // namespace
}  // namespace kestrune
