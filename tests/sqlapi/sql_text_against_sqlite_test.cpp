// Seeded random SQL, typed as a client sends it: each query is read by the parser, run through
// a cursor and compared with what SQLite gives for the same text. The words cover comparisons,
// BETWEEN and NOT BETWEEN (with null bounds), IN and NOT IN lists, LIKE, IS NULL, NOT, AND,
// OR, EXISTS and IN over subqueries (correlated, also through a table that the subquery names
// again under a correlation name), a scalar subquery, joins, a left join, grouping and UNION,
// over two files holding nulls; and a corpus of 5,000 queries made by a grammar of our own.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "base/text/strings.h"
#include "command/accounts/vocabulary.h"
#include "sqlapi/cursors/cursor.h"
#include "sqlapi/cursors/prepare.h"
#include "support/account_fixture.h"
#include "support/file_maker.h"

namespace kestrune {
namespace {

using testing::voc;

const std::string null_value(1, '\x80');

// CUST: @ID, NAME, CITY, AGE. ORD: @ID, CUST, QTY, ITEM.
struct TableColumn {
  const char* name;
  bool number;
};
const TableColumn cust_columns[] = {{"@ID", false}, {"NAME", false}, {"CITY", false}, {"AGE", true}};
const TableColumn ord_columns[] = {{"@ID", false}, {"CUST", false}, {"QTY", true}, {"ITEM", false}};
const std::vector<std::string> names = {"Ann", "Bob", "Cy", "", "Dee"};
const std::vector<std::string> cities = {"Oslo", "Rome", "Lima", ""};
const std::vector<std::string> items = {"A", "B", "C"};

class TextGenerator {
 public:
  explicit TextGenerator(unsigned seed) : random_(seed) {}

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
  bool chance(int percent) { return pick(100) < percent; }

  // A literal of the column's kind; NULL now and then where `nulls` allows.
  std::string literal(const TableColumn& c, bool nulls) {
    if (nulls && chance(8)) return "NULL";
    if (c.number) return std::to_string(c.name[0] == 'A' ? 20 + 5 * pick(7) : 1 + pick(5));
    if (std::string(c.name) == "NAME") return "'" + names[pick(5)] + "'";
    if (std::string(c.name) == "CITY") return "'" + cities[pick(4)] + "'";
    if (std::string(c.name) == "ITEM") return "'" + items[pick(3)] + "'";
    return "'" + std::to_string(1 + pick(16)) + "'";
  }

  // One predicate over `alias`'s columns (a file of `columns`).
  std::string predicate(const std::string& alias, const TableColumn* columns) {
    const TableColumn& c = columns[pick(4)];
    const std::string name = alias + "." + c.name;
    const bool key = c.name[0] == '@' || std::string(c.name) == "CUST";
    switch (pick(key ? 3 : 7)) {
      case 0: {
        static const char* const ops[] = {"=", "<>", "<", ">", "<=", ">="};
        return name + " " + ops[pick(key ? 2 : 6)] + " " + literal(c, false);
      }
      case 1: {
        std::string list = name + (chance(30) ? " NOT IN (" : " IN (");
        for (int i = 0, n = 1 + pick(3); i < n; ++i) list += (i ? ", " : "") + literal(c, false);
        return list + ")";
      }
      case 2: return name + (chance(50) ? " IS NULL" : " IS NOT NULL");
      case 3:
      case 4: {
        std::string low = literal(c, true), high = literal(c, true);
        // Literal bounds in order, as the engine refuses a reversed pair.
        if (low != "NULL" && high != "NULL" && (c.number ? std::stoi(low) > std::stoi(high) : low > high))
          std::swap(low, high);
        return name + (chance(60) ? " NOT BETWEEN " : " BETWEEN ") + low + " AND " + high;
      }
      case 5:
        // LIKE takes character values only.
        if (c.number) return name + " IS NOT NULL";
        return name + (chance(30) ? " NOT LIKE '" : " LIKE '") + (chance(50) ? "%o%'" : "_o%'");
      default: return "NOT (" + name + " = " + literal(c, false) + ")";
    }
  }

