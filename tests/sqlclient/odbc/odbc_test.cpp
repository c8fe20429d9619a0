// The SQL client on ODBC data sources: SQLite through its ODBC driver, and a PostgreSQL server
// that the test starts, both through the system's driver manager, with odbcinst.ini and odbc.ini
// written into the test's own directory.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "conv/codes/conversion.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "os/process/dynamic_library.h"
#include "sqlclient/connect.h"
#include "sqlclient/diagnostics.h"
#include "sqlclient/handles.h"
#include "sqlclient/odbc/odbc_driver.h"
#include "sqlclient/opcodes/values.h"
#include "sqlclient/statement.h"
#include "sqlclient/transact.h"
#include "support/account_fixture.h"
#include "txn/transaction.h"

namespace kestrune {
namespace {

constexpr const char* sqlite_driver = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";
constexpr const char* postgres_driver = "/usr/lib/x86_64-linux-gnu/odbc/psqlodbca.so";
constexpr const char* postgres_bin = "/usr/lib/postgresql/15/bin";

int run_command(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A PostgreSQL server of the test program's own, in a directory of its own, listening on
// 127.0.0.1 at a free port; started once for the program (as its own user when the program
// runs as root) and stopped at its end. Empty when it cannot be had.
struct Postgres {
  std::string dir, port, why;
  bool running = false;
};

const Postgres& postgres(const std::string& dir) {
  static Postgres server = [&dir] {
    Postgres made;
    made.dir = dir + "/pg";
    if (!std::filesystem::exists(postgres_driver) || !std::filesystem::exists(std::string(postgres_bin))) {
      made.why = "no PostgreSQL or its ODBC driver";
      return made;
    }
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    made.port = std::to_string(ntohs(address.sin_port));
    ::close(probe);
    // The server's own user must reach its directory, whatever the test's umask.
    std::filesystem::create_directories(made.dir);
    for (const std::string& reached : {dir, made.dir})
      std::filesystem::permissions(reached, std::filesystem::perms(0755));
    const std::string as = ::geteuid() == 0 ? "runuser -u postgres -- " : "";
    if (::geteuid() == 0) (void)run_command("chown postgres " + made.dir);
    const std::string data = made.dir + "/data";
    if (run_command(as + postgres_bin + "/initdb -A trust --no-sync -U postgres -D " + data + " >" +
                    made.dir + "/initdb.log 2>&1") != 0) {
      made.why = "initdb failed: see " + made.dir + "/initdb.log";
      return made;
    }
    if (run_command(as + postgres_bin + "/pg_ctl -w -D " + data + " -l " + made.dir + "/server.log -o \"-c " +
                    "listen_addresses=127.0.0.1 -p " + made.port + " -k " + made.dir +
                    " -c fsync=off\" start" + " >/dev/null 2>&1") != 0) {
      made.why = "the server did not start: see " + made.dir + "/server.log";
      return made;
    }
    made.running = true;
    static const std::string stop =
        as + postgres_bin + "/pg_ctl -D " + data + " stop -m immediate >/dev/null 2>&1";
    std::atexit([] { (void)run_command(stop); });
    return made;
  }();
  return server;
}

std::string mapped_libraries() {
  std::ifstream maps("/proc/self/maps");
  return {std::istreambuf_iterator<char>(maps), std::istreambuf_iterator<char>()};
}

class OdbcClient : public testing::AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    if (!std::filesystem::exists(sqlite_driver)) GTEST_SKIP() << "no SQLite ODBC driver";
    // The driver manager reads its files once a process: they, and the database they name, stay
    // where the first test put them; each test starts from an empty database.
    // The driver manager unloads a driver when its last connection goes; the drivers stay loaded
    // for the test program, so that what they keep for good is still theirs at its end.
    static const bool drivers_kept = [] {
      std::string ignored;
      (void)os::open_library(sqlite_driver, ignored);
      (void)os::open_library(postgres_driver, ignored);
      return true;
    }();
    (void)drivers_kept;
    static const std::string files = [] {
      const std::string dir = "/tmp/kestrune-odbc-" + std::to_string(::getpid());
      std::filesystem::create_directories(dir);
      std::atexit([] { std::filesystem::remove_all("/tmp/kestrune-odbc-" + std::to_string(::getpid())); });
      const Postgres& pg = postgres(dir);
      // The sources name their drivers' files: the driver manager may have read the system's
      // odbcinst.ini before these variables were set.
      std::ofstream(dir + "/odbcinst.ini") << "";
      std::ofstream(dir + "/odbc.ini")
          << "[lite]\nDriver = " << sqlite_driver << "\nDatabase = " << dir
          << "/lite.db\n[pg]\nDriver = " << postgres_driver << "\nServername = 127.0.0.1\nPort = " << pg.port
          << "\nDatabase = postgres\nUsername = postgres\n";
      return dir;
    }();
    std::filesystem::remove(files + "/lite.db");
    ::setenv("ODBCSYSINI", files.c_str(), 1);
    ::setenv("ODBCINI", (files + "/odbc.ini").c_str(), 1);
    // A source that the file names nowhere is an ODBC source of that name.
    std::ofstream(account_ + "/zeodbc.config") << "[ODBC DATA SOURCES]\n";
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
    sql_client_reset();
    ::unsetenv("ODBCSYSINI");
    ::unsetenv("ODBCINI");
    AccountTest::TearDown();
  }

