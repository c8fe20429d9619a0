// Statements of the SQL client on the process's local connection: preparing, parameters and
// parameter arrays, executing, describing, fetching across buffers, the conversions of values
// both ways, the refusals of calls in the wrong order, and client transactions and options.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/msg.h"
#include "base/text/strings.h"
#include "base/values/at_variables.h"
#include "command/accounts/vocabulary.h"
#include "ddl/catalog.h"
#include "ddl/statement.h"
#include "os/fault.h"
#include "platform/session/logon.h"
#include "sqlapi/calls/server.h"
#include "sqlapi/cursors/cursor.h"
#include "sqlclient/diagnostics.h"
#include "sqlclient/handles.h"
#include "sqlclient/opcodes/values.h"
#include "sqlclient/statement.h"
#include "sqlclient/transact.h"
#include "support/account_fixture.h"
#include "txn/transaction.h"

namespace kestrune {
namespace {

class Statements : public testing::AccountTest {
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
    ASSERT_EQ(ddl::run_statement("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20), "
                                 "BORN DATE, QTY INTEGER)",
                                 session),
              0);
    connection_ = static_cast<SQLCONN*>(handle_of(ATvar[at::hdbc]));
    ASSERT_NE(connection_, nullptr);
    ASSERT_EQ(connection_->state, 3);
  }

  void TearDown() override {
    statements_.clear();
    sql_client_reset();
    AccountTest::TearDown();
  }

  SQLSTMT& statement() {
    std::shared_ptr<SQLSTMT> made;
    EXPECT_EQ(ZESQLAllocStmt(connection_, made, nullptr), 0);
    statements_.push_back(made);
    return *made;
  }

  // The SQLSTATE and native code of the statement's next diagnostic.
  static std::string state_of(SQLSTMT& s) {
    std::string state, message;
    int native = 0;
    (void)ZESQLError(nullptr, nullptr, &s, state, native, message, 2048, 0);
    return native != 0 ? state + " " + std::to_string(native) : state;
  }
  static std::string message_of(SQLSTMT& s) {
    std::string state, message;
    int native = 0;
    (void)ZESQLError(nullptr, nullptr, &s, state, native, message, 2048, 0);
    return message;
  }

  int direct(SQLSTMT& s, const std::string& text) {
    return ZESQLExecDirect(&s, text, sqlc_param_to_sql, sqlc_column_to_var);
  }

  // Inserts rows 1 to `count` through one prepared INSERT with arrays of `per_call` rows.
  void insert_rows(int count, int per_call) {
    SQLSTMT& s = statement();
    ASSERT_EQ(ZESQLPrepare(&s, "INSERT INTO T (ID, NAME, QTY) VALUES (?, ?, ?)"), 0);
    std::vector<VAR> ids(per_call), names(per_call), qtys(per_call);
    ASSERT_EQ(ZESQLBindParameter(&s, 1, 1, 100, 4, 0, 0, ids.data()), 0);
    ASSERT_EQ(ZESQLBindParameter(&s, 2, 1, 100, 12, 20, 0, names.data()), 0);
    ASSERT_EQ(ZESQLBindParameter(&s, 3, 1, 100, 4, 0, 0, qtys.data()), 0);
    ASSERT_EQ(ZESQLParamOptions(&s, per_call), 0);
    for (int first = 1; first <= count; first += per_call) {
      for (int i = 0; i < per_call; ++i) {
        ids[i].store_integer(first + i);
        names[i].store_string("N" + std::to_string(first + i));
        qtys[i].store_integer((first + i) * 2);
      }
      ASSERT_EQ(ZESQLExecute(&s, sqlc_param_to_sql, sqlc_column_to_var), 0) << state_of(s);
      std::int64_t rows = 0;
      ASSERT_EQ(ZESQLRowCount(&s, &rows), 0);
      EXPECT_EQ(rows, per_call);
    }
  }