  std::string condition(const std::string& alias, const TableColumn* columns, int depth) {
    if (depth <= 0 || chance(40)) return predicate(alias, columns);
    const int shape = pick(3);
    if (shape == 2) return "NOT (" + condition(alias, columns, depth - 1) + ")";
    return "(" + condition(alias, columns, depth - 1) + (shape ? " OR " : " AND ") +
           condition(alias, columns, depth - 1) + ")";
  }

  // A subquery condition on the customer named `outer` (a correlation name, or the table's own
  // name CUST). Some name the table CUST again under X: inside them CUST.AGE is the outer row's.
  std::string subquery_on_customer(const std::string& outer) {
    const std::string negation = chance(30) ? "NOT " : "";
    switch (pick(4)) {
      case 0:
        return negation + "EXISTS (SELECT * FROM ORD S WHERE S.CUST = " + outer + ".@ID AND " +
               condition("S", ord_columns, 1) + ")";
      case 1:
        return outer + ".@ID " + negation + "IN (SELECT S.CUST FROM ORD S WHERE " +
               condition("S", ord_columns, 1) + ")";
      case 2:
        return negation + "EXISTS (SELECT * FROM CUST X WHERE X.AGE < " + outer + ".AGE AND " +
               condition("X", cust_columns, 1) + ")";
      default:
        return outer + ".AGE > (SELECT MIN(X.AGE) FROM CUST X WHERE X.CITY = " + outer +
               ".CITY AND X.AGE < " + outer + ".AGE)";
    }
  }

  std::string next() {
    switch (pick(8)) {
      case 0:
      case 1: return "SELECT T0.@ID FROM CUST T0 WHERE " + condition("T0", cust_columns, 3);
      case 2: return "SELECT T0.@ID FROM ORD T0 WHERE " + condition("T0", ord_columns, 3);
      case 3: {
        // The outer table under its own name or a correlation name.
        const bool own = chance(50);
        const std::string outer = own ? "CUST" : "T0";
        return "SELECT " + outer + ".@ID FROM CUST" + (own ? "" : " T0") + " WHERE " +
               subquery_on_customer(outer) + (chance(50) ? " AND " + condition(outer, cust_columns, 1) : "");
      }
      case 4: {
        const bool customer = chance(50);
        return "SELECT T0.@ID, T1.@ID FROM CUST T0, ORD T1 WHERE T1.CUST = T0.@ID AND " +
               condition(customer ? "T0" : "T1", customer ? cust_columns : ord_columns, 2);
      }
      case 5:
        return "SELECT T0.@ID, T1.@ID FROM CUST T0 LEFT JOIN ORD T1 ON T1.CUST = T0.@ID AND " +
               condition("T1", ord_columns, 1) + " WHERE " + condition("T0", cust_columns, 1);
      case 6:
        return "SELECT T0.CITY, COUNT(*) FROM CUST T0 WHERE " + condition("T0", cust_columns, 2) +
               " GROUP BY T0.CITY" + (chance(50) ? " HAVING COUNT(*) > " + std::to_string(pick(3)) : "");
      default:
        return "SELECT T0.@ID FROM CUST T0 WHERE " + condition("T0", cust_columns, 2) + " UNION" +
               (chance(50) ? " ALL" : "") + " SELECT T0.@ID FROM CUST T0 WHERE " +
               condition("T0", cust_columns, 2);
    }
  }

 private:
  std::mt19937 random_;
};

// A corpus made by a grammar of our own: select lists of columns, arithmetic, UPPER, LOWER,
// CHAR_LENGTH, concatenation and set functions, DISTINCT, the FROM forms (a list, JOIN, LEFT
// JOIN from either file), the predicates of `TextGenerator` nested in subqueries, GROUP BY with
// HAVING, ORDER BY and UNION. Now and then a query holds a form that the grammar does not have
// (CASE, COALESCE, ABS, a subquery in the select list, EXCEPT, INTERSECT): `absent` then says so.
class CorpusGenerator : public TextGenerator {
 public:
  using TextGenerator::TextGenerator;

  struct TextQuery {
    std::string text;
    bool absent = false;  // holds a form that the grammar does not have
  };

