// The SQL client's handles and diagnostics: their life, their holders, the refusals of calls in
// the wrong order, the messages with their prefixes, and the bridges to the call layer's queue.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/messages/catalogue.h"
#include "base/messages/fatal.h"
#include "base/messages/layer.h"
#include "base/msg.h"
#include "device/print_channel.h"
#include "sqlapi/calls/calls.h"
#include "sqlapi/calls/pointers.h"
#include "sqlapi/calls/server.h"
#include "sqlapi/cursors/cursor.h"
#include "sqlclient/backend.h"
#include "sqlclient/diagnostics.h"
#include "sqlclient/handles.h"
#include "support/account_fixture.h"

namespace kestrune {
namespace {

// A message's text as the client gives it: without the catalogue's line end.
std::string text_of(int number) { return readmsg_by_code("ODB" + std::to_string(number)); }

class Client : public testing::AccountTest {
 protected:
  void TearDown() override {
    sql_client_reset();
    AccountTest::TearDown();
  }

  // A connection of the environment, connected to this process's engine.
  std::shared_ptr<SQLCONN> connected(SQLENV& environment) {
    std::shared_ptr<SQLCONN> connection;
    EXPECT_EQ(ZESQLAllocConnect(&environment, connection, nullptr), 0);
    connection->backend = make_backend(ConnectionKind::in_process);
    EXPECT_EQ(connection->backend->connect(*connection), 0);
    connection->state = 3;
    connection->mode |= conn_mode::engine | conn_mode::kestrune;
    connection->dbms_type = "KESTRUNE";
    return connection;
  }

