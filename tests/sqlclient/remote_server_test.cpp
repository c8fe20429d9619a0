// The remote SQL procedures end to end: the stubs of the client against the server program's
// child (`zeserver --serve`), started by the test in its installation with one end of a socket
// pair as its connection, as the server starts one for each client.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/msg.h"
#include "base/text/strings.h"
#include "command/accounts/vocabulary.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "os/process/login_name.h"
#include "os/process/process.h"
#include "os/process_ids.h"
#include "os/sockets/socket.h"
#include "rpc/connection.h"
#include "rpc/server.h"
#include "rpc/status.h"
#include "sqlapi/remote/remote_server.h"
#include "sqlclient/remote_procedures.h"
#include "support/account_fixture.h"

namespace kestrune {
namespace {

using testing::voc;

class RemoteServer : public testing::AccountTest {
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
    const testing::VocRecords items = {
        {"@ID", voc({"D", "0", "", "Key", "5L", "S"})},
        {"NAME", voc({"D", "1", "", "Name", "12L", "S"})},
    };
    ASSERT_TRUE(testing::make_records_file(account_ + "/D_CUST", items));
    testing::VocRecords rows;
    for (int i = 1; i <= 30; ++i) rows.emplace_back(std::to_string(i), voc({"Name" + std::to_string(i)}));
    ASSERT_TRUE(testing::make_records_file(account_ + "/CUST", rows));
    // A log-on enters an account whose four VOC files open.
    for (const char* name : {"D_VOC", "VOCLIB", "D_VOCLIB"}) {
      const bool made = std::filesystem::exists(account_ + "/" + name) ||
                        testing::make_records_file(account_ + "/" + name, {});
      ASSERT_TRUE(made) << name;
    }
    int other = -1;
    const int end = static_cast<int>(os::socket_pair(other).value);
    os::SpawnOptions options;
    options.input = other;
    options.new_session = true;
    options.unset_env = {"KESTRUNE_PROCESS_GROUP", "KESTRUNE_PARENT_PROCESS"};
    const os::Result child = os::spawn(ZESERVER_PROGRAM, {"zeserver", "--serve"}, options);
    ASSERT_TRUE(child.ok()) << child.error;
    child_ = static_cast<pid_t>(child.value);
    ::close(other);
    link_.connection = rpc_adopt(end);
  }

  void TearDown() override {
    stop_server();
    (void)rpc_close(link_.connection);
    AccountTest::TearDown();
  }

  void stop_server() {
    if (child_ <= 0) return;
    ::kill(child_, SIGKILL);
    ::waitpid(child_, nullptr, 0);
    child_ = -1;
  }

  // Logs on as this process's own user over the Unix socket, which needs no password.
  void log_on() {
    std::int16_t key = 0;
    int flags = 0, error = -1, pid = 0, version = 0, fourth = 0, revision = 0;
    ASSERT_EQ(RPC_SQLogon(link_, os::login_name().value_or(""), "", account_, key, flags, error, pid, version,
                          fourth, revision, {}),
              0);
    std::string text;
    int number = 0, next = 0;
    if (error != 0) (void)RPC_SQErrorMessage(link_, 0, 0, text, number, next);
    ASSERT_EQ(error, 0) << text;
    EXPECT_EQ(revision, sql_server_revision);
    EXPECT_TRUE(child_ <= 0 || pid == child_) << pid;  // the child serving this client
    key_ = key;
  }

  int open(const std::string& text) {
    std::int16_t cursor = 0, parameters = 0;
    int error = -1, statement_class = 0;
    EXPECT_EQ(RPC_SQOpen(link_, key_, "", cursor, error), 0);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(RPC_SQAssociate(link_, cursor, text, parameters, error, statement_class), 0);
    EXPECT_EQ(error, 0) << text;
    return cursor;
  }

