// A table whose key is a whole number, selected by a parameter of its key: the prepared
// statement reads the record that the value names at each execution, with the rows that a scan
// of the table gives for the same value.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/process/settings.h"
#include "command/accounts/vocabulary.h"
#include "ddl/catalog.h"
#include "ddl/statement.h"
#include "exec/plan/plan_step.h"
#include "platform/session/logon.h"
#include "query/model/block.h"
#include "sqlapi/cursors/cursor.h"
#include "sqlapi/cursors/prepare.h"
#include "support/account_fixture.h"

namespace kestrune {
namespace {

class NumberKey : public testing::AccountTest {
 protected:
  testing::VocRecords vocabulary() override {
    testing::VocRecords records;
    for (const VocabularyRecord& record : vocabulary_flavours()[0].records)
      if (record.record.starts_with("K") || record.record.starts_with("V"))
        records.emplace_back(std::string(record.id), std::string(record.record));
    return records;
  }

  void SetUp() override {
    AccountTest::SetUp();
    ASSERT_EQ(ddl::register_schema(home_, "SALES", account_, DBget_auth_id()), 0);
    ddl::Session session = ddl::current_session();
    ASSERT_EQ(
        ddl::run_statement("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20))", session), 0);
    for (const char* row : {"(0, 'zero')", "(5, 'five')", "(-7, 'minus seven')", "(120, 'many')",
                            "(2147483647, 'most')", "('0042', 'written with zeros')", "(+9, 'signed')"}) {
      SQCURSOR* insert = prepared(std::string("INSERT INTO T VALUES ") + row + ";");
      ASSERT_NE(insert, nullptr);
      ASSERT_EQ(sql_cursor_execute(*insert), 0) << row;
    }
  }

  void TearDown() override {
    for (SQCURSOR* cursor : made_) {
      (void)sql_cursor_free(*cursor);
      CursorFree(cursor);
    }
    AccountTest::TearDown();
  }

  SQCURSOR* prepared(const std::string& text) {
    int error = 0;
    SQCURSOR* cursor = CursorNew({}, error);
    EXPECT_NE(cursor, nullptr);
    if (!cursor) return nullptr;
    made_.push_back(cursor);
    cursor->flags |= cursor_flag::opened;
    int statement_class = -1;
    EXPECT_EQ(sql_stmt_prepare(*cursor, text, {}, false, statement_class), 0) << text;
    return cursor;
  }

  // The rows of one execution with `value` bound to the marker; "refused" when it does not run.
  static std::vector<std::string> rows(SQCURSOR& cursor, const std::string& value) {
    (void)sql_cursor_close(cursor, true);
    if (sql_bind_params(cursor, 1, value) != 0 || sql_cursor_execute(cursor) != 0) return {"refused"};
    std::vector<std::string> out;
    while (sql_cursor_fetch(cursor) == 0) {
      std::string row = cursor.client_row;
      if (!row.empty() && row.back() == mark::field) row.pop_back();
      out.push_back(row);
    }
    return out;
  }

  static char first_access(const SQCURSOR& cursor) {
    const query_block* top = cursor.query ? cursor.query->top() : nullptr;
    return top && top->join_plan ? top->join_plan->letter : 0;
  }

  std::vector<SQCURSOR*> made_;
};

TEST_F(NumberKey, AParameterReadsTheRecordItsValueNamesWithTheRowsOfAScan) {
  SQCURSOR* keyed = prepared("SELECT NAME FROM T WHERE ID = ?;");
  // The key in an expression cannot name a record: this one scans, comparing numbers.
  SQCURSOR* scanned = prepared("SELECT NAME FROM T WHERE ID + 0 = ?;");
  ASSERT_NE(keyed, nullptr);
  ASSERT_NE(scanned, nullptr);
  // Written as the key is stored, and otherwise: signs, leading zeros, a fraction of zeros, an
  // exponent; values that no whole-number key can equal; one beyond the keys.
  for (const char* value : {"5",    "05",  "+5", "5.0", "5.00",       "0",     "-0",
                            "+0",   "000", "-7", "-07", "120",        "1.2E2", "42",
                            "0042", "9",   " 5", "5 ",  "2147483647", "5.5",   "-7.01",
                            "abc",  "",    "5x", "99",  "1E400",      "0.0",   "99999999999999999999"}) {
    const std::vector<std::string> read = rows(*keyed, value);
    EXPECT_EQ(read, rows(*scanned, value)) << "'" << value << "'";
    EXPECT_EQ(first_access(*keyed), access::explicit_ids)
        << "'" << value << "': the record is read by its key";
    EXPECT_NE(first_access(*scanned), access::explicit_ids);
  }
}

// NAME is VARCHAR(20): twenty characters of two bytes each fit under national language
// support and not without it; twenty-one never fit; a written whole number is kept as stored.
TEST_F(NumberKey, DeclaredLengthsCountCharacters) {
  std::string twenty;
  for (int i = 0; i < 20; ++i) twenty += "\xC3\xA9";
  const bool nls = settings().nls_on;
  const struct {
    bool nls;
    std::string id, name;
    int status;
  } cases[] = {
      {true, "300", twenty, 0},
      {true, "301", twenty + "x", -1},
      {false, "302", twenty, -1},
      {false, "303", std::string(20, 'x'), 0},
      {false, "304", std::string(21, 'x'), -1},
  };
  for (const auto& c : cases) {
    settings().nls_on = c.nls;
    SQCURSOR* insert = prepared("INSERT INTO T VALUES (" + c.id + ", '" + c.name + "');");
    ASSERT_NE(insert, nullptr);
    const int status = sql_cursor_execute(*insert);
    settings().nls_on = nls;
    EXPECT_EQ(status == 0 ? 0 : -1, c.status) << c.id;
    SQCURSOR* read = prepared("SELECT ID, NAME FROM T WHERE ID = ?;");
    ASSERT_NE(read, nullptr);
    const std::vector<std::string> expected =
        c.status == 0 ? std::vector<std::string>{c.id + "\xFE" + c.name} : std::vector<std::string>{};
    EXPECT_EQ(rows(*read, c.id), expected) << c.id;
  }
}

}  // namespace
}  // namespace kestrune
