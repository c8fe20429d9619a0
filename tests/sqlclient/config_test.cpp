// Data sources: the built-in local source, the file's sources and profile sections, and the
// refusals of lines that define nothing.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "base/msg.h"
#include "base/values/at_variables.h"
#include "sqlclient/config.h"
#include "sqlclient/connect.h"
#include "sqlclient/diagnostics.h"
#include "sqlclient/handles.h"
#include "support/account_fixture.h"

namespace kestrune {
namespace {

class DataSources : public testing::AccountTest {
 protected:
  void TearDown() override {
    sql_client_reset();
    AccountTest::TearDown();
  }

  // A new connection with the source `name` read onto it; `state` the SQLSTATE of its first
  // diagnostic, empty when it read.
  std::shared_ptr<SQLCONN> read(const std::string& name, std::string& state) {
    if (!environment_) {
      EXPECT_EQ(ZESQLAllocEnv(environment_, nullptr), 0);
    }
    std::shared_ptr<SQLCONN> connection;
    EXPECT_EQ(ZESQLAllocConnect(environment_.get(), connection, nullptr), 0);
    state.clear();
    if (sql_read_config(*connection, name) != 0) {
      EXPECT_FALSE(connection->last.empty());
      if (!connection->last.empty()) state = connection->last.front().sqlstate;
    }
    return connection;
  }

  // The file in the current directory (the account's).
  void write_file(const std::string& text) { std::ofstream(account_ + "/zeodbc.config") << text; }

  static std::string state_of(const SQLCONN& c, int number) {
    for (const auto& [known, state] : c.map_errors)
      if (known == number) return state;
    return {};
  }

