// Inserts into a table with a key, a NOT NULL column and a foreign key, for Kestrune and for
// SQLite with foreign keys on: 100,000 rows (fewer when fewer records are asked for) naming
// 1,000 parent rows, each row checked. `insert_checked` writes each row on its own;
// `insert_select` moves them all by one INSERT ... SELECT from a plain file (a table) of the
// same rows. Rows a second.

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/str.h"
#include "command/accounts/account_maker.h"
#include "command/accounts/setup.h"
#include "command/session/session.h"
#include "exec/run/query_execute.h"
#include "file/descriptor.h"
#include "file/open/create.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "platform/home.h"
#include "platform/session/logon.h"
#include "sqlcat/area.h"
#include "sqlcat/stored.h"

namespace kestrune::bench {
namespace {

constexpr std::int64_t parents = 1000;

std::int64_t rows_of(std::int64_t n) { return std::min<std::int64_t>(100'000, n); }

std::string parent_of(std::int64_t i) { return "p" + std::to_string(i % parents); }

sica_column key_column(const char* name) {
  sica_column c;
  c.name = name;
  c.format = "10L";
  c.key_position = 1;
  c.sql_type = 6;
  c.flags = sica_column_flag::key_part | sica_column_flag::not_null | sica_column_flag::not_empty;
  return c;
}

sica_column data_column(const char* name, int number, std::uint32_t flags) {
  sica_column c;
  c.name = name;
  c.format = "10L";
  c.column_number = static_cast<std::int16_t>(number);
  c.sql_type = 6;
  c.flags = flags;
  return c;
}

void make_table(const std::string& path, SICA area) {
  sica_seal(area);
  NewFile shape;
  shape.modulus = 200;
  if (do_mkdb(path, shape) != 0) throw std::runtime_error("cannot make " + path);
  FDESC file;
  int status = 0;
  if (!DBopen(file, path, status, open_flag::sql_optional) ||
      DBupdateSICA(file, *DBencodeSICA(area), false) != 0)
    throw std::runtime_error("cannot store the area of " + path);
  DBclose(file);
}

// PARENT (ID key) and CHILD (ID key, NAME NOT NULL, PID referencing PARENT) in `dir`.
void make_checked_tables(const std::string& dir) {
  const std::int32_t owner = DBget_auth_id();
  SICA parent = DBcreate_sica(owner, "BENCH", "PARENT");
  sica_append_entry(parent, SicaSection::columns, sica_encode_column(key_column("ID")));
  sica_refer by;
  by.flags = 0x1;
  by.other_table = "CHILD";
  by.other_columns = "2";
  by.columns = "0 1";
  sica_append_entry(parent, SicaSection::refers, sica_encode_refer(by));
  SICA child = DBcreate_sica(owner, "BENCH", "CHILD");
  sica_append_entry(child, SicaSection::columns, sica_encode_column(key_column("ID")));
  sica_append_entry(child, SicaSection::columns,
                    sica_encode_column(data_column("NAME", 1, sica_column_flag::not_null)));
  sica_append_entry(child, SicaSection::columns, sica_encode_column(data_column("PID", 2, 0)));
  child.set_word(sica_word::last_column, 2);
  sica_refer to;
  to.other_table = "PARENT";
  to.other_columns = "0 1";
  to.columns = "2";
  sica_append_entry(child, SicaSection::refers, sica_encode_refer(to));
  make_table(dir + "/PARENT", std::move(parent));
  make_table(dir + "/CHILD", std::move(child));
}

void write_parents(FDESC& p) {
  int status = 0;
  for (std::int64_t i = 0; i < parents; ++i)
    if (DBwrite(p, parent_of(i), "parent", 0, status) != WriteResult::written)
      throw std::runtime_error("a parent was refused");
}

void write_file(const std::string& path, const std::vector<std::pair<std::string, std::string>>& records) {
  NewFile shape;
  shape.modulus = 200;
  if (do_mkdb(path, shape) != 0) throw std::runtime_error("cannot make " + path);
  FDESC file;
  int status = 0;
  if (!DBopen(file, path, status, 0)) throw std::runtime_error("cannot open " + path);
  for (const auto& [key, record] : records)
    if (DBwrite(file, key, record, 0, status) != WriteResult::written)
      throw std::runtime_error("cannot write into " + path);
  DBclose(file);
}

}  // namespace

double insert_checked_kestrune(const std::string& directory, std::int64_t n) {
  const std::string dir = directory + "/checked";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  make_checked_tables(dir);
  FDESC p, c;
  int status = 0;
  if (!DBopen(p, dir + "/PARENT", status, 0) || !DBopen(c, dir + "/CHILD", status, 0) || !c.sql)
    throw std::runtime_error("cannot open the checked tables");
  write_parents(p);
  const std::int64_t count = rows_of(n);
  std::string record;
  const auto start = std::chrono::steady_clock::now();
  for (std::int64_t i = 0; i < count; ++i) {
    record = "name";
    record += mark::field;
    record += parent_of(i * 7);
    if (DBwrite(c, std::to_string(i), record, 0, status) != WriteResult::written)
      throw std::runtime_error("a row was refused");
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  // A row naming no parent is refused.
  if (DBwrite(c, "orphan", std::string("name") + mark::field + "nobody", 0, status) == WriteResult::written)
    throw std::runtime_error("an orphan was taken");
  DBclose(c);
  DBclose(p);
  return static_cast<double>(count) / took.count();
}

double insert_select_kestrune(const std::string& directory, std::int64_t n) {
  const std::string dir = directory + "/selected";
  std::filesystem::remove_all(dir);
  const std::string home(getzehome(1).value_or(""));
  const VocabularyFlavour* flavour = find_vocabulary_flavour("IDEAL");
  if (!flavour || make_account(home, "BENCH" + std::to_string(::getpid()), dir, *flavour) != 0)
    throw std::runtime_error("cannot make the account " + dir);
  make_checked_tables(dir);
  const std::int64_t count = rows_of(n);
  std::vector<std::pair<std::string, std::string>> rows;
  for (std::int64_t i = 0; i < count; ++i)
    rows.emplace_back(std::to_string(i), std::string("name") + mark::field + parent_of(i * 7));
  write_file(dir + "/SRC", rows);
  // The tables' key column is ID; SRC is read by its @ID.
  const std::vector<std::pair<std::string, std::string>> items = {
      {"ID", std::string("D") + mark::field + "0" + mark::field + mark::field + "ID" + mark::field + "10L" +
                 mark::field + "S"},
      {"@ID", std::string("D") + mark::field + "0" + mark::field + mark::field + "ID" + mark::field + "10L" +
                  mark::field + "S"},
      {"NAME", std::string("D") + mark::field + "1" + mark::field + mark::field + "NAME" + mark::field +
                   "10L" + mark::field + "S"},
      {"PID", std::string("D") + mark::field + "2" + mark::field + mark::field + "PID" + mark::field + "10L" +
                  mark::field + "S"}};
  for (const char* name : {"D_SRC", "D_CHILD", "D_PARENT"}) write_file(dir + "/" + name, items);
  {
    FDESC voc;
    int status = 0;
    if (!DBopen(voc, dir + "/VOC", status, 0)) throw std::runtime_error("cannot open the VOC");
    for (const char* name : {"SRC", "CHILD", "PARENT"})
      if (DBwrite(voc, name, std::string("F") + mark::field + name + mark::field + "D_" + name, 0, status) !=
          WriteResult::written)
        throw std::runtime_error("cannot write the VOC");
    DBclose(voc);
  }
  if (::chdir(dir.c_str()) != 0) throw std::runtime_error("cannot enter " + dir);
  ze_init_runtime_environment();
  if (clattach(0) != 0) throw std::runtime_error("cannot attach the account");
  ze_init_SQL_environment();
  {
    FDESC p;
    int status = 0;
    if (!DBopen(p, dir + "/PARENT", status, 0)) throw std::runtime_error("cannot open PARENT");
    write_parents(p);
    DBclose(p);
  }
  const auto start = std::chrono::steady_clock::now();
  const std::int64_t moved = query_execute(
      "INSERT", "INSERT INTO CHILD (ID, NAME, PID) SELECT @ID, NAME, PID FROM SRC;", {}, false, 14);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (moved != count) throw std::runtime_error("the INSERT moved " + std::to_string(moved) + " rows");
  ze_cleanup_runtime_environment();
  return static_cast<double>(count) / took.count();
}

double insert_select_sqlite(const std::string& directory, std::int64_t n) {
  const std::string path = directory + "/selected.db";
  std::filesystem::remove(path);
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot open SQLite");
  auto exec = [&](const std::string& sql) {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sql);
  };
  exec("PRAGMA journal_mode=WAL");
  exec("PRAGMA synchronous=OFF");
  exec("PRAGMA foreign_keys=ON");
  exec("CREATE TABLE parent(id TEXT PRIMARY KEY)");
  exec("CREATE TABLE child(id TEXT PRIMARY KEY, name TEXT NOT NULL, pid TEXT REFERENCES parent(id))");
  exec("CREATE TABLE src(id TEXT PRIMARY KEY, name TEXT, pid TEXT)");
  exec("BEGIN");
  for (std::int64_t i = 0; i < parents; ++i) exec("INSERT INTO parent VALUES ('" + parent_of(i) + "')");
  const std::int64_t count = rows_of(n);
  for (std::int64_t i = 0; i < count; ++i)
    exec("INSERT INTO src VALUES ('" + std::to_string(i) + "', 'name', '" + parent_of(i * 7) + "')");
  exec("COMMIT");
  const auto start = std::chrono::steady_clock::now();
  exec("INSERT INTO child SELECT id, name, pid FROM src");
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  sqlite3_close(db);
  return static_cast<double>(count) / took.count();
}

double insert_checked_sqlite(const std::string& directory, std::int64_t n) {
  const std::string path = directory + "/checked.db";
  std::filesystem::remove(path);
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot open SQLite");
  auto exec = [&](const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sql);
  };
  exec("PRAGMA journal_mode=WAL");
  exec("PRAGMA synchronous=OFF");
  exec("PRAGMA foreign_keys=ON");
  exec("CREATE TABLE parent(id TEXT PRIMARY KEY)");
  exec("CREATE TABLE child(id TEXT PRIMARY KEY, name TEXT NOT NULL, pid TEXT REFERENCES parent(id))");
  exec("BEGIN");
  for (std::int64_t i = 0; i < parents; ++i)
    exec(("INSERT INTO parent VALUES ('" + parent_of(i) + "')").c_str());
  exec("COMMIT");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO child VALUES (?, 'name', ?)", -1, &insert, nullptr);
  const std::int64_t count = rows_of(n);
  const auto start = std::chrono::steady_clock::now();
  for (std::int64_t i = 0; i < count; ++i) {
    const std::string key = std::to_string(i), pid = parent_of(i * 7);
    sqlite3_bind_text(insert, 1, key.c_str(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, pid.c_str(), static_cast<int>(pid.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error("SQLite refused a row");
    sqlite3_reset(insert);
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  sqlite3_finalize(insert);
  sqlite3_close(db);
  return static_cast<double>(count) / took.count();
}

}  // namespace kestrune::bench
