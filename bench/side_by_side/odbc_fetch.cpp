// A program's SQL through the client on an ODBC source, against the same driver called straight:
// `odbc_fetch` fetches every row of a SQLite table of five columns through SQLite's ODBC driver,
// ours into bound variables by one SELECT, the peer by a plain loop of SQLBindCol and SQLFetch.
// The rows are made beforehand with SQLite's C API; each side checks what it fetched. Rows a
// second.

#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "sqlclient/connect.h"
#include "sqlclient/handles.h"
#include "sqlclient/opcodes/values.h"
#include "sqlclient/statement.h"

namespace kestrune::bench {
namespace {

constexpr const char* sqlite_driver = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";

// The source "bench" on the table R of `count` rows in the directory's database, named to the
// driver manager by files of the directory.
void make_source(const std::string& directory, std::int64_t count) {
  std::filesystem::create_directories(directory);
  const std::string database = directory + "/odbc.db";
  std::filesystem::remove(database);
  sqlite3* db = nullptr;
  if (sqlite3_open(database.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot open SQLite");
  // Columns of declared sizes, as a table meant for ODBC clients has: a driver reports them.
  sqlite3_exec(db,
               "CREATE TABLE r(id INTEGER PRIMARY KEY, name VARCHAR(20), city VARCHAR(20), qty INTEGER, "
               "note VARCHAR(20))",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO r VALUES (?, ?, ?, ?, ?)", -1, &insert, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  for (std::int64_t i = 0; i < count; ++i) {
    const std::string name = "name" + std::to_string(i % 997), city = "city" + std::to_string(i % 31);
    sqlite3_bind_int64(insert, 1, i);
    sqlite3_bind_text(insert, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, city.c_str(), static_cast<int>(city.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 4, i % 1000);
    sqlite3_bind_text(insert, 5, "note", 4, SQLITE_STATIC);
    if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error("SQLite refused a row");
    sqlite3_reset(insert);
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_finalize(insert);
  sqlite3_close(db);
  std::ofstream(directory + "/odbcinst.ini") << "";
  std::ofstream(directory + "/odbc.ini")
      << "[bench]\nDriver = " << sqlite_driver << "\nDatabase = " << database << "\n";
  std::ofstream(directory + "/zeodbc.config") << "[ODBC DATA SOURCES]\n";
  ::setenv("ODBCSYSINI", directory.c_str(), 1);
  ::setenv("ODBCINI", (directory + "/odbc.ini").c_str(), 1);
  if (::chdir(directory.c_str()) != 0) throw std::runtime_error("cannot enter " + directory);
}

constexpr const char* query = "SELECT id, name, city, qty, note FROM r ORDER BY id";

// What a fetch of the rows must give: the sum of the keys.
std::int64_t key_sum(std::int64_t count) { return count * (count - 1) / 2; }

}  // namespace

double odbc_fetch_kestrune(const std::string& directory, std::int64_t n) {
  make_source(directory, n);
  std::shared_ptr<SQLENV> environment;
  std::shared_ptr<SQLCONN> connection;
  std::shared_ptr<SQLSTMT> statement;
  if (ZESQLAllocEnv(environment, nullptr) != 0 ||
      ZESQLAllocConnect(environment.get(), connection, nullptr) != 0)
    throw std::runtime_error("no handles");
  if (ZESQLConnect(connection.get(), "bench", "", "") < 0)
    throw std::runtime_error("the source does not connect");
  if (ZESQLAllocStmt(connection.get(), statement, nullptr) != 0) throw std::runtime_error("no statement");
  const auto start = std::chrono::steady_clock::now();
  if (ZESQLExecDirect(statement.get(), query, sqlc_param_to_sql, sqlc_column_to_var) != 0)
    throw std::runtime_error("the SELECT was refused");
  VAR columns[5];
  const int types[] = {102, 1, 1, 102, 1};
  for (int c = 0; c < 5; ++c)
    if (ZESQLBindCol(statement.get(), c + 1, types[c], &columns[c]) != 0)
      throw std::runtime_error("a column does not bind");
  std::int64_t rows = 0, sum = 0;
  int got = 0;
  while ((got = ZESQLFetch(statement.get(), sqlc_column_to_var)) == 0) {
    ++rows;
    sum += columns[0].integer();
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (got != sql_rc::no_data || rows != n || sum != key_sum(n))
    throw std::runtime_error("a fetch went wrong");
  statement.reset();
  (void)ZESQLDisconnect(connection.get());
  return static_cast<double>(rows) / took.count();
}

double odbc_fetch_driver(const std::string& directory, std::int64_t n) {
  make_source(directory, n);
  SQLHENV environment = SQL_NULL_HENV;
  SQLHDBC connection = SQL_NULL_HDBC;
  SQLHSTMT statement = SQL_NULL_HSTMT;
  SQLAllocEnv(&environment);
  SQLAllocConnect(environment, &connection);
  std::string source = "bench", none;
  if (!SQL_SUCCEEDED(
          SQLConnect(connection, reinterpret_cast<SQLCHAR*>(source.data()), SQL_NTS, nullptr, 0, nullptr, 0)))
    throw std::runtime_error("the source does not connect");
  SQLAllocStmt(connection, &statement);
  const auto start = std::chrono::steady_clock::now();
  std::string text = query;
  if (!SQL_SUCCEEDED(SQLExecDirect(statement, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS)))
    throw std::runtime_error("the SELECT was refused");
  SQLINTEGER id = 0, qty = 0;
  char name[32], city[32], note[32];
  SQLLEN lengths[5];
  SQLBindCol(statement, 1, SQL_C_SLONG, &id, 0, &lengths[0]);
  SQLBindCol(statement, 2, SQL_C_CHAR, name, sizeof name, &lengths[1]);
  SQLBindCol(statement, 3, SQL_C_CHAR, city, sizeof city, &lengths[2]);
  SQLBindCol(statement, 4, SQL_C_SLONG, &qty, 0, &lengths[3]);
  SQLBindCol(statement, 5, SQL_C_CHAR, note, sizeof note, &lengths[4]);
  std::int64_t rows = 0, sum = 0;
  while (SQL_SUCCEEDED(SQLFetch(statement))) {
    ++rows;
    sum += id;
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (rows != n || sum != key_sum(n)) throw std::runtime_error("a fetch went wrong");
  SQLFreeStmt(statement, SQL_DROP);
  SQLDisconnect(connection);
  SQLFreeConnect(connection);
  SQLFreeEnv(environment);
  return static_cast<double>(rows) / took.count();
}

}  // namespace kestrune::bench
