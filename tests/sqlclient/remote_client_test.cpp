// The SQL client on a source that is an engine in another process: the test starts the server
// program in its installation, listening on 127.0.0.2 (which is not this machine's own address
// to the client, so the source is remote) and on its Unix socket, and connects to it through a
// source of zeodbc.config, as a program would.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "command/accounts/vocabulary.h"
#include "ddl/catalog.h"
#include "ddl/statement.h"
#include "os/process/login_name.h"
#include "os/process/process.h"
#include "platform/session/logon.h"
#include "rpc/status.h"
#include "sqlclient/connect.h"
#include "sqlclient/diagnostics.h"
#include "sqlclient/handles.h"
#include "sqlclient/statement.h"
#include "sqlclient/transact.h"
#include "sqlclient/values.h"
#include "support/account_fixture.h"

namespace kestrune {
namespace {

class RemoteClient : public testing::AccountTest {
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
    ASSERT_EQ(ddl::run_statement(
                  "CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20), QTY INTEGER)", session),
              0);
    // A log-on enters an account whose four VOC files open.
    for (const char* name : {"D_VOC", "VOCLIB", "D_VOCLIB"}) {
      const bool made = std::filesystem::exists(account_ + "/" + name) ||
                        testing::make_records_file(account_ + "/" + name, {});
      ASSERT_TRUE(made) << name;
    }
    start_server();
    // The user of a log-on over the Unix socket is this process's own, known to the server.
    std::ofstream(account_ + "/zeodbc.config")
        << "[ODBC DATA SOURCES]\n<remote>\nDBMSTYPE = KESTRUNE\nNETWORK = LAN\nSERVICE = zeserver\n"
           "HOST = 127.0.0.2\nUSERNAME = "
        << os::login_name().value_or("") << "\nMAXFETCHBUFF = 4096\n";
    ASSERT_EQ(ZESQLAllocEnv(environment_, nullptr), 0);
    ASSERT_EQ(ZESQLAllocConnect(environment_.get(), connection_, nullptr), 0);
  }

  void TearDown() override {
    statements_.clear();
    if (connection_ && connection_->state == 3) {
      (void)ZESQLTransact(nullptr, connection_.get(), transact_op::rollback, true);
      (void)ZESQLDisconnect(connection_.get());
    }
    connection_.reset();
    environment_.reset();
    stop_server();
    sql_client_reset();
    AccountTest::TearDown();
  }

