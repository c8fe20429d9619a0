// What an SQL statement may hold and when it may run, by the kind of statement: a view's query
// takes no report functions, and an active select list 0 must be named by the SQL statement
// that follows it.

#include "base/msg.h"
#include "views/view_fixture.h"

namespace kestrune {
namespace {

using testing::TestColumn;
using testing::voc;

const std::vector<TestColumn> item_columns = {{"ID", 0}, {"NAME", 1}, {"QTY", 2, 0, "6R"}};

class StatementKinds : public testing::ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    make_table("ITEMS", area_of("ITEMS", me(), item_columns), item_columns,
               {{"a", voc({"Ann", "3"})}, {"b", voc({"Bob", "4"})}, {"c", voc({"Cy", "7"})}});
  }
};

TEST_F(StatementKinds, AViewsQueryTakesNoReportFunctions) {
  constexpr std::uint32_t keyed_view = view_flag::updatable | view_flag::key_readable;
  // Made as CREATE VIEW never makes it: its query gives its rows to the statement that reads it.
  make_view("V", area_of("V", me(), item_columns), item_columns, keyed_view,
            "SELECT ID, NAME, TOTAL QTY FROM ITEMS;", "30001-1-30000 1-1-1 2-1-2");
  EXPECT_EQ(run("SELECT ID FROM V;"), -1);
  EXPECT_EQ(last_message, msg::sql_report_function_nested.number);
  make_view("W", area_of("W", me(), item_columns), item_columns, keyed_view,
            "SELECT ID, NAME, QTY FROM ITEMS;", "30001-1-30000 1-1-1 2-1-2");
  EXPECT_EQ(run("SELECT ID FROM W;"), 3);
}

TEST_F(StatementKinds, AnActiveListZeroMustBeNamedByTheNextSqlStatement) {
  EXPECT_EQ(run("SELECT ITEMS WITH QTY > \"3\""), 2);
  EXPECT_EQ(run("SELECT ID FROM ITEMS;"), -1);
  EXPECT_EQ(last_message, msg::sql_active_list_unnamed.number);
  // Read through FROM ... SLIST 0, the list gives the statement its rows.
  EXPECT_EQ(run("SELECT ITEMS WITH QTY > \"3\""), 2);
  EXPECT_EQ(run("SELECT ID FROM ITEMS SLIST 0;"), 2);
  // Without an active list any SQL statement runs.
  EXPECT_EQ(run("SELECT ID FROM ITEMS;"), 3);
}

TEST_F(StatementKinds, AViewThatTakesNoChangesRefusesTheStatementBeforeItsRows) {
  // Readable by key but not updatable; its query finds no row, so no row would refuse it.
  make_view("R", area_of("R", me(), item_columns), item_columns, view_flag::key_readable,
            "SELECT ID, NAME, QTY FROM ITEMS WHERE QTY > 100;", "30001-1-30000 1-1-1 2-1-2");
  for (const char* statement : {"DELETE FROM R;", "UPDATE R SET NAME = 'X';",
                                "INSERT INTO R (ID, NAME, QTY) VALUES ('d', 'Di', 1);"}) {
    EXPECT_EQ(run(statement), -1) << statement;
    EXPECT_EQ(last_message, msg::query_view_takes_no_change.number) << statement;
  }
  EXPECT_EQ(record("ITEMS", "d"), "-");
}

}  // namespace
}  // namespace kestrune