  SQLCONN* connection_ = nullptr;
  std::vector<std::shared_ptr<SQLSTMT>> statements_;
};

TEST_F(Statements, ArraysOfParametersInsertInOneExecuteAndRowsComeBackInOrderAcrossFetchBuffers) {
  {
    SQLSTMT& s = statement();
    ASSERT_EQ(ZESQLPrepare(&s, "INSERT INTO T (ID, NAME) VALUES (?, ?)"), 0);
    int markers = 0;
    ASSERT_EQ(ZESQLNumParams(&s, &markers), 0);
    EXPECT_EQ(markers, 2);
    VAR ids[3], names[3];
    for (int i = 0; i < 3; ++i) {
      ids[i].store_integer(9001 + i);
      names[i].store_string("Row" + std::to_string(i));
    }
    ASSERT_EQ(ZESQLBindParameter(&s, 1, 1, 100, 4, 0, 0, ids), 0);
    ASSERT_EQ(ZESQLBindParameter(&s, 2, 1, 100, 12, 20, 0, names), 0);
    ASSERT_EQ(ZESQLParamOptions(&s, 3), 0);
    ASSERT_EQ(ZESQLExecute(&s, sqlc_param_to_sql, sqlc_column_to_var), 0) << state_of(s);
    std::int64_t rows = 0;
    ASSERT_EQ(ZESQLRowCount(&s, &rows), 0);
    EXPECT_EQ(rows, 3);
    EXPECT_EQ(s.param_row, 3);
  }
  insert_rows(5000, 100);

  SQLSTMT& s = statement();
  connection_->profile.max_fetch_buff = 8192;  // many fetches of the layer
  ASSERT_EQ(ZESQLPrepare(&s, "SELECT ID, NAME, QTY FROM T WHERE ID < 9000 ORDER BY ID"), 0);
  ASSERT_EQ(ZESQLExecute(&s, sqlc_param_to_sql, sqlc_column_to_var), 0) << state_of(s);
  int columns = 0;
  ASSERT_EQ(ZESQLNumResultCols(&s, &columns), 0);
  EXPECT_EQ(columns, 3);
  VAR id, name, qty;
  ASSERT_EQ(ZESQLBindCol(&s, 1, 102, &id), 0);
  ASSERT_EQ(ZESQLBindCol(&s, 2, 1, &name), 0);
  ASSERT_EQ(ZESQLBindCol(&s, 3, 99, &qty), 0);
  int fetched = 0;
  int buffers = 0;
  int rc = 0;
  while ((rc = ZESQLFetch(&s, sqlc_column_to_var)) == 0) {
    ++fetched;
    if (s.rows.next == 1) ++buffers;
    ASSERT_EQ(id.type(), VarType::integer);
    ASSERT_EQ(id.integer(), fetched);
    ASSERT_EQ(name.string(), "N" + std::to_string(fetched));
    ASSERT_EQ(qty.string(), std::to_string(fetched * 2));
  }
  EXPECT_EQ(rc, 100) << state_of(s);
  EXPECT_EQ(fetched, 5000);
  EXPECT_GT(buffers, 2);
  EXPECT_EQ(ZESQLFetch(&s, sqlc_column_to_var), 100);
  // A result not closed is not executed again; closed, it runs without a new prepare.
  EXPECT_EQ(ZESQLExecute(&s, sqlc_param_to_sql, sqlc_column_to_var), -1);
  EXPECT_EQ(state_of(s), "24000");
  ASSERT_EQ(ZESQLFreeStmt(&s, free_option::close, nullptr), 0);
  const int cursor = s.cursor;
  ASSERT_EQ(ZESQLExecute(&s, sqlc_param_to_sql, sqlc_column_to_var), 0) << state_of(s);
  EXPECT_EQ(s.cursor, cursor);
  for (int i = 1; i <= 100; ++i) {
    ASSERT_EQ(ZESQLFetch(&s, sqlc_column_to_var), 0);
    ASSERT_EQ(id.integer(), i);
  }
}

TEST_F(Statements, AMarkerTakesTheClassOfWhatItIsComparedWith) {
  insert_rows(20, 5);
  // A number column against a marker, a number's range between two markers, a marker in a list.
  const struct {
    const char* text;
    std::vector<int> keys;
    std::vector<std::string> rows;
  } cases[] = {
      {"SELECT NAME FROM T WHERE ID = ?", {7}, {"N7"}},
      {"SELECT NAME FROM T WHERE QTY BETWEEN ? AND ? ORDER BY ID", {30, 34}, {"N15", "N16", "N17"}},
      {"SELECT NAME FROM T WHERE ID IN (?, 3) ORDER BY ID", {12}, {"N3", "N12"}},
      {"SELECT NAME FROM T WHERE ? < ID ORDER BY ID", {18}, {"N19", "N20"}},
      // A marker tested against a list takes the class of the list's first value that is no
      // marker, and so do the list's markers.
      {"SELECT NAME FROM T WHERE ? IN (?, 3) AND ID < 3 ORDER BY ID", {3, 4}, {"N1", "N2"}},
  };
  for (const auto& c : cases) {
    SQLSTMT& s = statement();
    ASSERT_EQ(ZESQLPrepare(&s, c.text), 0) << c.text << ": " << message_of(s);
    std::vector<VAR> keys(c.keys.size());
    for (std::size_t i = 0; i < c.keys.size(); ++i) {
      keys[i].store_integer(c.keys[i]);
      ASSERT_EQ(ZESQLBindParameter(&s, static_cast<int>(i) + 1, 1, 100, 4, 0, 0, &keys[i]), 0);
    }
    ASSERT_EQ(ZESQLExecute(&s, sqlc_param_to_sql, sqlc_column_to_var), 0) << c.text << ": " << message_of(s);
    VAR name;
    ASSERT_EQ(ZESQLBindCol(&s, 1, 1, &name), 0);
    std::vector<std::string> rows;
    while (ZESQLFetch(&s, sqlc_column_to_var) == 0) rows.emplace_back(name.string());
    EXPECT_EQ(rows, c.rows) << c.text;
  }
  for (const char* both : {"SELECT NAME FROM T WHERE ? = ?", "SELECT NAME FROM T WHERE ? IN (?, ?)"}) {
    SQLSTMT& s = statement();
    EXPECT_EQ(ZESQLPrepare(&s, both), sql_rc::error) << both;
    EXPECT_NE(message_of(s).find("its type cannot be known"), std::string::npos)
        << both << ": " << message_of(s);
  }
}

TEST_F(Statements, DatesAndNullsGoInAndComeBackAsTheyWere) {
  SQLSTMT& s = statement();
  ASSERT_EQ(ZESQLPrepare(&s, "INSERT INTO T (ID, BORN, NAME) VALUES (?, ?, ?)"), 0);
  VAR id, born, name;
  id.store_integer(1);
  born.store_string("2024-02-29");
  name.store_null();
  ASSERT_EQ(ZESQLBindParameter(&s, 1, 1, 100, 4, 0, 0, &id), 0);
  ASSERT_EQ(ZESQLBindParameter(&s, 2, 1, 100, 9, 0, 0, &born), 0);
  ASSERT_EQ(ZESQLBindParameter(&s, 3, 1, 100, 12, 0, 0, &name), 0);
  ASSERT_EQ(ZESQLExecute(&s, sqlc_param_to_sql, sqlc_column_to_var), 0) << state_of(s);
  // An internal date goes as it is.
  id.store_integer(2);
  ASSERT_EQ(ZESQLBindParameter(&s, 2, 1, 101, 9, 0, 0, &born), 0);
  born.store_integer(20514);
  name.store_string("Two");
  ASSERT_EQ(ZESQLExecute(&s, sqlc_param_to_sql, sqlc_column_to_var), 0) << state_of(s);

  SQLSTMT& q = statement();
  ASSERT_EQ(direct(q, "SELECT BORN, BORN, NAME FROM T ORDER BY ID"), 0) << state_of(q);
  VAR text, internal, got_name;
  ASSERT_EQ(ZESQLBindCol(&q, 1, 1, &text), 0);
  ASSERT_EQ(ZESQLBindCol(&q, 2, 101, &internal), 0);
  ASSERT_EQ(ZESQLBindCol(&q, 3, 1, &got_name), 0);
  ColumnDescription described;
  ASSERT_EQ(ZESQLDescribeCol(&q, 1, &described, 64), 0);
  EXPECT_EQ(described.name, "BORN");
  EXPECT_EQ(described.sql_type, 9);
  for (int row = 1; row <= 2; ++row) {
    ASSERT_EQ(ZESQLFetch(&q, sqlc_column_to_var), 0) << message_of(q);
    EXPECT_EQ(text.string(), "2024-02-29");
    EXPECT_EQ(internal.string(), "20514");
    EXPECT_EQ(q.columns[0].value, "20514");  // as stored
  }
  EXPECT_EQ(got_name.string(), "Two");
  ASSERT_EQ(ZESQLFreeStmt(&q, free_option::close, nullptr), 0);
  ASSERT_EQ(direct(q, "SELECT NAME FROM T WHERE ID = 1"), 0);
  // The three bound columns outlive the result they were bound for.
  EXPECT_EQ(ZESQLFetch(&q, sqlc_column_to_var), -1);
  EXPECT_EQ(state_of(q), "S1002");
  ASSERT_EQ(ZESQLFreeStmt(&q, free_option::unbind, nullptr), 0);
  ASSERT_EQ(ZESQLBindCol(&q, 1, 1, &got_name), 0);
  got_name.store_string("old");
  ASSERT_EQ(ZESQLFetch(&q, sqlc_column_to_var), 0) << message_of(q);
  EXPECT_EQ(got_name.type(), VarType::null);
}

TEST_F(Statements, ValuesThatDoNotFitTheirTypesAreRefusedWithTheirStates) {
  SQLSTMT& s = statement();
  ASSERT_EQ(ZESQLPrepare(&s, "INSERT INTO T (ID, NAME) VALUES (?, ?)"), 0);
  VAR id, name;
  id.store_integer(1);
  name.store_string("x");
  // An internal date for a VARCHAR.
  ASSERT_EQ(ZESQLBindParameter(&s, 1, 1, 100, 4, 0, 0, &id), 0);
  ASSERT_EQ(ZESQLBindParameter(&s, 2, 1, 101, 12, 0, 0, &name), 0);
  EXPECT_EQ(ZESQLExecute(&s, sqlc_param_to_sql, sqlc_column_to_var), -1);
  EXPECT_EQ(state_of(s), "07006");
  // Text for an INTEGER; values parted by a value mark pass when each is a number.
  ASSERT_EQ(ZESQLBindParameter(&s, 2, 1, 100, 12, 0, 0, &name), 0);
  id.store_string("abc");
  EXPECT_EQ(ZESQLExecute(&s, sqlc_param_to_sql, sqlc_column_to_var), -1);
  EXPECT_EQ(state_of(s), "22005");
  SQLPARAM probe;
  probe.sql_type = 4;
  probe.client_type = 100;
  VAR values = VAR::of_string(
      "12\xFD"
      "34");
  probe.variable = &values;
  EXPECT_EQ(sqlc_param_to_sql(s, probe), 0);
  values.store_string(
      "12\xFD"
      "x");
  EXPECT_EQ(sqlc_param_to_sql(s, probe), -1);
  EXPECT_EQ(state_of(s), "22005");
  // Nothing of the refused executes was stored.
  SQLSTMT& q = statement();
  ASSERT_EQ(direct(q, "SELECT ID FROM T"), 0);
  EXPECT_EQ(ZESQLFetch(&q, sqlc_column_to_var), 100);

  // Numbers fetched as numbers: too many integer digits, too many fraction digits, many values.
  SQLCOLUMN column;
  VAR into;
  column.variable = &into;
  column.sql_type = 12;
  column.client_type = 102;
  const struct {
    const char* value;
    int result;
    const char* state;
  } cases[] = {{"12345678901234567", -1, "22003"},
               {"1.1234567890123456789", 1, "01004"},
               {"12\xFD"
                "3",
                1, "IM981"},
               {"1.5", 0, "00000"},
               {"x1", -1, "22005"}};
  for (const auto& c : cases) {
    column.value = c.value;
    column.values = std::string(c.value).find('\xFD') == std::string::npos ? 1 : 2;
    EXPECT_EQ(sqlc_column_to_var(s, column), c.result) << c.value;
    EXPECT_EQ(state_of(s).substr(0, 5), c.state) << c.value;
  }
  column.sql_type = -2;
  column.client_type = 1;
  column.value = "\x01\xAB";
  column.values = 1;
  EXPECT_EQ(sqlc_column_to_var(s, column), 0);
  EXPECT_EQ(into.string(), "01AB");
}

TEST_F(Statements, AServerErrorComesWithItsStateNumberAndPrefixedText) {
  SQLSTMT& s = statement();
  // Two values for three columns.
  EXPECT_EQ(direct(s, "INSERT INTO T (ID, NAME, QTY) VALUES (1, 'a')"), -1);
  std::string state, message;
  int native = 0;
  ASSERT_EQ(ZESQLError(nullptr, nullptr, &s, state, native, message, 2048, 0), 0);
  EXPECT_EQ(state, "21S01");
  EXPECT_EQ(native, msg::change_value_count.number);
  EXPECT_TRUE(message.starts_with("[Ostrel][SQL Client][KESTRUNE]")) << message;
  EXPECT_GT(message.size(), std::string("[Ostrel][SQL Client][KESTRUNE]").size());
  // The failed direct execute leaves the statement as allocated, with no cursor on the server.
  EXPECT_EQ(s.state, 1);
  EXPECT_EQ(s.cursor, 0);
  EXPECT_EQ(ZESQLPrepare(&s, "SELECT NOSUCH FROM T"), -1);
  EXPECT_EQ(s.cursor, 0);
  // The server's own words are kept with the diagnostic.
  EXPECT_NE(message_of(s).find("NOSUCH"), std::string::npos);
  EXPECT_EQ(s.state, 1);
  EXPECT_EQ(direct(s, "SELECT ID FROM T"), 0);
}

TEST_F(Statements, CallsOutOfOrderAndBadArgumentsAreRefusedOnTheStatement) {
  SQLSTMT& s = statement();
  SQLSTMT& other = statement();
  VAR v;
  const struct {
    const char* what;
    int result;
    const char* state;
    std::function<int()> call;
  } cases[] = {
      {"execute before prepare", -1, "S1010", [&] { return ZESQLExecute(&s, sqlc_param_to_sql, nullptr); }},
      {"fetch before execute", -1, "S1010", [&] { return ZESQLFetch(&s, sqlc_column_to_var); }},
      {"empty text", -1, "S1090", [&] { return ZESQLPrepare(&s, ""); }},
      {"cursor name of 19", -1, "34000", [&] { return ZESQLSetCursorName(&s, std::string(19, 'C')); }},
      {"empty cursor name", -1, "34000", [&] { return ZESQLSetCursorName(&s, ""); }},
      {"name of 18", 0, "00000", [&] { return ZESQLSetCursorName(&s, std::string(18, 'C')); }},
      {"name taken", -1, "3C000", [&] { return ZESQLSetCursorName(&other, std::string(18, 'C')); }},
      {"parameter 0", -1, "S1093", [&] { return ZESQLBindParameter(&s, 0, 1, 100, 12, 0, 0, &v); }},
      {"BIGINT parameter", -1, "S1003", [&] { return ZESQLBindParameter(&s, 1, 1, 100, -5, 0, 0, &v); }},
      {"column 0", -1, "S1002", [&] { return ZESQLBindCol(&s, 0, 1, &v); }},
      {"no variable", -1, "S1009", [&] { return ZESQLBindCol(&s, 1, 1, nullptr); }},
      {"catalog call", -1, "S1C00", [&] { return ZESQLTables(&s, "", "", "T", ""); }},
      {"row count before execute", -1, "S1010",
       [&] {
         std::int64_t n = 0;
         return ZESQLRowCount(&s, &n);
       }},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.call(), c.result) << c.what;
    const std::shared_ptr<SQLSTMT> target = c.state == std::string("3C000") ? statements_[1] : statements_[0];
    EXPECT_EQ(state_of(*target).substr(0, 5), c.state) << c.what;
  }
  std::string name;
  EXPECT_EQ(ZESQLGetCursorName(&s, name, 5), 1);
  EXPECT_EQ(name, "CCCC");

