// A condition on a column of a view readable by key, served by an index of the view's base
// table: the view's rows are read by the keys the index gives, and the statement reads and
// changes the rows it did when the view's query ran whole.

#include <gtest/gtest.h>

#include "base/msg.h"
#include "file/open/records.h"
#include "record/index/index_build.h"
#include "sqlapi/cursors/cursor.h"
#include "sqlapi/cursors/prepare.h"
#include "views/view_fixture.h"

namespace kestrune {
namespace {

using testing::TestColumn;
using testing::voc;

const std::vector<TestColumn> stock_columns = {{"ID", 0}, {"NAME", 1}, {"SHELF", 2}, {"QTY", 3, 0, "6R"}};
constexpr char view_text[] = "SELECT ID, NAME, SHELF, QTY FROM {} WHERE QTY > 0;";
constexpr char view_map[] = "30001-1-30000 1-1-1 2-1-2 3-1-3";
constexpr int record_count = 600;

class ViewIndexes : public testing::ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    // The same records in two tables: one read through a view readable by key, the other
    // through a view that is not, whose query always runs whole.
    for (const std::string table : {"STOCK", "OTHER"}) {
      testing::VocRecords records;
      for (int i = 0; i < record_count; ++i)
        records.emplace_back(
            "r" + std::to_string(1000 + i),
            voc({"item" + std::to_string(i), "S" + std::to_string(i % 60), std::to_string(i % 7)}));
      make_table(table, area_of(table, me(), stock_columns), stock_columns, records);
      FDESC file;
      int status = 0;
      ASSERT_EQ(DBopen(file, account_ + "/" + table, status, open_flag::sql_optional), 1);
      IndexDefinition shelf;
      shelf.name = "SHELF";
      shelf.definition = "2";
      ASSERT_EQ(create_index(file, shelf), index_result::done);
      DBclose(file);
    }
    const auto text_over = [](const std::string& table) {
      std::string text = view_text;
      text.replace(text.find("{}"), 2, table);
      return text;
    };
    make_view("KEYED", area_of("KEYED", me(), stock_columns), stock_columns,
              view_flag::updatable | view_flag::key_readable, text_over("STOCK"), view_map);
    make_view("WHOLE", area_of("WHOLE", me(), stock_columns), stock_columns, view_flag::updatable,
              text_over("OTHER"), view_map);
    make_view("ABOVE", area_of("ABOVE", me(), stock_columns), stock_columns,
              view_flag::updatable | view_flag::key_readable,
              "SELECT ID, NAME, SHELF, QTY FROM KEYED WHERE QTY < 5;", view_map);
  }

  std::string all_records(const std::string& table) {
    std::string out;
    for (int i = 0; i < record_count; ++i) out += record(table, "r" + std::to_string(1000 + i)) + "\n";
    return out;
  }
};

// The rows of the view readable by key (read by the keys the index gives, as the script
// view_indexes.script shows by EXPLAIN) are those of the view whose query runs whole.
TEST_F(ViewIndexes, ARowReadThroughTheIndexIsTheRowTheViewsQueryGives) {
  const char* conditions[] = {"SHELF = 'S7'",
                              "SHELF BETWEEN 'S10' AND 'S11'",
                              "SHELF IN ('S3', 'S42')",
                              "SHELF = 'S7' AND QTY > 2",
                              "'S7' = SHELF",
                              "SHELF > 'S58'",
                              "SHELF = 'S7' OR NAME = 'item3'",
                              "NAME = 'item14'",
                              "SHELF = 'none'"};
  for (const char* condition : conditions) {
    const std::string tail = std::string(" WHERE ") + condition + " ORDER BY ID;";
    const std::string whole = output_of("SELECT ID, NAME, SHELF, QTY FROM WHOLE" + tail);
    EXPECT_EQ(output_of("SELECT ID, NAME, SHELF, QTY FROM KEYED" + tail), whole) << condition;
    EXPECT_NE(whole.find("record(s) listed"), std::string::npos) << whole;
  }
  // Through the view above as well, whose own condition still holds.
  EXPECT_EQ(output_of("SELECT ID, NAME, QTY FROM ABOVE WHERE SHELF = 'S7' ORDER BY ID;"),
            output_of("SELECT ID, NAME, QTY FROM WHOLE WHERE SHELF = 'S7' AND QTY < 5 ORDER BY ID;"));
  EXPECT_EQ(output_of("SELECT COUNT(*) FROM KEYED WHERE SHELF IN ('S1', 'S2');"),
            output_of("SELECT COUNT(*) FROM WHOLE WHERE SHELF IN ('S1', 'S2');"));
}

