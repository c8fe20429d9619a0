// SQL cursors over files of an account: preparation, parameter markers, descriptions,
// execution and fetching (also of a UNION and a join), closing and freeing, the cursor table and
// the error queue of the call layer.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/messages/fatal.h"
#include "base/messages/layer.h"
#include "base/msg.h"
#include "base/process/settings.h"
#include "base/text/string_functions.h"
#include "base/text/strings.h"
#include "base/trace/trace_ring.h"
#include "base/values/at_variables.h"
#include "command/accounts/account_maker.h"
#include "command/accounts/vocabulary.h"
#include "conv/codes/conversion.h"
#include "conv/hooks.h"
#include "conv/settings.h"
#include "device/print_channel.h"
#include "exec/rows/column_value.h"
#include "exec/run/query_execute.h"
#include "file/open/records.h"
#include "lock/records/release.h"
#include "nls/segment/install.h"
#include "nls/session/session.h"
#include "query/model/sql_settings.h"
#include "record/select/select.h"
#include "sqlapi/calls/server.h"
#include "sqlapi/cursors/cursor.h"
#include "sqlapi/cursors/prepare.h"
#include "support/account_fixture.h"
#include "support/temp_dir.h"
#include "txn/transaction.h"

namespace kestrune {
namespace {

using testing::voc;

class Cursors : public testing::AccountTest {
 protected:
  testing::VocRecords vocabulary() override {
    testing::VocRecords records;
    // The shipped keywords and verbs, so that statements read as a user types them.
    for (const VocabularyRecord& record : vocabulary_flavours()[0].records)
      if (record.record.starts_with("K") || record.record.starts_with("V"))
        records.emplace_back(std::string(record.id), std::string(record.record));
    records.emplace_back("CALL", voc({"V", "CALL", "Q"}));
    records.emplace_back("CUST", voc({"F", "CUST", "D_CUST"}));
    records.emplace_back("OLD", voc({"F", "OLD", "D_OLD"}));
    return records;
  }

  void SetUp() override {
    AccountTest::SetUp();
    const testing::VocRecords items = {
        {"@ID", voc({"D", "0", "", "Key", "5L", "S"})},
        {"NAME", voc({"D", "1", "", "Name", "12L", "S"})},
        {"BAL", voc({"D", "2", "MD2", "Balance", "8R", "S"})},
    };
    for (const char* file : {"CUST", "OLD"}) {
      ASSERT_TRUE(testing::make_records_file(account_ + "/D_" + file, items));
    }
    ASSERT_TRUE(testing::make_records_file(
        account_ + "/CUST",
        {{"1", voc({"Ann", "150"})}, {"2", voc({"Bob", "200"})}, {"3", voc({"Cy", "300"})}}));
    ASSERT_TRUE(testing::make_records_file(account_ + "/OLD",
                                           {{"2", voc({"Bob", "200"})}, {"4", voc({"Dee", "50"})}}));
  }

  void TearDown() override {
    // A cursor the test freed itself is no longer under its number.
    for (const auto& [number, cursor] : made_) {
      if (CursorFind(number) != cursor) continue;
      (void)sql_cursor_free(*cursor);
      CursorFree(cursor);
    }
    EXPECT_EQ(cursor_count(), 0);
    AccountTest::TearDown();
  }

  /// A cursor as a client opens it, prepared with `text`; null when preparation failed.
  SQCURSOR* prepared(const std::string& text, int expected = 0) {
    int error = 0;
    SQCURSOR* cursor = CursorNew({}, error);
    EXPECT_NE(cursor, nullptr);
    if (!cursor) return nullptr;
    made_.emplace_back(cursor->number, cursor);
    cursor->flags |= cursor_flag::opened;
    int statement_class = -1;
    EXPECT_EQ(sql_stmt_prepare(*cursor, text, {}, false, statement_class), expected) << text;
    return cursor;
  }

  /// Every row the cursor gives, as the client receives it (the field mark at each end cut).
  static std::vector<std::string> rows(SQCURSOR& cursor) {
    std::vector<std::string> out;
    for (int guard = 0; guard < 100; ++guard) {
      const int fetched = sql_cursor_fetch(cursor);
      if (fetched != 0) {
        EXPECT_EQ(fetched, -1);
        break;
      }
      std::string row = cursor.client_row;
      if (!row.empty() && row.back() == mark::field) row.pop_back();
      for (char& c : row)
        if (c == mark::field) c = '|';
      out.push_back(row);
    }
    return out;
  }

  std::vector<std::pair<int, SQCURSOR*>> made_;  // number and cursor, as made
};

using Rows = std::vector<std::string>;

TEST_F(Cursors, CursorTableNamesAndNumbers) {
  int error = 0;
  SQCURSOR* first = CursorNew({}, error);
  SQCURSOR* second = CursorNew({}, error);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->name, "SQLCURSOR00000");
  EXPECT_EQ(second->name, "SQLCURSOR00001");
  EXPECT_EQ(first->number, 1);
  EXPECT_EQ(CursorFind(2), second);
  EXPECT_EQ(CursorFind(0), nullptr);
  EXPECT_EQ(CursorFind(3), nullptr);