  // A data-changing statement with an output-only parameter, and one with a marker unbound.
  ASSERT_EQ(ZESQLPrepare(&s, "UPDATE T SET NAME = ? WHERE NAME = ?"), 0) << message_of(s);
  ASSERT_EQ(ZESQLBindParameter(&s, 1, 4, 100, 12, 0, 0, &v), 0);
  EXPECT_EQ(ZESQLExecute(&s, sqlc_param_to_sql, sqlc_column_to_var), -1);
  EXPECT_EQ(state_of(s), "IM975");
  ASSERT_EQ(ZESQLBindParameter(&s, 1, 1, 100, 12, 0, 0, &v), 0);
  v.store_string("x");
  EXPECT_EQ(ZESQLExecute(&s, sqlc_param_to_sql, sqlc_column_to_var), -1);
  EXPECT_EQ(state_of(s), "07001");
  // Arrays of parameters are for changes only.
  ASSERT_EQ(ZESQLPrepare(&other, "SELECT NAME FROM T WHERE NAME = ?"), 0);
  VAR ids[3];
  ASSERT_EQ(ZESQLBindParameter(&other, 1, 1, 100, 12, 0, 0, ids), 0);
  ASSERT_EQ(ZESQLParamOptions(&other, 3), 0);
  EXPECT_EQ(ZESQLExecute(&other, sqlc_param_to_sql, sqlc_column_to_var), -1);
  EXPECT_EQ(state_of(other), "IM001");
  // Fetching a column beyond the result.
  ASSERT_EQ(ZESQLFreeStmt(&other, free_option::reset_params, nullptr), 0);
  ASSERT_EQ(direct(other, "SELECT NAME, ID, QTY FROM T"), 0);
  ASSERT_EQ(ZESQLBindCol(&other, 3, 1, &v), 0);
  EXPECT_EQ(ZESQLBindCol(&other, 5, 1, &v), -1);
  EXPECT_EQ(state_of(other), "S1002");
  std::int32_t number = 0;
  std::string text;
  EXPECT_EQ(ZESQLColAttributes(&other, 1, 14, &text, 64, &number), 0);
  EXPECT_EQ(number, 3);
  EXPECT_EQ(ZESQLColAttributes(&other, 1, 10, &text, 64, &number), -1);
  EXPECT_EQ(state_of(other), "S1091");
  EXPECT_EQ(ZESQLColAttributes(&other, 1, 15, &text, 64, &number), 0);
  EXPECT_EQ(text, "SQL_VARCHAR");
  EXPECT_EQ(ZESQLColAttributes(&other, 1, 15, &text, 5, &number), 1);
  EXPECT_EQ(text, "SQL_");
  // A freed statement is dead to every call.
  ASSERT_EQ(ZESQLFreeStmt(&other, free_option::drop, nullptr), 0);
  EXPECT_EQ(ZESQLFetch(&other, sqlc_column_to_var), -2);
  EXPECT_EQ(ZESQLExecute(&other, sqlc_param_to_sql, sqlc_column_to_var), -2);
}