TEST_F(ViewIndexes, ChangesThroughTheViewChangeTheRowsTheyChangedBefore) {
  for (const std::string sentence : {"UPDATE {} SET QTY = QTY + 10 WHERE SHELF = 'S7';",
                                     "UPDATE {} SET SHELF = 'S8' WHERE SHELF IN ('S9', 'S10');",
                                     "DELETE FROM {} WHERE SHELF BETWEEN 'S20' AND 'S21';",
                                     "DELETE FROM {} WHERE SHELF = 'S8' AND QTY > 3;"}) {
    std::string on_keyed = sentence, on_whole = sentence;
    on_keyed.replace(on_keyed.find("{}"), 2, "KEYED");
    on_whole.replace(on_whole.find("{}"), 2, "WHOLE");
    EXPECT_EQ(output_of(on_keyed), output_of(on_whole)) << sentence;
  }
  EXPECT_EQ(all_records("STOCK"), all_records("OTHER"));
}

// A cursor executed again finds the view's rows in the index again: a row written since is read.
TEST_F(ViewIndexes, ACursorExecutedAgainFindsTheRowsInTheIndexAgain) {
  int error = 0;
  SQCURSOR* cursor = CursorNew({}, error);
  ASSERT_NE(cursor, nullptr);
  cursor->flags |= cursor_flag::opened;
  int statement_class = 0;
  const auto rows = [&] {
    int count = 0;
    while (sql_cursor_fetch(*cursor) == 0) ++count;
    return count;
  };
  EXPECT_EQ(
      sql_stmt_prepare(*cursor, "SELECT ID, NAME FROM KEYED WHERE SHELF = 'S7';", {}, false, statement_class),
      0);
  EXPECT_EQ(sql_cursor_execute(*cursor), 0);
  EXPECT_EQ(rows(), 8);
  EXPECT_EQ(sql_cursor_close(*cursor, true), 0);
  // One row comes, one goes: read by the ids the plan had, the new row would be missing.
  EXPECT_EQ(run("INSERT INTO STOCK VALUES ('new', 'washer', 'S7', '2');"), 1);
  EXPECT_EQ(run("UPDATE STOCK SET SHELF = 'S8' WHERE ID = 'r1067';"), 1);
  EXPECT_EQ(sql_cursor_execute(*cursor), 0);
  EXPECT_EQ(rows(), 8);
  EXPECT_EQ(sql_cursor_close(*cursor, true), 0);
  EXPECT_EQ(run("INSERT INTO STOCK VALUES ('new2', 'washer', 'S7', '3');"), 1);
  EXPECT_EQ(sql_cursor_execute(*cursor), 0);
  EXPECT_EQ(rows(), 9);
  (void)sql_cursor_free(*cursor);
  CursorFree(cursor);
}

// A change through the view whose query runs whole, its condition a set function over the
// view's base table: the base rows, read under a shared file lock once they are many, are
// changed at commit under shared with intent to change, and the change commits.
TEST_F(ViewIndexes, AChangeThroughAWholeViewOfASetFunctionOverItsTableCommits) {
  const std::string largest = " WHERE QTY = (SELECT MAX(QTY) FROM OTHER K WHERE K.SHELF = WHOLE.SHELF);";
  const auto in_file = [&](bool raised) {
    int count = 0;
    for (int i = 0; i < record_count; ++i) {
      const std::string r = record("OTHER", "r" + std::to_string(1000 + i));
      if (r != "-" && (!raised || std::atoi(r.substr(r.rfind('^') + 1).c_str()) >= 10)) ++count;
    }
    return count;
  };
  const int updated = run("UPDATE WHOLE SET QTY = QTY + 10" + largest);
  EXPECT_EQ(last_message, msg::query_rows_updated.number);
  EXPECT_GT(updated, 0);
  EXPECT_EQ(in_file(true), updated);
  // Again, over the rows it raised.
  EXPECT_GT(run("UPDATE WHOLE SET QTY = QTY + 10" + largest), 0);
  EXPECT_EQ(last_message, msg::query_rows_updated.number);
  const int deleted = run("DELETE FROM WHOLE" + largest);
  EXPECT_GT(deleted, 0);
  EXPECT_EQ(in_file(false), record_count - deleted);
}

// An UPDATE or DELETE whose condition reads the table it changes through a correlated subquery
// changes the rows a SELECT of that condition counts: each subquery reads the rows as they were
// before the statement, not as the rows changed so far left them. Through a view as well, whose
// changes reach the base rows under the rows the condition took.
struct SelfReadingCase {
  const char* table;  // the table or view changed
  const char* condition;
  int rows;                 // the rows of the table that the condition selects
  int of;                   // the rows of the table
  const char *base, *twin;  // the table its changes reach, and the table holding its records
};

class ConditionReadingItsTable : public ViewIndexes, public ::testing::WithParamInterface<SelfReadingCase> {};

