// SET SQL, CALL and CREATE VIEW through the grammar.

#include <gtest/gtest.h>

#include "base/messages/fatal.h"
#include "base/trace/trace_ring.h"
#include "file/descriptor.h"
#include "platform/segments/process_segment.h"
#include "query/model/sql_settings.h"
#include "query/parse/query_files.h"
#include "query/parse/sql_actions.h"
#include "sql_fixture.h"
#include "txn/transaction.h"

namespace kestrune::testing {
namespace {

class SetSqlTest : public SqlParseTest {
 protected:
  void SetUp() override {
    saved_ = sql_settings();
    saved_joinbuf_ = JOINBUF_MAX;
    saved_selbuf_ = SELBUF_MAX;
    saved_isolation_ = tx_process_isolation();
  }
  void TearDown() override {
    sql_settings() = saved_;
    JOINBUF_MAX = saved_joinbuf_;
    SELBUF_MAX = saved_selbuf_;
    EXPECT_EQ(tx_set_process_isolation(saved_isolation_), TxStatus::done);
    TRACElock = TRACEoptimscan = TRACEserver = 0;
    TRACEarraymax = 50;
    TRACEfree();
  }
  SqlProcessSettings saved_;
  int saved_joinbuf_ = 0, saved_selbuf_ = 0, saved_isolation_ = 0;
};

TEST_F(SetSqlTest, ValuesOutOfRangeChangeNothing) {
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {"SET.SQL ISOLATION 5", "ISOLATION must be 0 to 4, not 5"},
      {"SET.SQL EXTENDEDNUM 14", "EXTENDEDNUM must be 15 to 57, not 14"},
      {"SET.SQL LOCKWAIT 0", "LOCKWAIT must be at least 1 second"},
      {"SET.SQL JOINBUF 32364", "JOINBUF must be 0 to 32363"},
      // A good value before the bad one is not applied either.
      {"SET.SQL LOCKWAIT 9 ISOLATION 7", "ISOLATION must be 0 to 4, not 7"},
      // A number past what the setting can hold is out of range, not taken as 0.
      {"SET.SQL ISOLATION 4294967296", "ISOLATION must be 0 to 4, not 2147483647"},
      {"SET.SQL JOINBUF 99999999999", "JOINBUF must be 0 to 32363, not 2147483647"},
      {"SET.SQL EXTENDEDNUM 4294967311", "EXTENDEDNUM must be 15 to 57, not 2147483647"},
  };
  for (const auto& c : cases) {
    const SqlParsed parsed = parse(c.text, "SETSQL");
    EXPECT_EQ(parsed.result, 1) << c.text;
    EXPECT_NE(parsed.printed.find(c.shown), std::string::npos) << c.text << ": " << parsed.printed;
    EXPECT_EQ(parsed.printed.find("LOCKWAIT 9"), std::string::npos) << c.text;
    EXPECT_EQ(parsed.printed.find("ONENF"), std::string::npos) << c.text << ": " << parsed.printed;
    EXPECT_EQ(sql_settings().lock_wait, saved_.lock_wait);
    EXPECT_EQ(tx_process_isolation(), saved_isolation_);
    EXPECT_EQ(JOINBUF_MAX, saved_joinbuf_);
    EXPECT_EQ(statement_.kind(), query_stmt_kind::set_sql);
  }
}

TEST_F(SetSqlTest, SettingsApplyTogetherAndAreShown) {
  const SqlParsed parsed = parse(
      "SET.SQL ISOLATION 4 ONENF ON EMPTYNULL ON LOCKWAIT 30 JOINBUF 200 SELBUF 4096 OPTIMSCAN OFF "
      "EXTENDEDNUM 20 VOCCACHE ON",
      "SETSQL");
  EXPECT_EQ(parsed.result, 1);  // nothing is left to run
  EXPECT_EQ(tx_process_isolation(), 4);
  EXPECT_EQ(sql_settings().option_word & 0x3, 0x3u);
  EXPECT_EQ(sql_settings().lock_wait, 30);
  EXPECT_EQ(JOINBUF_MAX, 200);
  EXPECT_EQ(SELBUF_MAX, 4096);
  EXPECT_FALSE(sql_settings().optimscan);
  EXPECT_EQ(sql_settings().extended_precision, 20);
  EXPECT_TRUE(sql_settings().extended_numbers);
  EXPECT_TRUE(sql_settings().voc_cache);
  EXPECT_NE(
      parsed.printed.find("ISOLATION 4, ONENF ON, EMPTYNULL ON, LOCKWAIT 30, JOINBUF 200, OPTIMSCAN OFF, "
                          "SELBUF 4096"),
      std::string::npos)
      << parsed.printed;
  EXPECT_NE(parsed.printed.find("VOCCACHE ON, EXTENDEDNUM 20"), std::string::npos) << parsed.printed;

  parse("SET.SQL ONENF OFF EMPTYNULL OFF", "SETSQL");
  EXPECT_EQ(sql_settings().option_word & 0x3, 0u);
  EXPECT_EQ(sql_settings().lock_wait, 30);  // not given: kept
}

TEST_F(SetSqlTest, VocCacheKeepsTheVocsKeywordsAndVerbs) {
  FDESC voc;
  const std::unique_ptr<QueryFiles> files = engine_query_files(voc);
  files_ = files.get();
  JOINBUF_MAX = 4000;
  voc.read_cache["OLD"] = "K";
  ASSERT_EQ(parse("SET.SQL VOCCACHE ON", "SETSQL").result, 1);
  EXPECT_TRUE(sql_settings().voc_cache);
  EXPECT_TRUE(voc.flags & descriptor_flag::read_cache);
  EXPECT_TRUE(voc.flags & descriptor_flag::cache_only_kv);
  EXPECT_EQ(voc.cache_limit, 4000);
  EXPECT_TRUE(voc.read_cache.empty());  // what was kept before goes
  voc.read_cache["LIST"] = "V";
  ASSERT_EQ(parse("SET.SQL VOCCACHE OFF", "SETSQL").result, 1);
  EXPECT_FALSE(voc.flags & descriptor_flag::read_cache);
  EXPECT_TRUE(voc.read_cache.empty());
  files_ = nullptr;
}

TEST_F(SetSqlTest, TraceSwitchesNeedATraceArray) {
  parse("SET.SQL LOCKS ON SERVER ON", "SETSQL");
  EXPECT_EQ(TRACElock, 0);
  EXPECT_EQ(TRACEserver, 0);

  // Before TRACEARRAY, OPTIMSCAN is the optimiser's scan; after it, the optimiser's trace.
  parse("SET.SQL OPTIMSCAN OFF", "SETSQL");
  EXPECT_FALSE(sql_settings().optimscan);
  EXPECT_EQ(TRACEoptimscan, 0);
  const SqlParsed traced = parse("SET.SQL TRACEARRAY 10 OPTIMSCAN ON LOCKS VALUES ON SERVER ON", "SETSQL");
  EXPECT_FALSE(sql_settings().optimscan);
  EXPECT_EQ(TRACEoptimscan, 1);
  EXPECT_EQ(TRACElock, 2);
  EXPECT_EQ(TRACEserver, 1);
  EXPECT_EQ(TRACEarraymax, 10);
  EXPECT_NE(traced.printed.find("ring of 10 records: LOCKS ON, OPTIMSCAN ON"), std::string::npos)
      << traced.printed;
  EXPECT_NE(traced.printed.find("SERVER trace ON"), std::string::npos);

  // TRACEARRAY 0 keeps the ring's size; any SET SQL releases a ring that exists.
  TRACEentry().set("one");
  ASSERT_TRUE(TRACEexists());
  parse("SET.SQL TRACEARRAY 0", "SETSQL");
  EXPECT_EQ(TRACEarraymax, 10);
  EXPECT_FALSE(TRACEexists());
  TRACEentry().set("two");
  const SqlParsed squawk = parse("SET.SQL SQUAWK", "SETSQL");
  EXPECT_FALSE(TRACEexists());
  EXPECT_NE(squawk.printed.find("two"), std::string::npos) << squawk.printed;
}

// A trace file is opened when a trace is on; one that cannot be opened is said, and the trace
// goes into the ring.
TEST_F(SetSqlTest, TracesGoToTheFileGivenOrSayWhyNot) {
  const std::string dir = ::testing::TempDir();
  const std::string file = dir + "/sql_trace_file.txt";
  const SqlParsed opened = parse("SET.SQL TRACEARRAY '" + file + "' LOCKS ON", "SETSQL");
  EXPECT_NE(opened.printed.find("Tracing to the file " + file + ": LOCKS ON"), std::string::npos)
      << opened.printed;
  ASSERT_NE(TRACElog, nullptr);
  std::fclose(TRACElog);
  TRACElog = nullptr;
  std::remove(file.c_str());

  const std::string missing = dir + "/no_such_directory/trace.txt";
  const SqlParsed refused = parse("SET.SQL TRACEARRAY '" + missing + "' LOCKS ON", "SETSQL");
  EXPECT_EQ(TRACElog, nullptr);
  EXPECT_EQ(refused.printed.find("Tracing to the file"), std::string::npos) << refused.printed;
  EXPECT_NE(refused.printed.find("The trace file " + missing + " cannot be opened"), std::string::npos)
      << refused.printed;
  EXPECT_NE(refused.printed.find("Tracing into a ring of 2 records: LOCKS ON"), std::string::npos)
      << refused.printed;
  EXPECT_EQ(TRACElock, 1);
}

TEST_F(SqlParseTest, CallRunsOnlyThroughTheCallLayer) {
  const SqlParsed parsed = parse("CALL P(1, 'a');", "CALL");
  EXPECT_EQ(parsed.result, -1);
  EXPECT_NE(parsed.printed.find("CALL runs only through the SQL call interface"), std::string::npos)
      << parsed.printed;
  EXPECT_EQ(statement_.kind(), query_stmt_kind::call);
}

// Through the call layer: the name, the text after it and, in parentheses, the arguments (a
// literal's text, a marker as text); any other text is the procedure's own, not parsed.
TEST_F(SqlParseTest, CallKeepsTheProcedureItsTextAndItsArguments) {
  static int object;
  SQCURSOR* statement_object = reinterpret_cast<SQCURSOR*>(&object);
  const SqlParsed listed = parse("CALL \"P.ONE\"('a b', 12, ?);", "CALL", statement_object);
  ASSERT_EQ(listed.result, 0) << listed.printed;
  const stmt_block& stmt = *statement_.stmt();
  EXPECT_EQ(stmt.procedure_name, "P.ONE");
  EXPECT_EQ(stmt.procedure_text, "('a b', 12, ?);");
  ASSERT_EQ(stmt.procedure_arguments.size(), 3u);
  EXPECT_EQ(stmt.procedure_arguments[0]->text, "a b");
  EXPECT_EQ(stmt.procedure_arguments[1]->text, "12");
  EXPECT_EQ(stmt.procedure_arguments[2]->kind, column_kind::marker);

  for (const auto& [text, after] :
       {std::pair{"CALL P 1, (2 3) WHERE;", "1, (2 3) WHERE;"}, {"CALL P;", ";"}}) {
    SCOPED_TRACE(text);
    const SqlParsed parsed = parse(text, "CALL", statement_object);
    ASSERT_EQ(parsed.result, 0) << parsed.printed;
    EXPECT_EQ(statement_.stmt()->procedure_name, "P");
    EXPECT_EQ(statement_.stmt()->procedure_text, after);
    EXPECT_TRUE(statement_.stmt()->procedure_arguments.empty());
  }
}

TEST_F(SqlParseTest, OnlyTheDictionaryNamesOfAViewSwitchTheDictionaryMode) {
  const std::uint32_t saved = sql_settings().option_word;
  const struct {
    const char* name;
    bool switches;
    std::uint32_t word;  // the option word's two bits afterwards, from 0
  } cases[] = {
      {"DICT.DICT", true, 0x2}, {"DICT", true, 0x1}, {"D", true, 0x0},           {"DICT.PICK", true, 0x0},
      {"DEPTS", false, 0x0},    {"D2", false, 0x0},  {"DICTIONARY", false, 0x0},
  };
  for (const auto& c : cases) {
    sql_settings().option_word = 0;
    const std::string text = std::string("CREATE.VIEW ") + c.name + " AS SELECT";
    bool stopped = false;
    try {
      parse(text, "CVIEW");
    } catch (const FatalUnwind&) {
      stopped = true;
    }
    EXPECT_EQ(stopped, c.switches) << c.name;
    EXPECT_EQ(sql_settings().option_word, c.word) << c.name;
    EXPECT_EQ(statement_.kind(), query_stmt_kind::create_view) << c.name;
    if (!c.switches) {
      EXPECT_EQ(sql_parse_state(*parse_).view_name, c.name);
    }
  }
  sql_settings().option_word = saved;
}

}  // namespace
}  // namespace kestrune::testing