TEST_F(Statements, AStatementWithoutParametersRunsOnceAndTheTextIsEndedBySemicolon) {
  SQLSTMT& s = statement();
  ASSERT_EQ(direct(s, "INSERT INTO T (ID, NAME) VALUES (7, 'seven')"), 0) << state_of(s);
  EXPECT_EQ(s.text, "INSERT INTO T (ID, NAME) VALUES (7, 'seven');");
  std::int64_t rows = 0;
  ASSERT_EQ(ZESQLRowCount(&s, &rows), 0);
  EXPECT_EQ(rows, 1);
  ASSERT_EQ(ZESQLPrepare(&s, "SELECT NAME FROM T;"), 0);
  EXPECT_EQ(s.text, "SELECT NAME FROM T;");
  // A statement without markers with arrays of parameters still runs once.
  SQLSTMT& d = statement();
  ASSERT_EQ(ZESQLPrepare(&d, "DELETE FROM T"), 0);
  ASSERT_EQ(ZESQLParamOptions(&d, 900), 0);
  ASSERT_EQ(ZESQLExecute(&d, sqlc_param_to_sql, sqlc_column_to_var), 0) << state_of(d);
  ASSERT_EQ(ZESQLRowCount(&d, &rows), 0);
  EXPECT_EQ(rows, 1);
}