TEST_P(ConditionReadingItsTable, ChangesTheRowsASelectOfTheConditionGives) {
  const SelfReadingCase c = GetParam();
  const std::string table = c.table;
  const std::string condition = std::string(" WHERE ") + c.condition + ";";
  const auto count = [&](const std::string& where) {
    // The message of the change before may come first.
    const std::string out = output_of("SELECT COUNT(*) FROM " + table + where);
    const std::size_t heading = out.find("COUNT ( * )");
    if (heading == std::string::npos) return -1;
    return std::atoi(out.substr(out.find_first_of("0123456789", heading)).c_str());
  };
  EXPECT_EQ(count(condition), c.rows);
  // The count of rows changed is the statement's @SELECTED.
  EXPECT_EQ(run("UPDATE " + table + " SET QTY = QTY + 10" + condition), c.rows);
  EXPECT_EQ(count(" WHERE QTY >= 10;"), c.rows);
  EXPECT_EQ(run("UPDATE " + table + " SET QTY = QTY - 10 WHERE QTY >= 10;"), c.rows);
  EXPECT_EQ(all_records(c.base), all_records(c.twin));
  EXPECT_EQ(run("DELETE FROM " + table + condition), c.rows);
  EXPECT_EQ(count(";"), c.of - c.rows);
}

// The rows of quantity 0 lie outside the views.
constexpr int in_views = 514;

INSTANTIATE_TEST_SUITE_P(
    Subqueries, ConditionReadingItsTable,
    ::testing::Values(
        // Read by the index of SHELF, and by a scan: every quantity 0 to 6 lies on shelf S7.
        SelfReadingCase{"STOCK", "EXISTS (SELECT ID FROM STOCK K WHERE K.SHELF = 'S7' AND K.QTY = STOCK.QTY)",
                        600, record_count, "STOCK", "OTHER"},
        SelfReadingCase{"STOCK",
                        "EXISTS (SELECT ID FROM STOCK K WHERE K.NAME = 'item7' AND K.QTY = STOCK.QTY)", 86,
                        record_count, "STOCK", "OTHER"},
        // Each shelf's largest quantity: a row deleted or raised would make another the largest.
        SelfReadingCase{"STOCK", "QTY = (SELECT MAX(QTY) FROM STOCK K WHERE K.SHELF = STOCK.SHELF)", 85,
                        record_count, "STOCK", "OTHER"},
        // Through the view readable by key, whose rows the subquery reads as the view's query
        // gives them, not by keys from the index.
        SelfReadingCase{"STOCK", "EXISTS (SELECT ID FROM KEYED K WHERE K.SHELF = 'S7' AND K.QTY = STOCK.QTY)",
                        514, record_count, "STOCK", "OTHER"},
        // Changed through a view whose subquery reads the view's base table: the view whose
        // query runs whole, and the view readable by key.
        SelfReadingCase{"WHOLE", "EXISTS (SELECT ID FROM OTHER K WHERE K.SHELF = 'S7' AND K.QTY = WHOLE.QTY)",
                        514, in_views, "OTHER", "STOCK"},
        SelfReadingCase{"KEYED", "EXISTS (SELECT ID FROM STOCK K WHERE K.SHELF = 'S7' AND K.QTY = KEYED.QTY)",
                        514, in_views, "STOCK", "OTHER"},
        // The view's rows read by the keys the index of SHELF gives; shelf S2 has two largest.
        SelfReadingCase{"KEYED",
                        "SHELF IN ('S1', 'S2', 'S3') AND QTY = (SELECT MAX(QTY) FROM STOCK K WHERE K.SHELF = "
                        "KEYED.SHELF)",
                        4, in_views, "STOCK", "OTHER"}));

// Through a view over a view: each change reaches the table's row under the row it took.
TEST_F(ViewIndexes, AChangeThroughAViewOverAViewDecidesItsRowsFirst) {
  const std::string condition =
      " WHERE EXISTS (SELECT ID FROM STOCK K WHERE K.SHELF = 'S7' AND K.QTY = ABOVE.QTY);";
  // Quantities 1 to 4 of the 600 rows.
  EXPECT_NE(output_of("SELECT COUNT(*) FROM ABOVE" + condition).find(" 344\n"), std::string::npos);
  EXPECT_EQ(run("UPDATE ABOVE SET NAME = 'moved'" + condition), 344);
  EXPECT_EQ(run("SELECT ID FROM STOCK WHERE NAME = 'moved';"), 344);
  EXPECT_EQ(record("STOCK", "r1001"), "moved^S1^1");
  EXPECT_EQ(run("DELETE FROM ABOVE" + condition), 344);
  EXPECT_EQ(run("SELECT ID FROM STOCK;"), record_count - 344);
  EXPECT_EQ(record("STOCK", "r1001"), "-");
  EXPECT_EQ(record("STOCK", "r1005"), "item5^S5^5");
}

}  // namespace
}  // namespace kestrune
