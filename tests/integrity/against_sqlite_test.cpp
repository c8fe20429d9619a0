// Random inserts, updates and deletes over the three related tables, made here and in SQLite with
// foreign keys on: each change is refused by both or by neither, and the rows stay the same.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <random>
#include <sstream>
#include <vector>

#include "record/scan.h"
#include "tables_fixture.h"

namespace kestrune {
namespace {

using testing::voc;

const std::string null_value(1, '\x80');

// A value of ours: SQLite's NULL is the null value.
using Value = std::optional<std::string>;
std::string stored(const Value& v) { return v ? *v : null_value; }

class Sqlite {
 public:
  Sqlite() {
    sqlite3_open(":memory:", &db_);
    run("PRAGMA foreign_keys = ON");
    run("CREATE TABLE P(ID TEXT PRIMARY KEY, NAME TEXT NOT NULL, CODE INTEGER UNIQUE)");
    run("CREATE TABLE C(CID TEXT PRIMARY KEY, PID TEXT REFERENCES P(ID) ON DELETE CASCADE ON UPDATE CASCADE,"
        " QTY INTEGER CHECK (QTY >= 0))");
    run("CREATE TABLE G(GID TEXT PRIMARY KEY, CID TEXT REFERENCES C(CID) ON DELETE SET NULL,"
        " PID TEXT NOT NULL DEFAULT 'p0' REFERENCES P(ID) ON DELETE SET DEFAULT)");
  }
  ~Sqlite() { sqlite3_close(db_); }

