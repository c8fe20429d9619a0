// The engine's own files of a statement, in a real account: what a read under an update lock
// says of a record, which AS and the SQL catalog's pointers rely on before they write.

#include <gtest/gtest.h>

#include <optional>

#include "file/descriptor.h"
#include "file/file_latches.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "platform/fixture.h"
#include "query/model/cursor_hooks.h"
#include "query/parse/query_files.h"
#include "record/files/read_lock.h"
#include "support/account_fixture.h"
#include "txn/transaction.h"

namespace kestrune::testing {
namespace {

// The process set-up plugs the SQL cursors into the query model for good; the parser tests of
// this suite run without them, so the plug is taken out again.
class QueryFilesTest : public AccountTest {
 protected:
  void SetUp() override {
    saved_cursor_hooks_ = cursor_hooks();
    AccountTest::SetUp();
  }
  void TearDown() override {
    AccountTest::TearDown();
    set_sql_cursor_hooks(saved_cursor_hooks_);
  }

 private:
  SqlCursorHooks* saved_cursor_hooks_ = nullptr;
};

// A record whose update lock this process holds already (a program that read it for update and
// then ran the sentence) is still a record that exists: it must never read as absent.
TEST_F(QueryFilesTest, ARecordLockedAlreadyByThisProcessIsFound) {
  const std::string path = account_ + "/D_NAMES";
  ASSERT_TRUE(make_records_file(path, {{"WHO", voc({"D", "7"})}}));
  FDESC dictionary;
  int status = 0;
  ASSERT_EQ(DBopen(dictionary, path, status, 0), 1);
  (void)DBReadLock(dictionary, "WHO", status, lock_request::read_update, true);
  ASSERT_EQ(status & ~read_lock_status::update_met, read_lock_status::locked);

  const std::unique_ptr<QueryFiles> files = engine_query_files(VOC);
  const QueryFiles::LockedRead held = files->read_locked(dictionary, "WHO");
  EXPECT_EQ(held.outcome, QueryFiles::LockedRead::Outcome::found);
  EXPECT_EQ(held.record, voc({"D", "7"}));
  EXPECT_EQ(files->read_locked(dictionary, "NOBODY").outcome, QueryFiles::LockedRead::Outcome::absent);
  files->release(dictionary, "NOBODY");
  files->release(dictionary, "WHO");
  DBclose(dictionary);
}

// The walk from a file's name to its path reads the VOC's pointers as a statement's words are
// read: kept from one statement to the next while nobody changes the VOC, and seen anew once
// another process, or this process's transaction, changes them.
TEST_F(QueryFilesTest, AFilesPathFollowsEveryChangeOfItsPointer) {
  ASSERT_TRUE(file_change_count(VOC)) << "the VOC's changes are counted, so its pointers are kept";
  const auto pointer = [&](const std::string& file) {
    return voc({"F", account_ + "/" + file, account_ + "/D_" + file});
  };
  const auto path = [&](const char* part = "") {
    return engine_query_files(VOC)->voc_path("LOG", part).value_or("");
  };
  const std::string voc_file = account_ + "/VOC";
  const auto elsewhere = [&](std::optional<std::string> record) {
    const pid_t pid = run_child([&] {
      TX_active = nullptr;
      leave_installation();
      if (!start_process()) return 90;
      FDESC other;
      int status = 0;
      if (DBopen(other, voc_file, status, 0) != 1) return 91;
      const WriteResult rc = record ? DBwrite(other, "LOG", *record, 0, status) : DBdelete(other, "LOG", 0);
      DBclose(other);
      leave_installation();
      return write_result_number(rc);
    });
    ASSERT_EQ(wait_child(pid), 0);
  };
  put_voc("LOG", pointer("ONE"));
  EXPECT_EQ(path(), account_ + "/ONE");
  EXPECT_EQ(path(), account_ + "/ONE");
  EXPECT_EQ(path("DICT"), account_ + "/D_ONE");
  elsewhere(pointer("TWO"));
  EXPECT_EQ(path(), account_ + "/TWO") << "changed by another process";
  EXPECT_EQ(path("DICT"), account_ + "/D_TWO");
  elsewhere(std::nullopt);
  EXPECT_EQ(path(), "") << "deleted by another process";
  elsewhere(pointer("ONE"));
  EXPECT_EQ(path(), account_ + "/ONE") << "added by another process";

  TXbegin(1, 1);
  put_voc("LOG", pointer("TWO"));
  EXPECT_EQ(path(), account_ + "/TWO") << "changed by this process's transaction";
  ASSERT_EQ(TXrollback(TX_active), TxEnd::ended);
  EXPECT_EQ(path(), account_ + "/ONE") << "the rollback gave the change up";
}

}  // namespace
}  // namespace kestrune::testing
