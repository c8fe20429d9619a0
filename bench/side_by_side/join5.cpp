// A join of five small tables with a restriction on each, for Kestrune and for SQLite through
// its C API: J1 to J5, 110 rows each of the numbers A, B and C, and
//
//   SELECT J1.A, J2.B, J3.C, J4.A, J5.B FROM J1, J2, J3, J4, J5
//   WHERE J1.A < 300 AND J2.B < 100 AND J3.C < 200 AND J4.A < 50 AND J5.B < 60 AND J4.C = J1.B;
//
// which gives 1,215 rows. Both sides run it in their own process, again and again for at least
// a fifth of a second, its rows read and thrown away; the figure is statements a second. Before
// the timing the rows of both sides are compared once.

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/str.h"
#include "command/accounts/account_maker.h"
#include "command/accounts/setup.h"
#include "command/session/session.h"
#include "device/print_channel.h"
#include "exec/run/query_execute.h"
#include "file/descriptor.h"
#include "file/open/create.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "platform/home.h"

namespace kestrune::bench {
namespace {

constexpr int table_rows = 110;
constexpr std::int64_t expected_rows = 1215;
constexpr double least_seconds = 0.2;

constexpr char our_statement[] =
    "SELECT J1.A, J2.B, J3.C, J4.A, J5.B FROM J1, J2, J3, J4, J5 WHERE J1.A < 300 AND J2.B < 100 AND "
    "J3.C < 200 AND J4.A < 50 AND J5.B < 60 AND J4.C = J1.B;";
constexpr char peer_statement[] =
    "SELECT j1.a, j2.b, j3.c, j4.a, j5.b FROM j1, j2, j3, j4, j5 WHERE j1.a < 300 AND j2.b < 100 AND "
    "j3.c < 200 AND j4.a < 50 AND j5.b < 60 AND j4.c = j1.b";

using Row = std::array<long, 5>;

// A, B and C of row i (1 to 110) of table `t` (1 to 5): every restriction keeps a few rows, and
// J4.C = J1.B pairs three rows of J4 with three of J1.
std::array<long, 3> values_of(int t, int i) {
  const long a = t == 4 ? i * 15L : i * 10L;
  const long b = i * 10L;
  const long c = t == 3 ? i * 20L + 10 : i * 10L;
  return {a, b, c};
}

void write_file(const std::string& path, const std::vector<std::pair<std::string, std::string>>& records) {
  NewFile shape;
  shape.modulus = 7;
  if (do_mkdb(path, shape) != 0) throw std::runtime_error("cannot make " + path);
  FDESC file;
  int status = 0;
  if (!DBopen(file, path, status, 0)) throw std::runtime_error("cannot open " + path);
  for (const auto& [key, record] : records)
    if (DBwrite(file, key, record, 0, status) != WriteResult::written)
      throw std::runtime_error("cannot write into " + path);
  DBclose(file);
}

std::string field_item(int field) {
  const std::string f(1, mark::field);
  return "D" + f + std::to_string(field) + f + f + "X" + f + "10R" + f + "S";
}

// The account of the five files and their dictionaries, entered.
void make_tables(const std::string& dir) {
  const std::string home(getzehome(1).value_or(""));
  const VocabularyFlavour* flavour = find_vocabulary_flavour("IDEAL");
  if (!flavour || make_account(home, "JOIN" + std::to_string(::getpid()), dir, *flavour) != 0)
    throw std::runtime_error("cannot make the account " + dir);
  FDESC voc;
  int status = 0;
  if (!DBopen(voc, dir + "/VOC", status, 0)) throw std::runtime_error("cannot open the VOC");
  for (int t = 1; t <= 5; ++t) {
    const std::string name = "J" + std::to_string(t);
    std::vector<std::pair<std::string, std::string>> records;
    for (int i = 1; i <= table_rows; ++i) {
      const auto [a, b, c] = values_of(t, i);
      records.emplace_back(std::to_string(i), std::to_string(a) + mark::field + std::to_string(b) +
                                                  mark::field + std::to_string(c));
    }
    write_file(dir + "/" + name, records);
    write_file(dir + "/D_" + name, {{"A", field_item(1)}, {"B", field_item(2)}, {"C", field_item(3)}});
    if (DBwrite(voc, name, std::string("F") + mark::field + name + mark::field + "D_" + name, 0, status) !=
        WriteResult::written)
      throw std::runtime_error("cannot write the VOC");
  }
  DBclose(voc);
  if (::chdir(dir.c_str()) != 0) throw std::runtime_error("cannot enter " + dir);
}

// The report's rows: lines of five numbers.
std::vector<Row> report_rows(const std::string& text) {
  std::vector<Row> rows;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    Row row{};
    std::size_t n = 0;
    std::string word;
    bool numbers = true;
    while (words >> word) {
      if (n == row.size() || word.find_first_not_of("-0123456789") != std::string::npos) {
        numbers = false;
        break;
      }
      row[n++] = std::stol(word);
    }
    if (numbers && n == row.size()) rows.push_back(row);
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Runs our statement with the report going to `path`; the count of rows it listed.
std::int64_t run_ours(const char* path) {
  std::fflush(stdout);
  const int kept = ::dup(1);
  const int out = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(out, 1);
  ::close(out);
  const std::int64_t listed = query_execute("SELECT", our_statement, {}, false, query_call::command);
  Pflush(0);
  std::fflush(stdout);
  ::dup2(kept, 1);
  ::close(kept);
  return listed;
}

std::vector<Row> peer_rows(sqlite3_stmt* select) {
  std::vector<Row> rows;
  while (sqlite3_step(select) == SQLITE_ROW) {
    Row row{};
    for (int c = 0; c < 5; ++c) row[static_cast<std::size_t>(c)] = sqlite3_column_int64(select, c);
    rows.push_back(row);
  }
  sqlite3_reset(select);
  std::sort(rows.begin(), rows.end());
  return rows;
}

// The rows of the peer's statement, made in a database of its own beside ours.
std::vector<Row> expected_of(const std::string& directory);

}  // namespace

double join5_kestrune(const std::string& directory) {
  const std::string dir = directory + "/join5";
  std::filesystem::remove_all(dir);
  make_tables(dir);
  ze_init_runtime_environment();
  if (clattach(0) != 0) throw std::runtime_error("cannot attach the account");
  ze_init_SQL_environment();
  const std::string shown = dir + "/rows.txt";
  if (run_ours(shown.c_str()) != expected_rows)
    throw std::runtime_error("join5 listed a wrong count of rows");
  std::ifstream text(shown);
  const std::string report((std::istreambuf_iterator<char>(text)), std::istreambuf_iterator<char>());
  if (report_rows(report) != expected_of(directory)) throw std::runtime_error("join5: the rows differ");
  int runs = 0;
  const auto start = std::chrono::steady_clock::now();
  std::chrono::duration<double> took{};
  do {
    if (run_ours("/dev/null") != expected_rows)
      throw std::runtime_error("join5 listed a wrong count of rows");
    ++runs;
    took = std::chrono::steady_clock::now() - start;
  } while (took.count() < least_seconds);
  ze_cleanup_runtime_environment();
  return runs / took.count();
}

namespace {

sqlite3* peer_database(const std::string& path) {
  std::filesystem::remove(path);
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot open SQLite");
  const auto exec = [&](const std::string& sql) {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sql);
  };
  exec("PRAGMA synchronous=OFF");
  exec("BEGIN");
  for (int t = 1; t <= 5; ++t) {
    const std::string name = "j" + std::to_string(t);
    exec("CREATE TABLE " + name + " (id INTEGER PRIMARY KEY, a INTEGER, b INTEGER, c INTEGER)");
    for (int i = 1; i <= table_rows; ++i) {
      const auto [a, b, c] = values_of(t, i);
      exec("INSERT INTO " + name + " VALUES (" + std::to_string(i) + ", " + std::to_string(a) + ", " +
           std::to_string(b) + ", " + std::to_string(c) + ")");
    }
  }
  exec("COMMIT");
  return db;
}

sqlite3_stmt* prepared(sqlite3* db) {
  sqlite3_stmt* select = nullptr;
  if (sqlite3_prepare_v2(db, peer_statement, -1, &select, nullptr) != SQLITE_OK)
    throw std::runtime_error("SQLite refused the join");
  return select;
}

std::vector<Row> expected_of(const std::string& directory) {
  sqlite3* db = peer_database(directory + "/join5_expected.db");
  sqlite3_stmt* select = prepared(db);
  std::vector<Row> rows = peer_rows(select);
  sqlite3_finalize(select);
  sqlite3_close(db);
  return rows;
}

}  // namespace

double join5_sqlite(const std::string& directory) {
  sqlite3* db = peer_database(directory + "/join5.db");
  sqlite3_stmt* select = prepared(db);
  if (static_cast<std::int64_t>(peer_rows(select).size()) != expected_rows)
    throw std::runtime_error("SQLite's join gave a wrong count of rows");
  int runs = 0;
  const auto start = std::chrono::steady_clock::now();
  std::chrono::duration<double> took{};
  do {
    std::int64_t rows = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
      for (int c = 0; c < 5; ++c) (void)sqlite3_column_int64(select, c);
      ++rows;
    }
    sqlite3_reset(select);
    if (rows != expected_rows) throw std::runtime_error("SQLite's join gave a wrong count of rows");
    ++runs;
    took = std::chrono::steady_clock::now() - start;
  } while (took.count() < least_seconds);
  sqlite3_finalize(select);
  sqlite3_close(db);
  return runs / took.count();
}

}  // namespace kestrune::bench