  struct Case {
    const char* name;
    int error;
  };
  for (const Case& c : {Case{"A_B", 930151}, Case{"ABCDEFGHIJKLMNOPQRS", 930150}, Case{"A-1", 930151},
                        Case{"SQLCURSOR00001", 930152}}) {
    EXPECT_EQ(CursorNew(c.name, error), nullptr) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
  SQCURSOR* named = CursorNew("Orders1", error);
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(CursorNameMatch("Orders1"), named);
  SQCURSOR* inner = CursorNew("A_B", error, true);
  EXPECT_NE(inner, nullptr);

  // The table grows by 64 slots; a freed slot is used again.
  std::vector<SQCURSOR*> more;
  for (int i = 0; i < 70; ++i) more.push_back(CursorNew({}, error));
  EXPECT_EQ(more[60]->number, 65);
  CursorFree(second);
  SQCURSOR* reused = CursorNew({}, error);
  EXPECT_EQ(reused->number, 2);
  for (SQCURSOR* c : more) CursorFree(c);
  for (SQCURSOR* c : {first, named, inner, reused}) CursorFree(c);
  EXPECT_EQ(cursor_count(), 0);
  EXPECT_EQ(CursorNew({}, error)->number, 1);
  CursorFree(CursorFind(1));
}

TEST_F(Cursors, QueryRowsAreFetchedConvertedAndFetchedAgainAfterClose) {
  SQCURSOR* cursor = prepared("SELECT NAME, BAL FROM CUST WHERE BAL > 1.6 ORDER BY NAME;");
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(cursor->kind, 'S');
  ASSERT_EQ(sql_cursor_execute(*cursor), 0);
  EXPECT_EQ(cursor->state, 'O');
  EXPECT_EQ(rows(*cursor), (Rows{"Bob|2.00", "Cy|3.00"}));
  EXPECT_EQ(sql_cursor_fetch(*cursor), -1);  // after the end, without running the query

  EXPECT_EQ(sql_cursor_close(*cursor, true), 0);
  EXPECT_EQ(cursor->state, 'C');
  EXPECT_EQ(sql_cursor_fetch(*cursor), -2);  // closed
  ASSERT_EQ(sql_cursor_execute(*cursor), 0);
  EXPECT_EQ(rows(*cursor), (Rows{"Bob|2.00", "Cy|3.00"}));

  EXPECT_EQ(sql_cursor_free(*cursor), 0);
  EXPECT_EQ(cursor->state, 'I');
  EXPECT_EQ(cursor->query, nullptr);
}

TEST_F(Cursors, EachValueOfAMultivaluedColumnIsConverted) {
  int status = 0;
  FDESC file;
  ASSERT_EQ(DBopen(file, account_ + "/CUST", status, 0), 1);
  ASSERT_EQ(DBwrite(file, "5",
                    voc({"Eve",
                         "150\xFD"
                         "2\xFD"
                         "-7"}),
                    0, status),
            WriteResult::written);
  DBclose(file);
  SQCURSOR* cursor = prepared("SELECT BAL FROM CUST WHERE @ID = '5';");
  ASSERT_NE(cursor, nullptr);
  ASSERT_EQ(sql_cursor_execute(*cursor), 0);
  ASSERT_EQ(sql_cursor_fetch(*cursor), 0);
  ASSERT_EQ(cursor->places.size(), 1U);
  EXPECT_EQ(cursor->client_row.substr(cursor->places[0].offset, cursor->places[0].length),
            "1.50\xFD"
            "0.02\xFD"
            "-0.07");
  EXPECT_EQ(cursor->places[0].values, 3U);
}

TEST_F(Cursors, ASubqueryIsRunAgainAtEachExecution) {
  SQCURSOR* cursor = prepared("SELECT NAME FROM CUST WHERE @ID IN (SELECT @ID FROM OLD) ORDER BY NAME;");
  ASSERT_NE(cursor, nullptr);
  ASSERT_EQ(sql_cursor_execute(*cursor), 0);
  EXPECT_EQ(rows(*cursor), (Rows{"Bob"}));
  ASSERT_EQ(sql_cursor_close(*cursor, true), 0);
  int status = 0;
  FDESC file;
  ASSERT_EQ(DBopen(file, account_ + "/OLD", status, 0), 1);
  ASSERT_EQ(DBwrite(file, "1", voc({"Ann", "1"}), 0, status), WriteResult::written);
  DBclose(file);
  ASSERT_EQ(sql_cursor_execute(*cursor), 0);
  EXPECT_EQ(rows(*cursor), (Rows{"Ann", "Bob"}));

  // A marker of the subquery takes its new value at the next execution.
  SQCURSOR* marked = prepared("SELECT NAME FROM CUST WHERE @ID IN (SELECT @ID FROM OLD WHERE NAME = ?);");
  ASSERT_NE(marked, nullptr);
  ASSERT_EQ(sql_bind_params(*marked, 1, "Bob"), 0);
  ASSERT_EQ(sql_cursor_execute(*marked), 0);
  EXPECT_EQ(rows(*marked), (Rows{"Bob"}));
  ASSERT_EQ(sql_bind_params(*marked, 1, "Ann"), 0);
  ASSERT_EQ(sql_cursor_close(*marked, true), 0);
  ASSERT_EQ(sql_cursor_execute(*marked), 0);
  EXPECT_EQ(rows(*marked), (Rows{"Ann"}));
}

TEST_F(Cursors, AChangeExecutedAgainRunsItsSubqueryAgain) {
  SQCURSOR* cursor = prepared("UPDATE OLD SET NAME = 'Old' WHERE @ID IN (SELECT @ID FROM CUST);");
  ASSERT_NE(cursor, nullptr);
  ASSERT_EQ(sql_cursor_execute(*cursor), 0);
  EXPECT_EQ(cursor->row_count, 1);  // Bob
  int status = 0;
  FDESC file;
  ASSERT_EQ(DBopen(file, account_ + "/CUST", status, 0), 1);
  ASSERT_EQ(DBwrite(file, "4", voc({"Dee", "50"}), 0, status), WriteResult::written);
  DBclose(file);
  ASSERT_EQ(sql_cursor_execute(*cursor), 0);
  EXPECT_EQ(cursor->row_count, 2);  // Bob and Dee
  ASSERT_EQ(DBopen(file, account_ + "/OLD", status, 0), 1);
  EXPECT_EQ(DBread(file, "4", status), voc({"Old", "50"}));
  DBclose(file);
}

// Two items of one field share what the row holds, not how it is shown.
TEST_F(Cursors, TwoItemsOfOneFieldAreEachDescribedAndConvertedAsTheirOwn) {
  FDESC dictionary;
  int status = 0;
  ASSERT_EQ(DBopen(dictionary, account_ + "/D_CUST", status, 0), 1);
  ASSERT_EQ(DBwrite(dictionary, "NICK", voc({"D", "1", "", "Nick", "4L", "S"}), 0, status),
            WriteResult::written);
  ASSERT_EQ(DBwrite(dictionary, "RAW", voc({"D", "2", "", "Raw", "6R", "S"}), 0, status),
            WriteResult::written);
  DBclose(dictionary);
  SQCURSOR* cursor = prepared("SELECT BAL, RAW, NAME, NICK FROM CUST WHERE @ID = '2';");
  ASSERT_NE(cursor, nullptr);
  std::vector<SQCOLDESC> columns;
  std::int16_t count = 0;
  int error = -1;
  LS_SQnDescribe(0, cursor->number, columns, count, error);
  ASSERT_EQ(error, 0);
  ASSERT_EQ(count, 4);
  EXPECT_EQ(columns[0].conversion, "MD2");
  EXPECT_EQ(columns[1].conversion, "");
  EXPECT_EQ(columns[2].label, "Name");
  EXPECT_EQ(columns[3].label, "Nick");
  EXPECT_EQ(columns[3].display_size, 4);
  ASSERT_EQ(sql_cursor_execute(*cursor), 0);
  EXPECT_EQ(rows(*cursor), (Rows{"2.00|200|Bob|Bob"}));
}

TEST_F(Cursors, ColumnsAreDescribed) {
  SQCURSOR* cursor = prepared("SELECT NAME, BAL, @ID FROM CUST;");
  ASSERT_NE(cursor, nullptr);
  std::vector<SQCOLDESC> columns;
  std::int16_t count = 0;
  int error = -1;
  LS_SQnDescribe(0, cursor->number, columns, count, error);
  ASSERT_EQ(error, 0);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(columns[0].name, "NAME");
  EXPECT_EQ(columns[0].label, "Name");
  EXPECT_EQ(columns[0].sql_type, 12);  // VARCHAR
  EXPECT_EQ(columns[0].display_size, 12);
  EXPECT_EQ(columns[0].table, "CUST");
  EXPECT_EQ(columns[0].nullable, 1);
  EXPECT_EQ(columns[1].sql_type, 2);  // NUMERIC, 2 decimals
  EXPECT_EQ(columns[1].scale, 2);
  EXPECT_EQ(columns[1].display_size, 8);
  EXPECT_EQ(columns[1].conversion, "MD2");
  EXPECT_EQ(columns[2].format, "5L");

  // A change statement has no columns to describe.
  SQCURSOR* change = prepared("UPDATE CUST SET NAME = 'X' WHERE @ID = '9';");
  ASSERT_NE(change, nullptr);
  LS_SQnDescribe(0, change->number, columns, count, error);
  EXPECT_EQ(error, msg::cursor_not_a_query.number);
  EXPECT_EQ(count, 0);
}

TEST_F(Cursors, MarkersTakeTheirValuesAtEachExecution) {
  SQCURSOR* cursor = prepared("SELECT NAME FROM CUST WHERE NAME = ?;");
  ASSERT_NE(cursor, nullptr);
  ASSERT_EQ(cursor->params.size(), 1U);
  EXPECT_EQ(sql_cursor_execute(*cursor), -2);  // not bound yet: 930106
  ASSERT_EQ(sql_bind_params(*cursor, 1, "Cy"), 0);
  ASSERT_EQ(sql_cursor_execute(*cursor), 0);
  EXPECT_EQ(rows(*cursor), (Rows{"Cy"}));
  ASSERT_EQ(sql_bind_params(*cursor, 1, "Ann"), 0);
  (void)sql_cursor_close(*cursor, true);
  ASSERT_EQ(sql_cursor_execute(*cursor), 0);
  EXPECT_EQ(rows(*cursor), (Rows{"Ann"}));

  EXPECT_EQ(sql_bind_params(*cursor, 2, "x"), -2);              // no marker 2: 930102
  EXPECT_EQ(sql_bind_params(*cursor, 1, sql_null_text()), -2);  // null in a comparison: 930109
  int error = 0;
  LS_SQBind(0, cursor->number, 2, "x", error);
  EXPECT_EQ(error, msg::cursor_no_marker.number);  // the first queued message, before the bind's own 930114
  std::string text;
  int next = 0;
  EXPECT_EQ(LS_SQErrorMessage(0, cursor->number, 0, text, next), msg::cursor_no_marker.number);
  EXPECT_EQ(next, msg::cursor_bind_failed.number);
  EXPECT_EQ(LS_SQErrorMessage(0, cursor->number, 0, text, next), msg::cursor_bind_failed.number);
  EXPECT_EQ(next, 0);
  EXPECT_EQ(LS_SQErrorMessage(0, cursor->number, 0, text, next), 100);
}

// A bound value is kept in the form its marker's comparison takes: as it is, as a whole number,
// as hexadecimal digits, as a sound or a pattern; the marker and its parameter hold the same.
TEST_F(Cursors, AMarkerKeepsItsValueInTheFormItsComparisonTakes) {
  SQCURSOR* cursor = prepared("SELECT NAME FROM CUST WHERE NAME = ?;");
  ASSERT_NE(cursor, nullptr);
  ASSERT_EQ(cursor->params.size(), 1U);
  SqlParam& param = cursor->params[0];
  const SqlParam as_prepared = param;
  std::string whole;
  ASSERT_EQ(oconv("1.6", "MD00", whole), ConvStatus::ok);
  const struct {
    char expected;
    int op, sql_type;
    STR value;
    std::string kept;
  } cases[] = {{as_prepared.expected, 0, 0, "Cy", "Cy"},
               {'I', 0, 0, "42", "42"},
               {'I', 0, 0, "1.6", whole},
               {'B', 0, -66, "0A1F", "0A1F,"},
               {'B', 0, 0, "\x0A\x1F", "0A1F,"},
               {as_prepared.expected, 9, 0, "Robert", soundex("Robert")},
               {as_prepared.expected, 7, 0, "C%", sqlpmconv("C%", {})}};
  for (const auto& c : cases) {
    param.expected = c.expected;
    param.op = c.op;
    param.sql_type = c.sql_type;
    ASSERT_EQ(sql_bind_params(*cursor, 1, c.value), 0) << c.value;
    EXPECT_EQ(param.value, c.kept) << c.value;
    EXPECT_EQ(param.marker->text, c.kept) << c.value;
  }
  param.expected = 'B';
  param.op = 0;
  param.sql_type = -66;
  EXPECT_EQ(sql_bind_params(*cursor, 1, "0G"), -2) << "not hexadecimal digits";
  EXPECT_EQ(param.value, std::end(cases)[-1].kept) << "a refused value leaves the last one";
  param.expected = as_prepared.expected;
  param.sql_type = as_prepared.sql_type;
  ASSERT_EQ(sql_bind_params(*cursor, 1, "Cy"), 0);
  ASSERT_EQ(sql_cursor_execute(*cursor), 0);
  EXPECT_EQ(rows(*cursor), (Rows{"Cy"}));
}

TEST_F(Cursors, ALikeMarkerKeepsItsEscapeCharacter) {
  SQCURSOR* cursor = prepared("SELECT NAME FROM CUST WHERE NAME LIKE ? ESCAPE 'y';");
  ASSERT_NE(cursor, nullptr);
  ASSERT_EQ(cursor->params.size(), 1U);
  EXPECT_EQ(cursor->params[0].op, 7);
  EXPECT_EQ(cursor->params[0].escape, 'y');
  ASSERT_EQ(sql_bind_params(*cursor, 1, "%y"), 0);
  ASSERT_EQ(sql_cursor_execute(*cursor), 0);
  EXPECT_EQ(rows(*cursor), (Rows{"Cy"}));
  // "y%" is a per cent sign itself, which no name holds; without the escape "Cy%" matches "Cy".
  ASSERT_EQ(sql_bind_params(*cursor, 1, "Cy%"), 0);
  (void)sql_cursor_close(*cursor, true);
  ASSERT_EQ(sql_cursor_execute(*cursor), 0);
  EXPECT_EQ(rows(*cursor), Rows{});
}

TEST_F(Cursors, ASetFunctionOverAMarkerIsRefused) {
  (void)prepared("SELECT SUM(BAL + ?) FROM CUST;", -2);  // 930107
  // The same expression outside a set function, or under DISTINCT, is accepted.
  (void)prepared("SELECT BAL + ? FROM CUST;");
  (void)prepared("SELECT COUNT(DISTINCT BAL + ?) FROM CUST;");
  (void)prepared("SELECT SUM(BAL) FROM CUST WHERE NAME = ?;");
}

// Each is refused with 930107, whose text must fit every one of these places.
TEST_F(Cursors, AMarkerWithoutATypeIsRefusedWithAMessageThatFitsEachPlace) {
  for (const char* text : {"SELECT ? FROM CUST;", "SELECT -? FROM CUST;", "SELECT SUM(BAL + ?) FROM CUST;",
                           "SELECT NAME FROM CUST WHERE ? = ?;"})
    (void)prepared(text, -2);
  std::string message;
  int next = 0;
  ASSERT_EQ(LS_SQErrorMessage(0, 0, msg::query_two_markers.number, message, next),
            msg::query_two_markers.number);
  for (const char* place : {"select list", "sign", "set function", "both sides"})
    EXPECT_NE(message.find(place), std::string::npos) << place << ": " << message;
}

TEST_F(Cursors, MarkersOfUnionMembersAreNumberedOn) {
  SQCURSOR* cursor =
      prepared("SELECT NAME FROM CUST WHERE @ID = ? UNION SELECT NAME FROM OLD WHERE @ID = ?;");
  ASSERT_NE(cursor, nullptr);
  ASSERT_EQ(cursor->params.size(), 2U);
  ASSERT_EQ(sql_bind_params(*cursor, 1, "1"), 0);
  ASSERT_EQ(sql_bind_params(*cursor, 2, "4"), 0);
  ASSERT_EQ(sql_cursor_execute(*cursor), 0);
  EXPECT_EQ(rows(*cursor), (Rows{"Ann", "Dee"}));
}

TEST_F(Cursors, MarkerValuesOfAnInsert) {
  SQCURSOR* cursor = prepared("INSERT INTO OLD (@ID, NAME, BAL) VALUES (?, ?, ?);");
  ASSERT_NE(cursor, nullptr);
  ASSERT_EQ(cursor->params.size(), 3U);
  ASSERT_EQ(sql_bind_params(*cursor, 1, "7"), 0);
  ASSERT_EQ(sql_bind_params(*cursor, 2, sql_null_text()), 0);  // a value, not a comparison
  ASSERT_EQ(sql_bind_params(*cursor, 3, "1.25"), 0);
  ASSERT_EQ(sql_cursor_execute(*cursor), 0);
  int status = 0;
  FDESC file;
  ASSERT_EQ(DBopen(file, account_ + "/OLD", status, 0), 1);
  const std::string record = DBread(file, "7", status);
  DBclose(file);
  EXPECT_EQ(status, read_status::found);
  EXPECT_EQ(record, voc({std::string(sql_null_text()), "125"}));
  // Executed again with other values, it inserts another row.
  ASSERT_EQ(sql_bind_params(*cursor, 1, "8"), 0);
  ASSERT_EQ(sql_bind_params(*cursor, 2, "Hal"), 0);
  ASSERT_EQ(sql_cursor_execute(*cursor), 0);
  ASSERT_EQ(DBopen(file, account_ + "/OLD", status, 0), 1);
  EXPECT_EQ(DBread(file, "8", status), voc({"Hal", "125"}));
  DBclose(file);
}

TEST_F(Cursors, MarkerTypesFollowTheirDefinition) {
  SQCURSOR* cursor = prepared("SELECT NAME FROM CUST WHERE NAME = ?;");
  ASSERT_NE(cursor, nullptr);
  struct Case {
    int sql_type;
    int result;
  };
  // Before a value is bound the marker holds the null value, which any type may take.
  SQCURSOR* unbound = prepared("SELECT NAME FROM CUST WHERE NAME = ?;");
  ASSERT_NE(unbound, nullptr);
  EXPECT_EQ(sql_define_param(*unbound, 1, 4, 1), 0);
  EXPECT_EQ(unbound->params[0].expected, 'I');
  ASSERT_EQ(sql_bind_params(*cursor, 1, "Ann"), 0);
  for (const Case& c : {Case{12, 0}, Case{1, 0}, Case{11, -2}, Case{4, -2}})
    EXPECT_EQ(sql_define_param(*cursor, 1, c.sql_type, 1), c.result) << c.sql_type;
  EXPECT_EQ(sql_define_param(*cursor, 3, 12, 1), -2);
}

namespace {
std::vector<int> given_warnings;
int note_warning(int, int number, std::span<const MessageArg>) {
  given_warnings.push_back(number);
  return 0;
}
}  // namespace

// An integer type takes a numeric marker as it is inside an expression and retypes a marker that
// stands alone; a national type is refused for a typed marker, with NLS off saying so first.
TEST_F(Cursors, IntegerAndNationalDefinitionsOfNumericMarkers) {
  SQCURSOR* alone = prepared("SELECT NAME FROM CUST WHERE NAME = ?;");
  SQCURSOR* inside = prepared("SELECT NAME FROM CUST WHERE BAL = ? + 1;");
  ASSERT_NE(alone, nullptr);
  ASSERT_NE(inside, nullptr);
  ASSERT_EQ(alone->params.size(), 1U);
  ASSERT_EQ(inside->params.size(), 1U);
  // Both markers as the marker typing leaves a numeric one.
  alone->params[0].expected = inside->params[0].expected = 'N';
  EXPECT_EQ(sql_define_param(*alone, 1, 4, 1), 0);
  EXPECT_EQ(alone->params[0].expected, 'I');
  EXPECT_EQ(sql_define_param(*inside, 1, 4, 1), 0);
  EXPECT_EQ(inside->params[0].expected, 'N');
  const bool nls = settings().nls_on;
  for (const bool on : {false, true}) {
    settings().nls_on = on;
    given_warnings.clear();
    {
      Layer layer(LayerKind::verb, nullptr, note_warning);
      EXPECT_EQ(sql_define_param(*inside, 1, -9, 1), -2);
    }
    std::vector<int> expected{msg::cursor_sql_type_refused.number};
    if (!on) expected.insert(expected.begin(), msg::cursor_national_off.number);
    EXPECT_EQ(given_warnings, expected) << on;
  }
  settings().nls_on = nls;
}

// A value bound to an integer marker is made an integer value by value; digits, signs and
// marks alone are kept as they are.
TEST_F(Cursors, AnIntegerMarkerTakesEachValueAsAnInteger) {
  SQCURSOR* cursor = prepared("SELECT NAME FROM CUST WHERE NAME = ?;");
  ASSERT_NE(cursor, nullptr);
  ASSERT_EQ(sql_define_param(*cursor, 1, 4, 1), 0);
  ASSERT_EQ(cursor->params[0].expected, 'I');
  const std::pair<std::string, std::string> cases[] = {
      {"12.5", "13"},
      {"-7", "-7"},
      {"12.5\xFD"
       "3.25\xFD"
       "-1.5",
       "13\xFD"
       "3\xFD"
       "-2"},
      {"4\xFD"
       "5",
       "4\xFD"
       "5"},
  };
  for (const auto& [bound, kept] : cases) {
    ASSERT_EQ(sql_bind_params(*cursor, 1, bound), 0) << bound;
    EXPECT_EQ(cursor->params[0].value, kept) << bound;
  }
}

TEST_F(Cursors, AMarkerUnderACastTakesATypeTheCastCanTake) {
  SQCURSOR* cursor = prepared("SELECT NAME, CAST(? AS DATE) FROM CUST;");
  ASSERT_NE(cursor, nullptr);
  ASSERT_EQ(cursor->params.size(), 1U);
  EXPECT_EQ(sql_define_param(*cursor, 1, 3, 1), -2);  // a number cast to a date: 950228
  EXPECT_EQ(sql_define_param(*cursor, 1, 9, 1), 0);
  EXPECT_EQ(cursor->params[0].expected, 'D');
}

TEST_F(Cursors, UnionCursorCombinesItsMembers) {
  SQCURSOR* distinct = prepared("SELECT NAME FROM CUST UNION SELECT NAME FROM OLD;");
  ASSERT_NE(distinct, nullptr);
  ASSERT_EQ(sql_cursor_execute(*distinct), 0);
  EXPECT_EQ(rows(*distinct), (Rows{"Ann", "Bob", "Cy", "Dee"}));

  SQCURSOR* all = prepared("SELECT NAME FROM OLD UNION ALL SELECT NAME FROM CUST WHERE @ID = '2';");
  ASSERT_NE(all, nullptr);
  ASSERT_EQ(sql_cursor_execute(*all), 0);
  const Rows got = rows(*all);
  EXPECT_EQ(got.size(), 3U);
  EXPECT_EQ(std::count(got.begin(), got.end(), "Bob"), 2);

  SQCURSOR* ordered =
      prepared("SELECT NAME, BAL FROM CUST WHERE @ID = '1' UNION SELECT NAME, BAL FROM OLD ORDER BY 2 DESC;");
  ASSERT_NE(ordered, nullptr);
  ASSERT_EQ(sql_cursor_execute(*ordered), 0);
  EXPECT_EQ(rows(*ordered), (Rows{"Bob|2.00", "Ann|1.50", "Dee|0.50"}));

  // Run from the command level, a UNION leaves none of its cursors behind.
  const int before = cursor_count();
  EXPECT_EQ(query_execute("SELECT", "SELECT NAME FROM CUST UNION ALL SELECT NAME FROM OLD;", {}, false, 14),
            5);
  EXPECT_EQ(at_text(at::selected), "5");
  EXPECT_EQ(cursor_count(), before);
}

TEST_F(Cursors, JoinCursor) {
  SQCURSOR* cursor = prepared("SELECT CUST.NAME, OLD.BAL FROM CUST, OLD WHERE CUST.@ID = OLD.@ID;");
  ASSERT_NE(cursor, nullptr);
  ASSERT_EQ(sql_cursor_execute(*cursor), 0);
  EXPECT_EQ(rows(*cursor), (Rows{"Bob|2.00"}));
}

TEST_F(Cursors, RowsKeepEveryByteOfTheirValues) {
  int status = 0;
  FDESC file;
  ASSERT_EQ(DBopen(file, account_ + "/OLD", status, 0), 1);
  ASSERT_EQ(DBwrite(file, "5", voc({"line\none", "10"}), 0, status), WriteResult::written);
  DBclose(file);
  SQCURSOR* cursor =
      prepared("SELECT NAME FROM OLD WHERE @ID = '5' UNION SELECT NAME FROM CUST WHERE @ID = '1';");
  ASSERT_NE(cursor, nullptr);
  ASSERT_EQ(sql_cursor_execute(*cursor), 0);
  EXPECT_EQ(rows(*cursor), (Rows{"Ann", "line\none"}));
}

TEST_F(Cursors, BinaryColumnsReachTheClientAsBytes) {
  int status = 0;
  FDESC dictionary;
  ASSERT_EQ(DBopen(dictionary, account_ + "/D_OLD", status, 0), 1);
  ASSERT_EQ(DBwrite(dictionary, "FLAGS", voc({"D", "3", "", "Flags", "4L", "S", "", "BIT(24)"}), 0, status),
            WriteResult::written);
  DBclose(dictionary);
  FDESC file;
  ASSERT_EQ(DBopen(file, account_ + "/OLD", status, 0), 1);
  ASSERT_EQ(DBwrite(file, "6", voc({"Eve", "1", "FE0A7"}), 0, status), WriteResult::written);
  DBclose(file);
  SQCURSOR* cursor = prepared("SELECT FLAGS, NAME FROM OLD WHERE @ID = '6';");
  ASSERT_NE(cursor, nullptr);
  ASSERT_EQ(cursor->columns.size(), 2U);
  EXPECT_EQ(cursor->columns[0].sql_type, -2);  // BINARY
  ASSERT_EQ(sql_cursor_execute(*cursor), 0);
  ASSERT_EQ(sql_cursor_fetch(*cursor), 0);
  // A field mark among the bytes does not move the columns after it.
  ASSERT_EQ(cursor->places.size(), 2U);
  EXPECT_EQ(cursor->client_row.substr(cursor->places[0].offset, cursor->places[0].length),
            std::string("\xFE\x0A\x07"));
  EXPECT_EQ(cursor->client_row.substr(cursor->places[1].offset, cursor->places[1].length), "Eve");
}

TEST_F(Cursors, RefusedStatementsReportTheirFirstMessage) {
  struct Case {
    const char* text;
    int result;
  };
  for (const Case& c : {Case{"NOSUCHWORD FROM CUST;", -1}, Case{"CALL;", -1}, Case{"LIST CUST;", -2},
                        Case{"SELECT NAME FROM CUST UNION SELECT NAME, BAL FROM OLD;", -2}})
    (void)prepared(c.text, c.result);

  int error = 0;
  SQCURSOR* cursor = CursorNew({}, error);
  made_.emplace_back(cursor->number, cursor);
  std::int16_t count = -1;
  int statement_class = -1;
  LS_SQAssociate(0, cursor->number, "SELECT NOSUCH FROM CUST;", count, error, statement_class);
  EXPECT_NE(error, 0);
  EXPECT_NE(error, msg::cursor_statement_refused.number);  // the parser's own message comes first
  EXPECT_EQ(count, 0);
  EXPECT_FALSE(cursor->flags & cursor_flag::prepared);
  std::string text;
  int next = 0;
  EXPECT_EQ(LS_SQErrorMessage(0, cursor->number, 0, text, next), error);
  EXPECT_FALSE(text.empty());

  LS_SQAssociate(0, cursor->number + 50, "SELECT NAME FROM CUST;", count, error, statement_class);
  EXPECT_EQ(error, msg::cursor_unknown.number);
  EXPECT_EQ(LS_SQErrorMessage(0, 0, 0, text, next), msg::cursor_unknown.number);
  EXPECT_EQ(LS_SQErrorMessage(0, 0, 0, text, next), 100);

  // A statement refused at the command level leaves @SELECTED -1 and no cursor behind.
  const int before = cursor_count();
  EXPECT_EQ(query_execute("SELECT", "SELECT NAME FROM CUST UNION SELECT NAME, BAL FROM OLD;", {}, false, 14),
            -1);
  EXPECT_EQ(at_text(at::selected), "-1");
  EXPECT_EQ(cursor_count(), before);
}

// A client's statement cannot ask at the terminal for keys nor report each row it changes.
TEST_F(Cursors, AClientStatementRefusesInquireAndSquawk) {
  struct Case {
    const char* text;
    int error;
  };
  for (const Case& c :
       {Case{"SELECT NAME FROM CUST INQUIRE;", 930140}, Case{"UPDATE CUST SET NAME = 'Xi' SQUAWK;", 930144},
        Case{"DELETE FROM CUST WHERE @ID = '1' SQUAWK;", 930144}}) {
    int error = 0;
    SQCURSOR* cursor = CursorNew({}, error);
    ASSERT_NE(cursor, nullptr);
    made_.emplace_back(cursor->number, cursor);
    cursor->flags |= cursor_flag::opened;
    std::int16_t count = -1;
    int statement_class = -1;
    LS_SQAssociate(0, cursor->number, c.text, count, error, statement_class);
    EXPECT_EQ(error, c.error) << c.text;
    EXPECT_FALSE(cursor->flags & cursor_flag::prepared) << c.text;
  }
  // Nothing was changed.
  int status = 0;
  FDESC file;
  ASSERT_EQ(DBopen(file, account_ + "/CUST", status, 0), 1);
  EXPECT_EQ(DBread(file, "1", status), voc({"Ann", "150"}));
  DBclose(file);
}

TEST_F(Cursors, AGroupedQueryKeepsItsWholeResultFromExecution) {
  SQCURSOR* cursor = prepared("SELECT NAME, COUNT(*) FROM CUST GROUP BY NAME;");
  ASSERT_NE(cursor, nullptr);
  EXPECT_TRUE(cursor->flags & cursor_flag::result_list);
  EXPECT_TRUE(cursor->flags & cursor_flag::ids_only) << "its rows are groups, which no record holds";
  ASSERT_EQ(sql_cursor_execute(*cursor), 0);
  EXPECT_EQ(cursor->row_count, 3);
  // The rows were made at execution: a record deleted since leaves them as they were.
  FDESC file;
  int status = 0;
  ASSERT_EQ(DBopen(file, account_ + "/CUST", status, 0), 1);
  ASSERT_EQ(DBdelete(file, "3", 0), WriteResult::written);
  DBclose(file);
  EXPECT_EQ(rows(*cursor), (Rows{"Ann|1", "Bob|1", "Cy|1"}));
  ASSERT_EQ(sql_cursor_rewind(*cursor), 0);
  EXPECT_EQ(rows(*cursor), (Rows{"Ann|1", "Bob|1", "Cy|1"})) << "a rewind reads the list again";
  ASSERT_EQ(sql_cursor_close(*cursor, true), 0);
  ASSERT_EQ(sql_cursor_execute(*cursor), 0);
  EXPECT_EQ(rows(*cursor), (Rows{"Ann|1", "Bob|1"}));
}

// NOWAIT of a client's statement is the cursor's: its executions wait for no lock, and the
// process's own setting stays as it was.
TEST_F(Cursors, NowaitOfAChangeStatementIsItsCursors) {
  const std::uint32_t before = sql_settings().option_word;
  SQCURSOR* waiting = prepared("UPDATE CUST SET NAME = 'x' WHERE NAME = 'nobody';");
  ASSERT_NE(waiting, nullptr);
  EXPECT_FALSE(waiting->flags & cursor_flag::no_wait);
  for (const char* text : {"UPDATE CUST SET NAME = 'x' WHERE NAME = 'nobody' NOWAIT;",
                           "DELETE FROM CUST WHERE NAME = 'nobody' NOWAIT;"}) {
    SQCURSOR* cursor = prepared(text);
    ASSERT_NE(cursor, nullptr);
    EXPECT_TRUE(cursor->flags & cursor_flag::no_wait) << text;
    EXPECT_EQ(sql_settings().option_word, before) << text;
  }
}

TEST_F(Cursors, WhichResultsAClientCursorKeepsInAList) {
  struct Case {
    const char* text;
    bool list, ids_only;
  };
  for (const Case& c : {Case{"SELECT NAME FROM CUST;", false, false},
                        Case{"SELECT NAME FROM CUST ORDER BY NAME;", true, false},
                        Case{"SELECT NAME, COUNT(*) FROM CUST GROUP BY NAME ORDER BY 2;", true, true},
                        Case{"SELECT COUNT(*) FROM CUST;", true, true},
                        Case{"SELECT MAX(NAME) FROM CUST ORDER BY 1;", true, true},
                        Case{"SELECT NAME FROM CUST UNION SELECT NAME FROM OLD ORDER BY 1;", true, true}}) {
    SQCURSOR* cursor = prepared(c.text);
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ((cursor->flags & cursor_flag::result_list) != 0, c.list) << c.text;
    EXPECT_EQ((cursor->flags & cursor_flag::ids_only) != 0, c.ids_only) << c.text;
  }
}

// A sorted result keeps the rows of the tables, and each fetch builds its row from the record as
// it stands: a record changed since execution shows its new values, one deleted is passed over.
TEST_F(Cursors, ASortedResultIsBuiltAgainFromTheTablesAtEachFetch) {
  int status = 0;
  FDESC dictionary;
  ASSERT_EQ(DBopen(dictionary, account_ + "/D_CUST", status, 0), 1);
  ASSERT_EQ(DBwrite(dictionary, "FLAGS", voc({"D", "3", "", "Flags", "4L", "S", "", "BIT(24)"}), 0, status),
            WriteResult::written);
  DBclose(dictionary);
  FDESC file;
  ASSERT_EQ(DBopen(file, account_ + "/CUST", status, 0), 1);
  ASSERT_EQ(DBwrite(file, "4", voc({"Di\nna", "400", "FE0A7"}), 0, status), WriteResult::written);
  ASSERT_EQ(DBwrite(file, "1", voc({"Ann", "150", "FEFE"}), 0, status), WriteResult::written);

  SQCURSOR* cursor = prepared("SELECT NAME, FLAGS, BAL FROM CUST ORDER BY BAL DESC;");
  ASSERT_NE(cursor, nullptr);
  ASSERT_EQ(sql_cursor_execute(*cursor), 0);
  EXPECT_EQ(cursor->row_count, 4);
  EXPECT_TRUE(cursor->flags & cursor_flag::rows_stored);
  // Changed and deleted after the result was made.
  ASSERT_EQ(DBwrite(file, "2", voc({"Bobby", "200"}), 0, status), WriteResult::written);
  ASSERT_EQ(DBdelete(file, "3", 0), WriteResult::written);

  const auto fetch_all = [&] {
    std::vector<std::vector<std::string>> got;
    while (sql_cursor_fetch(*cursor) == 0) {
      std::vector<std::string> columns;
      for (const ColumnPlace& place : cursor->places)
        columns.push_back(cursor->client_row.substr(place.offset, place.length));
      got.push_back(columns);
    }
    return got;
  };
  const std::vector<std::vector<std::string>> expected = {
      {"Di\nna", std::string("\xFE\x0A\x07"), "4.00"},
      {"Bobby", "", "2.00"},
      {"Ann", std::string("\xFE\xFE"), "1.50"},
  };
  EXPECT_EQ(fetch_all(), expected);
  EXPECT_TRUE(cursor->flags & cursor_flag::end_of_data);
  EXPECT_EQ(sql_cursor_fetch(*cursor), -1);
  EXPECT_EQ(cursor->rows_fetched, 3);

  ASSERT_EQ(DBwrite(file, "4", voc({"Dina", "400"}), 0, status), WriteResult::written);
  ASSERT_EQ(sql_cursor_rewind(*cursor), 0);
  const std::vector<std::vector<std::string>> again = {
      {"Dina", "", "4.00"}, {"Bobby", "", "2.00"}, {"Ann", std::string("\xFE\xFE"), "1.50"}};
  EXPECT_EQ(fetch_all(), again) << "a rewind reads the list again, and the records as they are now";
  DBclose(file);
}

TEST_F(Cursors, AnOuterJoinsMatchDeletedSinceExecutionReadsAsNull) {
  SQCURSOR* cursor = prepared(
      "SELECT CUST.NAME, OLD.NAME FROM CUST LEFT JOIN OLD ON CUST.@ID = OLD.@ID ORDER BY CUST.NAME;");
  ASSERT_NE(cursor, nullptr);
  ASSERT_EQ(sql_cursor_execute(*cursor), 0);
  int status = 0;
  FDESC file;
  ASSERT_EQ(DBopen(file, account_ + "/OLD", status, 0), 1);
  ASSERT_EQ(DBdelete(file, "2", 0), WriteResult::written);
  DBclose(file);
  const std::string null(sql_null());
  EXPECT_EQ(rows(*cursor), (Rows{"Ann|" + null, "Bob|" + null, "Cy|" + null}));
}

TEST_F(Cursors, ASortedResultInsideATransactionReadsTheTransactionsOwnRows) {
  TXbegin(2, 2);
  int status = 0;
  FDESC file;
  ASSERT_EQ(DBopen(file, account_ + "/CUST", status, 0), 1);
  ASSERT_EQ(DBwrite(file, "4", voc({"Abe", "10"}), 0, status), WriteResult::written);
  SQCURSOR* cursor = prepared("SELECT NAME FROM CUST ORDER BY NAME;");
  ASSERT_NE(cursor, nullptr);
  ASSERT_EQ(sql_cursor_execute(*cursor), 0);
  ASSERT_EQ(DBwrite(file, "4", voc({"Abel", "10"}), 0, status), WriteResult::written);
  EXPECT_EQ(rows(*cursor), (Rows{"Abel", "Ann", "Bob", "Cy"}));
  (void)sql_cursor_close(*cursor, true);
  ASSERT_EQ(TXrollback(TX_active), TxEnd::ended);
  DBclose(file);
}

TEST_F(Cursors, ASortedResultWithNoRowsEndsAtOnce) {
  SQCURSOR* cursor = prepared("SELECT NAME FROM CUST WHERE BAL > 100 ORDER BY NAME;");
  ASSERT_NE(cursor, nullptr);
  ASSERT_EQ(sql_cursor_execute(*cursor), 0);
  EXPECT_TRUE(cursor->flags & cursor_flag::empty_result);
  EXPECT_FALSE(cursor->flags & cursor_flag::rows_stored);
  EXPECT_EQ(cursor->row_count, 0);
  EXPECT_EQ(sql_cursor_fetch(*cursor), -1);
  // Executed again after a close, it makes its result again.
  ASSERT_EQ(sql_cursor_close(*cursor, true), 0);
  ASSERT_EQ(sql_cursor_execute(*cursor), 0);
  EXPECT_EQ(sql_cursor_fetch(*cursor), -1);
}

TEST_F(Cursors, QueryToSelectListFillsTheList) {
  SQCURSOR* cursor = prepared("SELECT @ID TO SLIST 2 FROM CUST WHERE BAL > 1.6;");
  ASSERT_NE(cursor, nullptr);
  ASSERT_EQ(sql_cursor_execute(*cursor), 0);
  EXPECT_EQ(cursor->row_count, 2);
  EXPECT_EQ(Select[2].state, ListState::active);
  SELclose(Select[2]);
}

TEST_F(Cursors, FailedInsertFromAQueryChangesNothingAndHoldsNothing) {
  // OLD holds row 2 already: the statement fails, and no row it stored before stays.
  EXPECT_EQ(query_execute("INSERT", "INSERT INTO OLD (@ID, NAME, BAL) SELECT @ID, NAME, BAL FROM CUST;", {},
                          false, 14),
            -1);
  EXPECT_EQ(at_text(at::selected), "-1");
  int status = 0;
  FDESC file;
  ASSERT_EQ(DBopen(file, account_ + "/OLD", status, 0), 1);
  (void)DBread(file, "1", status);
  EXPECT_NE(status, read_status::found);
  for (const char* id : {"1", "2", "3"}) {
    EXPECT_EQ(DBrecordlocked(file.lock, id).locks, 0U) << id;
  }
  DBclose(file);
  EXPECT_EQ(process_hooks().latches_held(), 0U);
}

TEST_F(Cursors, PreparedChangeRunsAtExecution) {
  SQCURSOR* cursor =
      prepared("INSERT INTO OLD (@ID, NAME, BAL) SELECT @ID, NAME, BAL FROM CUST WHERE @ID = '1';");
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(cursor->kind, 'M');
  ASSERT_EQ(sql_cursor_execute(*cursor), 0);
  EXPECT_EQ(cursor->row_count, 1);
  SQCURSOR* check = prepared("SELECT NAME FROM OLD WHERE @ID = '1';");
  ASSERT_NE(check, nullptr);
  ASSERT_EQ(sql_cursor_execute(*check), 0);
  EXPECT_EQ(rows(*check), (Rows{"Ann"}));
}

TEST_F(Cursors, CallsAreTracedAndRestoreTheEmptyNullMode) {
  SQCURSOR* cursor = prepared("SELECT NAME FROM CUST;");
  ASSERT_NE(cursor, nullptr);
  std::FILE* log = std::tmpfile();
  ASSERT_NE(log, nullptr);
  TRACElog = log;
  TRACEserver = 1;
  sql_empty_null_switch = true;
  const std::uint32_t before = sql_settings().option_word;
  int error = 0;
  LS_SQBind(0, cursor->number, 1, "x", error);  // the query has no marker
  EXPECT_EQ(error, msg::cursor_no_marker.number);
  EXPECT_EQ(sql_settings().option_word, before);
  sql_empty_null_switch = false;
  TRACEserver = 0;
  (void)TRACEentry();  // the last line is written once the next is taken
  TRACElog = nullptr;
  TRACEfree();
  std::rewind(log);
  std::string written;
  for (int c; (c = std::fgetc(log)) != EOF;) written += static_cast<char>(c);
  std::fclose(log);
  EXPECT_NE(written.find("C   LS_SQBind              param number =     1\n"), std::string::npos) << written;
  EXPECT_NE(written.find("    LS_SQBind              error =  930102\n"), std::string::npos) << written;
}

TEST_F(Cursors, QueuedTextStopsAtItsCapacity) {
  SQCURSOR* cursor = prepared("SELECT NAME FROM CUST;");
  ASSERT_NE(cursor, nullptr);
  const int error = sql_call_frame(0, cursor->number, true, [](SQCURSOR*) {
    for (int i = 0; i < 200; ++i) warning(msg::cursor_no_marker, i);
    fatal_error(930114);
  });
  EXPECT_EQ(error, msg::cursor_no_marker.number);  // the first queued message
  EXPECT_EQ(cursor->error_text.size(), ErrorQueue::capacity + 1);
  EXPECT_EQ(cursor->error_text.back(), mark::field);
  std::string text;
  int next = 0;
  EXPECT_EQ(LS_SQErrorMessage(0, cursor->number, 0, text, next), msg::cursor_no_marker.number);
  EXPECT_EQ(text, "The statement has no parameter marker 0.");
  EXPECT_EQ(next, msg::cursor_no_marker.number);
}

// A queued record keeps its text on one line: field marks become ",", value marks "*", and line
// ends go; the message's number and kind lead it.
TEST_F(Cursors, AQueuedTextHasNoMarksOrLineEnds) {
  SQCURSOR* cursor = prepared("SELECT NAME FROM CUST;");
  ASSERT_NE(cursor, nullptr);
  const int error = sql_call_frame(0, cursor->number, true, [](SQCURSOR*) {
    warning(msg::logon_voc_missing, std::string("A\xFE"
                                                "B\xFD"
                                                "C\nD"));
    fatal_error(930114);
  });
  EXPECT_EQ(error, msg::logon_voc_missing.number);
  EXPECT_EQ(cursor->error_text, "930127\xFDW\xFDThe file A,B*CD of the account cannot be opened.\xFE");
}

// What a call prints is no part of its answer: it is dropped, while its messages are queued;
// once the call is over the terminal prints again.
TEST_F(Cursors, OutputPrintedDuringACallIsDroppedAndItsMessagesQueued) {
  SQCURSOR* cursor = prepared("SELECT NAME FROM CUST;");
  ASSERT_NE(cursor, nullptr);
  ::testing::internal::CaptureStdout();
  const int error = sql_call_frame(0, cursor->number, true, [](SQCURSOR*) {
    Pprint(0, "printed in the call");
    Pcrlf(0);
    (void)warning(msg::cursor_no_marker, 7);
  });
  Pprint(0, "after the call");
  Pcrlf(0);
  flush_all_output();
  const std::string shown = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(error, 0);
  EXPECT_EQ(shown.find("printed in the call"), std::string::npos) << shown;
  EXPECT_NE(shown.find("after the call"), std::string::npos) << shown;
  const std::string queued(sql_error_queue().view());
  EXPECT_NE(queued.find("no parameter marker 7"), std::string::npos) << queued;
}

TEST_F(Cursors, EndOfTheEngineReachesTheInProcessCaller) {
  SQCURSOR* cursor = prepared("SELECT NAME FROM CUST;");
  ASSERT_NE(cursor, nullptr);
  const auto work = [](SQCURSOR*) { fatal_error(50002); };
  EXPECT_EQ(sql_call_frame(1, cursor->number, true, work), 50002);  // a remote client's call
  const std::optional<int> unwound =
      run_in_layer(LayerKind::command_language, [&] { (void)sql_call_frame(0, cursor->number, true, work); });
  ASSERT_TRUE(unwound.has_value());
  EXPECT_EQ(*unwound, 50002);
  EXPECT_EQ(sql_error_queue().in_flight, 0);
}

TEST_F(Cursors, CloseAllFreesTheClientsCursorsOnly) {
  SQCURSOR* client = prepared("SELECT NAME FROM CUST;");
  ASSERT_NE(client, nullptr);
  ASSERT_EQ(sql_cursor_execute(*client), 0);
  const int client_number = client->number;
  int error = 0;
  SQCURSOR* own = CursorNew({}, error);
  own->flags |= cursor_flag::executor;
  made_.emplace_back(own->number, own);
  CursorCloseAll();
  EXPECT_EQ(CursorFind(client_number), nullptr);
  EXPECT_EQ(cursor_count(), 1);
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

// An integer column's "MD0" gives a whole number back as it is, so a plain one goes to the client
// without the conversion; every other value is converted, and a locale's hook answers for all.
TEST(ClientRows, AnIntegerColumnGivesWhatItsConversionGives) {
  SQCURSOR cursor;
  cursor.flags = cursor_flag::opened;
  SqlColumnDesc integer;
  integer.conversion = "MD0";
  integer.data_kind = 4;
  cursor.columns = {integer};
  const auto shown = [&](STR value) {
    cursor.row.assign(value);
    cursor.row_fields.clear();
    sql_row_format(cursor);
    return cursor.client_row.substr(0, cursor.client_row.size() - 1);
  };
  for (const STR value :
       {"0", "7", "-5", "123456789012345678901234567890", "007", "-0", "+5", "1.5", "12a", " 12", "-", "",
        "1\xFD"
        "2",
        "1000000"}) {
    std::string converted;
    if (oconv(value, "MD0", converted) != ConvStatus::ok) converted.assign(value);
    EXPECT_EQ(shown(value), converted) << value;
  }
  struct Doubling final : LocaleConversionHook {
    ConversionHookAnswer format(STR, STR) override { return {-1, {}}; }
    ConversionHookAnswer oconv(STR value, STR) override {
      return {0, std::string(value) + std::string(value)};
    }
    ConversionHookAnswer iconv(STR, STR) override { return {-1, {}}; }
  } hook;
  conversion_settings().locale_hook = &hook;
  const std::string doubled = shown("42");
  conversion_settings().locale_hook = nullptr;
  EXPECT_EQ(doubled, "4242");
  EXPECT_EQ(shown("42"), "42");
}

// A client row is each of the cursor's columns followed by a field mark, whatever fields the row
// holds: the missing ones empty, the ones past the columns left out; each value's place gives its
// offset, length and number of values. A row built from the columns is cut by its lengths.
TEST(ClientRows, HoldEachColumnAndItsPlace) {
  SqlColumnDesc plain, integer;
  integer.conversion = "MD0";
  integer.data_kind = 4;
  const struct {
    const char* what;
    std::vector<SqlColumnDesc> columns;
    std::string row;
    std::vector<std::uint32_t> lengths;
    std::string client;
    std::vector<ColumnPlace> places;
  } cases[] = {
      {"no columns: the row's own fields", {}, "x\xFDy\xFEz", {}, "x\xFDy\xFEz\xFE", {{0, 3, 2}, {4, 1, 1}}},
      {"a missing field", {plain, plain}, "x", {}, "x\xFE\xFE", {{0, 1, 1}, {2, 0, 1}}},
      {"an empty last field", {plain, plain}, "x\xFE", {}, "x\xFE\xFE", {{0, 1, 1}, {2, 0, 1}}},
      {"a field past the columns", {plain, plain}, "x\xFEy\xFEz", {}, "x\xFEy\xFE", {{0, 1, 1}, {2, 1, 1}}},
      {"a converted value", {integer, plain}, "007\xFEqq", {}, "7\xFEqq\xFE", {{0, 1, 1}, {2, 2, 1}}},
      {"a whole number as it is",
       {integer, plain},
       "-12\xFEq\xFDq",
       {},
       "-12\xFEq\xFDq\xFE",
       {{0, 3, 1}, {4, 3, 2}}},
      {"fields by their lengths",
       {plain, plain},
       "x\xFEy\xFEz\xFE",
       {3, 1},
       "x\xFEy\xFEz\xFE",
       {{0, 3, 1}, {4, 1, 1}}},
  };
  for (const auto& c : cases) {
    for (const bool opened : {true, false}) {
      SQCURSOR cursor;
      cursor.flags = opened ? cursor_flag::opened : 0;
      cursor.columns = c.columns;
      cursor.row = c.row;
      cursor.row_fields = c.lengths;
      sql_row_format(cursor);
      EXPECT_EQ(cursor.client_row, c.client) << c.what;
      ASSERT_EQ(cursor.places.size(), opened ? c.places.size() : 0u) << c.what;
      for (std::size_t i = 0; i < cursor.places.size(); ++i) {
        EXPECT_EQ(cursor.places[i].offset, c.places[i].offset) << c.what << " " << i;
        EXPECT_EQ(cursor.places[i].length, c.places[i].length) << c.what << " " << i;
        EXPECT_EQ(cursor.places[i].values, c.places[i].values) << c.what << " " << i;
      }
    }
  }
}

// With NLS on, the rows the client is given pass through the server's output map: a captured
// line as one value, and each column of a query row with its marks kept.
TEST(ClientRows, PassThroughTheServersOutputMap) {
  const testing::TempDir home;
  const std::string share =
      (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "generated/share")
          .string();
  ASSERT_EQ(install_nls(home.path(), share), 0);
  NlsConfig config;
  config.home = home.path();
  config.default_locale = "DEFAULT";
  ASSERT_EQ(nls_session_init(config), NlsSetup::ready);
  std::string map = "ISO8859-1";
  ASSERT_EQ(NLSsetsrvmap(map, nullptr, nullptr), 0);

  SQCURSOR captured;
  captured.flags = cursor_flag::procedure_call | cursor_flag::opened;
  captured.row = "Zo\xC3\xAB";
  sql_row_format(captured);
  EXPECT_EQ(captured.client_row, "Zo\xEB\xFE");
  ASSERT_EQ(captured.places.size(), 1u);
  EXPECT_EQ(captured.places[0].length, 3u);

  SQCURSOR query;
  query.flags = cursor_flag::opened;
  query.row =
      "caf\xC3\xA9\xFDno\xC3\xABl\xFE"
      "1";
  sql_row_format(query);
  EXPECT_EQ(query.client_row,
            "caf\xE9\xFDno\xEBl\xFE"
            "1\xFE");
  ASSERT_EQ(query.places.size(), 2u);
  EXPECT_EQ(query.places[0].values, 2u);

  nls_session_fin();
  NLSshmkey = -1;
  NLSon = NLSlcmode = 0;
}

}  // namespace
}  // namespace kestrune