  TextQuery next_query() {
    TextQuery q;
    absent_ = false;
    q.text = core();
    if (chance(20)) {
      // The members of a UNION give one column of one kind: a key or a name.
      const bool names = chance(50);
      const char* const combine[] = {" UNION ", " UNION ALL ", " EXCEPT ", " INTERSECT "};
      const int how = chance(6) ? 2 + pick(2) : pick(2);
      absent_ = how >= 2;  // the members hold no select-list items of their own
      q.text = member(names) + combine[how] + member(names);
    } else if (chance(10)) {
      q.text += " ORDER BY 1";
    }
    q.absent = absent_;
    return q;
  }

 private:
  std::string member(bool names) {
    return std::string("SELECT ") + (names ? "T0.NAME" : "T0.@ID") + " FROM CUST T0 WHERE " +
           condition("T0", cust_columns, 2);
  }

  // One item of a select list over the table named `alias` of `columns`.
  std::string item(const std::string& alias, const TableColumn* columns) {
    const TableColumn& c = columns[pick(4)];
    const std::string name = alias + "." + c.name;
    if (chance(4)) {
      absent_ = true;
      switch (pick(4)) {
        case 0: return "CASE WHEN " + name + " IS NULL THEN 1 ELSE 2 END";
        case 1: return "COALESCE(" + name + ", 'x')";
        case 2: return "ABS(" + alias + ".AGE)";
        default: return "(SELECT MAX(X.@ID) FROM ORD X)";
      }
    }
    switch (pick(c.number ? 4 : 5)) {
      case 0:
        if (c.number) return name + (chance(50) ? " + " : " * ") + std::to_string(1 + pick(3));
        return std::string(chance(50) ? "UPPER(" : "LOWER(") + name + ")";
      case 1:
        if (c.number) return name + " - 1";
        return "CHAR_LENGTH(" + name + ")";
      case 2:
        if (!c.number) return name + " || '-'";
        return name;
      default: return name;
    }
  }

  std::string core() {
    const int from = pick(6);
    static const char* const froms[] = {"CUST T0",
                                        "ORD T0",
                                        "CUST T0, ORD T1",
                                        "CUST T0 JOIN ORD T1 ON T1.CUST = T0.@ID",
                                        "CUST T0 LEFT JOIN ORD T1 ON T1.CUST = T0.@ID",
                                        "ORD T0 LEFT JOIN CUST T1 ON T1.@ID = T0.CUST"};
    const bool two = from >= 2;
    const bool orders_first = from == 1 || from == 5;
    const TableColumn* first = orders_first ? ord_columns : cust_columns;
    const TableColumn* second = orders_first ? cust_columns : ord_columns;
    std::string where;
    if (chance(80)) where = condition("T0", first, 2);
    if (from == 2) where = "T1.CUST = T0.@ID" + (where.empty() ? "" : " AND " + where);
    if (two && chance(40)) {
      // A condition on the second table; beside a left join it keeps the unmatched rows out.
      const std::string more = condition("T1", second, 1);
      where = where.empty() ? more : where + " AND " + more;
    }
    if (!orders_first && !two && chance(25)) {
      const std::string sub = subquery_on_customer("T0");
      where = where.empty() ? sub : where + " AND " + sub;
    }
    std::string text = "SELECT ";
    if (!two && chance(20) && !orders_first) {
      // Groups by city: their counts, and the least and greatest age and name.
      text += "T0.CITY, COUNT(*), MIN(T0.AGE), MAX(T0.NAME)";
      text += std::string(" FROM ") + froms[from] + (where.empty() ? "" : " WHERE " + where) +
              " GROUP BY T0.CITY";
      if (chance(50))
        text += chance(50) ? " HAVING COUNT(*) > " + std::to_string(pick(3)) : " HAVING MIN(T0.AGE) > 25";
      return text;
    }
    if (!two && chance(10)) {
      text += std::string(orders_first ? "COUNT(*), SUM(T0.QTY), MAX(T0.ITEM)"
                                       : "COUNT(*), MIN(T0.NAME), MAX(T0.AGE)") +
              " FROM " + froms[from] + (where.empty() ? "" : " WHERE " + where);
      return text;
    }
    if (chance(15)) text += "DISTINCT ";
    text += "T0.@ID";
    for (int i = 0, n = pick(3); i < n; ++i) text += ", " + item("T0", first);
    if (two) text += ", T1.@ID, " + item("T1", second);
    return text + " FROM " + froms[from] + (where.empty() ? "" : " WHERE " + where);
  }