  // The next diagnostic of the handle: "SQLSTATE native message".
  static std::string next_error(SQLENV* e, SQLCONN* c, SQLSTMT* s, int options = 0) {
    std::string state, message;
    int native = 0;
    const int rc = ZESQLError(e, c, s, state, native, message, 512, options);
    return std::to_string(rc) + " " + state + " " + std::to_string(native) + " " + message;
  }
};

TEST_F(Client, CallsInTheWrongOrderAreRefusedOnTheHandleTheyWereGiven) {
  std::shared_ptr<SQLENV> environment;
  ASSERT_EQ(ZESQLAllocEnv(environment, nullptr), 0);
  std::shared_ptr<SQLCONN> connection;
  ASSERT_EQ(ZESQLAllocConnect(environment.get(), connection, nullptr), 0);
  std::shared_ptr<SQLSTMT> statement;
  EXPECT_EQ(ZESQLAllocStmt(connection.get(), statement, nullptr), -1);
  const std::string not_connected = "0 08003 0 [Ostrel][SQL Client]" + text_of(930003);
  EXPECT_EQ(next_error(nullptr, connection.get(), nullptr), not_connected);
  EXPECT_EQ(next_error(nullptr, connection.get(), nullptr), "100 00000 0 ");

  EXPECT_EQ(ZESQLFreeEnv(environment.get(), nullptr), -1);  // it has a connection
  EXPECT_EQ(next_error(environment.get(), nullptr, nullptr, diag_option::no_prefixes),
            "0 S1010 0 " + text_of(930011));

  connection->state = 3;  // a connected connection is not freed
  EXPECT_EQ(ZESQLFreeConnect(connection.get(), nullptr), -1);
  connection->state = 2;
  ASSERT_EQ(ZESQLAllocConnect(environment.get(), connection, nullptr), 0);
  connection = connected(*environment);
  ASSERT_EQ(ZESQLAllocStmt(connection.get(), statement, nullptr), 0);
  EXPECT_EQ(ZESQLFreeStmt(statement.get(), 5, nullptr), -1);
  EXPECT_EQ(next_error(nullptr, nullptr, statement.get()).substr(0, 8), "0 S1092 ");
  EXPECT_EQ(ZESQLFreeStmt(statement.get(), free_option::drop, nullptr), 0);
  // A freed handle is dead to every call.
  EXPECT_EQ(ZESQLFreeStmt(statement.get(), free_option::drop, nullptr), -2);
  EXPECT_EQ(next_error(nullptr, nullptr, statement.get()).substr(0, 3), "-2 ");
  EXPECT_EQ(ZESQLFreeStmt(nullptr, free_option::close, nullptr), -2);
  EXPECT_EQ(next_error(nullptr, nullptr, nullptr), "100 00000 0 ");

  // A persistent statement dropped is only reset, and stays on its connection.
  ASSERT_EQ(ZESQLAllocStmt(connection.get(), statement, nullptr), 0);
  statement->flags |= stmt_flag::persistent | stmt_flag::prepared;
  statement->text = "SELECT 1";
  statement->state = 2;
  EXPECT_EQ(ZESQLFreeStmt(statement.get(), free_option::drop, nullptr), 0);
  EXPECT_EQ(statement->tag, HandleTag::statement);
  EXPECT_EQ(statement->state, 1);
  EXPECT_TRUE(statement->text.empty());
  EXPECT_EQ(connection->statements.size(), 1U);
}

TEST_F(Client, AProcessEndingWithItsLocalConnectionHeldEndsCleanly) {
  // The process's own statics go at its end in any order: @HDBC's connection, released last,
  // still logs off from a call layer whose state is gone by then.
  const pid_t child = ::fork();
  if (child == 0) {
    std::shared_ptr<SQLSTMT> statement;
    (void)ZESQLAllocStmt(static_cast<SQLCONN*>(handle_of(ATvar[at::hdbc])), statement, nullptr);
    std::exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(Client, AHandleHeldByTwoVariablesLivesUntilBothLetGo) {
  VAR first, second;
  std::shared_ptr<SQLENV> environment;
  ASSERT_EQ(ZESQLAllocEnv(environment, &first), 0);
  second = first;
  EXPECT_EQ(environment->holders, 2);
  EXPECT_EQ(ZESQLFreeEnv(environment.get(), &first), 0);
  EXPECT_EQ(first.type(), VarType::unassigned);
  EXPECT_EQ(environment->tag, HandleTag::environment);
  EXPECT_EQ(handle_of(second), environment.get());
  EXPECT_EQ(ZESQLFreeEnv(environment.get(), &second), 0);
  EXPECT_EQ(environment->tag, HandleTag::dead);
  EXPECT_EQ(second.type(), VarType::unassigned);
}

TEST_F(Client, TheLastVariableToLetGoReleasesEverythingUnderTheHandle) {
  std::shared_ptr<SQLSTMT> statement;
  std::shared_ptr<SQLCONN> connection;
  const std::size_t before = sql_list_connections().size();  // the process's local connection
  {
    VAR holder;
    std::shared_ptr<SQLENV> environment;
    ASSERT_EQ(ZESQLAllocEnv(environment, &holder), 0);
    connection = connected(*environment);
    ASSERT_EQ(ZESQLAllocStmt(connection.get(), statement, nullptr), 0);
    EXPECT_EQ(sql_list_connections().size(), before + 1);
  }
  EXPECT_EQ(connection->tag, HandleTag::dead);
  EXPECT_EQ(statement->tag, HandleTag::dead);
  EXPECT_EQ(sql_list_connections().size(), before);
}

TEST_F(Client, AHandleVariableIsPrintedAsWhatItHolds) {
  const auto printed = [](const VAR& variable) {
    ::testing::internal::CaptureStdout();
    sql_handle_print(variable);
    flush_all_output();
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
  };
  VAR env_var, conn_var, stmt_var;
  std::shared_ptr<SQLENV> environment;
  ASSERT_EQ(ZESQLAllocEnv(environment, &env_var), 0);
  std::shared_ptr<SQLCONN> connection;
  ASSERT_EQ(ZESQLAllocConnect(environment.get(), connection, &conn_var), 0);
  EXPECT_EQ(printed(env_var), "SQL environment with 1 connection(s).\n");
  EXPECT_EQ(printed(conn_var), "SQL connection, not connected.\n");
  connection->backend = make_backend(ConnectionKind::in_process);
  ASSERT_EQ(connection->backend->connect(*connection), 0);
  connection->state = 3;
  std::shared_ptr<SQLSTMT> statement;
  ASSERT_EQ(ZESQLAllocStmt(connection.get(), statement, &stmt_var), 0);
  EXPECT_EQ(printed(conn_var), "SQL connection, connected, with 1 statement(s).\n");
  EXPECT_EQ(printed(stmt_var), "SQL statement with no text.\n");
  statement->text = "SELECT 1 FROM T";
  statement->state = 2;
  EXPECT_EQ(printed(stmt_var), "SQL statement: SELECT 1 FROM T\n");
  EXPECT_EQ(printed(VAR()), "");
}

TEST_F(Client, TheConnectionListStopsAtFifteen) {
  std::shared_ptr<SQLENV> environment;
  ASSERT_EQ(ZESQLAllocEnv(environment, nullptr), 0);
  for (int i = 0; i < 20; ++i) {
    std::shared_ptr<SQLCONN> connection = connected(*environment);
    connection->source = "A source name longer than thirty-one characters";
  }
  const std::vector<ConnectionEntry> listed = sql_list_connections();
  ASSERT_EQ(listed.size(), 15U);
  EXPECT_EQ(listed[14].source.size(), 31U);
  EXPECT_EQ(listed[14].dbms_type, "KESTRUNE");
}

TEST_F(Client, AServerErrorComesWithItsMappedStateItsNumberAndTheServersText) {
  std::shared_ptr<SQLENV> environment;
  ASSERT_EQ(ZESQLAllocEnv(environment, nullptr), 0);
  std::shared_ptr<SQLCONN> connection = connected(*environment);
  connection->map_errors.emplace_back(950059, "21S01");
  (void)sql_post_error_ex(connection->last, "S1000", "ODB930027", 0, 950059);
  EXPECT_EQ(next_error(nullptr, connection.get(), nullptr),
            "0 21S01 950059 [Ostrel][SQL Client][KESTRUNE]" + text_of(950059));

  struct Case {
    int transport, native;
    bool morvesk;
    const char* expected;
  };
  const Case cases[] = {
      {-3103, 81000, false, "0 08001 81000 [Ostrel][SQL Client][RPC] Connect error, subcode: 81000"},
      {81001, 0, false, "0 08001 81001 [Ostrel][SQL Client][RPC] error code = 81001"},
      {0, 36, true, "0 00010 0 [Ostrel][SQL Client][MORVESK]x"},
  };
  for (const Case& c : cases) {
    connection->mode =
        c.morvesk ? (conn_mode::engine | conn_mode::morvesk) : (conn_mode::engine | conn_mode::kestrune);
    connection->dbms_type = c.morvesk ? "MORVESK" : "KESTRUNE";
    if (c.morvesk)
      (void)sql_post_error_text(connection->last, "08001", "ODB930021", c.transport, c.native, "x");
    else
      (void)sql_post_error_ex(connection->last, "08001", "ODB930021", c.transport, c.native);
    EXPECT_EQ(next_error(nullptr, connection.get(), nullptr), c.expected);
  }

  // A message cut to the buffer's size.
  (void)sql_post_error(connection->last, "S1010", "ODB930011");
  std::string state, message;
  int native = 0;
  EXPECT_EQ(ZESQLError(nullptr, connection.get(), nullptr, state, native, message, 10, 0), 1);
  EXPECT_EQ(message, "[Ostrel][");
}

TEST_F(Client, AnEngineThatCannotBeReachedAndAnUnknownOdbcSourceAreRefused) {
  std::shared_ptr<SQLENV> environment;
  ASSERT_EQ(ZESQLAllocEnv(environment, nullptr), 0);
  std::shared_ptr<SQLCONN> connection;
  ASSERT_EQ(ZESQLAllocConnect(environment.get(), connection, nullptr), 0);
  // No host: the RPC library's own status (81001) is the transport code.
  EXPECT_EQ(make_backend(ConnectionKind::remote)->connect(*connection), -1);
  EXPECT_EQ(next_error(nullptr, connection.get(), nullptr).substr(0, 13), "0 08001 81001");
  // A source the driver manager does not know: its own text, native code -1.
  EXPECT_EQ(make_backend(ConnectionKind::odbc)->connect(*connection), -1);
  const std::string refused = next_error(nullptr, connection.get(), nullptr);
  EXPECT_EQ(refused.substr(0, 10), "0 S1000 -1") << refused;
  EXPECT_NE(refused.find("Data source name not found"), std::string::npos) << refused;
}

TEST_F(Client, TheLanguagesOwnDiagnosticsOfAStatement) {
  std::shared_ptr<SQLENV> environment;
  ASSERT_EQ(ZESQLAllocEnv(environment, nullptr), 0);
  std::shared_ptr<SQLCONN> connection = connected(*environment);
  std::shared_ptr<SQLSTMT> statement;
  ASSERT_EQ(ZESQLAllocStmt(connection.get(), statement, nullptr), 0);
  EXPECT_EQ(sql_diag_set(connection.get(), 1, "a"), 3);
  EXPECT_EQ(sql_diag_set(statement.get(), 1, ""), 1);
  EXPECT_EQ(sql_diag_set(statement.get(), 1,
                         "a\xFE"
                         "b"),
            1);
  EXPECT_EQ(sql_diag_test(statement.get()), 0);
  EXPECT_EQ(sql_diag_set(statement.get(), 7, "a"), 0);
  EXPECT_EQ(sql_diag_set(statement.get(), 7, "a"), 0);
  EXPECT_EQ(sql_diag_test(statement.get()), 1);
  EXPECT_EQ(sql_diag_get(statement.get(), diag_option::no_prefixes), "a");
  EXPECT_EQ(sql_diag_clear(statement.get()), 0);
  EXPECT_EQ(sql_diag_clear(statement.get()), 1);
  EXPECT_EQ(sql_diag_set(statement.get(), 7, std::string(10, 'x')), 0);
  EXPECT_EQ(sql_diag_set(statement.get(), 7, std::string(2030, 'y')), 2);

  EXPECT_EQ(sqldiag_item(0, "MORE"), "N");
  EXPECT_EQ(sqldiag_item(0, "NUMBER"), "0");
  EXPECT_EQ(sqldiag_item(3, "MESSAGE_TEXT"), "");
  EXPECT_EQ(run_in_layer(LayerKind::client_program, [] { (void)sqldiag_item(10, "NUMBER"); }),
            msg::sqldiag_condition.number);
  EXPECT_EQ(run_in_layer(LayerKind::client_program, [] { (void)sqldiag_item(0, "COLOUR"); }),
            msg::sqldiag_item_unknown.number);
}

TEST_F(Client, DiagnosticsPassToAndFromTheCallLayersQueue) {
  std::shared_ptr<SQLENV> environment;
  ASSERT_EQ(ZESQLAllocEnv(environment, nullptr), 0);
  std::shared_ptr<SQLCONN> connection = connected(*environment);
  std::shared_ptr<SQLSTMT> statement, caller;
  ASSERT_EQ(ZESQLAllocStmt(connection.get(), statement, nullptr), 0);
  ASSERT_EQ(ZESQLAllocStmt(connection.get(), caller, nullptr), 0);
  int error = 0;
  std::int16_t cursor = 0;
  LS_SQOpen(0, connection->logon_key, "Carrier1", cursor, error);
  ASSERT_EQ(error, 0);
  // Inside a call, a statement's diagnostics join the call's queue and end its call with the
  // first of them; the client reads them back from the queue.
  (void)sql_post_error(statement->last, "24000", "ODB930007");
  (void)sql_diag_set(statement.get(), 4242, "own words");
  error = sql_call_frame(0, cursor, true, [&](SQCURSOR*) {
    (void)sql_diag_to_engine(*statement, 3);
    EXPECT_TRUE(statement->last.empty() && statement->user.empty());
    (void)sql_diag_from_engine(*caller, 0);
    EXPECT_EQ(caller->last.size(), 2U);
    (void)sql_diag_to_engine(*caller, 2);
    fatal(msg::cursor_fetch_error);
  });
  EXPECT_EQ(error, 4242);
  std::string text;
  int next = 0;
  EXPECT_EQ(LS_SQErrorMessage(0, cursor, 0, text, next), 4242);
  EXPECT_EQ(text, "own words");
  EXPECT_EQ(next, msg::odb_cursor_state.number);
  EXPECT_EQ(LS_SQErrorMessage(0, cursor, 0, text, next), msg::odb_cursor_state.number);
  EXPECT_EQ(text, text_of(msg::odb_cursor_state.number));
  LS_SQClose(0, cursor, error);
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

TEST_F(Client, TheClientReachesTheLayerThroughPointersAHostMayReplace) {
  std::shared_ptr<SQLENV> environment;
  ASSERT_EQ(ZESQLAllocEnv(environment, nullptr), 0);
  std::shared_ptr<SQLCONN> connection = connected(*environment);
  const auto saved = LS_SQErrorMessagep;
  LS_SQErrorMessagep = [](int, int, int number, std::string& text, int& next) {
    text = "the host's own text";
    next = 0;
    return number;
  };
  (void)sql_post_error_ex(connection->last, "S1000", "ODB930027", 0, 950059);
  const std::string message = next_error(nullptr, connection.get(), nullptr, diag_option::no_prefixes);
  LS_SQErrorMessagep = saved;
  EXPECT_EQ(message, "0 S1000 950059 the host's own text");
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

TEST_F(Client, EveryDiagnosticTheClientPostsHasAText) {
  for (const int number : {930002, 930003, 930004, 930011, 930017, 930018, 930019, 930020, 930021, 930023,
                           930027, 930033, 930035, 930057, 930058, 930059, 930060, 930071, 930083}) {
    const std::string text = text_of(number);
    EXPECT_FALSE(text.empty()) << number;
    EXPECT_EQ(text.find("Message["), std::string::npos) << number;
  }
}

}  // namespace
}  // namespace kestrune
