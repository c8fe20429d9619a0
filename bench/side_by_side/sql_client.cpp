// A program's SQL through the client on the process's local connection, against SQLite's C API
// on the same rows in one process: `sqlclient_insert` inserts rows of five columns by one
// prepared INSERT with parameter arrays of 100 rows in one transaction; `sqlclient_fetch`
// fetches them all into bound variables by one SELECT; `trigger_insert` inserts as
// `sqlclient_insert` does into a table whose AFTER INSERT trigger writes one record to a log
// table (a catalogued program on our side, a trigger's INSERT on SQLite's). Rows a second.

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/values/at_variables.h"
#include "command/accounts/account_maker.h"
#include "command/accounts/setup.h"
#include "command/accounts/vocabulary.h"
#include "command/session/session.h"
#include "ddl/catalog.h"
#include "ddl/statement.h"
#include "file/open/open.h"
#include "interp/code/code_builder.h"
#include "interp/code/object_codec.h"
#include "platform/home.h"
#include "platform/session/logon.h"
#include "sqlclient/handles.h"
#include "sqlclient/opcodes/values.h"
#include "sqlclient/statement.h"
#include "txn/transaction.h"

namespace kestrune::bench {
namespace {

constexpr int array_rows = 100;

std::int64_t insert_rows_of(std::int64_t n) { return std::min<std::int64_t>(100'000, n); }

std::string name_of(std::int64_t i) { return "name" + std::to_string(i % 997); }
std::string city_of(std::int64_t i) { return "city" + std::to_string(i % 31); }

// An account of its own holding the table R (ID, NAME, CITY, QTY, NOTE), entered by this process
// with its local connection open.
SQLCONN& enter_table_account(const std::string& dir) {
  std::filesystem::remove_all(dir);
  const std::string home(getzehome(1).value_or(""));
  const VocabularyFlavour* flavour = find_vocabulary_flavour("IDEAL");
  const std::string name = "SQLC" + std::to_string(::getpid());
  if (!flavour || make_account(home, name, dir, *flavour) != 0)
    throw std::runtime_error("cannot make the account " + dir);
  if (::chdir(dir.c_str()) != 0) throw std::runtime_error("cannot enter " + dir);
  ze_init_runtime_environment();
  if (clattach(0) != 0) throw std::runtime_error("cannot attach the account");
  ze_init_SQL_environment();
  if (ze_init_local_connect() != 0) throw std::runtime_error("no local connection");
  ddl::Session session = ddl::current_session();
  if (session.schema.empty()) {
    if (ddl::register_schema(home, name, dir, DBget_auth_id()) != 0) throw std::runtime_error("no schema");
    session = ddl::current_session();
  }
  if (ddl::run_statement("CREATE TABLE R (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20), "
                         "CITY VARCHAR(20), QTY INTEGER, NOTE VARCHAR(20))",
                         session) != 0)
    throw std::runtime_error("cannot create the table");
  auto* connection = static_cast<SQLCONN*>(handle_of(ATvar[at::hdbc]));
  if (!connection) throw std::runtime_error("no local connection");
  return *connection;
}

SQLSTMT& new_statement(SQLCONN& connection, std::vector<std::shared_ptr<SQLSTMT>>& keep) {
  std::shared_ptr<SQLSTMT> statement;
  if (ZESQLAllocStmt(&connection, statement, nullptr) != 0) throw std::runtime_error("no statement");
  keep.push_back(statement);
  return *statement;
}

// Inserts `count` rows by parameter arrays inside one transaction of the engine.
void insert_through_client(SQLCONN& connection, std::int64_t count,
                           std::vector<std::shared_ptr<SQLSTMT>>& keep) {
  SQLSTMT& insert = new_statement(connection, keep);
  if (ZESQLPrepare(&insert, "INSERT INTO R (ID, NAME, CITY, QTY, NOTE) VALUES (?, ?, ?, ?, ?)") != 0)
    throw std::runtime_error("the INSERT does not prepare");
  std::vector<VAR> columns[5];
  for (std::vector<VAR>& column : columns) column.resize(array_rows);
  const int types[] = {4, 12, 12, 4, 12};
  for (int c = 0; c < 5; ++c)
    if (ZESQLBindParameter(&insert, c + 1, 1, 100, types[c], 0, 0, columns[c].data()) != 0)
      throw std::runtime_error("a parameter does not bind");
  if (ZESQLParamOptions(&insert, array_rows) != 0) throw std::runtime_error("no parameter arrays");
  TXbegin(1, default_isolation);
  for (std::int64_t first = 0; first < count; first += array_rows) {
    for (int r = 0; r < array_rows; ++r) {
      const std::int64_t i = first + r;
      columns[0][r].store_integer(static_cast<std::int32_t>(i));
      columns[1][r].store_string(name_of(i));
      columns[2][r].store_string(city_of(i));
      columns[3][r].store_integer(static_cast<std::int32_t>(i % 1000));
      columns[4][r].store_string("note");
    }
    if (ZESQLExecute(&insert, sqlc_param_to_sql, sqlc_column_to_var) != 0)
      throw std::runtime_error("an execute was refused");
  }
  if (TXcommit(TX_active) != TxEnd::ended) throw std::runtime_error("the commit failed");
}

sqlite3* sqlite_table(const std::string& path) {
  std::filesystem::remove(path);
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot open SQLite");
  for (const char* sql :
       {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=OFF",
        "CREATE TABLE r(id INTEGER PRIMARY KEY, name TEXT, city TEXT, qty INTEGER, note TEXT)"})
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sql);
  return db;
}

void sqlite_insert(sqlite3* db, std::int64_t count) {
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO r VALUES (?, ?, ?, ?, ?)", -1, &insert, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  for (std::int64_t i = 0; i < count; ++i) {
    const std::string name = name_of(i), city = city_of(i);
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
}

// The log table RLOG and the trigger LOGS on R, whose program writes the new row's key with the
// note "logged" into RLOG.
void add_log_trigger() {
  ddl::Session session = ddl::current_session();
  if (ddl::run_statement("CREATE TABLE RLOG (ID INTEGER NOT NULL PRIMARY KEY, NOTE VARCHAR(20))", session) !=
      0)
    throw std::runtime_error("cannot create the log table");
  CodeBuilder code;
  std::vector<CodeBuilder::Operand> args;
  for (int i = 0; i < 14; ++i) args.push_back(code.argument());
  const CodeBuilder::Operand file = code.local();
  code.op("open").operand(code.text("")).operand(code.text("RLOG")).operand(code.integer(0)).operand(file);
  code.op("write").operand(code.text("logged")).operand(file).operand(args[5]).operand(code.integer(0));
  Program program = code.finish("LOGROW");
  program.stamp = 1;
  const std::string catalogue = std::string(getzehome(1).value_or("")) + "/catdir";
  std::filesystem::create_directories(catalogue);
  std::ofstream(catalogue + "/LOGROW", std::ios::binary | std::ios::trunc) << encode_object_file(program);
  if (ddl::run_statement("CREATE TRIGGER LOGS AFTER INSERT ON R PROGRAM LOGROW", session) != 0)
    throw std::runtime_error("cannot create the trigger");
}

}  // namespace

SQLCONN& sql_table_account(const std::string& dir) { return enter_table_account(dir); }

void sql_table_rows(SQLCONN& connection, std::int64_t count, std::vector<std::shared_ptr<SQLSTMT>>& keep) {
  insert_through_client(connection, count, keep);
}

double trigger_insert_kestrune(const std::string& directory, std::int64_t n) {
  SQLCONN& connection = enter_table_account(directory + "/trigger_insert");
  add_log_trigger();
  std::vector<std::shared_ptr<SQLSTMT>> keep;
  const std::int64_t count = insert_rows_of(n) / array_rows * array_rows;
  const auto start = std::chrono::steady_clock::now();
  insert_through_client(connection, count, keep);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  // Every row left its record in the log.
  SQLSTMT& counted = new_statement(connection, keep);
  VAR logged;
  if (ZESQLExecDirect(&counted, "SELECT COUNT(*) FROM RLOG", sqlc_param_to_sql, sqlc_column_to_var) != 0 ||
      ZESQLBindCol(&counted, 1, 1, &logged) != 0 || ZESQLFetch(&counted, sqlc_column_to_var) != 0 ||
      logged.string() != std::to_string(count))
    throw std::runtime_error("the trigger did not log every row");
  keep.clear();
  ze_cleanup_runtime_environment();
  return static_cast<double>(count) / took.count();
}

double trigger_insert_sqlite(const std::string& directory, std::int64_t n) {
  sqlite3* db = sqlite_table(directory + "/trigger_insert.db");
  for (const char* sql :
       {"CREATE TABLE rlog(id INTEGER PRIMARY KEY, note TEXT)",
        "CREATE TRIGGER logs AFTER INSERT ON r BEGIN INSERT INTO rlog VALUES (NEW.id, 'logged'); END"})
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sql);
  const std::int64_t count = insert_rows_of(n) / array_rows * array_rows;
  const auto start = std::chrono::steady_clock::now();
  sqlite_insert(db, count);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  sqlite3_close(db);
  return static_cast<double>(count) / took.count();
}

double sqlclient_insert_kestrune(const std::string& directory, std::int64_t n) {
  SQLCONN& connection = enter_table_account(directory + "/sqlclient_insert");
  std::vector<std::shared_ptr<SQLSTMT>> keep;
  const std::int64_t count = insert_rows_of(n) / array_rows * array_rows;
  const auto start = std::chrono::steady_clock::now();
  insert_through_client(connection, count, keep);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  keep.clear();
  ze_cleanup_runtime_environment();
  return static_cast<double>(count) / took.count();
}

double sqlclient_insert_sqlite(const std::string& directory, std::int64_t n) {
  sqlite3* db = sqlite_table(directory + "/sqlclient_insert.db");
  const std::int64_t count = insert_rows_of(n) / array_rows * array_rows;
  const auto start = std::chrono::steady_clock::now();
  sqlite_insert(db, count);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  sqlite3_close(db);
  return static_cast<double>(count) / took.count();
}

double sqlclient_fetch_kestrune(const std::string& directory, std::int64_t n) {
  SQLCONN& connection = enter_table_account(directory + "/sqlclient_fetch");
  std::vector<std::shared_ptr<SQLSTMT>> keep;
  const std::int64_t count = std::max<std::int64_t>(n / array_rows, 1) * array_rows;
  insert_through_client(connection, count, keep);
  SQLSTMT& select = new_statement(connection, keep);
  VAR values[5];
  const auto start = std::chrono::steady_clock::now();
  if (ZESQLExecDirect(&select, "SELECT ID, NAME, CITY, QTY, NOTE FROM R", sqlc_param_to_sql,
                      sqlc_column_to_var) != 0)
    throw std::runtime_error("the SELECT was refused");
  for (int c = 0; c < 5; ++c)
    if (ZESQLBindCol(&select, c + 1, 1, &values[c]) != 0) throw std::runtime_error("a column does not bind");
  std::int64_t fetched = 0;
  int result = 0;
  while ((result = ZESQLFetch(&select, sqlc_column_to_var)) == 0) ++fetched;
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (result != 100 || fetched != count)
    throw std::runtime_error("fetched " + std::to_string(fetched) + " rows");
  keep.clear();
  ze_cleanup_runtime_environment();
  return static_cast<double>(count) / took.count();
}

double sqlclient_fetch_sqlite(const std::string& directory, std::int64_t n) {
  sqlite3* db = sqlite_table(directory + "/sqlclient_fetch.db");
  const std::int64_t count = std::max<std::int64_t>(n / array_rows, 1) * array_rows;
  sqlite_insert(db, count);
  sqlite3_stmt* select = nullptr;
  const auto start = std::chrono::steady_clock::now();
  sqlite3_prepare_v2(db, "SELECT id, name, city, qty, note FROM r", -1, &select, nullptr);
  std::int64_t fetched = 0;
  std::size_t bytes = 0;
  while (sqlite3_step(select) == SQLITE_ROW) {
    for (int c = 0; c < 5; ++c) {
      const unsigned char* text = sqlite3_column_text(select, c);
      bytes += text ? std::char_traits<char>::length(reinterpret_cast<const char*>(text)) : 0;
    }
    ++fetched;
  }
  sqlite3_finalize(select);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  sqlite3_close(db);
  if (fetched != count || bytes == 0) throw std::runtime_error("SQLite fetched too few rows");
  return static_cast<double>(count) / took.count();
}

}  // namespace kestrune::bench