  SQLSTMT& statement() {
    std::shared_ptr<SQLSTMT> made;
    EXPECT_EQ(ZESQLAllocStmt(connection_.get(), made, nullptr), 0);
    statements_.push_back(made);
    return *made;
  }

  static std::string diagnostic(SQLCONN* c, SQLSTMT* s) {
    std::string state, message;
    int native = 0;
    (void)ZESQLError(nullptr, c, s, state, native, message, 2048, 0);
    return state + " " + std::to_string(native) + " " + message;
  }

  int direct(SQLSTMT& s, const std::string& text) {
    return ZESQLExecDirect(&s, text, sqlc_param_to_sql, sqlc_column_to_var);
  }

  void run(const std::string& text) {
    SQLSTMT& s = statement();
    ASSERT_EQ(direct(s, text), 0) << text << ": " << diagnostic(nullptr, &s);
    ASSERT_EQ(ZESQLFreeStmt(&s, free_option::drop, nullptr), 0);
  }

  // The rows of a query, each column by the given client type, joined with "|".
  std::vector<std::string> rows(const std::string& text, const std::vector<int>& types) {
    SQLSTMT& s = statement();
    std::vector<std::string> out;
    EXPECT_EQ(direct(s, text), 0) << diagnostic(nullptr, &s);
    std::vector<VAR> values(types.size());
    for (std::size_t i = 0; i < types.size(); ++i)
      EXPECT_EQ(ZESQLBindCol(&s, static_cast<int>(i) + 1, types[i], &values[i]), 0)
          << diagnostic(nullptr, &s);
    int got = 0;
    while ((got = ZESQLFetch(&s, sqlc_column_to_var)) == 0 || got == 1) {
      std::string row;
      for (const VAR& v : values) {
        if (!row.empty()) row += "|";
        if (v.type() == VarType::null)
          row += "<null>";
        else if (v.type() == VarType::integer)
          row += std::to_string(v.integer());
        else
          row += std::string(str_load(v).take());
      }
      out.push_back(row);
    }
    EXPECT_EQ(got, sql_rc::no_data) << diagnostic(nullptr, &s);
    EXPECT_EQ(ZESQLFreeStmt(&s, free_option::drop, nullptr), 0);
    return out;
  }