TEST_F(Statements, ManyParametersStillSendAtLeastOneRowABatch) {
  SQLSTMT& s = statement();
  connection_->profile.max_fetch_cols = 1;  // two values a batch, fewer than a row's
  ASSERT_EQ(ZESQLPrepare(&s, "INSERT INTO T (ID, NAME, QTY) VALUES (?, ?, ?)"), 0);
  VAR ids[4], names[4], qtys[4];
  for (int i = 0; i < 4; ++i) {
    ids[i].store_integer(i + 1);
    names[i].store_string("n");
    qtys[i].store_integer(i);
  }
  ASSERT_EQ(ZESQLBindParameter(&s, 1, 1, 100, 4, 0, 0, ids), 0);
  ASSERT_EQ(ZESQLBindParameter(&s, 2, 1, 100, 12, 0, 0, names), 0);
  ASSERT_EQ(ZESQLBindParameter(&s, 3, 1, 100, 4, 0, 0, qtys), 0);
  ASSERT_EQ(ZESQLParamOptions(&s, 4), 0);
  ASSERT_EQ(ZESQLExecute(&s, sqlc_param_to_sql, sqlc_column_to_var), 0) << state_of(s);
  std::int64_t rows = 0;
  ASSERT_EQ(ZESQLRowCount(&s, &rows), 0);
  EXPECT_EQ(rows, 4);
}

