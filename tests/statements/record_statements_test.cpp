// The record statements against a real account: opening by VOC name, reads with and without
// locks, writes and deletes, the isolation check before each, and the VOC's read cache.

#include <gtest/gtest.h>

#include <memory>

#include "base/msg.h"
#include "file/open/records.h"
#include "record/files/read_lock.h"
#include "statements/file_values.h"
#include "statements/record_statements.h"
#include "statements/statement_host.h"
#include "support/account_fixture.h"

namespace kestrune::testing {
namespace {

class RecordStatements : public AccountTest {
 protected:
  VocRecords vocabulary() override { return {{"ORDERS", voc({"F", "ORDERS.DATA", "D_ORDERS"})}}; }
  void SetUp() override {
    AccountTest::SetUp();
    ASSERT_TRUE(make_records_file(account_ + "/ORDERS.DATA", {{"1",
                                                               "apple\xFE"
                                                               "3"}}));
  }
  void TearDown() override {
    set_isolation_check(nullptr);
    MFulchn.clear();
    AccountTest::TearDown();
  }
  std::shared_ptr<FDESC> open_orders() {
    int status = 0;
    std::shared_ptr<FDESC> file = open_file_by_name("", "ORDERS", true, status);
    EXPECT_TRUE(file) << status;
    return file;
  }
};

TEST_F(RecordStatements, OpenFindsTheFileByItsVocNameAndRemembersTheName) {
  int status = 0;
  EXPECT_EQ(open_file_by_name("", "NO.SUCH.FILE", true, status), nullptr);
  EXPECT_EQ(status, -1);
  const std::shared_ptr<FDESC> file = open_orders();
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->in_use);
  EXPECT_EQ(file->part_name, "ORDERS");
}

TEST_F(RecordStatements, ReadWriteAndDeleteGiveTheirClauses) {
  const std::shared_ptr<FDESC> file = open_orders();
  ASSERT_TRUE(file);
  RecordOutcome read = read_record(*file, "1", ReadLock::none, true);
  EXPECT_EQ(read.outcome, IoOutcome::then_clause);
  EXPECT_EQ(read.record,
            "apple\xFE"
            "3");
  read = read_record(*file, "2", ReadLock::none, true);
  EXPECT_EQ(read.outcome, IoOutcome::else_clause);
  EXPECT_EQ(read.status, read_status::not_found);
  EXPECT_EQ(read.record, "");

  EXPECT_EQ(write_record(*file, "2", "pear", false, true).outcome, IoOutcome::then_clause);
  EXPECT_EQ(read_record(*file, "2", ReadLock::none, true).record, "pear");
  EXPECT_EQ(delete_record(*file, "2", true).outcome, IoOutcome::then_clause);
  EXPECT_EQ(read_record(*file, "2", ReadLock::none, true).outcome, IoOutcome::else_clause);
}

TEST_F(RecordStatements, TheIsolationCheckComesBeforeEveryAccess) {
  const std::shared_ptr<FDESC> file = open_orders();
  ASSERT_TRUE(file);
  static int operations = 0;
  operations = 0;
  set_isolation_check([](FDESC&, STR, int operation, int, int) {
    operations = operations * 10 + operation;
    return 40065;
  });
  EXPECT_EQ(read_record(*file, "1", ReadLock::none, true).status, msg::tx_isolation_violated.number);
  EXPECT_EQ(write_record(*file, "1", "refused", false, true).outcome, IoOutcome::else_clause);
  EXPECT_EQ(delete_record(*file, "1", true).outcome, IoOutcome::else_clause);
  EXPECT_EQ(operations, 123);
  set_isolation_check(nullptr);
  EXPECT_EQ(read_record(*file, "1", ReadLock::none, true).record,
            "apple\xFE"
            "3");
}

TEST_F(RecordStatements, WritingTheVocEmptiesItsReadCache) {
  put_voc("VOC", voc({"F", account_ + "/VOC"}));
  int status = 0;
  const std::shared_ptr<FDESC> voc_file = open_file_by_name("", "VOC", true, status);
  ASSERT_TRUE(voc_file) << status;
  VOC.cache_limit = 1000;
  read_cache_add(VOC, "ORDERS", "stale");
  ASSERT_FALSE(VOC.read_cache.empty());
  EXPECT_EQ(write_record(*voc_file, "X", "K", false, true).outcome, IoOutcome::then_clause);
  EXPECT_TRUE(VOC.read_cache.empty());
  read_cache_add(VOC, "ORDERS", "stale");
  EXPECT_EQ(delete_record(*voc_file, "X", true).outcome, IoOutcome::then_clause);
  EXPECT_TRUE(VOC.read_cache.empty());
}

TEST_F(RecordStatements, CopiesOfAFileValueShareOneOpenUntilTheLastLetsGo) {
  std::shared_ptr<FDESC> file = open_orders();
  ASSERT_TRUE(file);
  FDESC* open = file.get();
  const std::weak_ptr<FDESC> watch = file;
  VAR first;
  store_file_value(first, std::move(file));
  {
    VAR second = first;
    EXPECT_EQ(open->open_count, 2);
    EXPECT_EQ(&file_of(second), open);
  }
  EXPECT_EQ(open->open_count, 1);
  EXPECT_TRUE(open->in_use);
  first.release();
  EXPECT_TRUE(watch.expired());  // the last holder closed the file and freed its descriptor
}

}  // namespace
}  // namespace kestrune::testing