  std::shared_ptr<SQLENV> environment_;
  std::shared_ptr<SQLCONN> connection_;
  std::vector<std::shared_ptr<SQLSTMT>> statements_;
};

TEST_F(OdbcClient, ParameterArraysDatesAndNullsGoInAndComeBack) {
  ASSERT_GE(ZESQLConnect(connection_.get(), "lite", "", ""), 0) << diagnostic(connection_.get(), nullptr);
  EXPECT_EQ(connection_->kind, ConnectionKind::odbc);
  EXPECT_NE(mapped_libraries().find("libodbc"), std::string::npos);
  run("CREATE TABLE T (ID INTEGER, NAME VARCHAR(20), BORN DATE, BIG BIGINT)");

  SQLSTMT& insert = statement();
  ASSERT_EQ(ZESQLPrepare(&insert, "INSERT INTO T (ID, NAME, BORN, BIG) VALUES (?, ?, ?, ?)"), 0)
      << diagnostic(nullptr, &insert);
  int markers = 0;
  ASSERT_EQ(ZESQLNumParams(&insert, &markers), 0);
  EXPECT_EQ(markers, 4);
  // Three rows at once: each parameter's variables follow one another.
  std::vector<VAR> id(3), name(3), born(3), big(3);
  ASSERT_EQ(ZESQLParamOptions(&insert, 3), 0) << diagnostic(nullptr, &insert);
  ASSERT_EQ(ZESQLBindParameter(&insert, 1, 1, 100, 4, 0, 0, id.data()), 0);
  ASSERT_EQ(ZESQLBindParameter(&insert, 2, 1, 100, 12, 20, 0, name.data()), 0);
  ASSERT_EQ(ZESQLBindParameter(&insert, 3, 1, 100, 9, 0, 0, born.data()), 0);
  ASSERT_EQ(ZESQLBindParameter(&insert, 4, 1, 100, 12, 20, 0, big.data()), 0);
  for (int i = 0; i < 3; ++i) {
    id[i].store_integer(i + 1);
    name[i].store_string("N" + std::to_string(i + 1));
    big[i].store_string("9007199254740993");
  }
  born[0].store_string("2024-03-05");  // year, month and day: sent as that text
  born[1].store_null();
  born[2].store_string("1 JAN 2000");
  name[2].store_null();
  ASSERT_EQ(ZESQLExecute(&insert, sqlc_param_to_sql, sqlc_column_to_var), 0) << diagnostic(nullptr, &insert);
  std::int64_t count = 0;
  ASSERT_EQ(ZESQLRowCount(&insert, &count), 0);
  EXPECT_EQ(count, 3);

  std::string day;
  ASSERT_EQ(iconv("2024-03-05", "D-YMD[4,2,2]", day), ConvStatus::ok);
  EXPECT_EQ(rows("SELECT ID, NAME, BORN FROM T ORDER BY ID", {102, 1, 101}),
            (std::vector<std::string>{"1|N1|" + day, "2|N2|<null>", "3|<null>|11689"}));
  // Dates read as text take the source's DATEFORM.
  EXPECT_EQ(rows("SELECT BORN FROM T WHERE ID = 1", {1}), (std::vector<std::string>{"03/05/2024"}));
  EXPECT_EQ(rows("SELECT COUNT(*), MAX(BIG) FROM T", {102, 1}),
            (std::vector<std::string>{"3|9007199254740993"}));
}

TEST_F(OdbcClient, RowsTakeManyFetchesAndALongColumnIsCutWithAWarning) {
  ASSERT_GE(ZESQLConnect(connection_.get(), "lite", "", ""), 0) << diagnostic(connection_.get(), nullptr);
  run("CREATE TABLE R (ID INTEGER, T TEXT)");
  SQLSTMT& insert = statement();
  ASSERT_EQ(ZESQLPrepare(&insert, "INSERT INTO R VALUES (?, ?)"), 0);
  VAR id, text;
  ASSERT_EQ(ZESQLBindParameter(&insert, 1, 1, 100, 4, 0, 0, &id), 0);
  ASSERT_EQ(ZESQLBindParameter(&insert, 2, 1, 100, -1, 100000, 0, &text), 0);
  // One transaction: SQLite writes its journal once.
  ASSERT_EQ(ZESQLTransact(nullptr, connection_.get(), transact_op::begin, true), 0);
  for (int i = 1; i <= 5000; ++i) {
    id.store_integer(i);
    text.store_string(i == 77 ? std::string(70000, 'x') : "r" + std::to_string(i));
    ASSERT_EQ(ZESQLExecute(&insert, sqlc_param_to_sql, sqlc_column_to_var), 0)
        << diagnostic(nullptr, &insert);
  }
  ASSERT_EQ(ZESQLTransact(nullptr, connection_.get(), transact_op::commit, true), 0);
  SQLSTMT& s = statement();
  ASSERT_EQ(direct(s, "SELECT ID, T FROM R ORDER BY ID"), 0) << diagnostic(nullptr, &s);
  VAR got_id, got_text;
  ASSERT_EQ(ZESQLBindCol(&s, 1, 102, &got_id), 0);
  ASSERT_EQ(ZESQLBindCol(&s, 2, 1, &got_text), 0);
  int fetched = 0, result = 0;
  while ((result = ZESQLFetch(&s, sqlc_column_to_var)) == 0 || result == 1) {
    ++fetched;
    ASSERT_EQ(got_id.integer(), fetched);
    if (fetched == 77) {
      EXPECT_EQ(result, 1);
      EXPECT_EQ(diagnostic(nullptr, &s).substr(0, 5), "01004");
      EXPECT_EQ(diagnostic(nullptr, &s).substr(0, 5), "00000") << "one warning, for that column alone";
      EXPECT_EQ(got_text.string().size(), 65534u);
    } else {
      EXPECT_EQ(result, 0) << fetched;
      EXPECT_EQ(got_text.string(), "r" + std::to_string(fetched));
    }
  }
  EXPECT_EQ(result, sql_rc::no_data);
  EXPECT_EQ(fetched, 5000);
  EXPECT_EQ(ZESQLFetch(&s, sqlc_column_to_var), sql_rc::no_data);
}

TEST_F(OdbcClient, TheDriversErrorsInformationAndCatalog) {
  ASSERT_GE(ZESQLConnect(connection_.get(), "lite", "", ""), 0) << diagnostic(connection_.get(), nullptr);
  SQLSTMT& bad = statement();
  EXPECT_EQ(direct(bad, "SELECT X FROM NOWHERE"), sql_rc::error);
  const std::string failure = diagnostic(nullptr, &bad);
  EXPECT_EQ(failure.substr(0, 8), "S1000 -1") << failure;
  EXPECT_NE(failure.find("[ODBC]"), std::string::npos) << failure;
  EXPECT_NE(failure.find("no such table"), std::string::npos) << failure;

  std::string text;
  int kind = 0;
  std::int32_t number = 0;
  EXPECT_EQ(ZESQLGetInfo(connection_.get(), 17, text, 64, kind, number), 0);  // the DBMS's name
  EXPECT_EQ(kind, 1);
  EXPECT_EQ(text, "SQLite");
  EXPECT_EQ(ZESQLGetInfo(connection_.get(), 1005, text, 64, kind, number), sql_rc::error);
  EXPECT_EQ(diagnostic(connection_.get(), nullptr).substr(0, 5), "S1C00");
  EXPECT_EQ(ZESQLGetInfo(connection_.get(), 16, text, 64, kind, number), sql_rc::error);
  EXPECT_EQ(diagnostic(connection_.get(), nullptr).substr(0, 5), "IM001");
  EXPECT_EQ(ZESQLGetInfo(connection_.get(), 999, text, 64, kind, number), sql_rc::error);
  EXPECT_EQ(diagnostic(connection_.get(), nullptr).substr(0, 5), "S1096");

  run("CREATE TABLE CATALOGUED (A INTEGER, B VARCHAR(5))");
  SQLSTMT& tables = statement();
  ASSERT_EQ(ZESQLTables(&tables, "", "", "CATALOGUED", ""), 0) << diagnostic(nullptr, &tables);
  int columns = 0;
  ASSERT_EQ(ZESQLNumResultCols(&tables, &columns), 0);
  ASSERT_GE(columns, 3);
  VAR name;
  ASSERT_EQ(ZESQLBindCol(&tables, 3, 1, &name), 0);
  ASSERT_EQ(ZESQLFetch(&tables, sqlc_column_to_var), 0) << diagnostic(nullptr, &tables);
  EXPECT_EQ(name.string(), "CATALOGUED");
  EXPECT_EQ(ZESQLFetch(&tables, sqlc_column_to_var), sql_rc::no_data);
  SQLSTMT& described = statement();
  ASSERT_EQ(ZESQLColumns(&described, "", "", "CATALOGUED", ""), 0) << diagnostic(nullptr, &described);
  ASSERT_EQ(ZESQLBindCol(&described, 4, 1, &name), 0);
  std::vector<std::string> seen;
  while (ZESQLFetch(&described, sqlc_column_to_var) == 0) seen.emplace_back(name.string());
  EXPECT_EQ(seen, (std::vector<std::string>{"A", "B"}));
  // Attributes the driver answers.
  std::string type_name;
  std::int32_t unused = 0;
  EXPECT_EQ(ZESQLColAttributes(&described, 4, 15, &type_name, 64, &unused), 0)
      << diagnostic(nullptr, &described);
  EXPECT_FALSE(type_name.empty());
  EXPECT_EQ(ZESQLColAttributes(&described, 4, 1001, &type_name, 64, &unused), sql_rc::error);
}

TEST_F(OdbcClient, ATransactionRolledBackLeavesNothingAndOneCommittedStays) {
  ASSERT_GE(ZESQLConnect(connection_.get(), "lite", "", ""), 0) << diagnostic(connection_.get(), nullptr);
  run("CREATE TABLE X (ID INTEGER)");
  ASSERT_EQ(ZESQLTransact(nullptr, connection_.get(), transact_op::begin, true), 0)
      << diagnostic(connection_.get(), nullptr);
  run("INSERT INTO X VALUES (1)");
  ASSERT_EQ(ZESQLTransact(nullptr, connection_.get(), transact_op::rollback, true), 0)
      << diagnostic(connection_.get(), nullptr);
  EXPECT_TRUE(rows("SELECT ID FROM X", {102}).empty());
  ASSERT_EQ(ZESQLTransact(nullptr, connection_.get(), transact_op::begin, true), 0);
  run("INSERT INTO X VALUES (2)");
  // A client transaction nested in another cannot run on the driver.
  ASSERT_EQ(ZESQLTransact(nullptr, connection_.get(), transact_op::begin, true), 0);
  SQLSTMT& nested = statement();
  EXPECT_EQ(direct(nested, "INSERT INTO X VALUES (3)"), sql_rc::error);
  EXPECT_EQ(diagnostic(nullptr, &nested).substr(0, 5), "IM983");
  ASSERT_EQ(ZESQLTransact(nullptr, connection_.get(), transact_op::commit, true), 0);
  ASSERT_EQ(ZESQLTransact(nullptr, connection_.get(), transact_op::commit, true), 0)
      << diagnostic(connection_.get(), nullptr);
  EXPECT_EQ(rows("SELECT ID FROM X", {102}), (std::vector<std::string>{"2"}));
}

TEST_F(OdbcClient, AConnectionLetGoInsideItsTransactionRollsItBack) {
  ASSERT_GE(ZESQLConnect(connection_.get(), "lite", "", ""), 0) << diagnostic(connection_.get(), nullptr);
  run("CREATE TABLE X (ID INTEGER)");
  {
    VAR held;
    std::shared_ptr<SQLCONN> other;
    ASSERT_EQ(ZESQLAllocConnect(environment_.get(), other, &held), 0);
    ASSERT_GE(ZESQLConnect(other.get(), "lite", "", ""), 0) << diagnostic(other.get(), nullptr);
    ASSERT_EQ(ZESQLTransact(nullptr, other.get(), transact_op::begin, true), 0)
        << diagnostic(other.get(), nullptr);
    std::shared_ptr<SQLSTMT> insert;
    ASSERT_EQ(ZESQLAllocStmt(other.get(), insert, nullptr), 0);
    ASSERT_EQ(direct(*insert, "INSERT INTO X VALUES (1)"), 0) << diagnostic(nullptr, insert.get());
    insert.reset();
    other.reset();
    ::testing::internal::CaptureStdout();
    held.release();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  }
  run("INSERT INTO X VALUES (2)");
  EXPECT_EQ(rows("SELECT ID FROM X", {102}), (std::vector<std::string>{"2"}));
}

TEST_F(OdbcClient, WithoutTheDriverManagerTheSourceIsRefused) {
  // A process of its own: the driver manager is opened once a process.
  const pid_t child = ::fork();
  if (child == 0) {
    odbc::set_driver_manager_file("/nonexistent/libodbc.so.2");
    const int result = ZESQLConnect(connection_.get(), "lite", "", "");
    const std::string told = diagnostic(connection_.get(), nullptr);
    _exit(result == sql_rc::error &&
                  told ==
                      "IM976 0 [Ostrel][SQL Client]Data source name not found, or ODBC is not installed on "
                      "the system" &&
                  !(connection_->mode & conn_mode::odbc)
              ? 0
              : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The same client on a PostgreSQL server.
class OdbcPostgres : public OdbcClient {
 protected:
  void SetUp() override {
    OdbcClient::SetUp();
    if (IsSkipped()) return;
    const Postgres& pg = postgres("");
    if (!pg.running) GTEST_SKIP() << pg.why;
    ASSERT_GE(ZESQLConnect(connection_.get(), "pg", "postgres", ""), 0)
        << diagnostic(connection_.get(), nullptr);
    run("DROP TABLE IF EXISTS P");
    run("CREATE TABLE P (ID INTEGER PRIMARY KEY, NAME VARCHAR(20), BORN DATE)");
  }

  // A second connection to the same server sees only what the first committed.
  std::vector<std::string> seen_by_another(const std::string& text) {
    std::shared_ptr<SQLCONN> other;
    EXPECT_EQ(ZESQLAllocConnect(environment_.get(), other, nullptr), 0);
    EXPECT_GE(ZESQLConnect(other.get(), "pg", "postgres", ""), 0);
    std::swap(other, connection_);
    std::vector<std::string> got = rows(text, {1});
    std::swap(other, connection_);
    EXPECT_EQ(ZESQLDisconnect(other.get()), 0);
    return got;
  }
};

TEST_F(OdbcPostgres, ParameterArraysDatesAndNulls) {
  SQLSTMT& insert = statement();
  ASSERT_EQ(ZESQLPrepare(&insert, "INSERT INTO P (ID, NAME, BORN) VALUES (?, ?, ?)"), 0)
      << diagnostic(nullptr, &insert);
  std::vector<VAR> id(2), name(2), born(2);
  ASSERT_EQ(ZESQLParamOptions(&insert, 2), 0);
  ASSERT_EQ(ZESQLBindParameter(&insert, 1, 1, 100, 4, 0, 0, id.data()), 0);
  ASSERT_EQ(ZESQLBindParameter(&insert, 2, 1, 100, 12, 20, 0, name.data()), 0);
  ASSERT_EQ(ZESQLBindParameter(&insert, 3, 1, 100, 9, 0, 0, born.data()), 0);
  id[0].store_integer(1);
  id[1].store_integer(2);
  name[0].store_string("first");
  name[1].store_null();
  born[0].store_string("1999-12-31");
  born[1].store_null();
  ASSERT_EQ(ZESQLExecute(&insert, sqlc_param_to_sql, sqlc_column_to_var), 0) << diagnostic(nullptr, &insert);
  EXPECT_EQ(rows("SELECT ID, NAME, BORN FROM P ORDER BY ID", {102, 1, 1}),
            (std::vector<std::string>{"1|first|12/31/1999", "2|<null>|<null>"}));
  // A BIGINT column fetches as a number.
  SQLSTMT& s = statement();
  ASSERT_EQ(direct(s, "SELECT CAST(9007199254740 AS BIGINT)"), 0) << diagnostic(nullptr, &s);
  VAR big;
  ASSERT_EQ(ZESQLBindCol(&s, 1, 102, &big), 0);
  ASSERT_EQ(ZESQLFetch(&s, sqlc_column_to_var), 0) << diagnostic(nullptr, &s);
  ASSERT_EQ(big.type(), VarType::number);
  EXPECT_EQ(big.number(), 9007199254740.0);
}

TEST_F(OdbcPostgres, TheFiveCatalogCallsGiveResultsThatFetch) {
  const auto fetched = [&](SQLSTMT& s, int result) {
    EXPECT_EQ(result, 0) << diagnostic(nullptr, &s);
    int columns = 0;
    EXPECT_EQ(ZESQLNumResultCols(&s, &columns), 0);
    VAR first;
    EXPECT_EQ(ZESQLBindCol(&s, 1, 1, &first), 0);
    int rows = 0;
    while (ZESQLFetch(&s, sqlc_column_to_var) == 0) ++rows;
    return columns > 0 ? rows : -1;
  };
  SQLSTMT& types = statement();
  EXPECT_GT(fetched(types, ZESQLGetTypeInfo(&types, 0)), 0);
  SQLSTMT& tables = statement();
  EXPECT_EQ(fetched(tables, ZESQLTables(&tables, "", "", "p", "")), 1);
  SQLSTMT& columns = statement();
  EXPECT_EQ(fetched(columns, ZESQLColumns(&columns, "", "", "p", "")), 3);
  SQLSTMT& special = statement();
  EXPECT_GE(fetched(special, ZESQLSpecialColumns(&special, 1, "", "", "p", 0, 1)), 0);
  SQLSTMT& statistics = statement();
  EXPECT_GE(fetched(statistics, ZESQLStatistics(&statistics, "", "", "p", 0, 0)), 1);
  // A catalog call on a connection to the engine is refused.
  std::shared_ptr<SQLCONN> local;
  ASSERT_EQ(ZESQLAllocConnect(environment_.get(), local, nullptr), 0);
  ASSERT_EQ(ZESQLConnect(local.get(), "localze", "", ""), 0) << diagnostic(local.get(), nullptr);
  std::shared_ptr<SQLSTMT> on_engine;
  ASSERT_EQ(ZESQLAllocStmt(local.get(), on_engine, nullptr), 0);
  EXPECT_EQ(ZESQLTables(on_engine.get(), "", "", "", ""), sql_rc::error);
  EXPECT_EQ(diagnostic(nullptr, on_engine.get()).substr(0, 5), "S1C00");
  on_engine.reset();
  (void)ZESQLDisconnect(local.get());
}

TEST_F(OdbcPostgres, IsolationAndAutocommitAreTheDriversInOwnTransactions) {
  ASSERT_EQ(ZESQLSetConnectOption(connection_.get(), 1004, 1, std::nullopt), 0)
      << diagnostic(connection_.get(), nullptr);
  ASSERT_EQ(ZESQLSetConnectOption(connection_.get(), 108, 8, std::nullopt), 0)
      << diagnostic(connection_.get(), nullptr);
  EXPECT_EQ(rows("SHOW transaction_isolation", {1}), (std::vector<std::string>{"serializable"}));
  ASSERT_EQ(ZESQLSetConnectOption(connection_.get(), 102, 0, std::nullopt), 0)
      << diagnostic(connection_.get(), nullptr);
  run("INSERT INTO P (ID, NAME) VALUES (7, 'pending')");
  EXPECT_TRUE(seen_by_another("SELECT NAME FROM P").empty());
  // Autocommit back on commits what was open.
  ASSERT_EQ(ZESQLSetConnectOption(connection_.get(), 102, 1, std::nullopt), 0)
      << diagnostic(connection_.get(), nullptr);
  EXPECT_EQ(seen_by_another("SELECT NAME FROM P"), (std::vector<std::string>{"pending"}));
  EXPECT_EQ(ZESQLSetConnectOption(connection_.get(), 108, 3, std::nullopt), sql_rc::error);
  EXPECT_EQ(diagnostic(connection_.get(), nullptr).substr(0, 5), "S1009");
}

TEST_F(OdbcPostgres, ACommitOfConnectionsInTheirOwnTransactionsCommitsAndBeginsAnew) {
  ASSERT_EQ(ZESQLSetConnectOption(connection_.get(), 1004, 1, std::nullopt), 0)
      << diagnostic(connection_.get(), nullptr);
  ASSERT_EQ(ZESQLSetConnectOption(connection_.get(), 102, 0, std::nullopt), 0)
      << diagnostic(connection_.get(), nullptr);
  run("INSERT INTO P (ID, NAME) VALUES (8, 'first')");
  ASSERT_EQ(ZESQLTransact(nullptr, connection_.get(), transact_op::commit, true), 0)
      << diagnostic(connection_.get(), nullptr);
  EXPECT_EQ(seen_by_another("SELECT NAME FROM P"), (std::vector<std::string>{"first"}));
  // Autocommit is still off: the next change waits for the next commit.
  run("INSERT INTO P (ID, NAME) VALUES (9, 'second')");
  EXPECT_EQ(seen_by_another("SELECT NAME FROM P ORDER BY ID"), (std::vector<std::string>{"first"}));
  ASSERT_EQ(ZESQLTransact(nullptr, connection_.get(), transact_op::rollback, true), 0)
      << diagnostic(connection_.get(), nullptr);
  EXPECT_EQ(connection_->tx_nesting, 1);
}

TEST_F(OdbcPostgres, AnEngineTransactionCommitsOrRollsBackBothSides) {
  ASSERT_TRUE(testing::make_records_file(account_ + "/F", {}));
  FDESC file;
  int status = 0;
  ASSERT_EQ(DBopen(file, account_ + "/F", status, 0), 1);
  for (const bool commit : {false, true}) {
    const std::string id = commit ? "kept" : "gone";
    TXbegin(1, default_isolation);
    EXPECT_FALSE(connection_->autocommit);
    ASSERT_EQ(DBwrite(file, id, "record", 0, status), WriteResult::written);
    ASSERT_NO_FATAL_FAILURE(
        run("INSERT INTO P (ID, NAME) VALUES (" + std::string(commit ? "1" : "2") + ", '" + id + "')"));
    ASSERT_EQ(commit ? TXcommit(TX_active) : TXrollback(TX_active), TxEnd::ended);
    EXPECT_EQ(connection_->tx_nesting, 0);
  }
  EXPECT_EQ(DBread(file, "kept", status), "record");
  EXPECT_TRUE(DBread(file, "gone", status).empty());
  EXPECT_EQ(seen_by_another("SELECT NAME FROM P ORDER BY ID"), (std::vector<std::string>{"kept"}));
  DBclose(file);
}

}  // namespace
}  // namespace kestrune