  SqlrpcLink link_;
  std::int16_t key_ = 0;
  pid_t child_ = -1;
};

TEST_F(RemoteServer, NothingButTheLogOnIsAnsweredBeforeIt) {
  int error = 0;
  EXPECT_EQ(RPC_SQClose(link_, 1, error), msg::net_login_refused.number);
  std::int16_t isolation = 0;
  EXPECT_EQ(RPC_SQCommit(link_, 1, isolation, error), msg::net_login_refused.number);
  log_on();
  EXPECT_EQ(RPC_SQCommit(link_, key_, isolation, error), 0);
}

TEST_F(RemoteServer, RowsTravelInTheNarrowLayoutAcrossFetches) {
  log_on();
  const int cursor = open("SELECT @ID, NAME FROM CUST ORDER BY @ID;");
  std::int64_t count = 0;
  int isolation = 0, result = 0;
  ASSERT_EQ(RPC_SQExec(link_, cursor, 0, count, isolation, result), 0);
  std::vector<SQCOLDESC> columns;
  std::int16_t column_count = 0;
  int error = 0;
  ASSERT_EQ(RPC_SQnDescribe(link_, cursor, columns, column_count, error), 0);
  ASSERT_EQ(column_count, 2);
  EXPECT_EQ(columns[1].name, "NAME");

  std::vector<std::string> rows;
  for (int guard = 0; guard < 100; ++guard) {
    SqlrpcRows out;
    std::int16_t got = 0;
    ASSERT_EQ(RPC_SQFetch(link_, cursor, 60, 0, out, got, isolation, error), 0);
    ASSERT_EQ(error, 0);
    if (got == 0) break;
    std::size_t at = 0;
    for (int r = 0; r < got; ++r) {
      rows.emplace_back(out.data.substr(at, out.header[4 + r]));
      at += out.header[4 + r];
    }
    if (out.header[2] == 0) break;
  }
  ASSERT_EQ(rows.size(), 30u);
  EXPECT_EQ(rows.front(), std::string("1\xFE") + "Name1");
  EXPECT_EQ(RPC_SQClose(link_, cursor, error), 0);
  EXPECT_EQ(error, 0);
}

TEST_F(RemoteServer, AServerErrorComesBackWithItsText) {
  log_on();
  std::int16_t cursor = 0, parameters = 0;
  int error = 0, statement_class = 0;
  ASSERT_EQ(RPC_SQOpen(link_, key_, "", cursor, error), 0);
  ASSERT_EQ(RPC_SQAssociate(link_, cursor, "SELECT NOSUCH FROM NOWHERE;", parameters, error, statement_class),
            0);
  ASSERT_NE(error, 0);
  std::string text;
  int number = 0, next = 0;
  ASSERT_EQ(RPC_SQErrorMessage(link_, cursor, 0, text, number, next), 0);
  EXPECT_NE(number, 100);
  EXPECT_FALSE(text.empty());
}

TEST_F(RemoteServer, AKilledServerIsSeenAtOnce) {
  log_on();
  stop_server();
  int error = 0;
  EXPECT_EQ(RPC_SQClose(link_, 1, error), rpc_status::connection_lost);
  std::int16_t isolation = 0;
  EXPECT_EQ(RPC_SQRollback(link_, key_, isolation, error), rpc_status::connection_lost);
}

TEST_F(RemoteServer, AClientThatLeavesInsideATransactionLeavesNothingOfIt) {
  log_on();
  std::int16_t isolation = 0;
  int error = -1;
  // A committed row stays.
  ASSERT_EQ(RPC_SQTXBegin(link_, key_, 0, isolation, error), 0);
  const int committed = open("INSERT INTO CUST (@ID, NAME) VALUES ('98', 'Stays');");
  std::int64_t rows = 0;
  int level_out = 0, outcome = 0;
  ASSERT_EQ(RPC_SQExec(link_, committed, 0, rows, level_out, outcome), 0);
  ASSERT_EQ(RPC_SQCommit(link_, key_, isolation, error), 0);
  ASSERT_EQ(error, 0);
  ASSERT_EQ(RPC_SQTXBegin(link_, key_, 0, isolation, error), 0);
  ASSERT_EQ(error, 0);
  const int cursor = open("INSERT INTO CUST (@ID, NAME) VALUES ('99', 'Left');");
  std::int64_t count = 0;
  int level = 0, result = 0;
  ASSERT_EQ(RPC_SQExec(link_, cursor, 0, count, level, result), 0);
  EXPECT_EQ(count, 1);
  // The client goes; its child rolls back and ends.
  (void)rpc_close(link_.connection);
  link_.connection = 0;
  ASSERT_EQ(::waitpid(child_, nullptr, 0), child_);
  child_ = -1;
  int status = 0;
  FDESC file;
  ASSERT_EQ(DBopen(file, account_ + "/CUST", status, 0), 1);
  (void)DBread(file, "99", status);
  EXPECT_NE(status, read_status::found);
  EXPECT_EQ(DBread(file, "98", status), voc({"Stays"}));
  DBclose(file);
}

// The server program itself: its listeners and a client's connection through them.
class ServerProgram : public RemoteServer {
 protected:
  void SetUp() override {
    RemoteServer::SetUp();
    stop_server();
  }
  void TearDown() override {
    (void)rpc_close(link_.connection);
    link_.connection = 0;
    if (program_ > 0) {
      ::kill(program_, SIGKILL);
      ::waitpid(program_, nullptr, 0);
    }
    RemoteServer::TearDown();
  }

