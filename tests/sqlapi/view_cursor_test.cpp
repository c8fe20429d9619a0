// Cursors whose statements read SQL views: each execution runs the views' queries first.

#include <string>
#include <vector>

#include "sqlapi/cursors/cursor.h"
#include "sqlapi/cursors/prepare.h"
#include "views/view_fixture.h"

namespace kestrune {
namespace {

using testing::TestColumn;
using testing::voc;

const std::vector<TestColumn> item_columns = {{"ID", 0}, {"NAME", 1}, {"QTY", 2, 0, "6R"}, {"H", 3, 0, "4R"}};
const std::vector<TestColumn> view_columns = {{"ID", 0}, {"NAME", 1}, {"QTY", 2, 0, "6R"}};

class ViewCursors : public testing::ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    make_table("ITEMS", area_of("ITEMS", me(), item_columns), item_columns,
               {{"a", voc({"Ann", "3", "1"})}, {"b", voc({"Bob", "0", "2"})}, {"c", voc({"Cy", "7", "1"})}});
    make_view("V1", area_of("V1", me(), view_columns), view_columns,
              view_flag::updatable | view_flag::key_readable, "SELECT ID, NAME, QTY FROM ITEMS WHERE H = 1;",
              "30001-1-30000 1-1-1 2-1-2");
  }
  void TearDown() override {
    if (cursor_) {
      (void)sql_cursor_free(*cursor_);
      CursorFree(cursor_);
    }
    ViewTest::TearDown();
  }

  std::vector<std::string> fetch_all() {
    std::vector<std::string> out;
    while (sql_cursor_fetch(*cursor_) == 0) out.push_back(cursor_->client_row);
    return out;
  }

  SQCURSOR* cursor_ = nullptr;
};

TEST_F(ViewCursors, AViewIsReadThroughACursorAndReadAgainAtEachExecution) {
  int error = 0;
  cursor_ = CursorNew({}, error);
  ASSERT_NE(cursor_, nullptr);
  cursor_->flags |= cursor_flag::opened;
  int statement_class = 0;
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(sql_stmt_prepare(*cursor_, "SELECT NAME FROM V1 ORDER BY NAME;", {}, false, statement_class), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "")
      << "describing a view's columns reads nothing of its file";
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(sql_cursor_execute(*cursor_), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(fetch_all(), (std::vector<std::string>{"Ann\xFE", "Cy\xFE"}));
  ASSERT_EQ(sql_cursor_close(*cursor_, true), 0);
  EXPECT_EQ(run("UPDATE ITEMS SET H = 1 WHERE ID = 'b';"), 1);
  ASSERT_EQ(sql_cursor_execute(*cursor_), 0);
  EXPECT_EQ(fetch_all(), (std::vector<std::string>{"Ann\xFE", "Bob\xFE", "Cy\xFE"}));
}

TEST_F(ViewCursors, AViewsColumnsAreUpdatableWhenTheViewIs) {
  make_view("V2", area_of("V2", me(), view_columns), view_columns, view_flag::key_readable,
            "SELECT ID, NAME, QTY FROM ITEMS WHERE H = 1;", "30001-1-30000 1-1-1 2-1-2");
  int error = 0;
  int statement_class = 0;
  for (const auto& [view, updatable] : {std::pair{"V1", true}, std::pair{"V2", false}}) {
    if (cursor_) {
      (void)sql_cursor_free(*cursor_);
      CursorFree(cursor_);
    }
    cursor_ = CursorNew({}, error);
    ASSERT_NE(cursor_, nullptr);
    cursor_->flags |= cursor_flag::opened;
    ASSERT_EQ(
        sql_stmt_prepare(*cursor_, std::string("SELECT NAME FROM ") + view + ";", {}, false, statement_class),
        0);
    ASSERT_EQ(cursor_->columns.size(), 1U);
    EXPECT_EQ(cursor_->columns[0].updatable, updatable) << view;
  }
}

TEST_F(ViewCursors, AnEmptyValueFitsATypedColumnOnlyFromItsOwnMarker) {
  int error = 0;
  int statement_class = 0;
  cursor_ = CursorNew({}, error);
  ASSERT_NE(cursor_, nullptr);
  cursor_->flags |= cursor_flag::opened;
  ASSERT_EQ(sql_stmt_prepare(*cursor_, "INSERT INTO ITEMS (ID, NAME, QTY, H) VALUES ('d', 'Dee', ?, 1);", {},
                             false, statement_class),
            0);
  ASSERT_EQ(sql_bind_params(*cursor_, 1, ""), 0);
  EXPECT_EQ(sql_cursor_execute(*cursor_), 0) << "the empty value is the marker's own";
  (void)sql_cursor_free(*cursor_);
  CursorFree(cursor_);
  cursor_ = CursorNew({}, error);
  ASSERT_NE(cursor_, nullptr);
  cursor_->flags |= cursor_flag::opened;
  ASSERT_EQ(sql_stmt_prepare(*cursor_, "INSERT INTO ITEMS (ID, NAME, QTY, H) VALUES ('e', 'Eve', '', ?);", {},
                             false, statement_class),
            0);
  ASSERT_EQ(sql_bind_params(*cursor_, 1, "1"), 0);
  ::testing::internal::CaptureStdout();
  EXPECT_NE(sql_cursor_execute(*cursor_), 0) << "a marker after it does not excuse an empty literal";
  (void)::testing::internal::GetCapturedStdout();
}

}  // namespace
}  // namespace kestrune
