// CALL on the process's local connection: a catalogued procedure's printed lines as the rows of
// "PRINT RESULTS", the result a procedure opens on @HSTMT, output arguments, the words that
// procedure-call mode refuses, the capture file's life, and CALL typed at the command level.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/messages/catalogue.h"
#include "base/msg.h"
#include "base/values/at_variables.h"
#include "command/accounts/vocabulary.h"
#include "command/command.h"
#include "ddl/catalog.h"
#include "ddl/statement.h"
#include "device/print_channel.h"
#include "fileorg/directory/names.h"
#include "interp/code/object_codec.h"
#include "nls/session/session.h"
#include "platform/session/logon.h"
#include "platform/session/temp_files.h"
#include "sqlapi/calls/server.h"
#include "sqlclient/backend.h"
#include "sqlclient/connect.h"
#include "sqlclient/diagnostics.h"
#include "sqlclient/handles.h"
#include "sqlclient/opcodes/values.h"
#include "sqlclient/statement.h"
#include "support/account_fixture.h"
#include "support/assembler.h"
#include "support/nls_server_map.h"

namespace kestrune {
namespace {

using Operand = CodeBuilder::Operand;

class Procedures : public testing::AccountTest {
 protected:
  testing::VocRecords vocabulary() override {
    testing::VocRecords records;
    for (const VocabularyRecord& record : vocabulary_flavours()[0].records)
      if (record.record.starts_with("K") || record.record.starts_with("V"))
        records.emplace_back(std::string(record.id), std::string(record.record));
    for (const char* name : {"PRINTS", "RESULT", "ARGS", "QUITS", "REFUSED"})
      records.emplace_back(name, testing::voc({"V", std::string("*") + name, "B"}));
    records.emplace_back("BP.O", testing::voc({"F", dir_ / "ACCOUNT/BP.O"}));
    records.emplace_back("PROC.PRINTS", testing::voc({"PQ", "HPRINTS", "P"}));
    records.emplace_back("PROC.QUITS", testing::voc({"PQ", "HQUIT", "P"}));
    return records;
  }

  void SetUp() override {
    AccountTest::SetUp();
    std::filesystem::create_directory(home_ + "/catdir");
    ASSERT_EQ(ddl::register_schema(home_, "SALES", account_, DBget_auth_id()), 0);
    ddl::Session session = ddl::current_session();
    ASSERT_EQ(
        ddl::run_statement("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20))", session), 0);
    connection_ = static_cast<SQLCONN*>(handle_of(ATvar[at::hdbc]));
    ASSERT_NE(connection_, nullptr);
    SQLSTMT& s = statement();
    for (int i = 1; i <= 3; ++i)
      ASSERT_EQ(direct(s, "INSERT INTO T (ID, NAME) VALUES (" + std::to_string(i) + ", 'n" +
                              std::to_string(i) + "')"),
                0)
          << state_of(s);
  }

  void TearDown() override {
    statements_.clear();
    sql_client_reset();
    AccountTest::TearDown();
  }

  void catalogue(const std::string& name, test::Assembler& code) {
    std::ofstream(home_ + "/catdir/" + name, std::ios::binary) << encode_object_file(code.finish(name));
  }

  SQLSTMT& statement() {
    std::shared_ptr<SQLSTMT> made;
    EXPECT_EQ(ZESQLAllocStmt(connection_, made, nullptr), 0);
    statements_.push_back(made);
    return *made;
  }

  static std::string state_of(SQLSTMT& s) {
    std::string state, message;
    int native = 0;
    (void)ZESQLError(nullptr, nullptr, &s, state, native, message, 2048, 0);
    return state + " " + std::to_string(native) + " " + message;
  }
  // The native numbers of all the statement's diagnostics, in order.
  static std::vector<int> natives_of(SQLSTMT& s) {
    std::vector<int> natives;
    for (;;) {
      std::string state, message;
      int native = 0;
      if (ZESQLError(nullptr, nullptr, &s, state, native, message, 2048, 0) != 0) break;
      natives.push_back(native);
    }
    return natives;
  }
  // Whether the statement's diagnostics hold `number`; all of them are shown when not.
  static ::testing::AssertionResult gave(SQLSTMT& s, int number) {
    const std::vector<int> natives = natives_of(s);
    if (std::find(natives.begin(), natives.end(), number) != natives.end())
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "diagnostics " << ::testing::PrintToString(natives);
  }
  int direct(SQLSTMT& s, const std::string& text) {
    return ZESQLExecDirect(&s, text, sqlc_param_to_sql, sqlc_column_to_var);
  }