TEST_F(Statements, TheEnginesTransactionsBeginAndEndTheClientsOnTheLocalConnection) {
  insert_rows(3, 1);
  TXbegin(1, default_isolation);
  EXPECT_EQ(connection_->tx_nesting, 1);
  EXPECT_FALSE(connection_->autocommit);
  SQLSTMT& q = statement();
  ASSERT_EQ(direct(q, "SELECT NAME FROM T"), 0) << message_of(q);
  VAR name;
  ASSERT_EQ(ZESQLBindCol(&q, 1, 1, &name), 0);
  ASSERT_EQ(ZESQLFetch(&q, sqlc_column_to_var), 0) << message_of(q);
  ASSERT_EQ(TXcommit(TX_active), TxEnd::ended);
  EXPECT_EQ(connection_->tx_nesting, 0);
  EXPECT_TRUE(connection_->autocommit);
  // The result executed inside the transaction went with it.
  EXPECT_EQ(q.state, 1);
  EXPECT_EQ(ZESQLFetch(&q, sqlc_column_to_var), -1);
  EXPECT_EQ(state_of(q), "S1010");
  TXbegin(1, default_isolation);
  ASSERT_EQ(TXrollback(TX_active), TxEnd::ended);
  EXPECT_EQ(connection_->tx_nesting, 0);
}

// A connection to no source only counts the engine's branch: up at its start, down at its end,
// with nothing to commit; an end that no connection takes part in is no branch of theirs.
TEST_F(Statements, AConnectionToNoSourceOnlyCountsTheEnginesBranch) {
  auto* environment = static_cast<SQLENV*>(handle_of(ATvar[at::henv]));
  ASSERT_NE(environment, nullptr);
  std::shared_ptr<SQLCONN> idle;
  ASSERT_EQ(ZESQLAllocConnect(environment, idle, nullptr), 0);
  TXbegin(1, default_isolation);
  EXPECT_EQ(idle->tx_nesting, 1);
  EXPECT_FALSE(idle->mode & conn_mode::tx_open);
  EXPECT_EQ(connection_->tx_nesting, 1);
  ASSERT_EQ(TXcommit(TX_active), TxEnd::ended);
  EXPECT_EQ(idle->tx_nesting, 0);
  EXPECT_EQ(connection_->tx_nesting, 0);
  // With the local connection running its own transactions, nothing takes part.
  connection_->own_transactions = true;
  ASSERT_EQ(sql_xa_start(nullptr, 0, 0), 0);
  EXPECT_EQ(idle->tx_nesting, 1);
  EXPECT_EQ(connection_->tx_nesting, 0);
  EXPECT_EQ(sql_xa_end(nullptr, 0, 0), -4);
  EXPECT_EQ(idle->tx_nesting, 0);
  EXPECT_EQ(sql_xa_commit(nullptr, 0, 0), 0);
  connection_->own_transactions = false;
  EXPECT_EQ(ZESQLFreeConnect(idle.get(), nullptr), 0);
}