  void run(const char* sql) {
    ASSERT_EQ(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  }

  /// Runs one statement with its values bound: true when it succeeded.
  bool change(const std::string& sql, const std::vector<Value>& values) {
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
    for (std::size_t i = 0; i < values.size(); ++i) {
      const int at = static_cast<int>(i + 1);
      if (values[i])
        sqlite3_bind_text(statement, at, values[i]->c_str(), static_cast<int>(values[i]->size()),
                          SQLITE_TRANSIENT);
      else
        sqlite3_bind_null(statement, at);
    }
    const int rc = sqlite3_step(statement);
    sqlite3_finalize(statement);
    return rc == SQLITE_DONE;
  }

  /// Every row of a table: key, then the two columns in our stored form, ordered by key.
  std::vector<std::string> rows(const std::string& table) {
    std::vector<std::string> out;
    sqlite3_stmt* statement = nullptr;
    const std::string sql = "SELECT * FROM " + table + " ORDER BY 1";
    sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr);
    while (sqlite3_step(statement) == SQLITE_ROW) {
      std::string row;
      for (int c = 0; c < 3; ++c) {
        if (c > 0) row += c == 1 ? "=" : std::string(1, mark::field);
        const unsigned char* text = sqlite3_column_text(statement, c);
        row += text ? reinterpret_cast<const char*>(text) : null_value;
      }
      out.push_back(row);
    }
    sqlite3_finalize(statement);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

class AgainstSqlite : public testing::ThreeTables {
 protected:
  /// Every row of one of our tables in the same form, ordered by key.
  std::vector<std::string> rows(const std::string& name) {
    std::vector<std::string> keys;
    ScanState scan;
    STR key, record;
    std::int64_t count = 0;
    int result = DBscan(table(name), scan_mode::start, key, record, 0, true, count, &scan);
    while (result == scan_result::key) {
      keys.emplace_back(key);
      result = DBscan(table(name), scan_mode::next, key, record, 0, true, count, &scan);
    }
    scan.end();
    std::sort(keys.begin(), keys.end());
    std::vector<std::string> out;
    for (const std::string& k : keys) out.push_back(k + "=" + row(name, k).value_or("?"));
    return out;
  }

  bool exists(const std::string& name, const std::string& id) { return row(name, id).has_value(); }

  /// INSERT: a row whose key is taken is refused, as SQLite refuses it.
  bool insert(const std::string& name, const std::string& id, const std::string& record) {
    return !exists(name, id) && write(name, id, record) == 0;
  }
  /// UPDATE of the columns of an existing row.
  bool update(const std::string& name, const std::string& id, const std::string& record) {
    return !exists(name, id) || write(name, id, record) == 0;
  }

  void random_changes();

  /// Gives C an index on its foreign key, through which the children of a parent are found.
  void index_children() {
    FDESC& c = table("C");
    IndexDefinition pid{.name = "PID", .type = 'D', .definition = "1"};
    ASSERT_EQ(create_index(c, pid), 0);
    DBclose(c);
    int status = 0;
    ASSERT_EQ(DBopen(c, account_ + "/C", status, 0), 1);
    ASSERT_EQ(c.indexes.size(), 1u);
  }
};

TEST_F(AgainstSqlite, RandomChangesLeaveTheSameRows) { random_changes(); }

TEST_F(AgainstSqlite, RandomChangesLeaveTheSameRowsWhenChildrenAreFoundByAnIndex) {
  index_children();
  if (!HasFatalFailure()) random_changes();
}

void AgainstSqlite::random_changes() {
  Sqlite reference;
  ASSERT_FALSE(HasFatalFailure());
  // SEED replays another sequence.
  std::mt19937 random(std::getenv("SEED") ? std::atoi(std::getenv("SEED")) : 20261229);
  auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
  const std::vector<std::string> parents = {"p0", "p1", "p2", "O'x", "a\"b"};
  const std::vector<std::string> children = {"c1", "c2", "c3", "O'x"};
  const std::vector<std::string> grandchildren = {"g1", "g2", "g3", "g4"};
  const std::vector<std::string> names = {"n", "O'x", "m"};
  const std::vector<std::string> codes = {"1", "2", "3", "4", "5", "6"};
  const std::vector<std::string> quantities = {"0", "1", "7", "-1"};
  auto parent_or_null = [&]() -> Value {
    if (random() % 8 == 0) return std::nullopt;
    return pick(parents);
  };

  std::ostringstream log;
  for (int step = 0; step < 1500; ++step) {
    bool ours = false, theirs = false;
    const int op = static_cast<int>(random() % 12);
    std::string what;
    if (op == 0 || op == 1) {
      const std::string id = pick(parents), code = pick(codes);
      const Value name = random() % 10 == 0 ? Value() : Value(pick(names));
      what = "insert P " + id;
      ours = insert("P", id, voc({stored(name), code}));
      theirs = reference.change("INSERT INTO P VALUES (?, ?, ?)", {id, name, code});
    } else if (op == 2) {
      const std::string id = pick(parents), code = pick(codes), name = pick(names);
      what = "update P " + id;
      ours = update("P", id, voc({name, code}));
      theirs = reference.change("UPDATE P SET NAME = ?, CODE = ? WHERE ID = ?", {name, code, id});
    } else if (op == 3) {
      const std::string id = pick(parents), to = pick(parents);
      what = "rekey P " + id + " to " + to;
      const std::optional<std::string> record = row("P", id);
      if (!record || id == to) {
        ours = true;
      } else if (exists("P", to)) {
        ours = false;
      } else {
        int status = 0;
        ours = write_rules()->change_key(table("P"), id, to, *record, 0, status) == WriteResult::written;
      }
      theirs = reference.change("UPDATE P SET ID = ? WHERE ID = ?", {to, id});
    } else if (op == 4) {
      const std::string id = pick(parents);
      what = "delete P " + id;
      ours = remove("P", id) == 0;
      theirs = reference.change("DELETE FROM P WHERE ID = ?", {id});
    } else if (op == 5 || op == 6) {
      const std::string id = pick(children), qty = pick(quantities);
      const Value pid = parent_or_null();
      what = "insert C " + id;
      ours = insert("C", id, voc({stored(pid), qty}));
      theirs = reference.change("INSERT INTO C VALUES (?, ?, ?)", {id, pid, qty});
    } else if (op == 7) {
      const std::string id = pick(children), qty = pick(quantities);
      const Value pid = parent_or_null();
      what = "update C " + id;
      ours = update("C", id, voc({stored(pid), qty}));
      theirs = reference.change("UPDATE C SET PID = ?, QTY = ? WHERE CID = ?", {pid, qty, id});
    } else if (op == 8) {
      const std::string id = pick(children);
      what = "delete C " + id;
      ours = remove("C", id) == 0;
      theirs = reference.change("DELETE FROM C WHERE CID = ?", {id});
    } else if (op == 9 || op == 10) {
      const std::string id = pick(grandchildren), pid = pick(parents);
      const Value cid = random() % 4 == 0 ? Value() : Value(pick(children));
      what = "insert G " + id;
      ours = insert("G", id, voc({stored(cid), pid}));
      theirs = reference.change("INSERT INTO G VALUES (?, ?, ?)", {id, cid, pid});
    } else {
      const std::string id = pick(grandchildren);
      what = "delete G " + id;
      ours = remove("G", id) == 0;
      theirs = reference.change("DELETE FROM G WHERE GID = ?", {id});
    }
    log << step << ": " << what << (theirs ? " done" : " refused") << "\n";
    ASSERT_EQ(ours, theirs) << "step " << step << ": " << what << "\n" << log.str();
    for (const char* name : {"P", "C", "G"})
      ASSERT_EQ(rows(name), reference.rows(name)) << "after step " << step << ": " << what << "\n"
                                                  << log.str();
  }
}

}  // namespace
}  // namespace kestrune