  void start_server() {
    const std::string port_file = account_ + "/zeserver.out";
    const int out = ::open(port_file.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    os::SpawnOptions options;
    options.null_input = true;
    options.output = out;
    options.new_session = true;
    options.unset_env = {"KESTRUNE_PROCESS_GROUP", "KESTRUNE_PARENT_PROCESS"};
    const os::Result started = os::spawn(ZESERVER_PROGRAM, {"zeserver", "--listen", "127.0.0.2:0"}, options);
    ::close(out);
    ASSERT_TRUE(started.ok()) << started.error;
    server_ = static_cast<pid_t>(started.value);
    // Its first line is the port it took, once both listeners are open.
    for (int i = 0; i < 500; ++i) {
      std::ifstream in(port_file);
      std::string line;
      if (std::getline(in, line) && in.good()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FAIL() << "the server gave no port";
  }

  void stop_server() {
    if (server_ <= 0) return;
    ::kill(server_, SIGKILL);
    ::waitpid(server_, nullptr, 0);
    server_ = -1;
  }

  int connect() { return ZESQLConnect(connection_.get(), "remote", account_, ""); }

  SQLSTMT& statement() {
    std::shared_ptr<SQLSTMT> made;
    EXPECT_EQ(ZESQLAllocStmt(connection_.get(), made, nullptr), 0);
    statements_.push_back(made);
    return *made;
  }

  // The SQLSTATE, native code and text of the handle's next diagnostic.
  static std::string diagnostic(SQLCONN* c, SQLSTMT* s) {
    std::string state, message;
    int native = 0;
    (void)ZESQLError(nullptr, c, s, state, native, message, 2048, 0);
    return state + " " + std::to_string(native) + " " + message;
  }

  int direct(SQLSTMT& s, const std::string& text) {
    return ZESQLExecDirect(&s, text, sqlc_param_to_sql, sqlc_column_to_var);
  }

  // Inserts rows `first` to `last` through one prepared INSERT with parameters.
  void insert_rows(int first, int last) {
    SQLSTMT& s = statement();
    ASSERT_EQ(ZESQLPrepare(&s, "INSERT INTO T (ID, NAME, QTY) VALUES (?, ?, ?)"), 0)
        << diagnostic(nullptr, &s);
    VAR id, name, qty;
    ASSERT_EQ(ZESQLBindParameter(&s, 1, 1, 100, 4, 0, 0, &id), 0);
    ASSERT_EQ(ZESQLBindParameter(&s, 2, 1, 100, 12, 20, 0, &name), 0);
    ASSERT_EQ(ZESQLBindParameter(&s, 3, 1, 100, 4, 0, 0, &qty), 0);
    for (int i = first; i <= last; ++i) {
      id.store_integer(i);
      name.store_string("N" + std::to_string(i));
      qty.store_integer(i * 2);
      ASSERT_EQ(ZESQLExecute(&s, sqlc_param_to_sql, sqlc_column_to_var), 0) << diagnostic(nullptr, &s);
    }
  }

  // The IDs and names of T in order, read through a remote cursor.
  std::vector<std::string> read_rows() {
    SQLSTMT& s = statement();
    std::vector<std::string> rows;
    EXPECT_EQ(direct(s, "SELECT ID, NAME, QTY FROM T ORDER BY ID"), 0) << diagnostic(nullptr, &s);
    VAR id, name, qty;
    EXPECT_EQ(ZESQLBindCol(&s, 1, 102, &id), 0);
    EXPECT_EQ(ZESQLBindCol(&s, 2, 1, &name), 0);
    EXPECT_EQ(ZESQLBindCol(&s, 3, 99, &qty), 0);
    int got = 0;
    while ((got = ZESQLFetch(&s, sqlc_column_to_var)) == 0)
      rows.push_back(std::to_string(id.integer()) + "|" + std::string(name.string()) + "|" +
                     std::string(qty.string()));
    EXPECT_EQ(got, sql_rc::no_data) << diagnostic(nullptr, &s);
    EXPECT_EQ(ZESQLFreeStmt(&s, free_option::drop, nullptr), 0);
    return rows;
  }

  std::shared_ptr<SQLENV> environment_;
  std::shared_ptr<SQLCONN> connection_;
  std::vector<std::shared_ptr<SQLSTMT>> statements_;
  pid_t server_ = -1;
};

TEST_F(RemoteClient, RowsInsertedWithParametersComeBackInOrderAcrossFetchBuffers) {
  ASSERT_EQ(connect(), 0) << diagnostic(connection_.get(), nullptr);
  EXPECT_EQ(connection_->kind, connection_kind::remote);
  EXPECT_EQ(connection_->server_version, 10100);
  EXPECT_GT(connection_->server_revision, 0);
  EXPECT_NE(connection_->server_pid, ::getpid());
  insert_rows(1, 300);
  const std::vector<std::string> rows = read_rows();
  ASSERT_EQ(rows.size(), 300u);  // 4,096-byte fetch buffers: many fetches
  for (int i = 1; i <= 300; ++i)
    ASSERT_EQ(rows[i - 1], std::to_string(i) + "|N" + std::to_string(i) + "|" + std::to_string(i * 2));

  // Described columns and a server's error with its own text.
  SQLSTMT& s = statement();
  ASSERT_EQ(ZESQLPrepare(&s, "SELECT ID, QTY FROM T WHERE NAME = ?"), 0) << diagnostic(nullptr, &s);
  VAR key;
  key.store_string("N7");
  ASSERT_EQ(ZESQLBindParameter(&s, 1, 1, 100, 12, 20, 0, &key), 0);
  ASSERT_EQ(ZESQLExecute(&s, sqlc_param_to_sql, sqlc_column_to_var), 0) << diagnostic(nullptr, &s);
  int columns = 0;
  ASSERT_EQ(ZESQLNumResultCols(&s, &columns), 0);
  EXPECT_EQ(columns, 2);
  VAR id;
  ASSERT_EQ(ZESQLBindCol(&s, 1, 102, &id), 0);
  ASSERT_EQ(ZESQLFetch(&s, sqlc_column_to_var), 0);
  EXPECT_EQ(id.integer(), 7);
  EXPECT_EQ(ZESQLFetch(&s, sqlc_column_to_var), sql_rc::no_data);
  SQLSTMT& bad = statement();
  EXPECT_EQ(direct(bad, "SELECT NOSUCH FROM NOWHERE"), sql_rc::error);
  const std::string failure = diagnostic(nullptr, &bad);
  EXPECT_EQ(failure.substr(0, 5), "S1000") << failure;
  EXPECT_NE(failure.find("NOWHERE"), std::string::npos) << failure;
  ASSERT_EQ(ZESQLDisconnect(connection_.get()), 0);
}

TEST_F(RemoteClient, ATransactionRolledBackLeavesNothingAndOneCommittedStays) {
  ASSERT_EQ(connect(), 0) << diagnostic(connection_.get(), nullptr);
  ASSERT_EQ(ZESQLTransact(nullptr, connection_.get(), transact_op::begin, true), 0)
      << diagnostic(connection_.get(), nullptr);
  insert_rows(1, 3);
  ASSERT_EQ(ZESQLTransact(nullptr, connection_.get(), transact_op::rollback, true), 0)
      << diagnostic(connection_.get(), nullptr);
  EXPECT_TRUE(read_rows().empty());
  ASSERT_EQ(ZESQLTransact(nullptr, connection_.get(), transact_op::begin, true), 0);
  insert_rows(4, 5);
  ASSERT_EQ(ZESQLTransact(nullptr, connection_.get(), transact_op::commit, true), 0)
      << diagnostic(connection_.get(), nullptr);
  EXPECT_EQ(read_rows(), (std::vector<std::string>{"4|N4|8", "5|N5|10"}));
}

TEST_F(RemoteClient, AKilledServerGivesTheConnectionLostDiagnosticAtOnce) {
  ASSERT_EQ(connect(), 0) << diagnostic(connection_.get(), nullptr);
  insert_rows(1, 400);
  connection_->profile.max_fetch_buff = 512;  // the rows take several fetches
  SQLSTMT& s = statement();
  ASSERT_EQ(direct(s, "SELECT ID, NAME FROM T ORDER BY ID"), 0);
  VAR id;
  ASSERT_EQ(ZESQLBindCol(&s, 1, 102, &id), 0);
  ASSERT_EQ(ZESQLFetch(&s, sqlc_column_to_var), 0);
  // The server and the child that serves this client end; the rows still buffered come, and
  // the next fetch of the server fails at once.
  stop_server();
  ::kill(connection_->server_pid, SIGKILL);
  const auto started = std::chrono::steady_clock::now();
  int got = 0;
  while ((got = ZESQLFetch(&s, sqlc_column_to_var)) == 0) {
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(got, sql_rc::error);
  EXPECT_EQ(diagnostic(nullptr, &s).substr(0, 11), "IM985 81002") << diagnostic(nullptr, &s);
  // Every later call fails the same way, without waiting.
  SQLSTMT& after = statement();
  EXPECT_EQ(direct(after, "SELECT ID FROM T"), sql_rc::error);
  EXPECT_EQ(diagnostic(nullptr, &after).substr(0, 11), "IM985 81002");
}

TEST_F(RemoteClient, ANoServerOrAWrongAccountIsRefusedAtConnect) {
  SQLCONN& c = *connection_;
  EXPECT_EQ(ZESQLConnect(&c, "remote", account_ + "/nosuch", ""), sql_rc::error);
  EXPECT_NE(diagnostic(&c, nullptr).find("nosuch"), std::string::npos);  // the server's own text
  EXPECT_EQ(c.state, 2);
  stop_server();
  EXPECT_EQ(connect(), sql_rc::error);
  EXPECT_EQ(diagnostic(&c, nullptr).substr(0, 5), "08001");
}

}  // namespace
}  // namespace kestrune