TEST_F(Statements, ClientTransactionsAndOptionsOfTheLocalConnection) {
  auto* environment = static_cast<SQLENV*>(handle_of(ATvar[at::henv]));
  ASSERT_NE(environment, nullptr);
  // Nothing open: commit sends nothing and gives 0.
  EXPECT_EQ(ZESQLTransact(nullptr, connection_, transact_op::commit, false), 0);
  EXPECT_EQ(ZESQLTransact(nullptr, connection_, 9, false), -1);
  EXPECT_EQ(connection_->last.front().sqlstate, "S1012");
  EXPECT_EQ(ZESQLTransact(nullptr, connection_, transact_op::begin, false), 0);
  EXPECT_EQ(connection_->tx_nesting, 1);
  EXPECT_EQ(ZESQLTransact(environment, nullptr, transact_op::rollback, false), 0);
  EXPECT_EQ(connection_->tx_nesting, 0);

  const struct {
    int option;
    std::int32_t value;
    const char* state;
  } refused[] = {{1002, 0, "S1092"}, {1005, 0, "S1092"}, {102, 0, "S1011"}, {108, 2, "S1011"},
                 {1004, 1, "S1011"}, {997, 2, "S1009"},  {4242, 0, "S1C00"}};
  for (const auto& c : refused) {
    EXPECT_EQ(ZESQLSetConnectOption(connection_, c.option, c.value, std::nullopt), -1) << c.option;
    EXPECT_EQ(connection_->last.back().sqlstate, c.state) << c.option;
  }
  // A date format of the connection's own, then the profile's again.
  const std::string form = connection_->profile.date_form;
  ASSERT_EQ(ZESQLSetConnectOption(connection_, 994, 0, STR("D4/")), 0);
  EXPECT_EQ(connection_->profile.date_form, "D4/");
  ASSERT_EQ(ZESQLSetConnectOption(connection_, 994, 0, STR("")), 0);
  EXPECT_EQ(connection_->profile.date_form, form);
  EXPECT_EQ(ZESQLSetConnectOption(connection_, 1003, 1, std::nullopt), 0);
  std::string info;
  int kind = 0;
  std::int32_t number = 0;
  // The value mark, as this process writes it: without a map the layer answers with a warning.
  EXPECT_EQ(ZESQLGetInfo(connection_, 1016, info, 512, kind, number), 1);
  EXPECT_EQ(kind, info_kind::text);
  EXPECT_EQ(info, "\xFD");
  EXPECT_EQ(connection_->last.front().sqlstate, "IM960");
  EXPECT_EQ(ZESQLGetInfo(connection_, 26, info, 512, kind, number), -1);
  EXPECT_EQ(connection_->last.front().sqlstate, "S1C00");
}

TEST_F(Statements, ADroppedStatementLeavesNoCursorOnTheServer) {
  // A statement that changes data has no result to close, but its server cursor still goes.
  for (const char* text : {"INSERT INTO T (ID) VALUES (?)", "SELECT NAME FROM T"}) {
    SQLSTMT& s = statement();
    ASSERT_EQ(ZESQLPrepare(&s, text), 0) << message_of(s);
    const int cursor = s.cursor;
    ASSERT_NE(CursorFind(cursor), nullptr) << text;
    ASSERT_EQ(ZESQLFreeStmt(&s, free_option::drop, nullptr), 0);
    EXPECT_EQ(CursorFind(cursor), nullptr) << text;
  }
}

TEST_F(Statements, AStatementIsNotClosedWhileAnotherOfItsConnectionRunsOnTheServer) {
  SQLSTMT& running = statement();
  SQLSTMT& other = statement();
  ASSERT_EQ(direct(running, "SELECT NAME FROM T"), 0) << message_of(running);
  connection_->mode |= conn_mode::executing;
  running.executing = true;
  EXPECT_EQ(ZESQLFreeStmt(&other, free_option::close, nullptr), -1);
  EXPECT_EQ(state_of(other), "S1010");
  // The one executing may close itself.
  EXPECT_EQ(ZESQLFreeStmt(&running, free_option::close, nullptr), 0) << message_of(running);
  connection_->mode &= ~conn_mode::executing;
  running.executing = false;
}

TEST_F(Statements, UnderTheClientsOwnBracketsAResultsTransactionEndsWhenItIsClosed) {
  // A data source whose profile says TXBEHAVIOR = 0 leaves each statement's transaction to the
  // client: a change commits at once, a result when it is closed.
  connection_->profile.tx_behavior = false;
  SQLSTMT& change = statement();
  ASSERT_EQ(direct(change, "INSERT INTO T (ID) VALUES (1)"), 0) << message_of(change);
  EXPECT_EQ(connection_->tx_nesting, 0);
  SQLSTMT& query = statement();
  ASSERT_EQ(direct(query, "SELECT NAME FROM T"), 0) << message_of(query);
  EXPECT_EQ(connection_->tx_nesting, 1);
  ASSERT_EQ(ZESQLFreeStmt(&query, free_option::close, nullptr), 0) << message_of(query);
  EXPECT_EQ(connection_->tx_nesting, 0);
  EXPECT_EQ(connection_->mode & conn_mode::tx_open, 0u);
}

TEST_F(Statements, AClientTransactionOfTheLocalConnectionRunsItsStatements) {
  // The client's transaction is only counted here: the engine, which has none, is asked for the
  // level in force, not for the one of a transaction it is inside.
  ASSERT_EQ(ZESQLTransact(nullptr, connection_, transact_op::begin, false), 0);
  SQLSTMT& change = statement();
  ASSERT_EQ(direct(change, "INSERT INTO T (ID) VALUES (7)"), 0) << message_of(change);
  SQLSTMT& query = statement();
  ASSERT_EQ(direct(query, "SELECT ID FROM T"), 0) << message_of(query);
  VAR id;
  ASSERT_EQ(ZESQLBindCol(&query, 1, 1, &id), 0);
  ASSERT_EQ(ZESQLFetch(&query, sqlc_column_to_var), 0) << message_of(query);
  EXPECT_EQ(id.string(), "7");
  EXPECT_EQ(ZESQLTransact(nullptr, connection_, transact_op::commit, false), 0);
}

