// The SQL client on ODBC data sources: SQLite through its ODBC driver, and a PostgreSQL server
// that the test starts, both through the system's driver manager, with odbcinst.ini and odbc.ini
// written into the test's own directory.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "conv/conversion.h"
#include "sqlclient/connect.h"
#include "sqlclient/diagnostics.h"
#include "sqlclient/handles.h"
#include "sqlclient/odbc_driver.h"
#include "sqlclient/statement.h"
#include "sqlclient/transact.h"
#include "sqlclient/values.h"
#include "support/account_fixture.h"

namespace kestrune {
namespace {

constexpr const char* sqlite_driver = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";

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
    static const std::string files = [] {
      const std::string dir = "/tmp/kestrune-odbc-" + std::to_string(::getpid());
      std::filesystem::create_directories(dir);
      std::ofstream(dir + "/odbcinst.ini") << "[SQLite3]\nDriver = " << sqlite_driver << "\n";
      std::ofstream(dir + "/odbc.ini") << "[lite]\nDriver = SQLite3\nDatabase = " << dir << "/lite.db\n";
      std::atexit([] { std::filesystem::remove_all("/tmp/kestrune-odbc-" + std::to_string(::getpid())); });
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
  EXPECT_EQ(connection_->kind, connection_kind::odbc);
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

}  // namespace
}  // namespace kestrune
