// The SQL client on a source that is an engine in another process: the test starts the server
// program in its installation, listening on 127.0.0.2 (which is not this machine's own address
// to the client, so the source is remote) and on its Unix socket, and connects to it through a
// source of zeodbc.config, as a program would.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/msg.h"
#include "base/values/at_variables.h"
#include "command/accounts/vocabulary.h"
#include "ddl/catalog.h"
#include "ddl/statement.h"
#include "interp/code/object_codec.h"
#include "os/process/login_name.h"
#include "os/process/process.h"
#include "platform/session/logon.h"
#include "rpc/connection.h"
#include "rpc/server.h"
#include "rpc/services.h"
#include "rpc/status.h"
#include "sqlapi/remote/remote_wire.h"
#include "sqlclient/connect.h"
#include "sqlclient/diagnostics.h"
#include "sqlclient/handles.h"
#include "sqlclient/opcodes/values.h"
#include "sqlclient/statement.h"
#include "sqlclient/transact.h"
#include "support/account_fixture.h"
#include "support/assembler.h"
#include "support/process_state.h"

namespace kestrune {
namespace {

class RemoteClient : public testing::AccountTest {
 protected:
  testing::VocRecords vocabulary() override {
    testing::VocRecords records;
    for (const VocabularyRecord& record : vocabulary_flavours()[0].records)
      if (record.record.starts_with("K") || record.record.starts_with("V"))
        records.emplace_back(std::string(record.id), std::string(record.record));
    records.emplace_back("PRINTS", testing::voc({"V", "*PRINTS", "B"}));
    records.emplace_back("WHO", testing::voc({"V", "*WHO", "B"}));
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
        << os::login_name().value_or("")
        << "\nMAXFETCHBUFF = 4096\n"
           "<morvesk>\nDBMSTYPE = MORVESK\nNETWORK = LAN\nSERVICE = zeserver\nHOST = 127.0.0.2\nUSERNAME = "
        << os::login_name().value_or("") << "\nVCHAREMPTY = ON\n";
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
    const bool gave_port = testing::await(
        [&] {
          std::ifstream in(port_file);
          std::string line;
          return std::getline(in, line) && in.good();
        },
        std::chrono::seconds(5));
    ASSERT_TRUE(gave_port) << "the server gave no port";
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

  std::string services_, services_lines_;  // the services file, and its lines before a test's own
  std::shared_ptr<SQLENV> environment_;
  std::shared_ptr<SQLCONN> connection_;
  std::vector<std::shared_ptr<SQLSTMT>> statements_;
  pid_t server_ = -1;
};

TEST_F(RemoteClient, RowsInsertedWithParametersComeBackInOrderAcrossFetchBuffers) {
  ASSERT_EQ(connect(), 0) << diagnostic(connection_.get(), nullptr);
  EXPECT_EQ(connection_->kind, ConnectionKind::remote);
  EXPECT_EQ(connection_->server_version, 10100);
  EXPECT_GT(connection_->server_revision, 0);
  EXPECT_NE(connection_->server_pid, ::getpid());
  insert_rows(1, 5000);
  const std::vector<std::string> rows = read_rows();
  ASSERT_EQ(rows.size(), 5000u);  // 4,096-byte fetch buffers: many fetches
  for (int i = 1; i <= 5000; ++i)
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

TEST_F(RemoteClient, ArraysDatesNullsAndServerErrorsComeBackAsOnTheLocalConnection) {
  ASSERT_EQ(connect(), 0) << diagnostic(connection_.get(), nullptr);
  ddl::Session session = ddl::current_session();
  ASSERT_EQ(ddl::run_statement(
                "CREATE TABLE D (ID INTEGER NOT NULL PRIMARY KEY, BORN DATE, NAME VARCHAR(20))", session),
            0);
  // Three rows of parameters in one execute.
  SQLSTMT& insert = statement();
  ASSERT_EQ(ZESQLPrepare(&insert, "INSERT INTO D (ID, BORN, NAME) VALUES (?, ?, ?)"), 0)
      << diagnostic(nullptr, &insert);
  VAR ids[3], born[3], names[3];
  for (int i = 0; i < 3; ++i) {
    ids[i].store_integer(i + 1);
    born[i].store_string("2024-02-29");
    names[i].store_string("Row" + std::to_string(i + 1));
  }
  names[1].store_null();
  ASSERT_EQ(ZESQLBindParameter(&insert, 1, 1, 100, 4, 0, 0, ids), 0);
  ASSERT_EQ(ZESQLBindParameter(&insert, 2, 1, 100, 9, 0, 0, born), 0);
  ASSERT_EQ(ZESQLBindParameter(&insert, 3, 1, 100, 12, 20, 0, names), 0);
  ASSERT_EQ(ZESQLParamOptions(&insert, 3), 0);
  ASSERT_EQ(ZESQLExecute(&insert, sqlc_param_to_sql, sqlc_column_to_var), 0) << diagnostic(nullptr, &insert);
  std::int64_t rows = 0;
  ASSERT_EQ(ZESQLRowCount(&insert, &rows), 0);
  EXPECT_EQ(rows, 3);

  // The date comes back as text and as the internal day; the null as the null value.
  SQLSTMT& q = statement();
  ASSERT_EQ(direct(q, "SELECT ID, BORN, BORN, NAME FROM D ORDER BY ID"), 0) << diagnostic(nullptr, &q);
  VAR id, text, internal, name;
  ASSERT_EQ(ZESQLBindCol(&q, 1, 102, &id), 0);
  ASSERT_EQ(ZESQLBindCol(&q, 2, 1, &text), 0);
  ASSERT_EQ(ZESQLBindCol(&q, 3, 101, &internal), 0);
  ASSERT_EQ(ZESQLBindCol(&q, 4, 1, &name), 0);
  for (int row = 1; row <= 3; ++row) {
    ASSERT_EQ(ZESQLFetch(&q, sqlc_column_to_var), 0) << diagnostic(nullptr, &q);
    EXPECT_EQ(id.integer(), row);
    EXPECT_EQ(text.string(), "2024-02-29");
    EXPECT_EQ(internal.string(), "20514");
    if (row == 2) {
      EXPECT_EQ(name.type(), VarType::null);
    } else {
      EXPECT_EQ(name.string(), "Row" + std::to_string(row));
    }
  }
  EXPECT_EQ(ZESQLFetch(&q, sqlc_column_to_var), sql_rc::no_data);

  // Two values for three columns: the server's number with its SQLSTATE and the prefixed text.
  SQLSTMT& bad = statement();
  EXPECT_EQ(direct(bad, "INSERT INTO T (ID, NAME, QTY) VALUES (1, 'a')"), sql_rc::error);
  std::string state, message;
  int native = 0;
  ASSERT_EQ(ZESQLError(nullptr, nullptr, &bad, state, native, message, 2048, 0), 0);
  EXPECT_EQ(state, "21S01");
  EXPECT_EQ(native, msg::change_value_count.number);
  EXPECT_TRUE(message.starts_with("[Ostrel][SQL Client][KESTRUNE]")) << message;

  // A catalogued procedure's printed lines are the rows of "PRINT RESULTS".
  std::filesystem::create_directory(home_ + "/catdir");
  test::Assembler code;
  code.emit("print", {code.text("first line"), code.integer(1)});
  code.emit("print", {code.text("second line"), code.integer(1)});
  std::ofstream(home_ + "/catdir/PRINTS", std::ios::binary) << encode_object_file(code.finish("PRINTS"));
  SQLSTMT& call = statement();
  ASSERT_EQ(direct(call, "CALL PRINTS"), 0) << diagnostic(nullptr, &call);
  ColumnDescription described;
  ASSERT_EQ(ZESQLDescribeCol(&call, 1, &described, 64), 0);
  EXPECT_EQ(described.name, "PRINT RESULTS");
  VAR line;
  ASSERT_EQ(ZESQLBindCol(&call, 1, 1, &line), 0);
  std::vector<std::string> lines;
  while (ZESQLFetch(&call, sqlc_column_to_var) == 0) lines.emplace_back(line.string());
  EXPECT_EQ(lines, (std::vector<std::string>{"first line", "second line"}));
}

// The server's child logs its client on for real: it takes the client's user id as @USERNO and
// its name as @LOGNAME, and the SQL variables of the account it entered (@SCHEMA, @CASCADE).
TEST_F(RemoteClient, TheLogOnGivesTheServingChildTheClientsUserAndAccount) {
  ASSERT_EQ(connect(), 0) << diagnostic(connection_.get(), nullptr);
  std::filesystem::create_directory(home_ + "/catdir");
  test::Assembler code;
  for (const int variable : {at::logname, at::userno, at::schema, at::cascade}) {
    const CodeBuilder::Operand value = code.local();
    code.emit("at_load", {value}).literal(variable);
    code.emit("concat", {value, code.text("|"), value});
    code.emit("print", {value, code.integer(1)});
  }
  std::ofstream(home_ + "/catdir/WHO", std::ios::binary) << encode_object_file(code.finish("WHO"));
  SQLSTMT& call = statement();
  ASSERT_EQ(direct(call, "CALL WHO"), 0) << diagnostic(nullptr, &call);
  VAR line;
  ASSERT_EQ(ZESQLBindCol(&call, 1, 1, &line), 0);
  std::vector<std::string> lines;
  while (ZESQLFetch(&call, sqlc_column_to_var) == 0) lines.emplace_back(line.string());
  EXPECT_EQ(lines, (std::vector<std::string>{os::login_name().value_or("") + "|",
                                             std::to_string(::getuid()) + "|", "SALES|", " |"}));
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

TEST_F(RemoteClient, ACommitThatTheServerCannotTakeKeepsTheTransactionMode) {
  ASSERT_EQ(connect(), 0) << diagnostic(connection_.get(), nullptr);
  ASSERT_EQ(ZESQLSetConnectOption(connection_.get(), 1004, 1, std::nullopt), 0)
      << diagnostic(connection_.get(), nullptr);
  ASSERT_EQ(ZESQLSetConnectOption(connection_.get(), 102, 0, std::nullopt), 0)
      << diagnostic(connection_.get(), nullptr);
  EXPECT_EQ(connection_->tx_nesting, 1);
  insert_rows(1, 1);
  stop_server();
  ::kill(connection_->server_pid, SIGKILL);
  // Autocommit back on must commit what is open: a lost server is no commit.
  EXPECT_EQ(ZESQLSetConnectOption(connection_.get(), 102, 1, std::nullopt), sql_rc::error);
  EXPECT_FALSE(connection_->autocommit);
  EXPECT_EQ(diagnostic(connection_.get(), nullptr).substr(0, 5), "08007");
  EXPECT_EQ(diagnostic(connection_.get(), nullptr).substr(0, 11), "IM985 81002");
  EXPECT_EQ(diagnostic(connection_.get(), nullptr).substr(0, 5), "S1000");
  // Leaving own-transaction mode commits too, and is refused the same way.
  EXPECT_EQ(ZESQLSetConnectOption(connection_.get(), 1004, 0, std::nullopt), sql_rc::error);
  EXPECT_TRUE(connection_->own_transactions);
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

// A server of the sibling engine's kind, scripted: it accepts connections over TCP on 127.0.0.2
// at a port of its own, answers the log-on, logs the number of each connect option it is sent (and its
// value) in `log`, and answers `refused` with the error number 930123.
class SiblingServer {
 public:
  SiblingServer(const std::string& log, int refused) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(0x7F000002);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener_, 4), 0);
    EXPECT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port_ = ntohs(address.sin_port);
    pid_ = ::fork();
    if (pid_ != 0) return;
    const int out = ::open(log.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    for (int client; (client = ::accept(listener_, nullptr, nullptr)) >= 0;) {
      const int connection = rpc_adopt(client);
      std::string_view name;
      RpcItems request;
      while (rpc_receive_request(connection, name, request) == 0) {
        const int procedure = request.back().integer;
        RpcItems reply;
        const auto ints = [&](std::initializer_list<int> values) {
          for (const int v : values) reply.push_back(RpcItem::of_integer(v));
        };
        if (procedure == static_cast<int>(SqlrpcProc::logon)) {
          ints({0, 0, 1, 0, 0x9400, 5, 4242});
        } else if (procedure == static_cast<int>(SqlrpcProc::connect_opts)) {
          const std::string line =
              std::to_string(request[0].integer) + "=" + std::to_string(request[1].integer) + "\n";
          (void)!::write(out, line.data(), line.size());
          ints({0, request[0].integer == refused ? 930123 : 0});
        } else {
          const std::string line = "procedure " + std::to_string(procedure) + "\n";
          (void)!::write(out, line.data(), line.size());
          if (procedure == static_cast<int>(SqlrpcProc::error_message)) {
            ints({0, request[1].integer});
            reply.push_back(RpcItem::of_string("refused by the sibling"));
            ints({0});
          } else {
            ints({0, 0});
          }
        }
        reply.push_back(RpcItem::of_integer(procedure));
        if (rpc_send_reply(connection, reply) != 0) break;
      }
      (void)rpc_close(connection);
    }
    ::_exit(0);
  }
  ~SiblingServer() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ::close(listener_);
  }
  SiblingServer(const SiblingServer&) = delete;
  SiblingServer& operator=(const SiblingServer&) = delete;
  int port() const { return port_; }

 private:
  int listener_ = -1, port_ = 0;
  pid_t pid_ = -1;
};

// At connect a source of the sibling kind sends its empty-value rule, then the options set on
// the connection; one the server refuses leaves the connection unconnected, logged off.
TEST_F(RemoteClient, ASiblingEnginesSourceSendsItsOptionsAtConnect) {
  const std::string log = account_ + "/options.log";
  services_ = rpc_services_path().value_or("");
  std::ifstream old(services_);
  services_lines_.assign(std::istreambuf_iterator<char>(old), {});
  std::ofstream(account_ + "/zeodbc.config", std::ios::app)
      << "<sibling>\nDBMSTYPE = MORVESK\nNETWORK = TCP/IP\nSERVICE = zesibling\nHOST = 127.0.0.2\n"
         "VCHAREMPTY = ON\n";
  for (const int refused : {0, 1025}) {
    SiblingServer server(log, refused);
    std::ofstream(services_, std::ios::trunc)
        << services_lines_ << "zesibling zesibling * TCP " << server.port() << " 0\n";
    std::shared_ptr<SQLCONN> connection;
    ASSERT_EQ(ZESQLAllocConnect(environment_.get(), connection, nullptr), 0);
    ASSERT_EQ(ZESQLSetConnectOption(connection.get(), 996, 0, "someone"), 0);
    ASSERT_EQ(ZESQLSetConnectOption(connection.get(), 995, 0, "secret"), 0);
    ASSERT_EQ(ZESQLSetConnectOption(connection.get(), 1025, 1, std::nullopt), 0);
    ASSERT_EQ(ZESQLSetConnectOption(connection.get(), 101, 7, std::nullopt), 0);
    const int connected = ZESQLConnect(connection.get(), "sibling", account_, "");
    std::ifstream in(log);
    std::string sent((std::istreambuf_iterator<char>(in)), {});
    // Option 1005 follows with NLS on.
    if (const std::size_t map = sent.find("1005=0\n"); map != std::string::npos) sent.erase(map, 7);
    if (refused == 0) {
      EXPECT_EQ(connected, 0) << diagnostic(connection.get(), nullptr);
      EXPECT_EQ(sent, "1003=0\n1023=1\n1025=1\n101=7\n");
      EXPECT_EQ(ZESQLDisconnect(connection.get()), 0);
    } else {
      EXPECT_EQ(connected, sql_rc::error);
      // Its native code written in base 36 is the SQLSTATE: 930123 is "0JXOR"; the text is
      // the server's, asked for before the connection goes.
      const std::string refusal = diagnostic(connection.get(), nullptr);
      EXPECT_EQ(refusal.substr(0, 7), "0JXOR 0") << refusal;
      EXPECT_NE(refusal.find("refused by the sibling"), std::string::npos) << refusal;
      EXPECT_EQ(connection->state, 2);
      EXPECT_EQ(sent, "1003=0\n1023=1\n1025=1\nprocedure 8\nprocedure 11\n")
          << "logged off after the refusal";
    }
  }
}

// A source of the sibling engine's kind reaches the server in the same way, with the options of
// its kind sent at connect, its own conversions, and no transaction mode of its own.
TEST_F(RemoteClient, ASiblingEnginesSourceConvertsByItsOwnRules) {
  SQLCONN& c = *connection_;
  ASSERT_EQ(ZESQLSetConnectOption(&c, 101, 1, std::nullopt), 0);   // stored, sent at connect
  ASSERT_EQ(ZESQLSetConnectOption(&c, 1025, 1, std::nullopt), 0);  // so is this one
  ASSERT_EQ(ZESQLConnect(&c, "morvesk", account_, ""), 0) << diagnostic(&c, nullptr);
  EXPECT_EQ(c.kind, ConnectionKind::remote);
  EXPECT_TRUE(c.mode & conn_mode::morvesk);

  // Options: isolation and own transactions are not this kind's; the others go to the server.
  EXPECT_EQ(ZESQLSetConnectOption(&c, 108, 2, std::nullopt), sql_rc::error);
  EXPECT_EQ(diagnostic(&c, nullptr).substr(0, 5), "S1C00");
  EXPECT_EQ(ZESQLSetConnectOption(&c, 1004, 1, std::nullopt), sql_rc::error);
  EXPECT_EQ(diagnostic(&c, nullptr).substr(0, 5), "S1C00");
  EXPECT_EQ(ZESQLSetConnectOption(&c, 1025, 2, std::nullopt), sql_rc::error);
  EXPECT_EQ(diagnostic(&c, nullptr).substr(0, 5), "S1009");
  EXPECT_EQ(ZESQLSetConnectOption(&c, 1025, 0, std::nullopt), 0) << diagnostic(&c, nullptr);
  EXPECT_EQ(ZESQLSetConnectOption(&c, 101, 0, std::nullopt), 0) << diagnostic(&c, nullptr);
  EXPECT_EQ(ZESQLSetConnectOption(&c, 102, 1, std::nullopt), 0) << diagnostic(&c, nullptr);

  // Parameters: an INTEGER parameter's fraction is lost with a warning (option 997) and the whole
  // part sent; without the option it is refused; a text beyond a VARCHAR's precision is refused.
  SQLSTMT& insert = statement();
  ASSERT_EQ(ZESQLPrepare(&insert, "INSERT INTO T (ID, NAME, QTY) VALUES (?, ?, ?)"), 0)
      << diagnostic(nullptr, &insert);
  VAR id, name, qty;
  ASSERT_EQ(ZESQLBindParameter(&insert, 1, 1, 100, 4, 9, 0, &id), 0);
  ASSERT_EQ(ZESQLBindParameter(&insert, 2, 1, 100, 12, 5, 0, &name), 0);
  ASSERT_EQ(ZESQLBindParameter(&insert, 3, 1, 100, 4, 4, 0, &qty), 0);
  id.store_number(7.5);
  name.store_string("seven");
  qty.store_string("0042");
  EXPECT_EQ(ZESQLExecute(&insert, sqlc_param_to_sql, sqlc_column_to_var), sql_rc::with_info);
  EXPECT_EQ(diagnostic(nullptr, &insert).substr(0, 5), "22001");
  ASSERT_EQ(ZESQLSetConnectOption(&c, 997, 0, std::nullopt), 0);
  id.store_number(8.5);
  EXPECT_EQ(ZESQLExecute(&insert, sqlc_param_to_sql, sqlc_column_to_var), sql_rc::error);
  EXPECT_EQ(diagnostic(nullptr, &insert).substr(0, 5), "22001");
  id.store_integer(8);
  name.store_string("eight!");
  EXPECT_EQ(ZESQLExecute(&insert, sqlc_param_to_sql, sqlc_column_to_var), sql_rc::error);
  EXPECT_EQ(diagnostic(nullptr, &insert).substr(0, 5), "22003");
  const struct {
    VarType type;
    const char* text;
    std::int32_t integer;
    const char* state;
  } quantities[] = {
      {VarType::string, "12x", 0, "22005"},    // not a number
      {VarType::integer, "", 10000, "22003"},  // five digits for a precision of four
      {VarType::string, "12345", 0, "22003"},
  };
  name.store_string("eight");
  for (const auto& q : quantities) {
    if (q.type == VarType::integer)
      qty.store_integer(q.integer);
    else
      qty.store_string(q.text);
    EXPECT_EQ(ZESQLExecute(&insert, sqlc_param_to_sql, sqlc_column_to_var), sql_rc::error) << q.text;
    EXPECT_EQ(diagnostic(nullptr, &insert).substr(0, 5), q.state) << q.text << q.integer;
  }
  qty.store_null();
  ASSERT_EQ(ZESQLExecute(&insert, sqlc_param_to_sql, sqlc_column_to_var), 0) << diagnostic(nullptr, &insert);

  // Columns: an INTEGER as its decimal text, as a number and not as a date; a VARCHAR as a number;
  // the null value.
  SQLSTMT& select = statement();
  ASSERT_EQ(direct(select, "SELECT ID, NAME, QTY, ID FROM T ORDER BY ID"), 0) << diagnostic(nullptr, &select);
  VAR as_text, as_number, quantity, as_date;
  ASSERT_EQ(ZESQLBindCol(&select, 1, 1, &as_text), 0);
  ASSERT_EQ(ZESQLBindCol(&select, 2, 102, &as_number), 0);
  ASSERT_EQ(ZESQLBindCol(&select, 3, 102, &quantity), 0);
  ASSERT_EQ(ZESQLBindCol(&select, 4, 101, &as_date), 0);
  EXPECT_EQ(ZESQLFetch(&select, sqlc_column_to_var), sql_rc::error);  // NAME is no number, ID no date
  EXPECT_EQ(as_text.string(), "7");
  EXPECT_EQ(quantity.type(), VarType::integer);
  EXPECT_EQ(quantity.integer(), 42);
  EXPECT_EQ(ZESQLFreeStmt(&select, free_option::drop, nullptr), 0);
  SQLSTMT& again = statement();
  ASSERT_EQ(direct(again, "SELECT ID, QTY FROM T ORDER BY ID"), 0) << diagnostic(nullptr, &again);
  ASSERT_EQ(ZESQLBindCol(&again, 1, 99, &as_number), 0);
  ASSERT_EQ(ZESQLBindCol(&again, 2, 99, &quantity), 0);
  ASSERT_EQ(ZESQLFetch(&again, sqlc_column_to_var), 0) << diagnostic(nullptr, &again);
  EXPECT_EQ(as_number.type(), VarType::integer);
  EXPECT_EQ(as_number.integer(), 7);
  ASSERT_EQ(ZESQLFetch(&again, sqlc_column_to_var), 0) << diagnostic(nullptr, &again);
  EXPECT_EQ(as_number.integer(), 8);
  EXPECT_EQ(quantity.type(), VarType::null);
  EXPECT_EQ(ZESQLFetch(&again, sqlc_column_to_var), sql_rc::no_data);

  // The engine's transaction takes the connection along: rolled back, the row is gone.
  ASSERT_EQ(ZESQLTransact(nullptr, &c, transact_op::begin, true), 0) << diagnostic(&c, nullptr);
  id.store_integer(9);
  qty.store_integer(1);
  ASSERT_EQ(ZESQLExecute(&insert, sqlc_param_to_sql, sqlc_column_to_var), 0) << diagnostic(nullptr, &insert);
  ASSERT_EQ(ZESQLTransact(nullptr, &c, transact_op::rollback, true), 0) << diagnostic(&c, nullptr);
  // (A default column of INTEGER is an integer here, which has no text of its own.)
  EXPECT_EQ(read_rows(), (std::vector<std::string>{"7|seven|", "8|eight|"}));
}

}  // namespace
}  // namespace kestrune