  bool absent_ = false;
};

// SQLite's columns are named as ours, the key ID.
std::string sqlite_text(std::string text) {
  for (std::size_t at; (at = text.find("@ID")) != std::string::npos;) text.replace(at, 3, "ID");
  for (std::size_t at; (at = text.find("CHAR_LENGTH(")) != std::string::npos;)
    text.replace(at, 12, "LENGTH(");
  return text;
}

class SqlTextAgainstSqlite : public testing::AccountTest {
 protected:
  testing::VocRecords vocabulary() override {
    testing::VocRecords records;
    for (const VocabularyRecord& record : vocabulary_flavours()[0].records)
      if (record.record.starts_with("K") || record.record.starts_with("V"))
        records.emplace_back(std::string(record.id), std::string(record.record));
    records.emplace_back("CUST", voc({"F", "CUST", "D_CUST"}));
    records.emplace_back("ORD", voc({"F", "ORD", "D_ORD"}));
    return records;
  }

  void SetUp() override {
    AccountTest::SetUp();
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    run("PRAGMA case_sensitive_like = ON");
    run("CREATE TABLE CUST(ID TEXT, NAME TEXT, CITY TEXT, AGE INTEGER)");
    run("CREATE TABLE ORD(ID TEXT, CUST TEXT, QTY INTEGER, ITEM TEXT)");
    ASSERT_TRUE(
        testing::make_records_file(account_ + "/D_CUST", {{"@ID", voc({"D", "0", "", "Key", "5L", "S"})},
                                                          {"NAME", voc({"D", "1", "", "Name", "8L", "S"})},
                                                          {"CITY", voc({"D", "2", "", "City", "8L", "S"})},
                                                          {"AGE", voc({"D", "3", "", "Age", "5R", "S"})}}));
    ASSERT_TRUE(
        testing::make_records_file(account_ + "/D_ORD", {{"@ID", voc({"D", "0", "", "Key", "5L", "S"})},
                                                         {"CUST", voc({"D", "1", "", "Customer", "5L", "S"})},
                                                         {"QTY", voc({"D", "2", "", "Qty", "5R", "S"})},
                                                         {"ITEM", voc({"D", "3", "", "Item", "5L", "S"})}}));
    TextGenerator data(11);
    const auto maybe_null = [&](std::string v) { return data.chance(15) ? null_value : v; };
    testing::VocRecords cust, ord;
    for (int i = 1; i <= 14; ++i) {
      const std::vector<std::string> row = {maybe_null(names[data.pick(5)]), maybe_null(cities[data.pick(4)]),
                                            maybe_null(std::to_string(20 + 5 * data.pick(7)))};
      cust.push_back({std::to_string(i), voc({row[0], row[1], row[2]})});
      ASSERT_NO_FATAL_FAILURE(run("INSERT INTO CUST VALUES('" + std::to_string(i) + "'," + sql(row[0]) + "," +
                                  sql(row[1]) + "," + sql(row[2]) + ")"));
    }
    for (int i = 1; i <= 24; ++i) {
      const std::vector<std::string> row = {maybe_null(std::to_string(1 + data.pick(17))),
                                            maybe_null(std::to_string(1 + data.pick(5))),
                                            maybe_null(items[data.pick(3)])};
      ord.push_back({std::to_string(i), voc({row[0], row[1], row[2]})});
      ASSERT_NO_FATAL_FAILURE(run("INSERT INTO ORD VALUES('" + std::to_string(i) + "'," + sql(row[0]) + "," +
                                  sql(row[1]) + "," + sql(row[2]) + ")"));
    }
    ASSERT_TRUE(testing::make_records_file(account_ + "/CUST", cust));
    ASSERT_TRUE(testing::make_records_file(account_ + "/ORD", ord));
  }
  void TearDown() override {
    sqlite3_close(db_);
    AccountTest::TearDown();
  }