  // The values of the first column of every row left in the statement's result.
  static std::vector<std::string> rows_of(SQLSTMT& s) {
    VAR value;
    EXPECT_EQ(ZESQLBindCol(&s, 1, 1, &value), 0);
    std::vector<std::string> rows;
    while (ZESQLFetch(&s, sqlc_column_to_var) == 0) rows.emplace_back(value.string());
    return rows;
  }

  // The capture files of this process in the temporary directory.
  static int capture_files() {
    int count = 0;
    const std::string mine = "." + std::to_string(::getpid()) + ".";
    for (const auto& entry : std::filesystem::directory_iterator(temp_directory())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("CALL") && name.find(mine) != std::string::npos) ++count;
    }
    return count;
  }

  // What standard output is, so that a test can tell that it came back.
  static ino_t standard_output() {
    struct stat info {};
    return ::fstat(1, &info) == 0 ? info.st_ino : 0;
  }

  SQLCONN* connection_ = nullptr;
  std::vector<std::shared_ptr<SQLSTMT>> statements_;
};

TEST_F(Procedures, PrintedLinesBecomeRowsOfPrintResultsAndTheFileGoesWithTheCursor) {
  test::Assembler code;
  code.emit("print", {code.text("first line"), code.integer(1)});
  code.emit("print", {code.text("second line"), code.integer(1)});
  code.emit("print", {code.text(std::string(300, 'x')), code.integer(1)});
  catalogue("PRINTS", code);
  const ino_t output = standard_output();

  SQLSTMT& s = statement();
  ASSERT_EQ(direct(s, "CALL PRINTS"), 0) << state_of(s);
  EXPECT_EQ(standard_output(), output);
  EXPECT_EQ(capture_files(), 1) << "the rows are read from the file";
  int columns = 0;
  ASSERT_EQ(ZESQLNumResultCols(&s, &columns), 0);
  EXPECT_EQ(columns, 1);
  ColumnDescription described;
  ASSERT_EQ(ZESQLDescribeCol(&s, 1, &described, 64), 0);
  EXPECT_EQ(described.name, "PRINT RESULTS");
  const std::vector<std::string> rows = rows_of(s);
  // A line longer than 255 bytes comes back as two rows.
  EXPECT_EQ(rows, (std::vector<std::string>{"first line", "second line", std::string(255, 'x'),
                                            std::string(45, 'x')}));
  ASSERT_EQ(ZESQLFreeStmt(&s, free_option::drop, nullptr), 0);
  statements_.clear();
  EXPECT_EQ(capture_files(), 0);
  EXPECT_EQ(str_load(ATvar[at::sqlproc_name]).view(), "");
  EXPECT_EQ(output_switches.exec_mode_flags & (exec_mode::procedure_call | exec_mode::procedure_acted), 0u);
}

TEST_F(Procedures, AResultOpenedOnTheProceduresStatementIsTheCallsResult) {
  test::Assembler code;
  const Operand held = code.local(), status = code.local();
  code.emit("print", {code.text("not a row"), code.integer(1)});
  code.emit("at_load", {held}).literal(at::hstmt);
  code.emit("sqlexecdirect", {held, code.text("SELECT ID, NAME FROM T ORDER BY ID"), status});
  catalogue("RESULT", code);
  VAR before = ATvar[at::hstmt];

  SQLSTMT& s = statement();
  ASSERT_EQ(ZESQLPrepare(&s, "CALL RESULT"), 0) << state_of(s);
  ASSERT_EQ(ZESQLExecute(&s, sqlc_param_to_sql, sqlc_column_to_var), 0) << state_of(s);
  EXPECT_EQ(capture_files(), 0) << "what the procedure printed is not kept";
  EXPECT_EQ(handle_of(ATvar[at::hstmt]), handle_of(before)) << "@HSTMT is the caller's again";
  int columns = 0;
  ASSERT_EQ(ZESQLNumResultCols(&s, &columns), 0);
  EXPECT_EQ(columns, 2);
  EXPECT_EQ(rows_of(s), (std::vector<std::string>{"1", "2", "3"}));
  // Executed again, the call starts on a statement without the last result.
  ASSERT_EQ(ZESQLFreeStmt(&s, free_option::close, nullptr), 0);
  ASSERT_EQ(ZESQLExecute(&s, sqlc_param_to_sql, sqlc_column_to_var), 0) << state_of(s);
  EXPECT_EQ(rows_of(s), (std::vector<std::string>{"1", "2", "3"}));
}

TEST_F(Procedures, AnOutputMarkerStartsEmptyAndHandsTheNewValueBack) {
  test::Assembler code;
  const Operand in = code.argument(), out = code.argument(), joined = code.local();
  code.emit("concat", {in, code.text("|"), joined});
  code.emit("concat", {joined, out, joined});
  code.emit("concat", {joined, code.text("|done"), out});
  catalogue("ARGS", code);

  SQLSTMT& s = statement();
  ASSERT_EQ(ZESQLPrepare(&s, "CALL ARGS(?, ?)"), 0) << state_of(s);
  VAR given, taken;
  given.store_string("abc");
  taken.store_string("old value");
  ASSERT_EQ(ZESQLBindParameter(&s, 1, 1, 100, 12, 20, 0, &given), 0);
  ASSERT_EQ(ZESQLBindParameter(&s, 2, 4, 100, 12, 40, 0, &taken), 0);
  ASSERT_EQ(ZESQLExecute(&s, sqlc_param_to_sql, sqlc_column_to_var), 0) << state_of(s);
  EXPECT_EQ(taken.string(), "abc||done");

  // Literal arguments go as their text; a program that takes another number of arguments is
  // not run.
  SQLSTMT& literal = statement();
  ASSERT_EQ(ZESQLPrepare(&literal, "CALL ARGS('lit', ?)"), 0) << state_of(literal);
  ASSERT_EQ(ZESQLBindParameter(&literal, 1, 2, 100, 12, 40, 0, &taken), 0);
  taken.store_string("in");
  ASSERT_EQ(ZESQLExecute(&literal, sqlc_param_to_sql, sqlc_column_to_var), 0) << state_of(literal);
  EXPECT_EQ(taken.string(), "lit|in|done");
  SQLSTMT& wrong = statement();
  EXPECT_EQ(direct(wrong, "CALL ARGS('one')"), -1);
  EXPECT_TRUE(gave(wrong, msg::procedure_argument_count.number));
}

// With NLS on and a server map that a serving host asked for, a procedure's arguments reach it
// through the map's input side and its output arguments go back through its output side. A
// connection that the engine's own programs make asks for no map at all.
TEST_F(Procedures, ArgumentsPassThroughTheServersMaps) {
  test::Assembler code;
  const Operand in = code.argument(), out = code.argument();
  code.emit("concat", {in, code.text("|\xC3\xA9"), out});  // an e acute of the engine's own
  catalogue("ARGS", code);
  const testing::NlsServerMap nls("ISO8859-1");

  SQLSTMT& s = statement();
  ASSERT_EQ(ZESQLPrepare(&s, "CALL ARGS(?, ?)"), 0) << state_of(s);
  VAR given, taken;
  given.store_string("caf\xE9");
  ASSERT_EQ(ZESQLBindParameter(&s, 1, 1, 100, 12, 20, 0, &given), 0);
  ASSERT_EQ(ZESQLBindParameter(&s, 2, 4, 100, 12, 40, 0, &taken), 0);
  ASSERT_EQ(ZESQLExecute(&s, sqlc_param_to_sql, sqlc_column_to_var), 0) << state_of(s);
  EXPECT_EQ(taken.string(), "caf\xE9|\xE9");

  for (const int serving : {1, 0}) {
    std::string map = "ISO8859-1";
    ASSERT_EQ(NLSsetsrvmap(map, nullptr, nullptr), 0);
    ISZEapislave = serving;
    auto* environment = static_cast<SQLENV*>(handle_of(ATvar[at::henv]));
    std::shared_ptr<SQLCONN> another;
    ASSERT_EQ(ZESQLAllocConnect(environment, another, nullptr), 0);
    ASSERT_EQ(ZESQLConnect(another.get(), "localze", "", ""), 0);
    EXPECT_EQ(NLSsrv_ipmap != nullptr, serving == 1) << serving;
    EXPECT_EQ(ZESQLDisconnect(another.get()), 0);
    EXPECT_EQ(ZESQLFreeConnect(another.get(), nullptr), 0);
  }
}

TEST_F(Procedures, WordsThatLeaveTheEngineAreRefusedAndTheCallerGoesOn) {
  const ino_t output = standard_output();
  // Called by itself, the word is refused with its name; run by a procedure that has begun, it
  // ends the procedure, which fails.
  for (const char* word : {"QUIT", "LOGOUT"}) {
    SCOPED_TRACE(word);
    SQLSTMT& s = statement();
    EXPECT_EQ(direct(s, std::string("CALL ") + word), -1);
    EXPECT_TRUE(gave(s, msg::procedure_word_refused.number));
    test::Assembler code;
    code.emit("execute", {code.text(word)});
    code.emit("at_store", {code.text("went on")}).literal(at::user_return_code);
    catalogue("QUITS", code);
    SQLSTMT& t = statement();
    EXPECT_EQ(direct(t, "CALL QUITS"), -1);
    EXPECT_TRUE(gave(t, msg::call_procedure_failed.number));
    EXPECT_NE(str_load(ATvar[at::user_return_code]).view(), "went on");
    EXPECT_EQ(standard_output(), output);
    EXPECT_EQ(capture_files(), 0);
  }
  // The process goes on: the local connection still runs statements.
  SQLSTMT& next = statement();
  ASSERT_EQ(direct(next, "SELECT NAME FROM T WHERE ID = 2"), 0) << state_of(next);
  EXPECT_EQ(rows_of(next), std::vector<std::string>{"n2"});
}

// A procedure's own SQL call runs in a frame of its own while the CALL's is open: the message
// the procedure was given before it stays with the CALL, which fails.
TEST_F(Procedures, AMessageQueuedBeforeTheProceduresOwnCallStillFailsTheCall) {
  test::Assembler code;
  const Operand held = code.local(), status = code.local();
  code.emit("execute", {code.text("LIST VOC")});  // refused in procedure-call mode, with a warning
  code.emit("at_load", {held}).literal(at::hstmt);
  code.emit("sqlexecdirect", {held, code.text("SELECT ID FROM T"), status});
  catalogue("REFUSED", code);
  SQLSTMT& s = statement();
  EXPECT_EQ(direct(s, "CALL REFUSED"), -1);
  EXPECT_TRUE(gave(s, msg::procedure_verb_refused.number));
}

// A catalogued program named directly, and a word missing from VOC that is a program of BP.
TEST_F(Procedures, AProcedureIsAProgramNamedDirectlyOrOfTheBPFile) {
  test::Assembler code;
  code.emit("print", {code.text("direct"), code.integer(1)});
  catalogue("DIRECT", code);
  SQLSTMT& s = statement();
  ASSERT_EQ(direct(s, "CALL *DIRECT;"), 0) << state_of(s);
  EXPECT_EQ(rows_of(s), std::vector<std::string>{"direct"});

  std::filesystem::create_directories(account_ + "/BP.O");
  test::Assembler local;
  local.emit("print", {local.text("from BP"), local.integer(1)});
  std::ofstream(account_ + "/BP.O/LOCALPROC", std::ios::binary)
      << encode_object_file(local.finish("LOCALPROC"));
  SQLSTMT& from_bp = statement();
  ASSERT_EQ(direct(from_bp, "CALL LOCALPROC"), 0) << state_of(from_bp);
  EXPECT_EQ(rows_of(from_bp), std::vector<std::string>{"from BP"});

  SQLSTMT& missing = statement();
  EXPECT_EQ(direct(missing, "CALL NO.SUCH.PROCEDURE"), -1);
  EXPECT_TRUE(gave(missing, msg::procedure_program_missing.number));

  // A damaged object file: the loader says why, and the CALL adds no word of its own.
  std::ofstream(account_ + "/BP.O/BROKEN", std::ios::binary) << "not object code";
  SQLSTMT& broken = statement();
  EXPECT_EQ(direct(broken, "CALL BROKEN"), -1);
  const std::vector<int> reasons = natives_of(broken);
  EXPECT_FALSE(reasons.empty());
  EXPECT_EQ(std::count(reasons.begin(), reasons.end(), msg::procedure_program_missing.number), 0)
      << ::testing::PrintToString(reasons);
  EXPECT_EQ(capture_files(), 2) << "each open result keeps its own file";
  for (const std::shared_ptr<SQLSTMT>& made : statements_)
    ASSERT_EQ(ZESQLFreeStmt(made.get(), free_option::drop, nullptr), 0);
  statements_.clear();
  EXPECT_EQ(capture_files(), 0);
}

// A PROC is a procedure too: its sentences run in procedure-call mode, and once it runs the
// procedure has acted, so a word that would leave the engine ends the call.
TEST_F(Procedures, AProcIsRunAsAProcedureThatHasActed) {
  test::Assembler code;
  code.emit("print", {code.text("from the PROC"), code.integer(1)});
  catalogue("PRINTS", code);
  SQLSTMT& s = statement();
  ASSERT_EQ(direct(s, "CALL PROC.PRINTS"), 0) << state_of(s);
  EXPECT_EQ(rows_of(s), std::vector<std::string>{"from the PROC"});

  SQLSTMT& quits = statement();
  EXPECT_EQ(direct(quits, "CALL PROC.QUITS"), -1);
  // Not 909014, which a QUIT called by itself gives.
  EXPECT_EQ(natives_of(quits), std::vector<int>{msg::call_procedure_failed.number});
  EXPECT_EQ(output_switches.exec_mode_flags & (exec_mode::procedure_call | exec_mode::procedure_acted), 0u);
}

// The capture file is a new file of this user's alone: a link put where its name would be is
// passed over, and a thousand names taken fail the call.
TEST_F(Procedures, TheCaptureFileIsNeverAnotherFileAndItsNamesRunOut) {
  test::Assembler code;
  code.emit("print", {code.text("kept"), code.integer(1)});
  catalogue("PRINTS", code);
  const auto name_of = [](int counter) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%03d", counter);
    std::string name = "CALL" + std::string(str_load(ATvar[at::logname]).view()) + "." +
                       std::string(str_load(ATvar[at::userno]).view()) + "." + std::to_string(::getpid()) +
                       "." + digits;
    return temp_directory() + "/" + ze_to_unix(name);
  };
  const std::string elsewhere = account_ + "/ELSEWHERE";
  std::ofstream(elsewhere) << "";
  std::filesystem::create_symlink(elsewhere, name_of(0));
  SQLSTMT& s = statement();
  ASSERT_EQ(direct(s, "CALL PRINTS"), 0) << state_of(s);
  EXPECT_EQ(rows_of(s), std::vector<std::string>{"kept"});
  EXPECT_EQ(std::filesystem::file_size(elsewhere), 0u);
  ASSERT_EQ(ZESQLFreeStmt(&s, free_option::drop, nullptr), 0);
  EXPECT_TRUE(std::filesystem::is_symlink(name_of(0))) << "the link is left alone";

  for (int counter = 1; counter < 1000; ++counter) std::ofstream(name_of(counter)) << "";
  SQLSTMT& full = statement();
  EXPECT_EQ(direct(full, "CALL PRINTS"), -1);
  EXPECT_TRUE(gave(full, msg::call_capture_file.number));
  for (int counter = 0; counter < 1000; ++counter) std::filesystem::remove(name_of(counter));
}

TEST_F(Procedures, CallTypedAtTheCommandLevelRunsOnlyThroughTheCallLayer) {
  static std::vector<int> numbers;
  numbers.clear();
  set_message_diversion([](int number, STR) {
    numbers.push_back(number);
    return true;
  });
  std::string sentence = "CALL PRINTS";
  clexec(sentence, ClexecMode::sentence);
  plug_sql_error_queue();
  EXPECT_NE(std::find(numbers.begin(), numbers.end(), msg::sql_call_outside_interface.number), numbers.end())
      << ::testing::PrintToString(numbers);
  EXPECT_EQ(capture_files(), 0);
}

}  // namespace
}  // namespace kestrune