  std::shared_ptr<SQLENV> environment_;
};

TEST_F(DataSources, WithoutAFileTheLocalSourceIsThisProcesssEngine) {
  std::string state;
  const std::shared_ptr<SQLCONN> local = read("localze", state);
  EXPECT_EQ(state, "");
  EXPECT_EQ(local->profile.kind, profile_kind::kestrune);
  EXPECT_TRUE(local->mode & conn_mode::engine);
  EXPECT_TRUE(local->mode & conn_mode::kestrune);
  EXPECT_FALSE(local->remote);
  EXPECT_EQ(local->dbms_type, "KESTRUNE");
  EXPECT_EQ(local->net.service, "zeserver");
  EXPECT_EQ(local->net.network, network_kind::tcp);
  EXPECT_EQ(local->profile.max_fetch_buff, 1048576);
  EXPECT_EQ(local->profile.max_fetch_cols, 1000);
  EXPECT_EQ(local->profile.date_form, "D-YMD[4,2,2]");
  EXPECT_EQ(local->profile.eod_code, msg::cursor_not_a_query.number);
  EXPECT_EQ(state_of(*local, msg::change_value_count.number), "21S01");
  EXPECT_EQ(state_of(*local, 50003), "S1008");
  EXPECT_EQ(state_of(*local, 950667), "S0022");
  EXPECT_EQ(local->map_errors.size(), 95U);
  (void)read("other", state);
  EXPECT_EQ(state, "IM998");
}

TEST_F(DataSources, AFileNamesItsSourcesAndKeepsTheLocalOne) {
  write_file(
      "# sources of this account\n"
      "\n"
      "[ODBC DATA SOURCES]\n"
      "<remote1>\n"
      "   dbmstype   =   KESTRUNE\n"
      "NETWORK = TCP/IP\n"
      "HOST = db.example.org\n"
      "MAPERROR = 42s99 = 950136\n"
      "EUROCODE = 0x80\n"
      "NLSLCALL = A/B/C/D/E\n"
      "<lower>\n"
      "DBMSTYPE = kestrune\n"
      "<squeezed>\n"
      "DBMSTYPE = KESTRUNE\n"
      "NETWORK = TCP/IP\n"
      "MAXCHAR=5\n"
      "<slashes>\n"
      "DBMSTYPE = KESTRUNE\n"
      "NETWORK = TCP/IP\n"
      "NLSLCALL = A/B/C/D\n"
      "<badeuro>\n"
      "DBMSTYPE = KESTRUNE\n"
      "NETWORK = TCP/IP\n"
      "EUROCODE = 0x8G\n"
      "<mine>\n"
      "DBMSTYPE = OWN\n"
      "NETWORK = LAN\n"
      "[OWN]\n"
      "MAXCHAR = 77\n");
  std::string state;
  const std::shared_ptr<SQLCONN> remote = read("remote1", state);
  EXPECT_EQ(state, "");
  EXPECT_TRUE(remote->remote);
  EXPECT_EQ(state_of(*remote, msg::constraint_violated.number), "42S99");
  EXPECT_EQ(remote->euro_code, 0x80);
  EXPECT_EQ(remote->locale_names[4], "E");
  // A file without the local source leaves it its built-in lines.
  const std::shared_ptr<SQLCONN> local = read("localze", state);
  EXPECT_EQ(state, "");
  EXPECT_FALSE(local->remote);
  EXPECT_EQ(local->profile.max_fetch_buff, 1048576);
  // A source the file does not name is an ODBC source of that name.
  const std::shared_ptr<SQLCONN> odbc = read("Payroll", state);
  EXPECT_EQ(state, "");
  EXPECT_TRUE(odbc->mode & conn_mode::odbc);
  EXPECT_EQ(odbc->dbms_type, "ODBC");
  EXPECT_EQ(odbc->profile.date_prec, 30);
  // A profile section of the file's own.
  const std::shared_ptr<SQLCONN> mine = read("mine", state);
  EXPECT_EQ(state, "");
  EXPECT_EQ(mine->profile.max_char, 77);
  EXPECT_EQ(mine->net.network, network_kind::lan);

  const struct {
    const char* source;
    const char* state;
  } refused[] = {{"lower", "IM003"}, {"squeezed", "IM997"}, {"slashes", "IM966"}};
  for (const auto& c : refused) {
    (void)read(c.source, state);
    EXPECT_EQ(state, c.state) << c.source;
  }
  EXPECT_EQ(read("badeuro", state)->euro_code, 0);
}

TEST_F(DataSources, DamagedLinesAreRefusedAndALongFileIsCutAtItsLimit) {
  const std::string head = "[ODBC DATA SOURCES]\n<s>\nDBMSTYPE = KESTRUNE\nNETWORK = TCP/IP\n";
  const struct {
    std::string line;
    const char* state;
  } cases[] = {
      {std::string("MAX\0CHAR = 5", 12), "IM997"},  // a byte that no key has
      {"=", "IM997"},
      {"MAXCHAR = " + std::string(200, '9'), "IM998"},  // its second piece defines nothing
      {"MAPERROR = 4200 = 950136", "IM987"},
      {"SQLTYPE = SQL_CHAR = 1(text, 4)", "IM986"},
      {"NETWORK = tcp/ip", "IM999"},
  };
  for (const auto& c : cases) {
    write_file(head + c.line + "\n");
    std::string state;
    (void)read("s", state);
    EXPECT_EQ(state, c.state) << c.line;
  }
  // Lines past the table's room are not read: the MAXCHAR at the end is not reached.
  std::string file = head;
  for (int i = 0; i < 3000; ++i) file += "C-NOTE = " + std::to_string(i) + "\n";
  write_file(file + "MAXCHAR = 9\n");
  std::string state;
  EXPECT_EQ(read("s", state)->profile.max_char, 255);
  EXPECT_EQ(state, "");
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

class Connections : public testing::AccountTest {
 protected:
  void TearDown() override {
    sql_client_reset();
    AccountTest::TearDown();
  }
};

TEST_F(Connections, EveryProcessStartsWithItsLocalConnectionAndNoOdbcLibrary) {
  const SqlHandle* held = handle_of(ATvar[at::hstmt]);
  ASSERT_NE(held, nullptr);
  ASSERT_EQ(held->tag, HandleTag::statement);
  const SQLSTMT& statement = static_cast<const SQLSTMT&>(*held);
  EXPECT_TRUE(statement.flags & stmt_flag::persistent);
  const std::shared_ptr<SQLCONN> connection = statement.connection.lock();
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(connection->source, "localze");
  EXPECT_EQ(connection->state, 3);
  EXPECT_TRUE(connection->local);
  EXPECT_EQ(connection->kind, ConnectionKind::in_process);
  EXPECT_EQ(connection->server_version, 10100);
  EXPECT_EQ(handle_of(ATvar[at::hdbc]), connection.get());
  std::ifstream maps("/proc/self/maps");
  const std::string mapped((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  EXPECT_EQ(mapped.find("libodbc"), std::string::npos);
}

TEST_F(Connections, SourcesThatCannotBeReachedAreRefusedAtConnect) {
  // An engine on another host over TCP needs the user and password to log on with.
  std::ofstream(account_ + "/zeodbc.config") << "[ODBC DATA SOURCES]\n<far>\nDBMSTYPE = KESTRUNE\n"
                                                "NETWORK = TCP/IP\nHOST = db.example.org\nACCOUNT = SALES\n"
                                                "<named>\nDBMSTYPE = KESTRUNE\nNETWORK = TCP/IP\n"
                                                "HOST = db.example.org\nACCOUNT = SALES\nUSERNAME = sales\n";
  std::shared_ptr<SQLENV> environment;
  ASSERT_EQ(ZESQLAllocEnv(environment, nullptr), 0);
  const struct {
    const char* source;
    const char* state;
  } cases[] = {
      {"far", "IM982"}, {"named", "IM980"}, {"Payroll", "S1000"}};  // the driver manager knows no such source
  for (const auto& c : cases) {
    std::shared_ptr<SQLCONN> connection;
    ASSERT_EQ(ZESQLAllocConnect(environment.get(), connection, nullptr), 0);
    EXPECT_EQ(ZESQLConnect(connection.get(), c.source, "", ""), -1) << c.source;
    EXPECT_EQ(connection->state, 2);
    ASSERT_FALSE(connection->last.empty());
    EXPECT_EQ(connection->last.front().sqlstate, c.state) << c.source;
    EXPECT_FALSE(connection->mode & conn_mode::odbc);
  }
  // The local source connects, and its disconnect drops its statements.
  std::shared_ptr<SQLCONN> local;
  ASSERT_EQ(ZESQLAllocConnect(environment.get(), local, nullptr), 0);
  ASSERT_EQ(ZESQLConnect(local.get(), "localze", "", ""), 0);
  std::shared_ptr<SQLSTMT> statement;
  ASSERT_EQ(ZESQLAllocStmt(local.get(), statement, nullptr), 0);
  EXPECT_EQ(ZESQLFreeConnect(local.get(), nullptr), -1);  // still connected
  EXPECT_EQ(ZESQLDisconnect(local.get()), 0);
  EXPECT_EQ(statement->tag, HandleTag::dead);
  EXPECT_EQ(ZESQLDisconnect(local.get()), -1);
  EXPECT_EQ(ZESQLFreeConnect(local.get(), nullptr), 0);
}

}  // namespace
}  // namespace kestrune