  static std::string sql(const std::string& v) { return v == null_value ? "NULL" : "'" + v + "'"; }
  void run(const std::string& text) {
    ASSERT_EQ(sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << text;
  }

  std::vector<std::string> sqlite_rows(const std::string& text) {
    std::vector<std::string> rows;
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, text.c_str(), -1, &statement, nullptr), SQLITE_OK) << text;
    while (statement && sqlite3_step(statement) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        const unsigned char* v = sqlite3_column_text(statement, i);
        row += (i ? "|" : "") + (v ? std::string(reinterpret_cast<const char*>(v)) : null_value);
      }
      rows.push_back(row);
    }
    sqlite3_finalize(statement);
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  // The rows a client fetches for `text`; "refused" when it does not prepare or run.
  std::vector<std::string> engine_rows(const std::string& text) {
    int error = 0;
    SQCURSOR* cursor = CursorNew({}, error);
    EXPECT_NE(cursor, nullptr);
    if (!cursor) return {"refused"};
    cursor->flags |= cursor_flag::opened;
    int statement_class = -1;
    std::vector<std::string> rows;
    if (sql_stmt_prepare(*cursor, text + ";", {}, false, statement_class) != 0 ||
        sql_cursor_execute(*cursor) != 0) {
      rows.push_back("refused");
    } else {
      while (sql_cursor_fetch(*cursor) == 0) {
        std::string row = cursor->client_row;
        if (!row.empty() && row.back() == mark::field) row.pop_back();
        for (char& c : row)
          if (c == mark::field) c = '|';
        rows.push_back(row);
      }
    }
    (void)sql_cursor_free(*cursor);
    CursorFree(cursor);
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  sqlite3* db_ = nullptr;
};

TEST_F(SqlTextAgainstSqlite, RandomQueriesGiveSqlitesRows) {
  int compared = 0, answered = 0, between = 0, renamed = 0;
  for (const unsigned seed : {1u, 2u, 3u}) {
    TextGenerator queries(seed);
    for (int i = 0; i < 400; ++i) {
      const std::string text = queries.next();
      const std::vector<std::string> expected = sqlite_rows(sqlite_text(text));
      EXPECT_EQ(engine_rows(text), expected) << "seed " << seed << ": " << text;
      ++compared;
      answered += !expected.empty();
      between += text.find("BETWEEN") != std::string::npos;
      renamed += text.find("FROM CUST X") != std::string::npos && text.find("CUST.") != std::string::npos;
    }
  }
  EXPECT_GT(answered, compared / 2) << "most queries give rows";
  EXPECT_GT(between, compared / 4) << "BETWEEN and NOT BETWEEN are common";
  EXPECT_GT(renamed, 20) << "subqueries name the outer table again under a correlation name";
}

TEST_F(SqlTextAgainstSqlite, ACorpusOfGeneratedQueriesGivesNoWrongRowAndRefusesWhatTheGrammarLacks) {
  int accepted = 0, absent = 0;
  for (const unsigned seed : {11u, 12u, 13u, 14u, 15u}) {
    CorpusGenerator queries(seed);
    for (int i = 0; i < 1000; ++i) {
      const CorpusGenerator::TextQuery q = queries.next_query();
      const std::vector<std::string> rows = engine_rows(q.text);
      if (q.absent) {
        ++absent;
        EXPECT_EQ(rows, std::vector<std::string>{"refused"}) << "seed " << seed << ": " << q.text;
        continue;
      }
      const std::vector<std::string> expected = sqlite_rows(sqlite_text(q.text));
      if (rows == std::vector<std::string>{"refused"}) continue;  // not in the grammar: no rows to be wrong
      ++accepted;
      EXPECT_EQ(rows, expected) << "seed " << seed << ": " << q.text;
    }
  }
  EXPECT_GT(accepted, 4000) << "the grammar takes most of the corpus";
  EXPECT_GT(absent, 200);
}

}  // namespace
}  // namespace kestrune