TEST_F(Statements, TheCountsOptionsAndTransactionsAddToWhatIsQueued) {
  // A warning of the last call is still there to read after the program asked for the counts.
  SQLSTMT& s = statement();
  ASSERT_EQ(direct(s, "SELECT NAME FROM T"), 0) << message_of(s);
  (void)sql_post_error(s.last, "01004", "ODB930012");
  std::int64_t rows = 0;
  int columns = 0, markers = 0;
  EXPECT_EQ(ZESQLRowCount(&s, &rows), 0);
  EXPECT_EQ(ZESQLNumResultCols(&s, &columns), 0);
  EXPECT_EQ(ZESQLNumParams(&s, &markers), 0);
  EXPECT_EQ(ZESQLNumParams(&s, nullptr), -1);
  EXPECT_EQ(state_of(s), "01004");
  EXPECT_EQ(state_of(s), "S1009");
  EXPECT_EQ(state_of(s), "00000");
  // Refused options and transactions queue one after the other on the connection.
  connection_->last.clear();
  EXPECT_EQ(ZESQLSetConnectOption(connection_, 997, 2, std::nullopt), -1);
  EXPECT_EQ(ZESQLSetConnectOption(connection_, 1002, 0, std::nullopt), -1);
  EXPECT_EQ(ZESQLTransact(nullptr, connection_, 9, false), -1);
  ASSERT_EQ(connection_->last.size(), 3u);
  EXPECT_EQ(connection_->last[0].sqlstate, "S1009");
  EXPECT_EQ(connection_->last[1].sqlstate, "S1092");
  EXPECT_EQ(connection_->last[2].sqlstate, "S1012");
  connection_->last.clear();
}

TEST_F(Statements, AFileCallThatFailsUnderAnInsertLeavesNoCursorTransactionOrRow) {
  // The Nth file call of the execute fails, for each N until one runs through: each failed
  // execute leaves no cursor of its own, no transaction and no row, and is reported.
  int inserted = 0;
  for (int nth = 1; nth <= 400; ++nth) {
    SQLSTMT& s = statement();
    os::arm_fault(nth, os::FaultAction::fail, nth % 2 ? ENOSPC : EIO);
    const int result = direct(s, "INSERT INTO T (ID, NAME) VALUES (" + std::to_string(nth) + ", 'x')");
    os::disarm_fault();
    ASSERT_TRUE(result == 0 || result == -1) << nth;
    EXPECT_EQ(TX_active, nullptr) << nth;
    if (result == 0) {
      ++inserted;
      break;
    }
    EXPECT_FALSE(s.last.empty()) << nth;
    EXPECT_EQ(s.cursor, 0) << nth;
    EXPECT_EQ(connection_->tx_nesting, 0) << nth;
  }
  ASSERT_EQ(inserted, 1);
  SQLSTMT& q = statement();
  ASSERT_EQ(direct(q, "SELECT ID FROM T"), 0) << message_of(q);
  VAR id;
  ASSERT_EQ(ZESQLBindCol(&q, 1, 1, &id), 0);
  int rows = 0;
  while (ZESQLFetch(&q, sqlc_column_to_var) == 0) ++rows;
  EXPECT_EQ(rows, 1);
}

TEST_F(Statements, ABindingLetGoOfByItsVariablesLevelNoLongerCountsAsBound) {
  SQLSTMT& s = statement();
  ASSERT_EQ(direct(s, "SELECT ID, NAME FROM T"), 0) << message_of(s);
  VAR id, name;
  ASSERT_EQ(ZESQLBindCol(&s, 1, 1, &id), 0);
  ASSERT_EQ(ZESQLBindCol(&s, 2, 1, &name), 0);
  // The level that owned `name` ends: column 2 is no longer bound, and a result of one column
  // fetches into column 1.
  EXPECT_EQ(sql_stmt_unbind(s, BindList::columns, &name, false), 0);
  EXPECT_EQ(s.bound_columns, 1);
  EXPECT_EQ(s.highest_bound, 1);
  EXPECT_EQ(sql_stmt_unbind(s, BindList::columns, &name, false), -1);
  ASSERT_EQ(ZESQLFreeStmt(&s, free_option::close, nullptr), 0);
  ASSERT_EQ(direct(s, "INSERT INTO T (ID) VALUES (3)"), 0) << message_of(s);
  ASSERT_EQ(direct(s, "SELECT ID FROM T"), 0) << message_of(s);
  ASSERT_EQ(ZESQLFetch(&s, sqlc_column_to_var), 0) << message_of(s);
  EXPECT_EQ(id.string(), "3");
  // A parameter's binding: its kind's count falls.
  SQLSTMT& p = statement();
  ASSERT_EQ(ZESQLPrepare(&p, "INSERT INTO T (ID) VALUES (?)"), 0);
  VAR value;
  ASSERT_EQ(ZESQLBindParameter(&p, 1, 2, 100, 4, 0, 0, &value), 0);
  EXPECT_EQ(sql_stmt_unbind(p, BindList::params, &value, false), 0);
  EXPECT_EQ(p.inputs + p.outputs, 0);
  EXPECT_FALSE(sql_var_is_bound(&value, &value));
}

}  // namespace
}  // namespace kestrune
