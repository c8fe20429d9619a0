// The calls of the SQL call layer as a client makes them: log-on and cursors, execution with
// its result codes and transactions, many parameter rows in one call, fetching across buffers,
// closing, and the messages a call nested in another leaves to it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/messages/fatal.h"
#include "base/messages/layer.h"
#include "base/msg.h"
#include "base/process/settings.h"
#include "base/text/strings.h"
#include "base/trace/trace_ring.h"
#include "command/accounts/vocabulary.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "platform/segments/process_segment.h"
#include "sqlapi/calls/calls.h"
#include "sqlapi/calls/server.h"
#include "sqlapi/calls/server_state.h"
#include "sqlapi/cursors/cursor.h"
#include "support/account_fixture.h"
#include "support/nls_server_map.h"
#include "txn/transaction.h"

namespace kestrune {
namespace {

using testing::voc;

class Calls : public testing::AccountTest {
 protected:
  testing::VocRecords vocabulary() override {
    testing::VocRecords records;
    for (const VocabularyRecord& record : vocabulary_flavours()[0].records)
      if (record.record.starts_with("K") || record.record.starts_with("V"))
        records.emplace_back(std::string(record.id), std::string(record.record));
    records.emplace_back("CUST", voc({"F", "CUST", "D_CUST"}));
    return records;
  }

  void SetUp() override {
    AccountTest::SetUp();
    sql_server_reset();
    const testing::VocRecords items = {
        {"@ID", voc({"D", "0", "", "Key", "5L", "S"})},
        {"NAME", voc({"D", "1", "", "Name", "12L", "S"})},
        {"BAL", voc({"D", "2", "MD2", "Balance", "8R", "S"})},
    };
    ASSERT_TRUE(testing::make_records_file(account_ + "/D_CUST", items));
    testing::VocRecords rows;
    for (int i = 1; i <= 30; ++i)
      rows.emplace_back(std::to_string(i), voc({"Name" + std::to_string(i), "100"}));
    ASSERT_TRUE(testing::make_records_file(account_ + "/CUST", rows));
    int error = 0, pid = 0, version = 0;
    LS_SQLogon(0, "anyone", std::nullopt, std::nullopt, key_, 0, error, pid, version, 0);
    ASSERT_EQ(error, 0);
    EXPECT_EQ(version, 0xA100);
  }

  void TearDown() override {
    while (TX_active) (void)TXrollback(TX_active);
    int error = 0;
    LS_SQLogoff(0, key_, error);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(cursor_count(), 0);
    sql_server_reset();
    AccountTest::TearDown();
  }

  // A cursor opened and prepared with `text`. It is named, so that the names the table makes
  // stay as the other suites expect them.
  int open(const std::string& text) {
    std::int16_t number = 0;
    int error = 0;
    LS_SQOpen(0, key_, "Calls" + std::to_string(++opened_), number, error);
    EXPECT_EQ(error, 0);
    std::int16_t params = 0;
    int statement_class = 0;
    LS_SQAssociate(0, number, text, params, error, statement_class);
    EXPECT_EQ(error, 0) << text;
    return number;
  }

  // Executes the cursor: its result code; `count` its row count.
  static int exec(int cursor, std::int64_t* count = nullptr, int level = 0) {
    std::int64_t rows = 0;
    int isolation = 0, result = 0;
    LS_SQExec(0, cursor, level, rows, isolation, result);
    if (count) *count = rows;
    return result;
  }

  // The values of the rows of one fetch, through the wide entries: "v1|v2" for each row.
  static std::vector<std::string> values_of(const SqlFetchResult& out) {
    std::vector<std::string> rows;
    const std::uint32_t count = out.header[0];
    const std::uint32_t columns = count ? out.header[3] / count : 0;
    for (std::uint32_t r = 0; r < count; ++r) {
      std::string row;
      for (std::uint32_t c = 0; c < columns; ++c) {
        const std::size_t entry = 4 + (r * columns + c) * 3;
        if (c) row += '|';
        row += out.data.substr(out.header[entry], out.header[entry + 1]);
      }
      rows.push_back(row);
    }
    return rows;
  }