  // Starts `zeserver` with `arguments`: the TCP port it printed.
  int start(std::vector<std::string> arguments) {
    os::Pipe out;
    EXPECT_TRUE(os::make_pipe(out).ok());
    os::SpawnOptions options;
    options.output = out.write;
    options.new_session = true;
    options.unset_env = {"KESTRUNE_PROCESS_GROUP", "KESTRUNE_PARENT_PROCESS"};
    arguments.insert(arguments.begin(), "zeserver");
    const os::Result child = os::spawn(ZESERVER_PROGRAM, arguments, options);
    ::close(out.write);
    EXPECT_TRUE(child.ok());
    program_ = static_cast<pid_t>(child.value);
    std::string line;
    char c = 0;
    while (::read(out.read, &c, 1) == 1 && c != '\n') line += c;
    ::close(out.read);
    return line.empty() ? -1 : std::stoi(line);
  }

  void write_services(const std::string& line) {
    std::ofstream(home_ + "/pelshared/pelrpc/pelrpcservices", std::ios::trunc) << line << "\n";
  }

  static int free_port() {
    int status = 0;
    const int listener = rpc_listen_tcp(*os::parse_address("127.0.0.1"), 0, status);
    const int port = static_cast<int>(os::bound_port(listener).value);
    ::close(listener);
    return port;
  }

  pid_t program_ = -1;
};

TEST_F(ServerProgram, TheUnixSocketLogsTheClientOnAsItself) {
  ASSERT_GE(start({"--listen", "127.0.0.2:0"}), 1);
  int status = 0;
  link_.connection = rpc_open(".:LAN", "zeserver", status);
  ASSERT_NE(link_.connection, 0) << status;
  log_on();
  const int cursor = open("SELECT NAME FROM CUST WHERE @ID = '7';");
  std::int64_t count = 0;
  int isolation = 0, result = 0, error = 0;
  ASSERT_EQ(RPC_SQExec(link_, cursor, 0, count, isolation, result), 0);
  SqlrpcRows out;
  std::int16_t rows = 0;
  ASSERT_EQ(RPC_SQFetch(link_, cursor, 1 << 20, 0, out, rows, isolation, error), 0);
  ASSERT_EQ(rows, 1);
  EXPECT_EQ(out.data, "Name7");
}

TEST_F(ServerProgram, OverTcpAWrongPasswordIsRefused) {
  if (os::effective_user_id() != 0) GTEST_SKIP() << "checking a password needs root";
  const int port = start({"--listen", "127.0.0.2:0"});
  ASSERT_GE(port, 1);
  write_services("zeserver zeserver * TCP " + std::to_string(port) + " 0");
  int status = 0;
  link_.connection = rpc_open("127.0.0.2", "zeserver", status);
  ASSERT_NE(link_.connection, 0) << status;
  std::int16_t key = 0;
  int flags = 0, error = 0, pid = 0, version = 0, fourth = 0, revision = 0;
  ASSERT_EQ(RPC_SQLogon(link_, "root", "not the password", account_, key, flags, error, pid, version, fourth,
                        revision, {}),
            0);
  EXPECT_EQ(error, msg::net_login_refused.number);
  int closed = 0;
  EXPECT_EQ(RPC_SQClose(link_, 1, closed), msg::net_login_refused.number);  // still not logged on
}

TEST_F(ServerProgram, WithoutListenOnlyLoopbackIsServed) {
  const int port = free_port();
  write_services("zeserver zeserver * TCP " + std::to_string(port) + " 0");
  ASSERT_EQ(start({}), port);
  const os::Result loopback =
      os::connect_tcp({*os::parse_address("127.0.0.1"), static_cast<std::uint16_t>(port)});
  EXPECT_TRUE(loopback.ok());
  if (loopback.ok()) ::close(static_cast<int>(loopback.value));
  const os::Result other =
      os::connect_tcp({*os::parse_address("127.0.0.2"), static_cast<std::uint16_t>(port)});
  EXPECT_EQ(other.error, ECONNREFUSED);
}

}  // namespace
}  // namespace kestrune
