// The engine's own files of a statement, in a real account: what a read under an update lock
// says of a record, which AS and the SQL catalog's pointers rely on before they write.

#include <gtest/gtest.h>

#include "file/descriptor.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "query/model/cursor_hooks.h"
#include "query/parse/query_files.h"
#include "record/files/read_lock.h"
#include "support/account_fixture.h"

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

}  // namespace
}  // namespace kestrune::testing