  std::int16_t key_ = 0;
  int opened_ = 0;
};

TEST_F(Calls, RowsArriveInOrderAcrossFetchesAndARowThatDoesNotFitWaits) {
  const int cursor = open("SELECT @ID, NAME FROM CUST ORDER BY @ID;");
  EXPECT_EQ(exec(cursor), 930993);
  std::vector<std::string> all;
  SqlFetchResult out;
  std::int16_t rows = 0;
  int isolation = 0, error = 0;
  for (int guard = 0; guard < 100; ++guard) {
    // Room for about three rows: the fourth waits for the next call.
    LS_SQFetch(0, cursor, 40, 0, out, rows, isolation, error);
    ASSERT_EQ(error, 0);
    ASSERT_EQ(out.header[0], static_cast<std::uint32_t>(rows));
    ASSERT_EQ(out.header[1], out.data.size());
    EXPECT_LE(out.data.size(), 40U);
    for (const std::string& row : values_of(out)) all.push_back(row);
    if (out.header[2] == 0) break;
    EXPECT_GT(rows, 0);
  }
  ASSERT_EQ(all.size(), 30U);
  std::vector<std::string> keys;
  for (int i = 1; i <= 30; ++i) keys.push_back(std::to_string(i));
  std::sort(keys.begin(), keys.end());  // the keys are text: "10" before "2"
  std::vector<std::string> expected;
  for (const std::string& k : keys) expected.push_back(k + "|Name" + k);
  EXPECT_EQ(all, expected);

  // A row longer than the whole buffer cannot be fetched at all.
  EXPECT_EQ(exec(cursor), 930993);
  LS_SQFetch(0, cursor, 5, 0, out, rows, isolation, error);
  EXPECT_EQ(error, msg::cursor_row_too_long.number);
  EXPECT_EQ(rows, 0);
}

TEST_F(Calls, ResultCodesTellWhetherAStatementReadsItsTableDirectly) {
  const int insert = open("INSERT INTO CUST (@ID, NAME, BAL) VALUES ('99', 'New', '1');");
  std::int64_t count = 0;
  EXPECT_EQ(exec(insert, &count), 930991);
  EXPECT_EQ(count, 1);
  // The key named is read directly; a condition on another field is decided on every record.
  const int update = open("UPDATE CUST SET NAME = 'X' WHERE @ID = '99';");
  EXPECT_EQ(exec(update, &count), 930991);
  EXPECT_EQ(count, 1);
  const int scan = open("UPDATE CUST SET NAME = 'Y' WHERE NAME = 'X';");
  EXPECT_EQ(exec(scan, &count), 930991);
  EXPECT_EQ(count, 1);
  // A query whose rows come from a sort or a select list is planned; one from the file is not.
  EXPECT_EQ(exec(open("SELECT NAME FROM CUST WHERE @ID = '99';")), 0);
  EXPECT_EQ(exec(open("SELECT NAME FROM CUST;")), 0);
  EXPECT_EQ(exec(open("SELECT NAME FROM CUST ORDER BY NAME;")), 930993);
  // Each ran in a transaction of its own, committed before the call returned.
  EXPECT_EQ(TX_active, nullptr);
  // A fetch of a cursor that is not a query is refused.
  SqlFetchResult out;
  std::int16_t rows = 0;
  int isolation = 0, error = 0;
  LS_SQFetch(0, update, 0, 0, out, rows, isolation, error);
  EXPECT_EQ(error, msg::cursor_not_a_query.number);
}

// A server serving a remote client of revision 10 (narrow rows, no planned-query codes) runs
// the in-process client's statements too, as its procedures and triggers do: those keep the
// wide layout and the codes of revision 0.
TEST_F(Calls, TheInProcessClientKeepsTheWideLayoutBesideARemoteClientsRevision) {
  sql_server().client_revision = 10;
  EXPECT_EQ(sql_client_revision(0), 0);
  EXPECT_EQ(sql_client_revision(1), 10);
  const int cursor = open("SELECT @ID, NAME FROM CUST WHERE @ID = '7';");
  EXPECT_EQ(exec(cursor), 0);
  SqlFetchResult out;
  std::int16_t rows = 0;
  int isolation = 0, error = 0;
  LS_SQFetch(0, cursor, 0, 0, out, rows, isolation, error);
  ASSERT_EQ(error, 0);
  ASSERT_EQ(rows, 1);
  EXPECT_EQ(out.header[3], 2u);  // two column entries: the wide layout
  EXPECT_EQ(values_of(out), std::vector<std::string>{"7|Name7"});
}

// A row of many that cannot be bound fails the call with its own messages: the closing line that
// the row before it queued ("1 row deleted") is no part of the failure.
TEST_F(Calls, ALaterRowThatCannotBeBoundReportsItsOwnMessages) {
  const int cursor = open("DELETE FROM CUST WHERE @ID = ?;");
  const std::string data = "7" + std::string(sql_null_text());  // a null value is no key to compare
  const std::vector<std::uint32_t> words = {1, 0, static_cast<std::uint32_t>(sql_null_text().size()), 1};
  std::string header(words.size() * 4, '\0');
  std::memcpy(header.data(), words.data(), header.size());
  std::int16_t failing = 0, row = 0;
  std::int64_t count = 0;
  int isolation = 0, result = 0;
  LS_SQDefBindExec(0, cursor, 0, 2, 2, 0, header, data, failing, row, count, isolation, result);
  EXPECT_EQ(result, msg::cursor_marker_value.number);
  EXPECT_EQ(row, 2);
  EXPECT_EQ(failing, 1);
  EXPECT_EQ(count, 1) << "the first row was deleted";
  std::string text;
  int next = 0;
  EXPECT_EQ(LS_SQErrorMessage(0, cursor, 0, text, next), msg::cursor_marker_value.number);
  EXPECT_EQ(text, "The value does not suit the parameter marker 1.");
  EXPECT_EQ(next, msg::cursor_bind_failed.number);
  EXPECT_EQ(TX_active, nullptr);
}

TEST_F(Calls, ManyParameterRowsRunInOneCallAndBadBlocksAreRefused) {
  const int cursor = open("INSERT INTO CUST (@ID, NAME, BAL) VALUES (?, ?, '1');");
  // Three rows of two values: {length, offset} for each value.
  const std::string data = "101Ann102Bob103Cy";
  const std::vector<std::uint32_t> words = {3, 0, 3, 3, 3, 6, 3, 9, 3, 12, 2, 15};
  std::string header(words.size() * 4, '\0');
  std::memcpy(header.data(), words.data(), header.size());
  std::int16_t failing = 0, row = 0;
  std::int64_t count = 0;
  int isolation = 0, result = 0;
  LS_SQDefBindExec(0, cursor, 0, 3, 6, 0, header, data, failing, row, count, isolation, result);
  EXPECT_EQ(result, 930991);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(row, 3);
  int status = 0;
  FDESC file;
  ASSERT_EQ(DBopen(file, account_ + "/CUST", status, 0), 1);
  EXPECT_EQ(DBread(file, "103", status), voc({"Cy", "100"}));
  DBclose(file);

  struct Case {
    const char* what;
    int rows, values;
    std::size_t header_bytes;
    std::string data;
  };
  const Case cases[] = {
      {"values that do not divide into the rows", 3, 5, header.size(), data},
      {"no rows", 0, 0, header.size(), data},
      {"a header shorter than its entries", 3, 6, 40, data},
      {"a header that is not whole entries", 3, 6, 45, data},
      {"a value beyond the data block", 3, 6, header.size(), data.substr(0, 16)},
  };
  for (const Case& c : cases) {
    LS_SQDefBindExec(0, cursor, 0, c.rows, c.values, 0, STR(header).substr(0, c.header_bytes), c.data,
                     failing, row, count, isolation, result);
    EXPECT_EQ(result, msg::cursor_bind_block.number) << c.what;
    EXPECT_EQ(TX_active, nullptr) << c.what;
  }
  // No row of a refused call ran.
  ASSERT_EQ(DBopen(file, account_ + "/CUST", status, 0), 1);
  EXPECT_EQ(DBread(file, "101", status), voc({"Ann", "100"}));
  DBclose(file);
}

// With NLS on, what a client sends is read through the server's input map: a statement's text,
// a value bound alone and the values of a block of rows; what it is given back goes through the
// output map. The client here writes ISO8859-1; the engine holds UTF-8.
TEST_F(Calls, TextsFromTheClientPassThroughTheServersInputMap) {
  const testing::NlsServerMap nls("ISO8859-1");
  EXPECT_EQ(exec(open("INSERT INTO CUST (@ID, NAME, BAL) VALUES ('201', 'caf\xE9', '1');")), 930991);

  const int bound = open("INSERT INTO CUST (@ID, NAME, BAL) VALUES (?, ?, '1');");
  int error = 0;
  LS_SQBind(0, bound, 1, "202", error);
  LS_SQBind(0, bound, 2, "Zo\xEB\xFDno\xEBl", error);  // a value mark stays a mark
  ASSERT_EQ(error, 0);
  EXPECT_EQ(exec(bound), 930991);

  const int block = open("INSERT INTO CUST (@ID, NAME, BAL) VALUES (?, ?, '1');");
  const std::string data = "203\xE9t\xE9";
  const std::vector<std::uint32_t> words = {3, 0, 3, 3};
  std::string header(words.size() * 4, '\0');
  std::memcpy(header.data(), words.data(), header.size());
  std::int16_t failing = 0, row = 0;
  std::int64_t count = 0;
  int isolation = 0, result = 0;
  LS_SQDefBindExec(0, block, 0, 1, 2, 0, header, data, failing, row, count, isolation, result);
  EXPECT_EQ(result, 930991);

  int status = 0;
  FDESC file;
  ASSERT_EQ(DBopen(file, account_ + "/CUST", status, 0), 1);
  EXPECT_EQ(DBread(file, "201", status), voc({"caf\xC3\xA9", "100"}));
  EXPECT_EQ(DBread(file, "202", status), voc({"Zo\xC3\xAB\xFDno\xC3\xABl", "100"}));
  EXPECT_EQ(DBread(file, "203", status), voc({"\xC3\xA9t\xC3\xA9", "100"}));
  DBclose(file);

  // A condition the client writes finds the row, and the row comes back as the client wrote it.
  const int query = open("SELECT @ID, NAME FROM CUST WHERE NAME = 'caf\xE9';");
  EXPECT_EQ(exec(query), 0);
  SqlFetchResult out;
  std::int16_t rows = 0;
  LS_SQFetch(0, query, 0, 0, out, rows, isolation, error);
  ASSERT_EQ(error, 0);
  EXPECT_EQ(values_of(out), std::vector<std::string>{"201|caf\xE9"});
}

TEST_F(Calls, TransactionsAreTheRemoteClientsOwnAndOnlyReportedToTheLocalOne) {
  std::int16_t isolation = -1;
  int error = 0;
  for (const int caller : {0, 1}) {
    LS_SQCommit(caller, key_, isolation, error);
    EXPECT_EQ(error, msg::sql_tx_none_active.number) << caller;
  }
  // The local client's begin is its own business; the remote client's begins a transaction.
  LS_SQTXBegin(0, key_, 2, isolation, error);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(TX_active, nullptr);
  LS_SQTXBegin(1, key_, 2, isolation, error);
  EXPECT_EQ(error, 0);
  ASSERT_NE(TX_active, nullptr);
  EXPECT_EQ(isolation, TX_active->isolation);
  LS_SQCommit(0, key_, isolation, error);  // leaves it open
  EXPECT_EQ(error, 0);
  ASSERT_NE(TX_active, nullptr);

  // A row inserted inside it goes with its rollback.
  const int insert = open("INSERT INTO CUST (@ID, NAME, BAL) VALUES ('77', 'Gone', '1');");
  EXPECT_EQ(exec(insert), 930991);
  ASSERT_NE(TX_active, nullptr);
  LS_SQRollback(1, key_, isolation, error);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(TX_active, nullptr);
  int status = 0;
  FDESC file;
  ASSERT_EQ(DBopen(file, account_ + "/CUST", status, 0), 1);
  (void)DBread(file, "77", status);
  EXPECT_NE(status, read_status::found);
  DBclose(file);

  // A begin the engine refuses (an isolation level it does not know) is reported.
  // The engine's reason comes first, then the layer's.
  LS_SQTXBegin(1, key_, 9, isolation, error);
  EXPECT_EQ(error, msg::tx_bad_isolation.number);
  EXPECT_EQ(TX_active, nullptr);
  std::string text;
  int next = 0;
  EXPECT_EQ(LS_SQErrorMessage(0, 0, 0, text, next), msg::tx_bad_isolation.number);
  EXPECT_EQ(next, msg::sql_tx_begin_failed.number);
}

TEST_F(Calls, ARemoteClientOpensCursorsOnlyUnderALiveLogOn) {
  std::int16_t number = 0;
  int error = 0;
  LS_SQOpen(1, key_ + 1, std::nullopt, number, error);
  EXPECT_EQ(error, msg::logon_key_unknown.number);
  EXPECT_EQ(number, 0);
  EXPECT_EQ(cursor_count(), 0);
  LS_SQOpen(1, key_, "Named1", number, error);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(CursorFind(number)->name, "Named1");
  LS_SQOpen(1, key_, "Named1", number, error);
  EXPECT_EQ(error, msg::cursor_name_taken.number);
  // A real log-on of an unknown user is refused with the log-on's own number, and hands out no
  // key.
  std::int16_t key = 0;
  int pid = 0, version = 0;
  LS_SQLogon(1, "no.such.user", STR("x"), STR("ACCOUNT"), key, 0, error, pid, version, 0);
  EXPECT_EQ(error, msg::net_login_refused.number);
  EXPECT_EQ(key, 0);
  // After its log-off a key opens nothing more, and its cursors are gone.
  LS_SQLogoff(1, key_, error);
  EXPECT_EQ(cursor_count(), 0);
  LS_SQOpen(1, key_, "Refused2", number, error);
  EXPECT_EQ(error, msg::logon_key_unknown.number);
}

TEST_F(Calls, CloseFreesTheCursorAndItsNumberNamesNothingAfterwards) {
  const int cursor = open("SELECT NAME FROM CUST;");
  int error = 0;
  LS_SQClose(0, cursor, error);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(CursorFind(cursor), nullptr);
  LS_SQClose(0, cursor, error);
  EXPECT_EQ(error, msg::cursor_unknown.number);
  std::string text;
  int next = 0;
  EXPECT_EQ(LS_SQErrorMessage(0, 0, 0, text, next), msg::cursor_unknown.number);
}

TEST_F(Calls, ACallNestedInAnotherLeavesItTheMessagesQueuedBeforeIt) {
  const int outer = open("SELECT NAME FROM CUST;");
  const int inner = open("SELECT NAME FROM CUST WHERE NAME = ?;");
  int inner_error = 0;
  const int error = sql_call_frame(0, outer, true, [&](SQCURSOR*) {
    (void)warning(msg::cursor_not_open);  // queued for the outer call
    LS_SQBind(0, inner, 5, "x", inner_error);
    fatal(msg::cursor_fetch_error);
  });
  EXPECT_EQ(inner_error, msg::cursor_no_marker.number);
  EXPECT_EQ(error, msg::cursor_not_open.number);  // the first message the outer call queued
  std::string text;
  int next = 0;
  EXPECT_EQ(LS_SQErrorMessage(0, outer, 0, text, next), msg::cursor_not_open.number);
  EXPECT_EQ(next, msg::cursor_fetch_error.number);
  EXPECT_EQ(LS_SQErrorMessage(0, outer, 0, text, next), msg::cursor_fetch_error.number);
  EXPECT_EQ(LS_SQErrorMessage(0, inner, 0, text, next), msg::cursor_no_marker.number);
  EXPECT_EQ(next, msg::cursor_bind_failed.number);
}

TEST_F(Calls, ALogOnFindsItsAccountThroughTheSchemaCatalogAndTheAccountList) {
  std::filesystem::create_directories(home_ + "/sql/catalog");
  int status = 0;
  // Each file exists already in the installation, or is made here.
  const auto put = [&](const std::string& path, const std::string& id, const std::string& record) {
    FDESC file;
    if (!DBopen(file, path, status, open_flag::sql_optional)) {
      ASSERT_TRUE(testing::make_records_file(path, {{id, record}}));
      return;
    }
    ASSERT_EQ(DBwrite(file, id, record, 0, status), WriteResult::written);
    DBclose(file);
  };
  put(home_ + "/sql/catalog/ZE_SCHEMA", "SALES", voc({"owner", "/accounts/sales"}));
  put(home_ + "/ZE.ACCOUNT", "SALES", voc({"", "", "", "", "", "", "", "", "", "", "/accounts/other"}));
  put(home_ + "/ZE.ACCOUNT", "STOCK", voc({"", "", "", "", "", "", "", "", "", "", "/accounts/stock"}));
  put(home_ + "/sql/catalog/ZE_SCHEMA", "SAME", voc({"owner", "/accounts/same"}));
  put(home_ + "/ZE.ACCOUNT", "SAME", voc({"", "", "", "", "", "", "", "", "", "", "/accounts/same"}));
  struct Case {
    const char* account;
    int error;
    const char* directory;
  };
  for (const Case& c :
       {Case{"SALES", 930134, ""}, Case{"STOCK", 0, "/accounts/stock"}, Case{"SAME", 0, "/accounts/same"},
        Case{"NONE", 930133, ""}, Case{"C:\\accounts\\sales", 0, "C:\\accounts\\sales"}}) {
    std::string directory;
    const std::optional<int> failed =
        run_in_layer(LayerKind::client_program, [&] { directory = sql_logon_directory(c.account); });
    EXPECT_EQ(failed.value_or(0), c.error) << c.account;
    EXPECT_EQ(directory, c.directory) << c.account;
  }
}

TEST_F(Calls, NationalColumnsAreFetchedOnlyWithNationalLanguageSupport) {
  const int query = open("SELECT NAME FROM CUST WHERE @ID = '1';");
  SQCURSOR* cursor = CursorFind(query);
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(exec(query), 0);               // a query read straight from its file
  cursor->flags |= cursor_flag::national;  // as a column of a national character type makes it
  const bool nls = settings().nls_on;
  SqlFetchResult out;
  std::int16_t rows = 0;
  int isolation = 0, error = 0;
  settings().nls_on = false;
  LS_SQFetch(0, query, 0, 0, out, rows, isolation, error);
  EXPECT_EQ(error, msg::cursor_national_off.number);
  EXPECT_EQ(rows, 0);
  settings().nls_on = true;
  LS_SQFetch(0, query, 0, 0, out, rows, isolation, error);
  settings().nls_on = nls;
  EXPECT_EQ(error, 0);
  EXPECT_EQ(values_of(out), std::vector<std::string>{"Name1"});
}

// A failing marker of a define-bind-execute call is traced with its value, its type and its kind.
TEST_F(Calls, ABindOrDefineFailureOfManyRowsIsTracedWithItsMarker) {
  const int cursor = open("SELECT NAME FROM CUST WHERE NAME = ?;");
  struct Case {
    std::uint32_t sql_type;
    std::string value;
    int error;
    std::string line;
  };
  const Case cases[] = {
      {12, "\x80", 930109,
       "    Bind error; num =   1, Val =              \x80, SQLtype =     12, parTyp =  1\n"},
      {11, "Ann", 930163, "    Define error;          num =              1, SQLtype =     11, parTyp =  1\n"},
  };
  for (const Case& c : cases) {
    // One row of one marker: its definition {SQL type, kind}, then its value {length, offset}.
    const std::vector<std::uint32_t> words = {c.sql_type, 1, static_cast<std::uint32_t>(c.value.size()), 0};
    std::string header(words.size() * 4, '\0');
    std::memcpy(header.data(), words.data(), header.size());
    std::FILE* log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    TRACElog = log;
    TRACEserver = 1;
    std::int16_t failing = 0, row = 0;
    std::int64_t count = 0;
    int isolation = 0, result = 0;
    LS_SQDefBindExec(0, cursor, 0, 1, 1, 1, header, c.value, failing, row, count, isolation, result);
    TRACEserver = 0;
    (void)TRACEentry();  // the last line is written once the next is taken
    TRACElog = nullptr;
    TRACEfree();
    std::rewind(log);
    std::string written;
    for (int ch; (ch = std::fgetc(log)) != EOF;) written += static_cast<char>(ch);
    std::fclose(log);
    EXPECT_EQ(result, c.error);
    EXPECT_EQ(failing, 1);
    EXPECT_NE(written.find(c.line), std::string::npos) << written;
  }
}

// Closing every client cursor at once also takes them from the log-on that opened them, whose
// log-off then has nothing left to free.
TEST_F(Calls, ClosingAllCursorsLeavesTheirLogOnNothingToFree) {
  const int first = open("SELECT NAME FROM CUST;");
  (void)open("SELECT BAL FROM CUST;");
  EXPECT_EQ(exec(first), 0);
  ASSERT_EQ(sql_server().cursors.size(), 2U);
  CursorCloseAll();
  EXPECT_EQ(cursor_count(), 0);
  EXPECT_TRUE(sql_server().cursors.empty());
  // A cursor opened afterwards takes a freed slot and is its log-on's alone.
  const int again = open("SELECT NAME FROM CUST;");
  EXPECT_EQ(again, 1);
  EXPECT_EQ(sql_server().cursors.size(), 1U);
}

// An execution reports the level it ran at: the transaction's inside one, else the level asked
// for, also when the statement ran in a transaction of its own that is over by now.
TEST_F(Calls, AnExecutionReportsTheIsolationLevelItRanAt) {
  const int query = open("SELECT NAME FROM CUST;");
  const int insert = open("INSERT INTO CUST (@ID, NAME, BAL) VALUES ('88', 'Lev', '1');");
  std::int64_t rows = 0;
  int isolation = -1, result = 0;
  LS_SQExec(0, query, 2, rows, isolation, result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(isolation, 2);
  LS_SQExec(0, insert, 3, rows, isolation, result);
  EXPECT_EQ(result, 930991);
  EXPECT_EQ(isolation, 3);
  EXPECT_EQ(TX_active, nullptr);
  std::int16_t level = 0;
  int error = 0;
  LS_SQTXBegin(1, key_, 1, level, error);
  ASSERT_NE(TX_active, nullptr);
  LS_SQExec(0, query, 3, rows, isolation, result);
  EXPECT_EQ(isolation, TX_active->isolation);
  LS_SQRollback(1, key_, level, error);
  EXPECT_EQ(error, 0);
}

// A query above level 1 outside a transaction runs whole in a transaction of its own, which
// reads its table group by group, and keeps every row for the fetches; it runs so again.
TEST_F(Calls, AQueryAboveLevelOneRunsWholeInItsOwnTransaction) {
  const int query = open("SELECT NAME FROM CUST;");
  for (int run = 0; run < 2; ++run) {
    std::int64_t count = 0;
    int isolation = -1, result = 0;
    LS_SQExec(0, query, 2, count, isolation, result);
    EXPECT_EQ(result, 0) << run;
    EXPECT_EQ(TX_active, nullptr) << run;
    SqlFetchResult out;
    std::int16_t rows = 0;
    int error = 0;
    LS_SQFetch(0, query, 0, 0, out, rows, isolation, error);
    EXPECT_EQ(error, 0) << run;
    EXPECT_EQ(rows, 30) << run;
  }
}

// A call naming no cursor leaves its messages for cursor 0; a message asked for by number comes
// without a queue. The account's file information is cut to the buffer, and is -1 without the file.
TEST_F(Calls, ACallNamingNoCursorLeavesItsMessagesToCursorZero) {
  int error = 0;
  for (const int number : {0, 99}) {
    LS_SQBind(0, number, 1, "x", error);
    EXPECT_EQ(error, msg::cursor_unknown.number) << number;
    std::string text;
    int next = -1;
    EXPECT_EQ(LS_SQErrorMessage(0, 0, 0, text, next), msg::cursor_unknown.number) << number;
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(next, 0);
    text = "kept";
    EXPECT_EQ(LS_SQErrorMessage(0, 0, 0, text, next), 100);
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(LS_SQErrorMessage(0, 0, msg::cursor_unknown.number, text, next), msg::cursor_unknown.number);
    EXPECT_NE(text, "kept");
  }
  std::string info;
  int length = 0;
  LS_SQGetInfo(0, 1024, info, 100, length, error);
  EXPECT_EQ(error, -1);
  EXPECT_EQ(length, 1);
  LS_SQGetInfo(0, 9999, info, 100, length, error);
  EXPECT_EQ(error, -1);
  std::ofstream(account_ + "/.hs_fileinfo") << "abcdef";
  LS_SQGetInfo(0, 1024, info, 4, length, error);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(info, "abc");
}

TEST_F(Calls, ConnectionOptionsReportTheirErrorsAndTheEuroOptionSetsTheClientsEuro) {
  int error = 0;
  // An option that names a map or locale needs its name.
  for (const int option : {1005, 1007, 1012}) {
    EXPECT_EQ(LS_SQConnectOpts(0, option, 0, "", error), -1) << option;
    EXPECT_EQ(error, msg::connect_option_empty.number) << option;
  }
  const int saved_system = systemEuro;
  systemEuro = 0xA4;
  EXPECT_EQ(LS_SQConnectOpts(0, 1022, 0x1A4, "", error), 0);  // only the low byte counts
  EXPECT_EQ(error, 0);
  EXPECT_EQ(clientEuro, 0xA4);
  EXPECT_EQ(clientEuroOn, 0);  // the system's own: nothing to convert
  EXPECT_EQ(LS_SQConnectOpts(0, 1022, 0xDB, "", error), 0);
  EXPECT_EQ(clientEuro, 0xDB);
  EXPECT_EQ(clientEuroOn, 1);
  // The SQL null byte is taken, refused, and leaves the conversion as it was.
  EXPECT_EQ(LS_SQConnectOpts(0, 1022, 0x80, "", error), -1);
  EXPECT_EQ(error, msg::connect_euro_null.number);
  EXPECT_EQ(clientEuro, 0x80);
  EXPECT_EQ(clientEuroOn, 1);
  systemEuro = saved_system;
  clientEuro = clientEuroOn = 0;
}

TEST_F(Calls, CallsWriteTheirTraceLines) {
  std::FILE* log = std::tmpfile();
  ASSERT_NE(log, nullptr);
  TRACElog = log;
  TRACEserver = 1;
  std::int16_t number = 0;
  int error = 0;
  LS_SQOpen(0, key_, "Traced1", number, error);
  EXPECT_EQ(error, 0);
  std::string info;
  int length = 0;
  LS_SQGetInfo(0, 9999, info, 100, length, error);  // a type the server does not know
  EXPECT_EQ(error, -1);
  std::int16_t isolation = 0;
  LS_SQTXBegin(1, key_, 9, isolation, error);  // a level the engine refuses
  EXPECT_NE(error, 0);
  TRACEserver = 0;
  (void)TRACEentry();  // the last line is written once the next is taken
  TRACElog = nullptr;
  TRACEfree();
  std::rewind(log);
  std::string written;
  for (int c; (c = std::fgetc(log)) != EOF;) written += static_cast<char>(c);
  std::fclose(log);
  for (const char* line :
       {"C   LS_SQOpen              Ze server ver = 10.1.18, Client rev = 0\n",
        "    LS_SQGetInfo           error =      -1\n", "C   LS_SQTXBegin\n", "    LS_SQTXBegin\n"})
    EXPECT_NE(written.find(line), std::string::npos) << line << written;
}

}  // namespace
}  // namespace kestrune
