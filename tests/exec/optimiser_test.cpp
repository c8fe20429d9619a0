// The optimiser checked three ways against SQLite: seeded random queries (joins, self-joins,
// outer joins, OR, NOT, IN, BETWEEN and NOT BETWEEN with and without null bounds, NULLs,
// subqueries, grouping, HAVING, DISTINCT, UNION) over two files of more than ten rows give the
// same rows under NOOPTIMIZE, optimised, optimised with indexes, and typed as SQL text that the
// parser reads, and their bounds also as a retrieval sentence gives them; then the rewrites, the
// plans and the EXPLAIN text on their own.

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <tuple>

#include "base/messages/fatal.h"
#include "base/messages/layer.h"
#include "base/msg.h"
#include "base/process/settings.h"
#include "base/text/collate.h"
#include "base/text/pattern.h"
#include "base/text/string_functions.h"
#include "command/accounts/vocabulary.h"
#include "exec/optimise/access.h"
#include "exec/optimise/explain.h"
#include "exec/optimise/rewrite.h"
#include "exec/optimise/table_plan.h"
#include "exec/plan/plan_step.h"
#include "exec/rows/run/union_rows.h"
#include "exec/run/query_execute.h"
#include "expr/item.h"
#include "file/descriptor.h"
#include "file/groups/block.h"
#include "file/header.h"
#include "file/open/records.h"
#include "fileorg/btree/node.h"
#include "fileorg/distributed/parts.h"
#include "fileorg/plug/plug.h"
#include "record/index/index_build.h"
#include "record/select/select.h"
#include "rows_fixture.h"
#include "sqlapi/cursors/cursor.h"
#include "sqlapi/cursors/prepare.h"
#include "support/distributed_file.h"
#include "support/file_maker.h"
#include "txn/transaction.h"

namespace kestrune::testing {
namespace {

const std::string null_value(1, '\x80');

struct ColumnDef {
  const char* name;
  int location;
  bool number;
  const char* sql;
};
// File 0 is CUST, file 1 ORD.
// The last column of each is computed: an I-descriptor that gives the field before it, a null
// as empty.
const ColumnDef columns_of_file[2][5] = {{{"@ID", 0, false, "id"},
                                          {"NAME", 1, false, "name"},
                                          {"CITY", 2, false, "city"},
                                          {"AGE", 3, true, "age"},
                                          {"PLACE", -1, false, "place"}},
                                         {{"@ID", 0, false, "id"},
                                          {"CUST", 1, false, "cust"},
                                          {"QTY", 2, true, "qty"},
                                          {"ITEM", 3, false, "item"},
                                          {"LABEL", -1, false, "label"}}};
const char* const computed_from[2] = {"CITY", "ITEM"};
const char* const file_names[2] = {"CUST", "ORD"};
const char* const sql_tables[2] = {"cust", "ord"};

// The values each column draws from; "" is empty, never NULL.
const std::vector<std::string> names = {"Ann", "Bob", "Cy", "", "Dee"};
const std::vector<std::string> cities = {"Oslo", "Rome", "Lima", "", null_value};
const std::vector<std::string> items = {"A", "B", "C", null_value};

struct ColumnRef {
  int table = 0;  // position in the FROM list (or the subquery's own table, -1)
  int column = 0;
};

// A condition as generated: rendered once as SQLite text and once built in the model.
struct GeneratedCond {
  enum KindT {
    compare,
    null_test,
    in_list,
    columns_equal,
    outer_compare,  // a subquery's column with a column of the enclosing row
    all,
    any,
    negation,
    exists,
    in_subquery
  } kind;
  ColumnRef left, right;
  bool parameter = false;  // the engine takes the values as statement parameters
  pred_op op = pred_op::equal;
  std::vector<std::string> values;
  bool negated = false;
  int subquery_file = 1;  // the file a subquery reads: orders of a customer, or an order's customer
  std::vector<std::shared_ptr<GeneratedCond>> parts;  // AND, OR, NOT; the subquery's own condition
};
using CondPtr = std::shared_ptr<GeneratedCond>;

struct GeneratedQuery {
  std::vector<int> files;  // the FROM list
  bool left_join = false;  // files[1] LEFT JOIN ON `on`
  CondPtr on, where;
  std::vector<ColumnRef> output;
  bool distinct = false;
  bool grouped = false;                        // GROUP BY output[0], with COUNT(*) and SUM(AGE)
  int having_over = -1;                        // HAVING COUNT(*) > n
  std::shared_ptr<GeneratedQuery> union_with;  // UNION [ALL] with this query
  bool union_all = false;
};

std::string quoted(const std::string& value) { return "'" + value + "'"; }

class QueryGenerator {
 public:
  explicit QueryGenerator(unsigned seed) : random_(seed), parameters_(seed + 1), bounds_(seed + 2) {}

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
  bool chance(int percent) { return pick(100) < percent; }

  std::string value_for(int file, int column) {
    if (column == 0) return std::to_string(1 + pick(file == 0 ? 16 : 30));
    if (file == 0 && column == 1) return names[pick(4)];
    if (file == 0 && column == 2) return cities[pick(4)];
    if (file == 1 && column == 1) return std::to_string(1 + pick(16));
    if (file == 1 && column == 3) return items[pick(3)];
    return std::to_string(file == 0 ? 20 + 5 * pick(7) : 1 + pick(5));
  }

  CondPtr leaf(const std::vector<int>& files, bool allow_subquery) {
    auto c = std::make_shared<GeneratedCond>();
    const int table = pick(static_cast<int>(files.size()));
    const int file = files[table];
    const int column = pick(4);
    c->left = {table, column};
    const int shape = pick(allow_subquery ? 7 : 5);
    if (shape == 5 || shape == 6) {
      // Customers: their orders (s.CUST = t.@ID). Orders: their customer (s.@ID = t.CUST).
      c->kind = shape == 5 ? GeneratedCond::exists : GeneratedCond::in_subquery;
      c->subquery_file = 1 - file;
      c->left = {table, file == 0 ? 0 : 1};
      c->negated = chance(40);
      c->parts.push_back(leaf({c->subquery_file}, false));
      if (later(40)) c->parts.push_back(outer_comparison(c->subquery_file, table));
      return c;
    }
    if (shape == 4 && files.size() > 1) {
      c->kind = GeneratedCond::columns_equal;
      int other = pick(static_cast<int>(files.size()));
      if (other == table) other = (table + 1) % static_cast<int>(files.size());
      const int other_file = files[other];
      // Columns of one class: keys with customers, cities, numbers.
      if (file == 0 && other_file == 1) {
        c->left = {table, 0};
        c->right = {other, 1};
      } else if (file == 1 && other_file == 0) {
        c->left = {table, 1};
        c->right = {other, 0};
      } else {
        const int col = pick(4);
        c->left = {table, col};
        c->right = {other, col};
      }
      return c;
    }
    if (shape == 3 && column != 3) {
      c->kind = GeneratedCond::in_list;
      c->negated = chance(30);
      const int count = 1 + pick(3);
      for (int i = 0; i < count; ++i) {
        std::string v = value_for(file, column);
        if (v == null_value) v = "Oslo";
        c->values.push_back(v);
      }
      c->parameter = later(25);
      return c;
    }
    if (shape == 2 && column != 0) {
      c->kind = GeneratedCond::null_test;
      c->negated = chance(50);
      return c;
    }
    c->kind = GeneratedCond::compare;
    const bool number = columns_of_file[file][column].number;
    static const pred_op ops[] = {pred_op::equal,   pred_op::not_equal,  pred_op::less,
                                  pred_op::greater, pred_op::less_equal, pred_op::greater_equal};
    c->op = chance(50) ? pred_op::equal : ops[pick(number ? 6 : 4)];
    std::string v = value_for(file, column);
    if (v == null_value) v = "Rome";
    c->values.push_back(v);
    c->parameter = later(25);
    if (column != 0 && !(file == 1 && column == 1) && bounded(35)) between(*c, file, column);
    return c;
  }

  // The comparison becomes BETWEEN or NOT BETWEEN its value and a second bound, either of them
  // null now and then. A customer of an order is text that reads as a number, whose literal
  // bounds would be ordered as numbers: it takes no BETWEEN.
  void between(GeneratedCond& c, int file, int column) {
    c.op = bounded(60) ? pred_op::not_between : pred_op::between;
    c.parameter = false;
    const auto bound = [&] {
      if (bounded(12)) return null_value;
      const int k = std::uniform_int_distribution<int>(0, 6)(bounds_);
      if (file == 0 && column == 1) return names[k % 4];
      if (file == 0 && column == 2) return cities[k % 4];
      if (file == 1 && column == 3) return items[k % 3];
      return std::to_string(file == 0 ? 20 + 5 * k : 1 + k % 5);
    };
    std::string low = bounded(50) ? c.values[0] : bound(), high = bound();
    // Literal bounds in order, as a reversed pair is refused.
    const bool number = columns_of_file[file][column].number;
    if (low != null_value && high != null_value && (number ? std::stoi(low) > std::stoi(high) : low > high))
      std::swap(low, high);
    c.values = {low, high};
  }

  // A subquery's column compared with a column of the enclosing row (of the table at `outer`):
  // an order's item with the customer's name or city, its quantity with the customer's age, or
  // the other way round.
  CondPtr outer_comparison(int subquery_file, int outer) {
    static const int pairs[3][2] = {{3, 1}, {3, 2}, {2, 3}};  // (order's column, customer's column)
    static const pred_op ops[] = {pred_op::equal,   pred_op::not_equal,  pred_op::less,
                                  pred_op::greater, pred_op::less_equal, pred_op::greater_equal};
    const int* pair = pairs[std::uniform_int_distribution<int>(0, 2)(parameters_)];
    auto c = std::make_shared<GeneratedCond>();
    c->kind = GeneratedCond::outer_compare;
    c->left = {0, subquery_file == 1 ? pair[0] : pair[1]};
    c->right = {outer, subquery_file == 1 ? pair[1] : pair[0]};
    c->op = ops[std::uniform_int_distribution<int>(0, 5)(parameters_)];
    return c;
  }

  CondPtr condition(const std::vector<int>& files, int depth, bool allow_subquery) {
    if (depth <= 0 || chance(35)) return leaf(files, allow_subquery);
    auto c = std::make_shared<GeneratedCond>();
    const int shape = pick(5);
    c->kind = shape < 2 ? GeneratedCond::all : shape < 4 ? GeneratedCond::any : GeneratedCond::negation;
    c->parts.push_back(condition(files, depth - 1, allow_subquery));
    if (c->kind != GeneratedCond::negation) c->parts.push_back(condition(files, depth - 1, allow_subquery));
    return c;
  }

  static CondPtr both(CondPtr a, CondPtr b) {
    if (!a) return b;
    auto c = std::make_shared<GeneratedCond>();
    c->kind = GeneratedCond::all;
    c->parts = {std::move(a), std::move(b)};
    return c;
  }
  static CondPtr equals(ColumnRef column, std::string value) {
    auto c = std::make_shared<GeneratedCond>();
    c->kind = GeneratedCond::compare;
    c->left = column;
    c->values = {std::move(value)};
    return c;
  }
  static CondPtr equal_columns(ColumnRef a, ColumnRef b) {
    auto c = std::make_shared<GeneratedCond>();
    c->kind = GeneratedCond::columns_equal;
    c->left = a;
    c->right = b;
    return c;
  }

  GeneratedQuery next() {
    GeneratedQuery q;
    const int shape = pick(9);
    switch (shape) {
      case 0:
      case 1: q.files = {0}; break;
      case 2: q.files = {1}; break;
      case 3: q.files = {0, 1}; break;  // customers and their orders
      case 4: q.files = {0, 0}; break;  // a self-join
      case 5: q.files = {1, 1}; break;
      case 6: q.files = {0, 1}, q.left_join = true; break;
      case 7: q.files = {0, 1, 0}; break;
      default: q.files = {0}; break;
    }
    const bool subqueries = q.files.size() == 1;
    q.where = chance(85) ? condition(q.files, 3, subqueries) : nullptr;
    if (shape == 3 && chance(80)) q.where = both(q.where, equal_columns({1, 1}, {0, 0}));
    // Self-joins: on a column, on the key itself, and a child's column to its parent's key.
    if (shape == 4)
      q.where = both(q.where, chance(50) ? equal_columns({0, 2}, {1, 2}) : equal_columns({0, 0}, {1, 0}));
    if (shape == 5)
      q.where = both(q.where, chance(50) ? equal_columns({0, 2}, {1, 2}) : equal_columns({0, 0}, {1, 1}));
    if (shape == 7)
      q.where = both(both(q.where, equal_columns({1, 1}, {0, 0})), equal_columns({2, 2}, {0, 2}));
    if (q.left_join) {
      // Customers with their orders, or orders with their customer (read by key).
      if (chance(50)) q.files = {1, 0};
      q.on = q.files[0] == 0 ? equal_columns({1, 1}, {0, 0}) : equal_columns({1, 0}, {0, 1});
      if (chance(40)) q.on = both(q.on, leaf({q.files[1]}, false)), q.on->parts[1]->left.table = 1;
      q.where = chance(60) ? condition({q.files[0]}, 2, false) : nullptr;
    }
    if (shape == 8 && chance(50)) {
      // Two selections of customers' keys or cities, united.
      q.files = {0};
      q.where = chance(80) ? condition({0}, 2, false) : nullptr;
      q.output = {{0, chance(50) ? 0 : 2}};
      q.union_with = std::make_shared<GeneratedQuery>(q);
      q.union_with->where = chance(80) ? condition({0}, 2, false) : nullptr;
      q.union_all = chance(50);
      return q;
    }
    if (shape == 8) {
      q.grouped = true;
      q.output = {{0, 1}};
      if (chance(50)) q.having_over = pick(3);
      return q;
    }
    if (q.files.size() == 1 && q.files[0] == 0 && chance(30)) {
      // A name and a city together: what the multi-part index of both holds.
      std::string city = value_for(0, 2);
      if (city == null_value) city = "Lima";
      CondPtr name = equals({0, 1}, value_for(0, 1)), in_city = equals({0, 2}, city);
      name->parameter = later(40);
      in_city->parameter = later(40);
      q.where = both(q.where, both(name, in_city));
    }
    if (q.files.size() == 1 && q.files[0] == 0 && chance(30)) {
      // The computed place: what the index of the I-descriptor holds.
      auto c = std::make_shared<GeneratedCond>();
      c->left = {0, 4};
      if (chance(40)) {
        c->kind = GeneratedCond::in_list;
        c->negated = chance(20);
        for (int i = 1 + pick(2); i > 0; --i) c->values.push_back(cities[pick(3)]);
      } else {
        static const pred_op ops[] = {pred_op::equal, pred_op::less, pred_op::greater_equal};
        c->kind = GeneratedCond::compare;
        c->op = ops[pick(3)];
        c->values = {cities[pick(4)]};
      }
      q.where = both(q.where, c);
    }
    for (std::size_t t = 0; t < q.files.size(); ++t) q.output.push_back({static_cast<int>(t), 0});
    if (q.files.size() == 1 && chance(30)) {
      q.distinct = true;
      q.output = {{0, 2}};
    }
    return q;
  }

 private:
  // Parameters and comparisons with the enclosing row are drawn apart, so that the rest of each
  // query stays as the seed always made it.
  bool later(int percent) { return std::uniform_int_distribution<int>(0, 99)(parameters_) < percent; }
  // BETWEEN and its bounds are drawn apart too.
  bool bounded(int percent) { return std::uniform_int_distribution<int>(0, 99)(bounds_) < percent; }

  std::mt19937 random_;
  std::mt19937 parameters_;
  std::mt19937 bounds_;
};

// The SQLite text of a query; subqueries read ORD as s.
class SqliteText {
 public:
  explicit SqliteText(const GeneratedQuery& q) : q_(q) {}

  std::string column(ColumnRef c, bool in_subquery) const {
    if (c.table < 0 || (in_subquery && c.table == 0 && subquery_self_))
      return std::string("s.") + columns_of_file[subquery_file_][c.column].sql;
    return "t" + std::to_string(c.table) + "." + columns_of_file[q_.files[c.table]][c.column].sql;
  }

  std::string literal(ColumnRef c, const std::string& v, bool in_subquery) const {
    const int file = in_subquery ? subquery_file_ : q_.files[c.table];
    return columns_of_file[file][c.column].number ? v : quoted(v);
  }

  std::string condition(const GeneratedCond& c, bool in_subquery = false) {
    const auto col = [&](ColumnRef r) { return column(r, in_subquery); };
    switch (c.kind) {
      case GeneratedCond::compare: {
        if (c.op == pred_op::matches) {
          // The patterns of these queries are text with "..." for any characters.
          std::string like = c.values[0];
          for (std::size_t at; (at = like.find("...")) != std::string::npos;) like.replace(at, 3, "%");
          return col(c.left) + " LIKE " + "'" + like + "'";
        }
        if (c.op == pred_op::between || c.op == pred_op::not_between) {
          const auto bound = [&](const std::string& v) {
            return v == null_value ? std::string("NULL") : literal(c.left, v, in_subquery);
          };
          return col(c.left) + (c.op == pred_op::between ? " BETWEEN " : " NOT BETWEEN ") +
                 bound(c.values[0]) + " AND " + bound(c.values[1]);
        }
        static const char* const ops[] = {"", ">", "=", ">=", "<", "<>", "<="};
        return col(c.left) + " " + ops[static_cast<int>(c.op)] + " " +
               literal(c.left, c.values[0], in_subquery);
      }
      case GeneratedCond::null_test: return col(c.left) + (c.negated ? " IS NOT NULL" : " IS NULL");
      case GeneratedCond::in_list: {
        std::string text = col(c.left) + (c.negated ? " NOT IN (" : " IN (");
        for (std::size_t i = 0; i < c.values.size(); ++i)
          text += (i ? ", " : "") + literal(c.left, c.values[i], in_subquery);
        return text + ")";
      }
      case GeneratedCond::columns_equal: return col(c.left) + " = " + col(c.right);
      case GeneratedCond::outer_compare: {
        static const char* const ops[] = {"", ">", "=", ">=", "<", "<>", "<="};
        return col(c.left) + " " + ops[static_cast<int>(c.op)] + " " + column(c.right, false);
      }
      case GeneratedCond::all:
        return "(" + condition(*c.parts[0], in_subquery) + " AND " + condition(*c.parts[1], in_subquery) +
               ")";
      case GeneratedCond::any:
        return "(" + condition(*c.parts[0], in_subquery) + " OR " + condition(*c.parts[1], in_subquery) + ")";
      case GeneratedCond::negation: return "NOT (" + condition(*c.parts[0], in_subquery) + ")";
      case GeneratedCond::exists:
      case GeneratedCond::in_subquery: {
        subquery_self_ = true;
        subquery_file_ = c.subquery_file;
        std::string inner = condition(*c.parts[0], true);
        for (std::size_t i = 1; i < c.parts.size(); ++i) inner += " AND " + condition(*c.parts[i], true);
        subquery_self_ = false;
        const bool orders = c.subquery_file == 1;
        const std::string from = orders ? "ord s" : "cust s", linked = orders ? "s.cust" : "s.id";
        if (c.kind == GeneratedCond::exists)
          return std::string(c.negated ? "NOT " : "") + "EXISTS (SELECT * FROM " + from + " WHERE " + linked +
                 " = " + column(c.left, false) + " AND " + inner + ")";
        return column(c.left, false) + (c.negated ? " NOT IN" : " IN") + " (SELECT " + linked + " FROM " +
               from + " WHERE " + inner + ")";
      }
    }
    return {};
  }

  std::string statement() {
    if (q_.union_with) {
      GeneratedQuery alone = q_;
      alone.union_with.reset();
      return SqliteText(alone).statement() + (q_.union_all ? " UNION ALL " : " UNION ") +
             SqliteText(*q_.union_with).statement();
    }
    std::string text = q_.distinct ? "SELECT DISTINCT " : "SELECT ";
    for (std::size_t i = 0; i < q_.output.size(); ++i) text += (i ? ", " : "") + column(q_.output[i], false);
    if (q_.grouped) text += ", COUNT(*), SUM(t0.age)";
    text += " FROM ";
    for (std::size_t t = 0; t < q_.files.size(); ++t) {
      if (t) text += q_.left_join ? " LEFT JOIN " : ", ";
      text += std::string(sql_tables[q_.files[t]]) + " t" + std::to_string(t);
      if (t == 1 && q_.left_join) text += " ON " + condition(*q_.on);
    }
    if (q_.where) text += " WHERE " + condition(*q_.where);
    if (q_.grouped) text += " GROUP BY " + column(q_.output[0], false);
    if (q_.having_over >= 0) text += " HAVING COUNT(*) > " + std::to_string(q_.having_over);
    return text;
  }

 private:
  const GeneratedQuery& q_;
  bool subquery_self_ = false;
  int subquery_file_ = 1;
};

// The text the engine reads for SQLite's text of a query: names in capitals outside quotes,
// the key as @ID.
std::string engine_sql(const std::string& text) {
  std::string out;
  char quote = 0;
  for (char c : text) {
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'') {
      quote = c;
    } else {
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    out += c;
  }
  for (std::size_t at = 0; (at = out.find(".ID", at)) != std::string::npos; at += 4)
    if (at + 3 == out.size() || !std::isalnum(static_cast<unsigned char>(out[at + 3])))
      out.replace(at, 3, ".@ID");
  return out;
}

/// The row tests' files with the indexes that the optimiser reads.
class IndexedRowsTest : public RowsTest {
 public:
  /// Whether an index holds the records whose indexed value is empty.
  enum class Empties { kept, left_out };

  /// Indexes field `field` of `file` under `name`, as CREATE INDEX does.
  void index_field(FDESC& file, const std::string& name, const std::string& field,
                   Empties empties = Empties::kept) {
    IndexDefinition definition;
    definition.name = name;
    definition.definition = field;
    definition.no_empty = empties == Empties::left_out;
    ASSERT_EQ(create_index(file, definition), index_result::done) << name;
  }
  void index_field(const std::string& file, const std::string& name, const std::string& field,
                   Empties empties = Empties::kept) {
    index_field(*files_.at(file), name, field, empties);
  }
};

class Optimiser : public IndexedRowsTest {
 public:
  // The keywords and verbs, and the two files with dictionaries, so that queries can also be typed.
  VocRecords vocabulary() override {
    VocRecords records;
    for (const VocabularyRecord& record : vocabulary_flavours()[0].records)
      if (record.record.starts_with("K") || record.record.starts_with("V"))
        records.emplace_back(std::string(record.id), std::string(record.record));
    records.emplace_back("CUST", voc({"F", "CUST", "D_CUST"}));
    records.emplace_back("ORD", voc({"F", "ORD", "D_ORD"}));
    return records;
  }

  void SetUp() override {
    RowsTest::SetUp();
    for (int file = 0; file < 2; ++file) {
      VocRecords items;
      for (const ColumnDef& def : columns_of_file[file])
        items.push_back({def.name, def.location < 0
                                       ? voc({"I", computed_from[file], "", def.name, "10L", "S"})
                                       : voc({"D", std::to_string(def.location), "", def.name,
                                              def.number ? "5R" : "10L", "S"})});
      ASSERT_TRUE(make_records_file(account_ + "/D_" + file_names[file], items));
    }
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    exec("PRAGMA case_sensitive_like=ON");
    exec("CREATE TABLE cust(id TEXT, name TEXT, city TEXT, age INTEGER, place TEXT AS (coalesce(city, '')))");
    exec("CREATE TABLE ord(id TEXT, cust TEXT, qty INTEGER, item TEXT, label TEXT AS (coalesce(item, '')))");
    QueryGenerator data(7);
    VocRecords cust, ord;
    for (int i = 1; i <= 14; ++i) {
      const std::string name = names[data.pick(5)], city = cities[data.pick(5)];
      const std::string age = data.chance(15) ? null_value : std::to_string(20 + 5 * data.pick(7));
      cust.push_back({std::to_string(i), voc({name, city, age})});
      ASSERT_NO_FATAL_FAILURE(exec("INSERT INTO cust VALUES(" + quoted(std::to_string(i)) + "," + sql(name) +
                                   "," + sql(city) + "," + sql(age, true) + ")"));
    }
    for (int i = 1; i <= 24; ++i) {
      const std::string customer = data.chance(15) ? null_value : std::to_string(1 + data.pick(17));
      const std::string qty = data.chance(15) ? null_value : std::to_string(1 + data.pick(5));
      const std::string item = items[data.pick(4)];
      ord.push_back({std::to_string(i), voc({customer, qty, item})});
      ASSERT_NO_FATAL_FAILURE(exec("INSERT INTO ord VALUES(" + quoted(std::to_string(i)) + "," +
                                   sql(customer) + "," + sql(qty, true) + "," + sql(item) + ")"));
    }
    make_file("CUST", cust);
    make_file("ORD", ord);
  }
  void TearDown() override {
    sqlite3_close(db_);
    RowsTest::TearDown();
  }

  static std::string sql(const std::string& v, bool number = false) {
    if (v == null_value) return "NULL";
    return number ? v : quoted(v);
  }
  void exec(const std::string& text) {
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &error), SQLITE_OK) << text << ": " << error;
  }
  std::vector<std::string> sqlite_rows(const std::string& text) {
    std::vector<std::string> rows;
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, text.c_str(), -1, &stmt, nullptr), SQLITE_OK) << text;
    while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        if (i) row += '|';
        const unsigned char* v = sqlite3_column_text(stmt, i);
        row += v ? reinterpret_cast<const char*>(v) : "~";
      }
      rows.push_back(row);
    }
    sqlite3_finalize(stmt);
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  // The model's column for `c` of `tables` (the subquery's own table when `own` is given).
  ColumnPtr model_column(const GeneratedQuery& q, const std::vector<table_ref*>& tables, ColumnRef c,
                         table_ref* own) {
    const int file = own ? own_file_ : q.files[c.table];
    const ColumnDef& def = columns_of_file[file][c.column];
    if (def.location < 0) return computed(own ? own : tables[c.table], file, def.name);
    return field(own ? own : tables[c.table], def.name, def.location, def.number ? "5R" : "10L");
  }
  // The file's computed column, compiled as its dictionary would hold it.
  ColumnPtr computed(table_ref* scope, int file, const std::string& name) {
    field_ref ref;
    ref.name = name;
    ref.record = computed_item(file, name);
    ref.scope = scope;
    ref.resolved_block = (*cur_).building;
    return qcol_make((*cur_), &ref, nullptr, {}, column_kind::field, 0);
  }
  static std::string computed_item(int file, const std::string& name) {
    struct ItemFields : expr::Dictionary {
      int file = 0;
      std::optional<std::string> item(STR n) override {
        for (const ColumnDef& def : columns_of_file[file])
          if (n == def.name && def.location > 0)
            return voc({"D", std::to_string(def.location), "", def.name, "10L", "S"});
        return std::nullopt;
      }
    } dictionary;
    dictionary.file = file;
    return expr::compile_item(voc({"I", computed_from[file], "", name, "10L", "S"}), dictionary,
                              expr::Mode::value);
  }
  // A statement parameter bound to `value`, as binding a value makes it: a number for a
  // numeric column.
  ColumnPtr parameter(const std::string& value, bool number = false) {
    ColumnPtr marker = qcol_make((*cur_), nullptr, nullptr, {}, column_kind::marker, 0);
    EXPECT_TRUE(marker && marker->binding);
    if (number) {
      marker->data_class = ValueClass::number;
      marker->is_number = true;
    }
    marker->binding->desc.constant = value;
    marker->binding->value_current = false;
    marker->text = value;
    return marker;
  }
  ColumnPtr outer_column(table_ref* table, int file, int column) {
    const ColumnDef& def = columns_of_file[file][column];
    field_ref outer;
    outer.name = def.name;
    outer.record = voc({"D", std::to_string(def.location), "", def.name, def.number ? "5R" : "10L", "S"});
    outer.scope = table;
    outer.resolved_block = (*cur_).top();
    outer.resolved_outer = true;
    return qcol_make((*cur_), &outer, nullptr, {}, column_kind::field, 0);
  }

  QueryNodePtr build(const GeneratedQuery& q, const std::vector<table_ref*>& tables, const GeneratedCond& c,
                     table_ref* own = nullptr) {
    const auto col = [&](ColumnRef r) { return model_column(q, tables, r, own); };
    const auto lit = [&](ColumnRef r, const std::string& v) {
      const int file = own ? own_file_ : q.files[r.table];
      if (c.parameter) return parameter(v, columns_of_file[file][r.column].number);
      return columns_of_file[file][r.column].number ? literal(v) : literal(v, 'L');
    };
    switch (c.kind) {
      case GeneratedCond::compare:
        if (c.op == pred_op::between || c.op == pred_op::not_between) {
          const auto bound = [&](const std::string& v) {
            return v == null_value ? null_literal() : lit(c.left, v);
          };
          return leaf(col(c.left), c.op, bound(c.values[0]), bound(c.values[1]));
        }
        return leaf(col(c.left), c.op, lit(c.left, c.values[0]));
      case GeneratedCond::null_test:
        return leaf(col(c.left), c.negated ? pred_op::is_not_null : pred_op::is_null, null_literal());
      case GeneratedCond::in_list: {
        ColumnPtr first, last;
        for (const std::string& v : c.values) {
          ColumnPtr item = lit(c.left, v);
          (last ? last->right : first) = item;
          last = item;
        }
        // NOT IN is NOT over IN, as the grammar makes it.
        QueryNodePtr n = sql_pred_leaf((*cur_), col(c.left), nullptr, nullptr,
                                       static_cast<int>(pred_op::in_list), false, first, nullptr);
        EXPECT_TRUE(n);
        return c.negated ? negated(n) : n;
      }
      case GeneratedCond::columns_equal: return leaf(col(c.left), pred_op::equal, col(c.right));
      case GeneratedCond::outer_compare:
        return leaf(col(c.left), c.op,
                    outer_column(tables[c.right.table], q.files[c.right.table], c.right.column));
      case GeneratedCond::all:
      case GeneratedCond::any:
        return both(build(q, tables, *c.parts[0], own),
                    c.kind == GeneratedCond::all ? query_token::and_ : query_token::or_,
                    build(q, tables, *c.parts[1], own));
      case GeneratedCond::negation: return negated(build(q, tables, *c.parts[0], own));
      case GeneratedCond::exists:
      case GeneratedCond::in_subquery: {
        query_block* outer_block = (*cur_).building;
        query_block* sub = subquery(outer_block);
        table_ref* s = table(file_names[c.subquery_file]);
        output(sub, linked(s, c.subquery_file));
        own_file_ = c.subquery_file;
        sub->where = build(q, tables, *c.parts[0], s);
        for (std::size_t i = 1; i < c.parts.size(); ++i)
          sub->where = both(sub->where, query_token::and_, build(q, tables, *c.parts[i], s));
        QueryNodePtr result = std::make_shared<query_node>();
        if (c.kind == GeneratedCond::exists) {
          const int outer_file = q.files[c.left.table];
          sub->where = both(sub->where, query_token::and_,
                            leaf(linked(s, c.subquery_file), pred_op::equal,
                                 outer_column(tables[c.left.table], outer_file, c.left.column)));
          sub->correlated = true;
          sub->subquery_type = query_token::exists;
          result->op = pred_op::exists;
          result->left_col = qcol_make((*cur_), nullptr, sub, {}, column_kind::subquery, 0);
        } else {
          ColumnPtr left = col(c.left);
          result->op = pred_op::in_subquery;
          result->binding = left->binding;
          result->left_col = std::move(left);
          result->right_col = qcol_make((*cur_), nullptr, sub, {}, column_kind::subquery, 0);
          sub->subquery_type = 505;
          // A comparison with the enclosing row makes the subquery's values those of each row.
          sub->correlated = std::any_of(c.parts.begin(), c.parts.end(), [](const CondPtr& part) {
            return part->kind == GeneratedCond::outer_compare;
          });
        }
        (*cur_).building = outer_block;
        return c.negated ? negated(result) : result;
      }
    }
    return nullptr;
  }

  // The rows of `sql` (SQLite's text) typed as the engine reads it, through a cursor as a
  // client runs it; "refused" when it does not prepare or run.
  std::vector<std::string> typed_rows(const std::string& sql) {
    int error = 0;
    SQCURSOR* cursor = CursorNew({}, error);
    EXPECT_NE(cursor, nullptr);
    if (!cursor) return {"refused"};
    cursor->flags |= cursor_flag::opened;
    int statement_class = -1;
    std::vector<std::string> rows;
    if (sql_stmt_prepare(*cursor, engine_sql(sql) + ";", {}, false, statement_class) != 0 ||
        sql_cursor_execute(*cursor) != 0) {
      rows.push_back("refused");
    } else {
      while (sql_cursor_fetch(*cursor) == 0) {
        std::string row = cursor->client_row;
        if (!row.empty() && row.back() == mark::field) row.pop_back();
        for (char& c : row)
          if (c == mark::field) c = '|';
        for (std::size_t at; (at = row.find(null_value)) != std::string::npos;) row.replace(at, 1, "~");
        rows.push_back(row);
      }
    }
    (void)sql_cursor_free(*cursor);
    CursorFree(cursor);
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  // The customers that a retrieval sentence selects WITH `selection`.
  std::vector<std::string> selected_customers(const std::string& selection) {
    const std::string sentence = "SSELECT CUST WITH " + selection;
    std::vector<std::string> ids;
    if (query_execute("SSELECT", sentence, "", false, query_call::command) < 0) return {"refused"};
    for (std::string id; Select[0].state != ListState::idle && readnext(Select[0], id) == 0;)
      ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  std::vector<std::string> union_rows(const GeneratedQuery& q, bool optimise) {
    GeneratedQuery first = q;
    first.union_with.reset();
    QueryStatement left, right;
    cur_ = &left;
    engine_statement(first, optimise);
    cur_ = &right;
    engine_statement(*q.union_with, optimise);
    cur_ = &statement_;
    UnionNode tree;
    tree.all = q.union_all;
    tree.left = std::make_unique<UnionNode>();
    tree.left->member = &left;
    tree.right = std::make_unique<UnionNode>();
    tree.right->member = &right;
    query_block* top = start(true);
    statement_of(*top).sink = &sink_;
    sink_.rows.clear();
    EXPECT_EQ(union_rows_output(*top, tree), 0);
    for (QueryStatement* member : {&left, &right})
      for (const std::unique_ptr<query_block>& block : member->blocks)
        for (const plan_step* step : plan_steps(*block)) letters_.insert(step->letter);
    query_block_free(left);
    query_block_free(right);
    std::vector<std::string> rows = sink_.rows;
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  std::vector<std::string> engine_rows(const GeneratedQuery& q, bool optimise) {
    if (q.union_with) return union_rows(q, optimise);
    sink_.rows.clear();
    engine_statement(q, optimise);
    EXPECT_GE(run(), 0);
    for (const std::unique_ptr<query_block>& block : statement_.blocks) {
      for (const plan_step* step : plan_steps(*block)) {
        letters_.insert(step->letter);
        if (step->run_lookup && step->run_scan) scanned_at_a_run_ = true;
      }
      for (const std::unique_ptr<table_ref>& table : block->tables) {
        const TableAccessPlan* plan = find_plan(*table);
        if (plan && plan->index_served && !plan->index_name.empty()) indexes_used_.insert(plan->index_name);
        if (plan && plan->run_lookup && plan->run_lookup->has_run_values())
          looked_up_at_runs_.insert(plan->index_name);
      }
    }
    std::vector<std::string> rows = sink_.rows;
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  // Builds `q` in the statement under construction.
  void engine_statement(const GeneratedQuery& q, bool optimise) {
    query_block* top = start(true);
    if (!optimise) top->stmt->options |= stmt_option::no_optimize;
    std::vector<table_ref*> tables;
    for (int file : q.files) tables.push_back(table(file_names[file]));
    for (const ColumnRef& c : q.output) output(top, model_column(q, tables, c, nullptr));
    if (q.grouped) {
      top->group_by.push_back(top->output_columns[0]->binding);
      top->grouping = 1;
      ColumnPtr count = set_function(query_token::count_star, nullptr);
      output(top, count);
      output(top, set_function(query_token::sum, field(tables[0], "AGE", 3, "5R")));
      if (q.having_over >= 0)
        top->having = leaf(count, pred_op::greater, literal(std::to_string(q.having_over)));
    }
    top->distinct = q.distinct;
    if (q.left_join) {
      tables[1]->outer_join = true;
      tables[1]->join_parent = tables[0];
      tables[0]->join_partners.push_back({tables[1], 'C'});
      tables[1]->on_condition = build(q, tables, *q.on);
    }
    if (q.where) top->where = build(q, tables, *q.where);
  }

  void make_indexes() {
    // The numbers are indexed in numeric and in right-justified order: the optimiser walks their
    // values, compared as the selection compares them.
    const struct {
      const char* file;
      const char* name;
      const char* field;
      bool numeric = false, right = false;
    } indexes[] = {{"CUST", "NAME", "1"},
                   {"CUST", "CITY", "2"},
                   {"ORD", "CUST", "1"},
                   {"ORD", "ITEM", "3"},
                   {"CUST", "AGE", "3", true, false},
                   {"ORD", "QTY", "2", false, true}};
    for (const auto& index : indexes) {
      IndexDefinition definition;
      definition.name = index.name;
      definition.definition = index.field;
      definition.numeric = index.numeric;
      definition.right = index.right;
      ASSERT_EQ(create_index(*files_.at(index.file), definition), index_result::done) << index.name;
    }
    ASSERT_EQ(create_index(*files_.at("CUST"), multipart_index("NAME_CITY", {{"NAME", 1}, {"CITY", 2}})),
              index_result::done);
    IndexDefinition place;
    place.name = "PLACE";
    place.type = 'I';
    place.definition = computed_item(0, "PLACE");
    ASSERT_EQ(create_index(*files_.at("CUST"), place), index_result::done);
    ASSERT_EQ(files_.at("CUST")->indexes.size(), 5u);
  }

  // An index of several fields, made as CREATE INDEX makes one: an I-descriptor that joins the
  // fields' values with text marks (empty when one is empty), its parts listed in field 9.
  static IndexDefinition multipart_index(const std::string& name,
                                         const std::vector<std::pair<std::string, int>>& parts) {
    struct ItemFields : expr::Dictionary {
      std::map<std::string, int> numbers;
      std::optional<std::string> item(STR n) override {
        const auto found = numbers.find(std::string(n));
        if (found == numbers.end()) return std::nullopt;
        return voc({"D", std::to_string(found->second), "", found->first, "10L", "S"});
      }
    } dictionary;
    std::string joined, empty, list;
    for (const auto& [field_name, number] : parts) {
      dictionary.numbers[field_name] = number;
      joined += (joined.empty() ? "" : " : CHAR(251) : ") + field_name;
      empty += (empty.empty() ? "" : " OR ") + field_name + " = \"\"";
      list += (list.empty() ? "" : std::string(1, mark::value)) + std::to_string(number);
    }
    IndexDefinition definition;
    definition.name = name;
    definition.type = 'I';
    definition.definition = expr::compile_item(
        voc({"I", "IF " + empty + " THEN \"\" ELSE " + joined, "", name, "20L", "S", "", "", list}),
        dictionary, expr::Mode::value);
    return definition;
  }

  // The column of a subquery's table that links it to the outer row: an order's customer, or
  // the customer's key.
  ColumnPtr linked(table_ref* s, int file) { return file == 1 ? field(s, "CUST", 1) : field(s, "@ID", 0); }

  sqlite3* db_ = nullptr;
  int own_file_ = 1;                         // the file of the subquery being built
  std::set<char> letters_;                   // the access letters the plans used
  std::set<std::string> indexes_used_;       // the indexes that gave tables their ids
  std::set<std::string> looked_up_at_runs_;  // the indexes read with the values of each run
  bool scanned_at_a_run_ = false;            // a run whose values no lookup could serve scanned
};

TEST_F(Optimiser, RandomQueriesGiveTheSameRowsPlannedWrittenOptimisedIndexedAndInSqlite) {
  QueryGenerator queries(20261229);
  std::vector<GeneratedQuery> generated;
  for (int i = 0; i < 300; ++i) generated.push_back(queries.next());
  std::vector<std::vector<std::string>> expected;
  for (const GeneratedQuery& q : generated) expected.push_back(sqlite_rows(SqliteText(q).statement()));
  for (std::size_t i = 0; i < generated.size(); ++i) {
    const std::string text = SqliteText(generated[i]).statement();
    EXPECT_EQ(engine_rows(generated[i], false), expected[i]) << "NOOPTIMIZE: " << text;
    EXPECT_EQ(engine_rows(generated[i], true), expected[i]) << "optimised: " << text;
    EXPECT_EQ(typed_rows(text), expected[i]) << "typed: " << engine_sql(text);
  }
  const auto betweens = std::count_if(generated.begin(), generated.end(), [](const GeneratedQuery& q) {
    return SqliteText(q).statement().find(" BETWEEN ") != std::string::npos;
  });
  const auto null_bounds = std::count_if(generated.begin(), generated.end(), [](const GeneratedQuery& q) {
    const std::string text = SqliteText(q).statement();
    return text.find("BETWEEN NULL") != std::string::npos || text.find("AND NULL") != std::string::npos;
  });
  EXPECT_GT(betweens, 60) << "BETWEEN and NOT BETWEEN are common";
  EXPECT_GT(null_bounds, 10) << "and some of their bounds are null";
  EXPECT_EQ(letters_, (std::set<char>{'D', 'E', 'F', 'M', 'T'})) << "every plan the generator can reach";
  const auto answered =
      std::count_if(expected.begin(), expected.end(), [](const auto& rows) { return !rows.empty(); });
  EXPECT_GT(answered, 150) << "most queries give rows";
  EXPECT_GT(std::count_if(generated.begin(), generated.end(),
                          [](const GeneratedQuery& q) { return q.union_with != nullptr; }),
            10);

  make_indexes();
  letters_.clear();
  for (std::size_t i = 0; i < generated.size(); ++i)
    EXPECT_EQ(engine_rows(generated[i], true), expected[i])
        << "with indexes: " << SqliteText(generated[i]).statement();
  EXPECT_TRUE(letters_.count('S')) << "indexes served some tables";
  EXPECT_TRUE(letters_.count('I')) << "and joined some";
  EXPECT_EQ(indexes_used_,
            (std::set<std::string>{"AGE", "CITY", "CUST", "ITEM", "NAME", "NAME_CITY", "PLACE", "QTY"}))
      << "the numeric, right-justified, multi-part and computed indexes too";
  EXPECT_EQ(looked_up_at_runs_,
            (std::set<std::string>{"AGE", "CITY", "CUST", "ITEM", "NAME", "NAME_CITY", "QTY"}))
      << "parameters and the enclosing row's values are looked up at each run, in every kind of index";

  // The cities' index leaves empty cities out: a run whose value it cannot serve scans.
  ASSERT_EQ(drop_index(*files_.at("CUST"), "CITY"), index_result::done);
  ASSERT_NO_FATAL_FAILURE(index_field("CUST", "CITY", "2", Empties::left_out));
  scanned_at_a_run_ = false;
  for (std::size_t i = 0; i < generated.size(); ++i)
    EXPECT_EQ(engine_rows(generated[i], true), expected[i])
        << "with empty cities left out of their index: " << SqliteText(generated[i]).statement();
  EXPECT_TRUE(scanned_at_a_run_);
}

// The retrieval language has no BETWEEN of its own: a lower and an upper bound of one field
// become one, and NOT before them makes NOT BETWEEN.
TEST_F(Optimiser, BoundsInARetrievalSentenceSelectWhatBetweenAndNotBetweenSelectInSqlite) {
  std::mt19937 random(20261229);
  const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
  int negated = 0;
  for (int i = 0; i < 120; ++i) {
    const int column = 1 + pick(3);
    const ColumnDef& def = columns_of_file[0][column];
    const auto value = [&] {
      return column == 1 ? names[pick(4)] : column == 2 ? cities[pick(4)] : std::to_string(20 + 5 * pick(7));
    };
    std::string low = value(), high = value();
    if (def.number ? std::stoi(low) > std::stoi(high) : low > high) std::swap(low, high);
    const bool negate = pick(100) < 60;
    negated += negate;
    const std::string bounds =
        std::string(def.name) + " >= \"" + low + "\" AND " + def.name + " <= \"" + high + "\"";
    const std::string sql = std::string("SELECT id FROM cust WHERE ") + def.sql + (negate ? " NOT" : "") +
                            " BETWEEN " + (def.number ? low : "'" + low + "'") + " AND " +
                            (def.number ? high : "'" + high + "'");
    EXPECT_EQ(selected_customers(negate ? "NOT (" + bounds + ")" : bounds), sqlite_rows(sql)) << sql;
  }
  EXPECT_GT(negated, 40);
}

TEST_F(Optimiser, InsideATransactionQueriesSeeItsOwnChangesWithAnIndexOrWithout) {
  make_indexes();
  QueryGenerator queries(6);
  std::vector<GeneratedQuery> generated;
  for (int i = 0; i < 150; ++i) generated.push_back(queries.next());
  const auto compare = [&](const char* when) {
    letters_.clear();
    for (const GeneratedQuery& q : generated) {
      const std::string text = SqliteText(q).statement();
      const std::vector<std::string> expected = sqlite_rows(text);
      EXPECT_EQ(engine_rows(q, false), expected) << when << ", NOOPTIMIZE: " << text;
      EXPECT_EQ(engine_rows(q, true), expected) << when << ", optimised: " << text;
    }
  };
  const auto put = [&](const char* file, const std::string& id, std::initializer_list<std::string> values) {
    int status = 0;
    ASSERT_EQ(DBwrite(*files_.at(file), id, voc(values), 0, status), WriteResult::written)
        << file << " " << id;
  };
  const auto remove = [&](const char* file, const std::string& id) {
    ASSERT_EQ(DBdelete(*files_.at(file), id, 0), WriteResult::written) << file << " " << id;
  };

  TXbegin(1, 1);
  exec("BEGIN");
  // New customers and orders, customers moved to another city (their index entries are stale),
  // and some of each deleted.
  put("CUST", "15", {"Ann", "Oslo", "30"});
  exec("INSERT INTO cust VALUES('15','Ann','Oslo',30)");
  put("CUST", "16", {"Eve", "Rome", null_value});
  exec("INSERT INTO cust VALUES('16','Eve','Rome',NULL)");
  for (const char* id : {"1", "2", "3"}) {
    ASSERT_NO_FATAL_FAILURE(put("CUST", id, {"Bob", "Lima", "45"}));
    ASSERT_NO_FATAL_FAILURE(
        exec(std::string("UPDATE cust SET name='Bob', city='Lima', age=45 WHERE id='") + id + "'"));
  }
  for (const char* id : {"4", "5"}) {
    remove("CUST", id);
    ASSERT_NO_FATAL_FAILURE(exec(std::string("DELETE FROM cust WHERE id='") + id + "'"));
  }
  put("ORD", "25", {"15", "3", "A"});
  exec("INSERT INTO ord VALUES('25','15',3,'A')");
  put("ORD", "1", {"16", "2", "C"});
  exec("UPDATE ord SET cust='16', qty=2, item='C' WHERE id='1'");
  remove("ORD", "2");
  exec("DELETE FROM ord WHERE id='2'");
  compare("inside the transaction");
  EXPECT_FALSE(letters_.count('S') || letters_.count('I')) << "no index of a file the transaction wrote";

  ASSERT_EQ(TXrollback(TX_active), TxEnd::ended);
  exec("ROLLBACK");
  compare("after the rollback");
  EXPECT_TRUE(letters_.count('S')) << "the indexes serve again";
}

// One query of the generator's kind over customers, with its SQLite answer.
GeneratedQuery customers_where(CondPtr where) {
  GeneratedQuery q;
  q.files = {0};
  q.output = {{0, 0}};
  q.where = std::move(where);
  return q;
}
CondPtr text_is(int column, pred_op op, std::vector<std::string> values) {
  auto c = std::make_shared<GeneratedCond>();
  c->kind = op == pred_op::in_list ? GeneratedCond::in_list : GeneratedCond::compare;
  c->left = {0, column};
  c->op = op;
  c->values = std::move(values);
  return c;
}
CondPtr and_of(CondPtr a, CondPtr b) {
  auto c = std::make_shared<GeneratedCond>();
  c->kind = GeneratedCond::all;
  c->parts = {std::move(a), std::move(b)};
  return c;
}
CondPtr either(CondPtr a, CondPtr b) {
  auto c = std::make_shared<GeneratedCond>();
  c->kind = GeneratedCond::any;
  c->parts = {std::move(a), std::move(b)};
  return c;
}

TEST_F(Optimiser, AnIndexServesOnlyWhatItHoldsAndTheScanTakesOverOtherwise) {
  ASSERT_NO_FATAL_FAILURE(index_field("CUST", "NAME", "1", Empties::left_out));  // keeps no empty names
  ASSERT_NO_FATAL_FAILURE(index_field("CUST", "CITY", "2"));
  const struct {
    const char* what;
    GeneratedQuery q;
    bool indexed;
  } cases[] = {
      {"an empty name is not in the index", customers_where(text_is(1, pred_op::equal, {""})), false},
      {"nor in an IN list", customers_where(text_is(1, pred_op::in_list, {"", "Ann"})), false},
      {"a name that is", customers_where(text_is(1, pred_op::equal, {"Ann"})), true},
      {"names below one: the empty name is below too", customers_where(text_is(1, pred_op::less, {"Bob"})),
       false},
      {"names above one", customers_where(text_is(1, pred_op::greater_equal, {"Bob"})), true},
      {"a range of cities", customers_where(text_is(2, pred_op::less_equal, {"Oslo"})), true},
      {"names that match a pattern", customers_where(text_is(1, pred_op::matches, {"...o..."})), true},
      {"a pattern that the empty name matches", customers_where(text_is(1, pred_op::matches, {"..."})),
       false},
      {"cities that match a pattern", customers_where(text_is(2, pred_op::matches, {"...m..."})), true},
      {"OR whose second side matches nothing",
       customers_where(either(text_is(2, pred_op::equal, {"Oslo"}), text_is(2, pred_op::equal, {"Nowhere"}))),
       true},
      {"OR whose first side matches nothing",
       customers_where(either(text_is(2, pred_op::equal, {"Nowhere"}), text_is(2, pred_op::equal, {"Rome"}))),
       true},
  };
  for (const auto& c : cases) {
    letters_.clear();
    EXPECT_EQ(engine_rows(c.q, true), sqlite_rows(SqliteText(c.q).statement())) << c.what;
    EXPECT_EQ(letters_.count('S') == 1, c.indexed) << c.what;
  }

  // BETWEEN over the cities' index.
  letters_.clear();
  sink_.rows.clear();
  query_block* top = start(true);
  table_ref* cust = table("CUST");
  output(top, field(cust, "@ID", 0));
  top->where = leaf(field(cust, "CITY", 2), pred_op::between, literal("Lima", 'L'), literal("Pisa", 'L'));
  run();
  std::sort(sink_.rows.begin(), sink_.rows.end());
  EXPECT_EQ(sink_.rows, sqlite_rows("SELECT id FROM cust WHERE city BETWEEN 'Lima' AND 'Pisa'"));
  EXPECT_EQ(top->join_plan->letter, 'S');

  // An index that cannot be read leaves its conditions to the scan.
  AKDESC& cities = *files_.at("CUST")->indexes.back();
  std::unique_ptr<FDESC> saved = std::move(cities.file);
  letters_.clear();
  const GeneratedQuery oslo = customers_where(text_is(2, pred_op::equal, {"Oslo"}));
  EXPECT_EQ(engine_rows(oslo, true), sqlite_rows(SqliteText(oslo).statement()));
  EXPECT_EQ(letters_, std::set<char>{'F'});
  cities.file = std::move(saved);
}

// A range of an index of text is read from its low bound on, and with national language support
// off ends at its high bound: a leaf of the index outside the range is never reached. One whose
// link to the next leaf is damaged ends every read that walks past it.
TEST_F(Optimiser, AnIndexRangeIsReadFromItsLowBoundToItsHighBoundOnly) {
  struct NlsOff {
    bool was = std::exchange(settings().nls_on, false);
    ~NlsOff() { settings().nls_on = was; }
  } nls_off;
  for (int i = 0; i < 6000; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "Z%04d", i);
    const std::string id = "z" + std::to_string(i);
    int status = 0;
    ASSERT_EQ(DBwrite(*files_.at("CUST"), id, voc({name, "Oslo", "30"}), 0, status), WriteResult::written);
    ASSERT_NO_FATAL_FAILURE(
        exec("INSERT INTO cust VALUES(" + quoted(id) + "," + quoted(name) + ",'Oslo',30)"));
  }
  ASSERT_NO_FATAL_FAILURE(index_field("CUST", "NAME", "1"));
  // The leaf that holds Z1000 leads nowhere.
  FDESC& index_file = *files_.at("CUST")->indexes.back()->file;
  const auto size = static_cast<std::int64_t>(std::filesystem::file_size(index_file.path()));
  std::vector<std::byte> page(8192);
  int damaged = 0;
  for (std::int64_t at = index_file.first_group; at + 8192 <= size; at += 8192) {
    ASSERT_EQ(DBrblok(index_file, at, false, page), 0);
    Node node(page, index_file.wide());
    if (!node.is_leaf() || node.count() == 0 || node.key(0) > STR("Z1000") ||
        node.key(node.count() - 1) < STR("Z1000"))
      continue;
    node.set_right(size + 64 * 8192);
    ASSERT_EQ(DBwblok(index_file, at, false, page), BlockWrite::written);
    ++damaged;
  }
  ASSERT_EQ(damaged, 1);
  const struct {
    const char* what;
    GeneratedQuery q;
  } cases[] = {
      {"below the first name: only the empty names", customers_where(text_is(1, pred_op::less, {"Ann"}))},
      {"up to the first name", customers_where(text_is(1, pred_op::less_equal, {"Ann"}))},
      {"below a name before the damage", customers_where(text_is(1, pred_op::less, {"Z0500"}))},
      {"from the last but one", customers_where(text_is(1, pred_op::greater_equal, {"Z5998"}))},
      {"above the last but two", customers_where(text_is(1, pred_op::greater, {"Z5997"}))},
      {"between two neighbours", customers_where(text_is(1, pred_op::between, {"Z3000", "Z3001"}))},
      {"a pattern's literal beginning", customers_where(text_is(1, pred_op::matches, {"Z000..."}))},
      {"a pattern of one literal", customers_where(text_is(1, pred_op::matches, {"Z0005"}))},
      {"a literal beginning after the damage", customers_where(text_is(1, pred_op::matches, {"Z59...9"}))},
      {"above one and below another", customers_where(and_of(text_is(1, pred_op::greater, {"Z2999"}),
                                                             text_is(1, pred_op::less, {"Z3002"})))},
  };
  for (const auto& c : cases) {
    letters_.clear();
    std::vector<std::string> rows;
    if (run_in_layer(LayerKind::query, [&] { rows = engine_rows(c.q, true); })) {
      ADD_FAILURE() << c.what << ": the read went past its range";
      continue;
    }
    EXPECT_EQ(rows, sqlite_rows(SqliteText(c.q).statement())) << c.what;
    EXPECT_EQ(letters_.count('S'), 1u) << c.what << ": the index serves it";
  }
}

// A table read through a select list of more than one id is estimated at the list's ids; a list
// of one id or none leaves the file's own estimate to stand.
TEST_F(Optimiser, ASelectListOfMoreThanOneIdGivesTheTablesEstimate) {
  for (const std::vector<const char*>& ids :
       {std::vector<const char*>{"2", "1", "3"}, std::vector<const char*>{"2"}, std::vector<const char*>{}}) {
    SELLIST& list = Select[3];
    SELclose(list);
    (void)SELmake(list, 0);
    for (const char* id : ids) SELappend(list, id);
    (void)SELactivate(list);
    list.id_count = static_cast<std::int32_t>(ids.size());
    query_block* top = start(true);
    table_ref* cust = table("CUST");
    output(top, field(cust, "@ID", 0));
    cust->input_list = &list;
    run();
    const std::int64_t file_estimate = estimate_row_count(*cust->open_file, *cust);
    ASSERT_NE(file_estimate, 1);
    EXPECT_EQ(find_plan(*cust)->estimate, ids.size() > 1 ? 3 : file_estimate) << ids.size() << " ids";
    SELclose(list);
  }
}

TEST_F(Optimiser, AFileTheTransactionWroteIsReadWithoutItsIndexes) {
  ASSERT_NO_FATAL_FAILURE(index_field("CUST", "CITY", "2"));
  for (const bool written : {false, true}) {
    query_block* top = start(true);
    table_ref* cust = table("CUST");
    cust->has_updates = written;
    output(top, field(cust, "@ID", 0));
    top->where = leaf(field(cust, "CITY", 2), pred_op::equal, literal("Oslo", 'L'));
    run();
    EXPECT_EQ(top->join_plan->letter, written ? 'F' : 'S');
  }
}

TEST_F(Optimiser, AStatementThatChangesAFileReadsItElsewhereWithoutItsIndexes) {
  ASSERT_NO_FATAL_FAILURE(index_field("CUST", "CITY", "2"));
  // [UPDATE CUST ... WHERE] EXISTS (SELECT * FROM CUST c WHERE c.CITY = 'Oslo'): the subquery
  // would look up an index that the statement's own changes reach only at its commit.
  for (const bool update : {false, true}) {
    query_block* top = start(true, update ? query_stmt_kind::update : query_stmt_kind::list);
    top->target = table("CUST");
    query_block* sub = subquery(top);
    table_ref* inner = table("CUST");
    sub->where = leaf(field(inner, "CITY", 2), pred_op::equal, literal("Oslo", 'L'));
    statement_.building = top;
    ASSERT_EQ(optimize_query(statement_), 0);
    EXPECT_EQ(sub->join_plan->letter, update ? 'F' : 'S');
  }
}

TEST_F(Optimiser, InsideATransactionItsFilesAreReadWithoutTheirIndexes) {
  ASSERT_NO_FATAL_FAILURE(index_field("CUST", "CITY", "2"));
  // SELECT @ID FROM CUST WHERE CITY = 'Zurich' [AND @ID IN ('3', '99')]
  const auto in_zurich = [&](bool optimise, bool keys) {
    sink_.rows.clear();
    query_block* top = start(true);
    if (!optimise) top->stmt->options |= stmt_option::no_optimize;
    table_ref* cust = table("CUST");
    output(top, field(cust, "@ID", 0));
    top->where = leaf(field(cust, "CITY", 2), pred_op::equal, literal("Zurich", 'L'));
    if (keys) {
      ColumnPtr three = literal("3", 'L');
      three->right = literal("99", 'L');
      top->where = both(top->where, query_token::and_,
                        sql_pred_leaf(statement_, field(cust, "@ID", 0), nullptr, nullptr,
                                      static_cast<int>(pred_op::in_list), false, three, nullptr));
    }
    run();
    std::sort(sink_.rows.begin(), sink_.rows.end());
    return std::pair{sink_.rows, top->join_plan->letter};
  };
  TXbegin(1, 1);
  int status = 0;
  ASSERT_EQ(DBwrite(*files_.at("CUST"), "3", voc({"Cy", "Zurich", "40"}), 0, status), WriteResult::written);
  ASSERT_EQ(DBwrite(*files_.at("CUST"), "99", voc({"Zoe", "Zurich", "41"}), 0, status), WriteResult::written);
  EXPECT_EQ(in_zurich(true, false).second, 'F') << "the index has not seen the transaction's rows";
  EXPECT_EQ(in_zurich(true, true), (std::pair{std::vector<std::string>{"3", "99"}, 'E'}))
      << "keys read the transaction's own rows";
  TXErrorRecovery(TX_active->top);
  EXPECT_EQ(in_zurich(true, false), (std::pair{std::vector<std::string>{}, 'S'}))
      << "after the transaction the index serves again";
}

TEST_F(Optimiser, KeysNamedInTheSelectionBecomeExplicitIdsOnlyWhereTheySelect) {
  const struct {
    const char* what;
    CondPtr where;
    char letter;
  } cases[] = {
      {"key = literal", text_is(0, pred_op::equal, {"3"}), 'E'},
      {"key IN list, a key twice", text_is(0, pred_op::in_list, {"3", "5", "3", "99"}), 'E'},
      {"key NOT IN list",
       [] {
         CondPtr c = text_is(0, pred_op::in_list, {"3"});
         c->negated = true;
         return c;
       }(),
       'F'},
      {"key = literal OR another",
       either(text_is(0, pred_op::equal, {"3"}), text_is(1, pred_op::equal, {"Ann"})), 'F'},
  };
  for (const auto& c : cases) {
    letters_.clear();
    const GeneratedQuery q = customers_where(c.where);
    EXPECT_EQ(engine_rows(q, true), sqlite_rows(SqliteText(q).statement())) << c.what;
    EXPECT_EQ(letters_, std::set<char>{c.letter}) << c.what;
  }
}

TEST_F(Optimiser, AnOrderByIsReadInTheOrderOfAnIndexThatHoldsEveryRecord) {
  // SELECT NAME, @ID FROM CUST ORDER BY NAME [DESC]: the names in order, each row once.
  const auto ordered = [&](bool descending, bool optimise) {
    sink_.rows.clear();
    query_block* top = start(true);
    if (!optimise) top->stmt->options |= stmt_option::no_optimize;
    top->stmt->options |= stmt_option::sorted;
    table_ref* cust = table("CUST");
    ColumnPtr name = field(cust, "NAME", 1);
    output(top, name);
    output(top, field(cust, "@ID", 0));
    top->sort_keys.push_back({.binding = name->binding, .name = "NAME", .descending = descending});
    run();
    return std::pair{sink_.rows, top->join_plan->letter};
  };
  const auto names_of = [](std::vector<std::string> rows) {
    for (std::string& row : rows) row = row.substr(0, row.find('|'));
    return rows;
  };
  for (const bool keeps_empty : {true, false}) {
    ASSERT_NO_FATAL_FAILURE(
        index_field("CUST", "NAME", "1", keeps_empty ? Empties::kept : Empties::left_out));
    for (const bool descending : {false, true}) {
      const auto [SortedRows, sorted_letter] = ordered(descending, false);
      const auto [index_rows, index_letter] = ordered(descending, true);
      EXPECT_EQ(index_letter, keeps_empty ? 'S' : 'F') << "only an index that keeps empty names serves";
      EXPECT_EQ(names_of(index_rows), names_of(SortedRows)) << "the same order of names";
      std::vector<std::string> a = index_rows, b = SortedRows;
      std::sort(a.begin(), a.end());
      std::sort(b.begin(), b.end());
      EXPECT_EQ(a, b) << "the same rows";
      EXPECT_EQ(sorted_letter, 'F');
    }
    ASSERT_EQ(drop_index(*files_.at("CUST"), "NAME"), index_result::done);
  }
}

TEST_F(Optimiser, AnOrderByIndexThatCannotBeReadIsNamedAndTheRowsAreSorted) {
  ASSERT_NO_FATAL_FAILURE(index_field("CUST", "NAME", "1"));
  // The index not open, or its file gone from under a handle that no longer holds it open.
  for (const bool file_gone : {false, true}) {
    SCOPED_TRACE(file_gone ? "the index's file is gone" : "the index is not open");
    AKDESC& names_of = *files_.at("CUST")->indexes.front();
    std::unique_ptr<FDESC> closed;
    const std::string path = names_of.file->handle.path();
    if (file_gone) {
      names_of.file->handle.close();
      std::filesystem::rename(path, path + ".gone");
    } else {
      closed = std::move(names_of.file);
    }
    // SELECT NAME, @ID FROM CUST ORDER BY NAME
    query_block* top = start(true);
    top->stmt->options |= stmt_option::sorted;
    table_ref* cust = table("CUST");
    ColumnPtr name = field(cust, "NAME", 1);
    output(top, name);
    output(top, field(cust, "@ID", 0));
    top->sort_keys.push_back({.binding = name->binding, .name = "NAME"});
    last_message = 0;
    sink_.rows.clear();
    run();
    if (file_gone)
      std::filesystem::rename(path + ".gone", path);
    else
      names_of.file = std::move(closed);
    EXPECT_EQ(last_message, msg::file_reopen_failed.number) << "the index is named as not accessible";
    EXPECT_EQ(top->join_plan->letter, 'F');
    std::vector<std::string> names;
    for (const std::string& row : sink_.rows) names.push_back(row.substr(0, row.find('|')));
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << "the sort orders them";
    EXPECT_EQ(names.size(), sqlite_rows("SELECT id FROM cust").size());
  }
}

TEST_F(Optimiser, GroupsLeaveInTheOrderByOrderWithoutASecondSort) {
  // SELECT CITY, NAME, COUNT(*) FROM CUST GROUP BY CITY, NAME ORDER BY NAME [, CITY]
  const auto grouped = [&](bool optimise, bool both_keys, bool descending) {
    sink_.rows.clear();
    query_block* top = start(true);
    if (!optimise) top->stmt->options |= stmt_option::no_optimize;
    top->stmt->options |= stmt_option::sorted;
    table_ref* cust = table("CUST");
    ColumnPtr city = field(cust, "CITY", 2), name = field(cust, "NAME", 1);
    output(top, city);
    output(top, name);
    output(top, set_function(query_token::count_star, nullptr));
    top->group_by = {city->binding, name->binding};
    top->grouping = 1;
    top->sort_keys.push_back({.binding = name->binding, .name = "NAME", .descending = descending});
    if (both_keys) top->sort_keys.push_back({.binding = city->binding, .name = "CITY"});
    run();
    return std::pair{sink_.rows, top->rewrite_flags};
  };
  for (const bool both_keys : {false, true}) {
    for (const bool descending : {false, true}) {
      const auto [written, written_flags] = grouped(false, both_keys, descending);
      const auto [optimised, flags] = grouped(true, both_keys, descending);
      EXPECT_EQ(written_flags, 0u);
      EXPECT_EQ(flags, descending ? 0u : 0x01u) << "a descending key keeps the second sort";
      const std::string report = explain_text(*statement_.top(), "");
      EXPECT_NE(report.find(descending ? "Grouped by: CITYNAME\nSorted by: NAME" : "Grouped by: NAMECITY\n"),
                std::string::npos)
          << report;
      EXPECT_EQ(report.find("Re-ordered GROUP-BY clause and removed ORDER-BY order\n") != std::string::npos,
                !descending);
      if (both_keys) {
        EXPECT_EQ(optimised, written) << "every key ordered: one order";
      } else {
        const auto names = [](std::vector<std::string> rows) {
          for (std::string& row : rows)
            row = row.substr(row.find('|') + 1, row.rfind('|') - row.find('|') - 1);
          return rows;
        };
        EXPECT_EQ(names(optimised), names(written));
      }
    }
  }
}

TEST_F(Optimiser, ACorrelatedSubqueryReadsTheRecordTheOuterRowNames) {
  // SELECT @ID FROM ORD t0 WHERE [NOT] EXISTS (SELECT * FROM CUST s WHERE s.@ID = t0.CUST AND s.AGE > 30)
  for (const bool negated : {false, true}) {
    auto exists = std::make_shared<GeneratedCond>();
    exists->kind = GeneratedCond::exists;
    exists->subquery_file = 0;
    exists->left = {0, 1};
    exists->negated = negated;
    auto older = std::make_shared<GeneratedCond>();
    older->left = {0, 3};
    older->op = pred_op::greater;
    older->values = {"30"};
    exists->parts.push_back(older);
    GeneratedQuery q;
    q.files = {1};
    q.output = {{0, 0}};
    q.where = exists;
    EXPECT_EQ(engine_rows(q, true), sqlite_rows(SqliteText(q).statement()));
    const plan_step* step = statement_.blocks.at(1)->join_plan.get();
    ASSERT_TRUE(step);
    EXPECT_EQ(step->letter, 'E');
    EXPECT_TRUE(step->join_column && step->join_column->binding->table == statement_.top()->first_table())
        << "the key is the order's customer";
    EXPECT_NE(
        explain_text(*statement_.blocks.at(1), "").find("Access method:  explicit IDs generated by engine\n"),
        std::string::npos);
  }
}

TEST_F(Optimiser, ACorrelatedSubqueryLooksTheOuterValueUpInAnIndexAtEachRun) {
  // SELECT @ID FROM CUST t0 WHERE [NOT] EXISTS (SELECT * FROM ORD s WHERE s.CUST = t0.@ID AND s.QTY > 2)
  ASSERT_NO_FATAL_FAILURE(index_field("ORD", "CUST", "1"));
  for (const bool negated : {false, true}) {
    auto exists = std::make_shared<GeneratedCond>();
    exists->kind = GeneratedCond::exists;
    exists->subquery_file = 1;
    exists->left = {0, 0};
    exists->negated = negated;
    auto large = std::make_shared<GeneratedCond>();
    large->left = {0, 2};
    large->op = pred_op::greater;
    large->values = {"2"};
    exists->parts.push_back(large);
    const GeneratedQuery q = customers_where(exists);
    EXPECT_EQ(engine_rows(q, true), sqlite_rows(SqliteText(q).statement()));
    const plan_step* step = statement_.blocks.at(1)->join_plan.get();
    ASSERT_TRUE(step);
    EXPECT_EQ(step->letter, 'S');
    EXPECT_EQ(step->index_name, "CUST");
  }
}

TEST_F(Optimiser, AnIndexOfSeveralFieldsIsReadByTheKeyTheValuesOfAllItsPartsMake) {
  make_indexes();
  const struct {
    const char *name, *city;
    bool served;  // by the index of both
  } cases[] = {{"Cy", "Rome", true}, {"Ann", "Lima", true}, {"Bob", "Oslo", true}, {"Cy", "", false}};
  for (const auto& c : cases) {
    const GeneratedQuery q = customers_where(
        QueryGenerator::both(QueryGenerator::equals({0, 1}, c.name), QueryGenerator::equals({0, 2}, c.city)));
    indexes_used_.clear();
    EXPECT_EQ(engine_rows(q, true), sqlite_rows(SqliteText(q).statement())) << c.name << " " << c.city;
    EXPECT_EQ(indexes_used_.count("NAME_CITY"), c.served ? 1u : 0u)
        << c.name << " " << c.city << ": rows with an empty part are kept under the empty key";
  }

  query_block* top = start(true);
  table_ref* t = table("CUST");
  output(top, field(t, "@ID", 0));
  top->where = both(leaf(field(t, "CITY", 2), pred_op::equal, literal("Rome", 'L')), query_token::and_,
                    both(leaf(field(t, "AGE", 3, "5R"), pred_op::greater, literal("20")), query_token::and_,
                         leaf(field(t, "NAME", 1), pred_op::equal, literal("Cy", 'L'))));
  std::string report;
  ASSERT_EQ(choose_index_access(statement_, *top, *t, report), 0);
  EXPECT_EQ(report,
            "Single-variable predicates processed in multi-part index\nNAME_CITY:\n"
            "CUST.NAME = 'Cy'\nCUST.CITY = 'Rome'\n");
  EXPECT_EQ(find_plan(*t)->index_ids, sqlite_rows("SELECT id FROM cust WHERE name = 'Cy' AND city = 'Rome'"));
  EXPECT_TRUE(top->where) << "the selection still decides every row";
}

TEST_F(Optimiser, AnIndexThatWritesDoNotKeepIsNotRead) {
  IndexDefinition stale = multipart_index("NAME_CITY", {{"NAME", 1}, {"CITY", 2}});
  stale.maintained = false;
  ASSERT_EQ(create_index(*files_.at("CUST"), stale), index_result::done);
  IndexDefinition names;
  names.name = "NAME";
  names.definition = "1";
  names.maintained = false;
  ASSERT_EQ(create_index(*files_.at("CUST"), names), index_result::done);
  int status = 0;
  ASSERT_EQ(DBwrite(*files_.at("CUST"), "15", voc({"Cy", "Rome", "20"}), 0, status), WriteResult::written);
  exec("INSERT INTO cust VALUES('15','Cy','Rome',20)");
  for (const CondPtr& where :
       {QueryGenerator::both(QueryGenerator::equals({0, 1}, "Cy"), QueryGenerator::equals({0, 2}, "Rome")),
        QueryGenerator::equals({0, 1}, "Cy")}) {
    const GeneratedQuery q = customers_where(where);
    indexes_used_.clear();
    EXPECT_EQ(engine_rows(q, true), sqlite_rows(SqliteText(q).statement())) << SqliteText(q).statement();
    EXPECT_TRUE(indexes_used_.empty()) << SqliteText(q).statement();
  }
}

TEST_F(Optimiser, AConvertedFieldIsLookedUpByTheLiteralInTheFormItIsStoredIn) {
  // Dates stored as day numbers, the literals written as dates: the comparison and the index
  // both see day numbers.
  make_file("VISIT", {{"1", voc({"20485"})},
                      {"2", voc({"20486"})},
                      {"3", voc({""})},
                      {"4", voc({"9000"})},
                      {"5", voc({"20485"})}});
  ASSERT_NO_FATAL_FAILURE(index_field("VISIT", "SINCE", "1"));
  const struct {
    pred_op op;
    const char* date;
    std::vector<std::string> ids;
  } cases[] = {{pred_op::equal, "2024-01-31", {"1", "5"}},
               {pred_op::greater, "2024-01-31", {"2"}},
               {pred_op::less_equal, "2024-01-31", {"1", "3", "4", "5"}}};
  for (const auto& c : cases) {
    for (const bool optimise : {false, true}) {
      sink_.rows.clear();
      query_block* top = start(true);
      if (!optimise) top->stmt->options |= stmt_option::no_optimize;
      table_ref* t = table("VISIT");
      output(top, field(t, "@ID", 0));
      top->where = leaf(field(t, "SINCE", 1, "11R", "S", "D"), c.op, literal(c.date, 'D'));
      run();
      std::vector<std::string> rows = sink_.rows;
      std::sort(rows.begin(), rows.end());
      EXPECT_EQ(rows, c.ids) << static_cast<int>(c.op) << " " << c.date << (optimise ? "" : ", NOOPTIMIZE");
      if (optimise) {
        EXPECT_EQ(top->join_plan->letter, 'S') << static_cast<int>(c.op) << " " << c.date;
      }
    }
  }
}

TEST_F(Optimiser, ADistributedFileIsLookedUpInTheIndexOfEveryPart) {
  testing::AfterDash algorithm;
  set_part_algorithm(&algorithm);
  ASSERT_TRUE(testing::make_distributed_file(account_, 2, FileShape{.type = 18, .modulus = 2}));
  const std::string dir = account_ + "/";
  int status = 0;
  auto dist = std::make_shared<FDESC>();
  ASSERT_EQ(DBopen(*dist, dir + "DIST", status, 0), 1) << status;
  ASSERT_EQ(dist->parts.size(), 2u);
  files_["DIST"] = dist;
  for (const auto& [id, city] : {std::pair{"a-1", "Oslo"}, {"b-1", "Rome"}, {"c-2", "Oslo"}, {"d-2", "Lima"}})
    ASSERT_EQ(DBwrite(*dist, id, voc({city}), 0, status), WriteResult::written) << id;
  ASSERT_NO_FATAL_FAILURE(index_field(*dist, "CITY", "1"));

  // Every part has the index: each is asked, and the ids united. A part without it leaves the
  // file to a scan.
  for (const bool on_every_part : {true, false}) {
    if (!on_every_part) {
      ASSERT_EQ(drop_index(*dist->parts[1].file, "CITY"), index_result::done);
    }
    sink_.rows.clear();
    query_block* top = start(true);
    table_ref* t = table("DIST");
    output(top, field(t, "@ID", 0));
    top->where = leaf(field(t, "CITY", 1), pred_op::equal, literal("Oslo", 'L'));
    if (!on_every_part) {
      // Planned only: the rows of a distributed file are not scanned here.
      ASSERT_EQ(optimize_query(statement_), 0);
      EXPECT_EQ(top->join_plan->letter, 'F');
      continue;
    }
    run();
    std::sort(sink_.rows.begin(), sink_.rows.end());
    EXPECT_EQ(sink_.rows, (std::vector<std::string>{"a-1", "c-2"}));
    EXPECT_EQ(top->join_plan->letter, 'S');
    const std::int64_t parts =
        estimate_row_count(*dist->parts[0].file, *t) + estimate_row_count(*dist->parts[1].file, *t);
    EXPECT_GT(parts, 0);
    EXPECT_EQ(estimate_row_count(*dist, *t), parts) << "the rows of a distributed file are its parts'";
    // A part's count of its records stands for its size while it is under four weeks old.
    FDESC& counted = *dist->parts[0].file;
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const std::int64_t other = estimate_row_count(*dist->parts[1].file, *t);
    counted.sql_value = 1000;
    for (const auto& [age, expected] :
         {std::pair{std::int64_t{60}, 1000 + other}, {std::int64_t{29} * 24 * 3600, parts}}) {
      counted.sql_time = static_cast<std::uint32_t>(now - age);
      EXPECT_EQ(estimate_row_count(*dist, *t), expected) << "counted " << age << " seconds ago";
    }
    counted.sql_time = 0;
  }
  set_part_algorithm(nullptr);
}

TEST_F(Optimiser, AJoinLooksNoEmptyValueUpInAnIndexThatLeavesThemOut) {
  ASSERT_NO_FATAL_FAILURE(index_field("CUST", "CITY", "2", Empties::left_out));  // keeps no empty cities
  GeneratedQuery q;
  q.files = {0, 0};
  q.where = QueryGenerator::equal_columns({0, 2}, {1, 2});
  q.output = {{0, 0}, {1, 0}};
  const std::vector<std::string> expected = sqlite_rows(SqliteText(q).statement());
  ASSERT_TRUE(std::any_of(expected.begin(), expected.end(), [&](const std::string& row) {
    const std::string id = row.substr(0, row.find('|'));
    return sqlite_rows("SELECT id FROM cust WHERE city = '' AND id = '" + id + "'").size() == 1;
  })) << "customers with an empty city pair up";
  letters_.clear();
  EXPECT_EQ(engine_rows(q, true), expected);
  EXPECT_FALSE(letters_.count('I')) << "the index cannot find the rows of an empty city";

  // The same through a LEFT JOIN, whose ON condition picks the access of its step.
  q.where = nullptr;
  q.left_join = true;
  q.on = QueryGenerator::equal_columns({1, 2}, {0, 2});
  letters_.clear();
  EXPECT_EQ(engine_rows(q, true), sqlite_rows(SqliteText(q).statement())) << SqliteText(q).statement();
  EXPECT_FALSE(letters_.count('I'));
}

TEST_F(Optimiser, AParameterIsLookedUpInTheIndexWithTheValueOfEachRun) {
  make_indexes();
  query_block* top = start(true);
  table_ref* t = table("CUST");
  output(top, field(t, "@ID", 0));
  ColumnPtr parameter = qcol_make(statement_, nullptr, nullptr, {}, column_kind::marker, 0);
  ASSERT_TRUE(parameter && parameter->binding);
  top->where = leaf(field(t, "CITY", 2), pred_op::equal, parameter);
  for (const char* city : {"Oslo", "Rome", "Lima"}) {
    // As binding a value does: the parameter's constant, taken afresh by the next run.
    parameter->binding->desc.constant = city;
    parameter->binding->value_current = false;
    parameter->text = city;
    sink_.rows.clear();
    run();
    std::sort(sink_.rows.begin(), sink_.rows.end());
    EXPECT_EQ(sink_.rows, sqlite_rows(std::string("SELECT id FROM cust WHERE city = '") + city + "'"))
        << city;
    EXPECT_EQ(top->join_plan->letter, 'S') << "the plan of the first run serves them all";
  }
}

TEST_F(Optimiser, ParametersAreLookedUpWithEveryOperatorAnIndexServesAndAScanTakesWhatItCannot) {
  ASSERT_NO_FATAL_FAILURE(index_field("CUST", "NAME", "1"));
  ASSERT_NO_FATAL_FAILURE(
      index_field("CUST", "CITY", "2", Empties::left_out));  // a record with no city is not in it
  // SELECT @ID FROM CUST WHERE <column> <op> ? [AND ?], run once for each pair of values.
  const struct {
    const char* column;
    int location;
    pred_op op;
    struct RunValues {
      std::string one, two;  // the parameters' values
      bool scans = false;    // the run's values satisfied by an empty city: the table is scanned
    };
    std::vector<RunValues> runs;
    const char* sql;  // with ?1 and ?2 for the values
  } cases[] = {
      {"NAME", 1, pred_op::less, {{"Bob", ""}, {"Dee", ""}, {"", ""}}, "name < '?1'"},
      {"NAME", 1, pred_op::greater_equal, {{"Bob", ""}, {"", ""}}, "name >= '?1'"},
      {"NAME",
       1,
       pred_op::between,
       {{"Ann", "Cy"}, {"Bob", "Bob"}, {"Dee", "Ann"}},
       "name BETWEEN '?1' AND '?2'"},
      {"NAME", 1, pred_op::in_list, {{"Ann", "Dee"}, {"Cy", ""}}, "name IN ('?1', '?2')"},
      // Empty cities are left out of the index: a run whose comparison the empty value satisfies scans.
      {"CITY", 2, pred_op::equal, {{"Oslo", ""}, {"", "", true}, {"Rome", ""}}, "city = '?1'"},
      {"CITY", 2, pred_op::less, {{"Oslo", "", true}, {"", ""}}, "city < '?1'"},
      {"CITY", 2, pred_op::greater, {{"Lima", ""}, {"", ""}}, "city > '?1'"},
  };
  for (const auto& c : cases) {
    query_block* top = start(true);
    table_ref* t = table("CUST");
    output(top, field(t, "@ID", 0));
    ColumnPtr first = parameter(""), second = parameter("");
    ColumnPtr compared = field(t, c.column, c.location);
    if (c.op == pred_op::in_list) {
      first->right = second;
      top->where = sql_pred_leaf(statement_, compared, nullptr, nullptr, static_cast<int>(pred_op::in_list),
                                 false, first, nullptr);
    } else {
      top->where = leaf(compared, c.op, first, c.op == pred_op::between ? second : nullptr);
    }
    for (const auto& [one, two, scans] : c.runs) {
      for (const auto& [marker, value] : {std::pair{first, one}, {second, two}}) {
        marker->binding->desc.constant = value;
        marker->binding->value_current = false;
        marker->text = value;
      }
      std::string where = c.sql;
      where.replace(where.find("?1"), 2, one);
      if (where.find("?2") != std::string::npos) where.replace(where.find("?2"), 2, two);
      sink_.rows.clear();
      run();
      std::sort(sink_.rows.begin(), sink_.rows.end());
      EXPECT_EQ(sink_.rows, sqlite_rows("SELECT id FROM cust WHERE " + where)) << where;
      ASSERT_TRUE(top->join_plan);
      EXPECT_EQ(top->join_plan->letter, 'S') << where << ": the plan of the first run serves them all";
      EXPECT_EQ(top->join_plan->run_scan, scans) << where;
    }
  }
}

TEST_F(Optimiser, AKeyEqualToAParameterReadsTheRecordItNamesAtEachRun) {
  // SELECT @ID, NAME FROM CUST WHERE @ID = ?
  query_block* top = start(true);
  table_ref* t = table("CUST");
  output(top, field(t, "@ID", 0));
  output(top, field(t, "NAME", 1));
  ColumnPtr key = parameter("");
  top->where = leaf(field(t, "@ID", 0), pred_op::equal, key);
  for (const char* id : {"3", "12", "99", "7"}) {
    key->binding->desc.constant = id;
    key->binding->value_current = false;
    key->text = id;
    sink_.rows.clear();
    run();
    EXPECT_EQ(sink_.rows,
              sqlite_rows(std::string("SELECT id, coalesce(name, '~') FROM cust WHERE id = '") + id + "'"))
        << id;
    EXPECT_EQ(top->join_plan->letter, 'E') << id << ": the key read serves every run";
  }

  // SELECT @ID FROM CUST WHERE @ID IN (?, ?): the values bound for each run are its ids.
  top = start(true);
  t = table("CUST");
  output(top, field(t, "@ID", 0));
  ColumnPtr first = parameter(""), second = parameter("");
  first->right = second;
  top->where = sql_pred_leaf(statement_, field(t, "@ID", 0), nullptr, nullptr,
                             static_cast<int>(pred_op::in_list), false, first, nullptr);
  for (const auto& [one, two] : {std::pair{"3", "5"}, {"12", "99"}, {"7", "7"}}) {
    for (const auto& [marker, value] : {std::pair{first, one}, {second, two}}) {
      marker->binding->desc.constant = value;
      marker->binding->value_current = false;
      marker->text = value;
    }
    sink_.rows.clear();
    run();
    std::sort(sink_.rows.begin(), sink_.rows.end());
    EXPECT_EQ(sink_.rows,
              sqlite_rows(std::string("SELECT id FROM cust WHERE id IN ('") + one + "', '" + two + "')"))
        << one << " " << two;
    EXPECT_EQ(top->join_plan->letter, 'E');
  }
}

TEST_F(Optimiser, AnIndexOrderRunAgainSeesWhatTheTransactionWroteSinceThePlanWasMade) {
  make_indexes();
  // SELECT @ID FROM CUST ORDER BY CITY, planned and run before the transaction writes the file.
  query_block* top = start(true);
  table_ref* t = table("CUST");
  output(top, field(t, "@ID", 0));
  top->stmt->options |= stmt_option::sorted;
  top->sort_keys.push_back({.binding = field(t, "CITY", 2)->binding, .name = "CITY"});
  const auto rows = [&] {
    sink_.rows.clear();
    run();
    return sink_.rows;
  };
  const std::vector<std::string> before = rows();
  EXPECT_EQ(top->join_plan->letter, 'S') << "read in the index's order";
  TXbegin(1, 1);
  int status = 0;
  ASSERT_EQ(DBwrite(*files_.at("CUST"), "15", voc({"Ann", "Oslo", "30"}), 0, status), WriteResult::written);
  exec("INSERT INTO cust VALUES('15','Ann','Oslo',30)");
  const std::vector<std::string> after = rows();
  EXPECT_EQ(after.size(), before.size() + 1) << "the new customer is seen";
  EXPECT_NE(std::find(after.begin(), after.end(), "15"), after.end());
  std::map<std::string, std::string> city;
  for (const std::string& row : sqlite_rows("SELECT id || '|' || coalesce(city, char(128)) FROM cust"))
    city[row.substr(0, row.find('|'))] = row.substr(row.find('|') + 1);
  EXPECT_TRUE(std::is_sorted(after.begin(), after.end(), [&](const std::string& a, const std::string& b) {
    return city[a] < city[b];
  })) << "still in the order of the cities";
  ASSERT_EQ(TXrollback(TX_active), TxEnd::ended);
}

TEST_F(Optimiser, ALookupAtARunSeesWhatTheTransactionWroteSinceThePlanWasMade) {
  make_indexes();
  // SELECT @ID FROM CUST WHERE CITY = ?, planned before the transaction writes the file.
  query_block* top = start(true);
  table_ref* t = table("CUST");
  output(top, field(t, "@ID", 0));
  top->where = leaf(field(t, "CITY", 2), pred_op::equal, parameter("Oslo"));
  const auto rows = [&] {
    sink_.rows.clear();
    run();
    std::sort(sink_.rows.begin(), sink_.rows.end());
    return sink_.rows;
  };
  EXPECT_EQ(rows(), sqlite_rows("SELECT id FROM cust WHERE city = 'Oslo'"));
  EXPECT_FALSE(top->join_plan->run_scan);
  TXbegin(1, 1);
  int status = 0;
  ASSERT_EQ(DBwrite(*files_.at("CUST"), "15", voc({"Ann", "Oslo", "30"}), 0, status), WriteResult::written);
  exec("INSERT INTO cust VALUES('15','Ann','Oslo',30)");
  EXPECT_EQ(rows(), sqlite_rows("SELECT id FROM cust WHERE city = 'Oslo'")) << "the new customer is seen";
  EXPECT_TRUE(top->join_plan->run_scan) << "its index lags behind the transaction";
  ASSERT_EQ(TXrollback(TX_active), TxEnd::ended);
}

TEST_F(Optimiser, APlanRunAgainReadsItsIndexesAgain) {
  make_indexes();
  // Each statement is planned and run, a customer is written, and the plan runs again.
  const struct {
    const char* what;
    std::function<void(query_block&, table_ref&)> make;
    const char* sql;
    bool ordered;
  } cases[] = {
      {"an equality",
       [&](query_block& top, table_ref& t) {
         top.where = leaf(field(&t, "CITY", 2), pred_op::equal, literal("Oslo", 'L'));
       },
       "SELECT id FROM cust WHERE city = 'Oslo'", false},
      {"both parts of a multi-part index",
       [&](query_block& top, table_ref& t) {
         top.where = both(leaf(field(&t, "NAME", 1), pred_op::equal, literal("Ann", 'L')), query_token::and_,
                          leaf(field(&t, "CITY", 2), pred_op::equal, literal("Oslo", 'L')));
       },
       "SELECT id FROM cust WHERE name = 'Ann' AND city = 'Oslo'", false},
      {"the order of an index",
       [&](query_block& top, table_ref& t) {
         top.stmt->options |= stmt_option::sorted;
         top.sort_keys.push_back({.binding = field(&t, "CITY", 2)->binding, .name = "CITY"});
       },
       "SELECT id FROM cust ORDER BY city, id", true},
  };
  int next_id = 50;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    query_block* top = start(true);
    table_ref* t = table("CUST");
    output(top, field(t, "@ID", 0));
    c.make(*top, *t);
    for (int round = 0; round < 2; ++round) {
      sink_.rows.clear();
      run();
      std::vector<std::string> expected = sqlite_rows(c.sql), rows = sink_.rows;
      if (c.ordered) {
        // In the index's order: the cities as stored (a null as its mark) never go down.
        std::map<std::string, std::string> city;
        for (const std::string& row : sqlite_rows("SELECT id || '|' || coalesce(city, char(128)) FROM cust"))
          city[row.substr(0, row.find('|'))] = row.substr(row.find('|') + 1);
        EXPECT_EQ(rows.size(), expected.size()) << "round " << round;
        EXPECT_TRUE(
            std::is_sorted(rows.begin(), rows.end(),
                           [&](const std::string& a, const std::string& b) { return city[a] < city[b]; }))
            << "round " << round;
      } else {
        std::sort(rows.begin(), rows.end());
        EXPECT_EQ(rows, expected) << "round " << round;
      }
      EXPECT_EQ(top->join_plan->letter, 'S');
      const std::string id = std::to_string(next_id++);
      int status = 0;
      ASSERT_EQ(DBwrite(*files_.at("CUST"), id, voc({"Ann", "Oslo", "30"}), 0, status), WriteResult::written);
      ASSERT_NO_FATAL_FAILURE(exec("INSERT INTO cust VALUES('" + id + "','Ann','Oslo',30)"));
    }
  }
}

TEST_F(Optimiser, AMultiPartIndexIsReadByTheKeyOfTheEnclosingRowsValues) {
  make_indexes();
  // Customers who share their name and city with another:
  // SELECT @ID FROM CUST t0 WHERE EXISTS
  //   (SELECT * FROM CUST s WHERE s.NAME = t0.NAME AND s.CITY = t0.CITY AND s.@ID <> t0.@ID)
  for (const bool optimise : {false, true}) {
    sink_.rows.clear();
    query_block* top = start(true);
    if (!optimise) top->stmt->options |= stmt_option::no_optimize;
    table_ref* t0 = table("CUST");
    output(top, field(t0, "@ID", 0));
    query_block* sub = subquery(top);
    table_ref* s = table("CUST");
    output(sub, field(s, "@ID", 0));
    sub->where =
        both(both(leaf(field(s, "NAME", 1), pred_op::equal, outer_column(t0, 0, 1)), query_token::and_,
                  leaf(field(s, "CITY", 2), pred_op::equal, outer_column(t0, 0, 2))),
             query_token::and_, leaf(field(s, "@ID", 0), pred_op::not_equal, outer_column(t0, 0, 0)));
    sub->correlated = true;
    sub->subquery_type = query_token::exists;
    statement_.building = top;
    QueryNodePtr exists = std::make_shared<query_node>();
    exists->op = pred_op::exists;
    exists->left_col = qcol_make(statement_, nullptr, sub, {}, column_kind::subquery, 0);
    top->where = exists;
    ASSERT_GE(run(), 0);
    std::sort(sink_.rows.begin(), sink_.rows.end());
    EXPECT_EQ(sink_.rows, sqlite_rows("SELECT t0.id FROM cust t0 WHERE EXISTS (SELECT * FROM cust s WHERE "
                                      "s.name = t0.name AND s.city = t0.city AND s.id <> t0.id)"))
        << (optimise ? "optimised" : "NOOPTIMIZE");
    const plan_step* step = sub->join_plan.get();
    ASSERT_TRUE(step);
    EXPECT_EQ(step->letter, optimise ? 'S' : 'F');
    if (optimise) {
      ASSERT_TRUE(step->run_lookup);
      ASSERT_EQ(step->run_lookup->multiparts.size(), 1u);
      EXPECT_EQ(step->run_lookup->multiparts.front().index_name, "NAME_CITY");
      EXPECT_NE(
          explain_text(*sub, "").find("\nAccess method: internal select list generated for each subquery "
                                      "execution\ninternal select list with 0 ids\n"),
          std::string::npos);
    }
  }
}

TEST_F(Optimiser, ATableThatRequiresAnIndexFailsWithoutOne) {
  ASSERT_NO_FATAL_FAILURE(index_field("CUST", "CITY", "2"));
  const struct {
    const char* what;
    const char* field;
    int location;
    bool refused;
  } cases[] = {{"an indexed city", "CITY", 2, false}, {"a name, not indexed", "NAME", 1, true}};
  for (const auto& c : cases) {
    query_block* top = start(true);
    table_ref* cust = table("CUST");
    cust->require_index = true;
    output(top, field(cust, "@ID", 0));
    top->where = leaf(field(cust, c.field, c.location), pred_op::equal, literal("Oslo", 'L'));
    EXPECT_EQ(run() < 0, c.refused) << c.what;
  }
}

TEST_F(Optimiser, EveryPartOfAMultiPartKeyNamedMakesOneExplicitId) {
  make_file("STOCK", {{"A*1", voc({"5"})}, {"A*2", voc({"6"})}, {"B*1", voc({"7"})}, {"B*2", voc({"8"})}});
  // SELECT @ID FROM STOCK WHERE SHOP = 'B' [AND BIN = '2']
  for (const bool both_parts : {true, false}) {
    sink_.rows.clear();
    query_block* top = start(true);
    table_ref* stock = table("STOCK");
    stock->key_part_count = 2;
    stock->key_separator = '*';
    stock->key_columns = "SHOP BIN";
    const auto part = [&](const char* name, int position) {
      field_ref ref;
      ref.name = name;
      ref.record = voc({"A", "0", "", name, "", "", "", "G" + std::to_string(position - 1) + "*1", "L", "5"});
      ref.scope = stock;
      ref.resolved_block = top;
      ColumnPtr c = qcol_make(statement_, &ref, nullptr, {}, column_kind::field, 0);
      EXPECT_EQ(c->binding->desc.key_part, position);
      return c;
    };
    output(top, field(stock, "@ID", 0));
    top->where = leaf(part("SHOP", 1), pred_op::equal, literal("B", 'L'));
    if (both_parts)
      top->where =
          both(top->where, query_token::and_, leaf(part("BIN", 2), pred_op::equal, literal("2", 'L')));
    run();
    const std::vector<std::string> expected =
        both_parts ? std::vector<std::string>{"B*2"} : std::vector<std::string>{"B*1", "B*2"};
    EXPECT_EQ(sink_.rows, expected);
    EXPECT_EQ(top->join_plan->letter, both_parts ? 'E' : 'F');
    EXPECT_EQ(top->where == nullptr, both_parts) << "the key decides both conditions";
  }
}

TEST_F(Optimiser, EveryPartOfAMultiPartKeyGivenByParametersReadsTheRecordOfEachRun) {
  make_file("STOCK", {{"A*1", voc({"5"})}, {"A*2", voc({"6"})}, {"B*1", voc({"7"})}, {"A*1*2", voc({"8"})}});
  // SELECT @ID FROM STOCK WHERE SHOP = ? AND BIN = ?, and the same with literals.
  const struct {
    const char *shop, *bin;
    std::vector<std::string> rows;
  } runs[] = {{"A", "2", {"A*2"}}, {"B", "1", {"B*1"}}, {"C", "1", {}}, {"A*1", "2", {}}};
  for (const bool literals : {false, true}) {
    query_block* top = start(true);
    table_ref* stock = table("STOCK");
    stock->key_part_count = 2;
    stock->key_separator = '*';
    stock->key_columns = "SHOP BIN";
    const auto part = [&](const char* name, int position) {
      field_ref ref;
      ref.name = name;
      ref.record = voc({"A", "0", "", name, "", "", "", "G" + std::to_string(position - 1) + "*1", "L", "5"});
      ref.scope = stock;
      ref.resolved_block = top;
      return qcol_make(statement_, &ref, nullptr, {}, column_kind::field, 0);
    };
    output(top, field(stock, "@ID", 0));
    ColumnPtr shop = parameter(""), bin = parameter("");
    top->where = both(leaf(part("SHOP", 1), pred_op::equal, shop), query_token::and_,
                      leaf(part("BIN", 2), pred_op::equal, bin));
    for (const auto& r : runs) {
      if (literals) {
        // Planned afresh for each pair of literals.
        top = start(true);
        stock = table("STOCK");
        stock->key_part_count = 2;
        stock->key_separator = '*';
        stock->key_columns = "SHOP BIN";
        output(top, field(stock, "@ID", 0));
        top->where = both(leaf(part("SHOP", 1), pred_op::equal, literal(r.shop, 'L')), query_token::and_,
                          leaf(part("BIN", 2), pred_op::equal, literal(r.bin, 'L')));
      } else {
        for (const auto& [marker, value] : {std::pair{shop, r.shop}, {bin, r.bin}}) {
          marker->binding->desc.constant = value;
          marker->binding->value_current = false;
          marker->text = value;
        }
      }
      sink_.rows.clear();
      run();
      EXPECT_EQ(sink_.rows, r.rows) << r.shop << " " << r.bin << (literals ? " as literals" : "");
      // A shop holding the separator names no record by the key it would make.
      const bool keyed = !literals || std::string(r.shop).find('*') == std::string::npos;
      EXPECT_EQ(top->join_plan->letter, keyed ? 'E' : 'F') << r.shop << " " << r.bin;
    }
  }
}

// A right-justified part compares "007" equal to "7", as a scan compares it: the key its bytes
// would make names no record, so such parts are read by the scan, with literals or parameters.
TEST_F(Optimiser, ARightJustifiedKeyPartIsComparedAsTheScanComparesIt) {
  make_file("STOCK", {{"007*2", voc({"5"})}, {"10*2", voc({"6"})}, {"7*1", voc({"7"})}});
  for (const bool literals : {true, false}) {
    sink_.rows.clear();
    query_block* top = start(true);
    table_ref* stock = table("STOCK");
    stock->key_part_count = 2;
    stock->key_separator = '*';
    stock->key_columns = "SHOP BIN";
    const auto part = [&](const char* name, int position, const char* justification) {
      field_ref ref;
      ref.name = name;
      ref.record = voc({"A", "0", "", name, "", "CHAR(5)", "", "G" + std::to_string(position - 1) + "*1",
                        justification, "5"});
      ref.scope = stock;
      ref.resolved_block = top;
      ColumnPtr c = qcol_make(statement_, &ref, nullptr, {}, column_kind::field, 0);
      EXPECT_EQ(c->binding->desc.key_part, position);
      EXPECT_FALSE(c->is_number);
      return c;
    };
    output(top, field(stock, "@ID", 0));
    ColumnPtr shop = literals ? literal("7", 'L') : parameter(""),
              bin = literals ? literal("2", 'L') : parameter("");
    if (!literals) {
      for (const auto& [marker, value] : {std::pair{shop, "7"}, {bin, "2"}}) {
        marker->binding->desc.constant = value;
        marker->binding->value_current = false;
        marker->text = value;
      }
    }
    top->where = both(leaf(part("SHOP", 1, "R"), pred_op::equal, shop), query_token::and_,
                      leaf(part("BIN", 2, "L"), pred_op::equal, bin));
    run();
    EXPECT_EQ(sink_.rows, std::vector<std::string>{"007*2"}) << (literals ? "literals" : "parameters");
  }
}

TEST_F(Optimiser, ARowThatNamesEveryPartOfAnotherTablesKeyReadsThatRecord) {
  make_file("STOCK", {{"A*1", voc({"5"})}, {"A*2", voc({"6"})}, {"B*1", voc({"7"})}, {"B*2", voc({"8"})}});
  make_file("PICKS", {{"p1", voc({"A", "2"})},
                      {"p2", voc({"B", "1"})},
                      {"p3", voc({"C", "1"})},
                      {"p4", voc({null_value, "1"})},
                      {"p5", voc({"B", "2"})}});
  // SELECT PICKS.@ID, STOCK.@ID FROM PICKS, STOCK WHERE PICKS.SHOP = STOCK.SHOP [AND PICKS.BIN = STOCK.BIN]
  const auto joined = [&](bool optimise, bool both_parts) {
    sink_.rows.clear();
    query_block* top = start(true);
    if (!optimise) top->stmt->options |= stmt_option::no_optimize;
    table_ref* picks = table("PICKS");
    table_ref* stock = table("STOCK");
    stock->key_part_count = 2;
    stock->key_separator = '*';
    stock->key_columns = "SHOP BIN";
    const auto part = [&](const char* name, int position) {
      field_ref ref;
      ref.name = name;
      ref.record = voc({"A", "0", "", name, "", "", "", "G" + std::to_string(position - 1) + "*1", "L", "5"});
      ref.scope = stock;
      ref.resolved_block = top;
      return qcol_make(statement_, &ref, nullptr, {}, column_kind::field, 0);
    };
    output(top, field(picks, "@ID", 0));
    output(top, field(stock, "@ID", 0));
    top->where = leaf(field(picks, "SHOP", 1), pred_op::equal, part("SHOP", 1));
    if (both_parts)
      top->where =
          both(top->where, query_token::and_, leaf(field(picks, "BIN", 2), pred_op::equal, part("BIN", 2)));
    run();
    std::sort(sink_.rows.begin(), sink_.rows.end());
    return std::pair{sink_.rows, plan_step_of(*top, stock)->letter};
  };
  for (const bool both_parts : {true, false}) {
    const auto [written, written_letter] = joined(false, both_parts);
    const auto [optimised, letter] = joined(true, both_parts);
    EXPECT_EQ(optimised, written);
    EXPECT_EQ(written_letter, 'F');
    EXPECT_EQ(letter == 'E', both_parts) << "one part alone names no record";
  }
  EXPECT_EQ(joined(true, true).first, (std::vector<std::string>{"p1|A*2", "p2|B*1", "p5|B*2"}));
}

TEST_F(Optimiser, KeysFromTheSelectionAreReadAgainWhenThePlanRunsAgain) {
  query_block* top = start(true);
  table_ref* cust = table("CUST");
  output(top, field(cust, "@ID", 0));
  ColumnPtr three = literal("3", 'L');
  three->right = literal("5", 'L');
  top->where = sql_pred_leaf(statement_, field(cust, "@ID", 0), nullptr, nullptr,
                             static_cast<int>(pred_op::in_list), false, three, nullptr);
  for (int run_number = 1; run_number <= 2; ++run_number) {
    sink_.rows.clear();
    EXPECT_EQ(run(), 2) << "run " << run_number;
    EXPECT_EQ(sink_.rows, (std::vector<std::string>{"3", "5"})) << "run " << run_number;
  }
  EXPECT_EQ(top->join_plan->letter, 'E');
}

// A plan run again inside a transaction that has written the file since reads the rows without
// the index, whose ids lag behind: every record is in its group.
TEST_F(Optimiser, GroupsByAnIndexRunAgainSeeWhatTheTransactionWroteSinceThePlanWasMade) {
  ASSERT_NO_FATAL_FAILURE(index_field("CUST", "CITY", "2"));
  // SELECT CITY, COUNT(*), SUM(AGE) FROM CUST GROUP BY CITY
  GeneratedQuery q;
  q.files = {0};
  q.output = {{0, 2}};
  q.grouped = true;
  EXPECT_EQ(engine_rows(q, true), sqlite_rows(SqliteText(q).statement()));
  EXPECT_EQ(statement_.top()->join_plan->letter, 'S');
  TXbegin(1, 1);
  int status = 0;
  ASSERT_EQ(DBwrite(*files_.at("CUST"), "15", voc({"Ann", "Oslo", "30"}), 0, status), WriteResult::written);
  exec("INSERT INTO cust VALUES('15','Ann','Oslo',30)");
  sink_.rows.clear();
  EXPECT_GE(run(), 0);
  std::vector<std::string> rows = sink_.rows;
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, sqlite_rows(SqliteText(q).statement())) << "the new customer is counted";
  ASSERT_EQ(TXrollback(TX_active), TxEnd::ended);
}

TEST_F(Optimiser, GroupsAreCutWhereTheKeyChangesWhenAnIndexGivesTheRowsInKeyOrder) {
  ASSERT_NO_FATAL_FAILURE(index_field("CUST", "CITY", "2"));
  // SELECT CITY, COUNT(*), SUM(AGE) FROM CUST GROUP BY CITY [HAVING COUNT(*) > 2]
  for (const bool having : {false, true}) {
    GeneratedQuery q;
    q.files = {0};
    q.output = {{0, 2}};
    q.grouped = true;
    q.having_over = having ? 2 : -1;
    const std::vector<std::string> expected = sqlite_rows(SqliteText(q).statement());
    EXPECT_EQ(engine_rows(q, true), expected);
    const std::vector<std::string> in_key_order = sink_.rows;  // the groups as they left
    EXPECT_EQ(statement_.top()->grouping & 12, 12) << "groups by key change";
    EXPECT_EQ(statement_.top()->join_plan->letter, 'S');
    EXPECT_EQ(engine_rows(q, false), expected);
    // Inside a transaction the groups are not kept by hash: the rows are read by the index's
    // ids, which the plan left to be read then, and the groups leave in the same order.
    TXbegin(1, 1);
    EXPECT_EQ(engine_rows(q, true), expected);
    EXPECT_EQ(sink_.rows, in_key_order);
    ASSERT_EQ(TXrollback(TX_active), TxEnd::ended);
  }
}

class Rewrites : public RowsTest {
 protected:
  void SetUp() override {
    RowsTest::SetUp();
    make_file("CUST", {{"1", voc({"Ann", "Oslo", "30"})}, {"2", voc({"Bob", "Rome", "45"})}});
    start(true);
    cust_ = table("CUST");
  }
  QueryNodePtr name_is(const char* v) {
    return leaf(field(cust_, "NAME", 1), pred_op::equal, literal(v, 'L'));
  }
  table_ref* cust_ = nullptr;
};

TEST_F(Rewrites, NegationsReachTheLeavesAndOrIsDistributedOverAnd) {
  QueryNodePtr a = name_is("a"), b = name_is("b"), c = name_is("c");
  QueryNodePtr tree = negated(both(a, query_token::and_, negated(b)));
  simplify_predicates(statement_, tree, 1 << 20);
  // NOT(a AND NOT b) is (NOT a) OR b.
  ASSERT_TRUE(tree->is_or());
  EXPECT_TRUE(tree->first->is_not());
  EXPECT_EQ(tree->first->first, a);
  EXPECT_EQ(tree->next, b);

  QueryNodePtr distributed = both(both(a, query_token::and_, b), query_token::or_, c);
  simplify_predicates(statement_, distributed, 1 << 20);
  // (a AND b) OR c is (a OR c) AND (b OR c), c one leaf in both.
  ASSERT_TRUE(distributed->is_and());
  ASSERT_TRUE(distributed->first->is_or() && distributed->next->is_or());
  EXPECT_EQ(distributed->first->first, a);
  EXPECT_EQ(distributed->next->first, b);
  EXPECT_EQ(distributed->first->next, c);
  EXPECT_EQ(distributed->next->next, c);
  EXPECT_TRUE(c->shared_leaf);
}

TEST_F(Rewrites, TheNodeMemoryLimitTurnsOptimisationOffAndKeepsTheTreeWhole) {
  statement_.top()->where =
      both(both(name_is("Ann"), query_token::and_, name_is("Bob")), query_token::or_, name_is("Bob"));
  simplify_predicates(statement_, statement_.top()->where, 0);
  EXPECT_TRUE(statement_.stmt()->options & stmt_option::no_optimize);
  output(statement_.top(), field(cust_, "@ID", 0));
  run();
  EXPECT_EQ(sink_.rows, std::vector<std::string>{"2"});
}

TEST_F(Rewrites, CheapConditionsAreDecidedFirst) {
  auto in_subquery = std::make_shared<query_node>();
  in_subquery->op = pred_op::in_subquery;
  in_subquery->left_col = field(cust_, "NAME", 1);
  QueryNodePtr equality = name_is("Ann");
  QueryNodePtr tree = both(in_subquery, query_token::and_, equality);
  EXPECT_EQ(predicate_cost(in_subquery.get()), 1000 + 25 + 0);
  EXPECT_EQ(predicate_cost(equality.get()), 3 + 25 + 2);
  while (order_predicate_terms(tree)) {
  }
  EXPECT_EQ(tree->first, equality);
  EXPECT_EQ(tree->next, in_subquery);
  // A value that passes a correlative costs more than a stored one; a conversion does not.
  field_ref ref;
  ref.name = "FIRST.WORD";
  ref.record = voc({"A", "1", "", "FIRST.WORD", "", "", "", "G0 1", "L", "10"});
  ref.scope = cust_;
  ref.resolved_block = statement_.building;
  ColumnPtr corrected = qcol_make(statement_, &ref, nullptr, {}, column_kind::field, 0);
  ASSERT_TRUE(corrected && corrected->binding);
  EXPECT_EQ(predicate_cost(leaf(corrected, pred_op::equal, literal("Ann", 'L')).get()), 3 + 125 + 2);
  EXPECT_EQ(predicate_cost(
                leaf(field(cust_, "NAME", 1, "10L", "S", "MCU"), pred_op::equal, literal("Ann", 'L')).get()),
            3 + 25 + 2);
}

TEST_F(Rewrites, ExplainNamesTheDriverEachJoinStepAndTheRewrites) {
  make_file("ORD", {{"10", voc({"1"})}, {"11", voc({"2"})}});
  query_block* top = start(true);
  table_ref* ord = table("ORD");
  table_ref* cust = table("CUST");
  output(top, field(ord, "@ID", 0));
  top->where = leaf(field(ord, "CUST", 1), pred_op::equal, field(cust, "@ID", 0));
  run();
  const auto estimate = [](const table_ref* t) { return std::to_string(find_plan(*t)->estimate); };
  EXPECT_EQ(explain_text(*top, ""),
            "Optimizing query block 0\n"
            "\nDriver source: ORD\nAccess method: file scan\n"
            "\n1st join primary:   ORD est. cost:   " +
                estimate(ord) +
                "\n"
                "         secondary: CUST est. cost:   " +
                estimate(cust) +
                "\n"
                "         type:      hashed join (primary key)\n"
                "\n")
      << "the key join took its condition out of the selection";
  // Among rows that go to an SQL cursor the report starts on a line of its own.
  SQCURSOR cursor;
  top->sql_statement = &cursor;
  EXPECT_EQ(explain_text(*top, "").substr(0, 26), "\nOptimizing query block 0\n");
  top->sql_statement = nullptr;

  top = start(true);
  for (int i = 0; i < 5; ++i) table(i % 2 ? "ORD" : "CUST");
  top->where = leaf(field(top->tables[0].get(), "NAME", 1), pred_op::equal, literal("it's", 'L'));
  run();
  const std::string text = explain_text(*top, "");
  EXPECT_NE(text.find("Tuple restriction: CUST.NAME = 'it's'\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n4th join primary:   "), std::string::npos) << text;
  EXPECT_NE(text.find("type:      cartesian join using scan of secondary file\n"), std::string::npos) << text;
  EXPECT_EQ(format_predicate(top->where.get(), 0, true), "\"CUST\".\"NAME\" = 'it''s'");
}

// WITH clauses of retrieval sentences against a model: a comparison holds when any value of
// the field does; colours and sizes are single-valued, tags multivalued.
class RetrievalWith : public IndexedRowsTest {
 protected:
  struct TaggedItem {
    std::string id, colour, size;
    std::vector<std::string> tags;
  };
  struct WithCond {
    int field = 1;  // 1 colour, 2 tags, 3 size
    pred_op op = pred_op::equal;
    std::string value;
    std::int16_t connective = 0;  // AND or OR over `parts`
    std::vector<std::shared_ptr<WithCond>> parts;
  };
  using WithPtr = std::shared_ptr<WithCond>;

  void SetUp() override {
    RowsTest::SetUp();
    QueryGenerator data(11);
    const std::vector<std::string> colours = {"red", "blue", "green", ""}, sizes = {"s", "m", "l"},
                                   tags = {"a", "b", "c", "d"};
    VocRecords records;
    for (int i = 1; i <= 16; ++i) {
      TaggedItem it{std::to_string(i), colours[data.pick(4)], sizes[data.pick(3)], {}};
      std::string joined;
      for (int n = 1 + data.pick(3); n > 0; --n) {
        it.tags.push_back(tags[data.pick(4)]);
        if (!joined.empty()) joined += mark::value;
        joined += it.tags.back();
      }
      records.push_back({it.id, voc({it.colour, joined, it.size})});
      items_.push_back(it);
    }
    make_file("ITEMS", records);
  }

  WithPtr random_with(QueryGenerator& g, int depth) {
    auto c = std::make_shared<WithCond>();
    if (depth > 0 && g.chance(60)) {
      c->connective = g.chance(50) ? query_token::and_ : query_token::or_;
      c->parts = {random_with(g, depth - 1), random_with(g, depth - 1)};
      return c;
    }
    static const pred_op ops[] = {pred_op::equal, pred_op::not_equal, pred_op::less, pred_op::greater};
    static const std::vector<std::string> values[] = {
        {"red", "blue", "green", "", "pink"}, {"a", "b", "c", "x"}, {"s", "m", "l"}};
    c->field = 1 + g.pick(3);
    c->op = g.chance(50) ? pred_op::equal : ops[g.pick(4)];
    const std::vector<std::string>& choice = values[c->field - 1];
    c->value = choice[g.pick(static_cast<int>(choice.size()))];
    if (with_patterns_ && g.chance(25)) {
      // MATCHES a pattern, or SAID: the leaf holds the sound code that the values are tested by.
      static const std::vector<std::string> patterns = {"r...", "...e...", "b...", "1A", "", "...", "g0N"};
      if (g.chance(50)) {
        c->op = pred_op::matches;
        c->value = patterns[g.pick(static_cast<int>(patterns.size()))];
      } else {
        c->op = pred_op::said;
        c->value = soundex(c->value);
      }
    }
    return c;
  }

  static bool holds(const TaggedItem& it, const WithCond& c) {
    if (c.connective == query_token::and_) return holds(it, *c.parts[0]) && holds(it, *c.parts[1]);
    if (c.connective == query_token::or_) return holds(it, *c.parts[0]) || holds(it, *c.parts[1]);
    const std::vector<std::string> values = c.field == 1   ? std::vector<std::string>{it.colour}
                                            : c.field == 3 ? std::vector<std::string>{it.size}
                                                           : it.tags;
    return std::any_of(values.begin(), values.end(), [&](const std::string& v) {
      switch (c.op) {
        case pred_op::matches: return match_pattern(v, c.value);
        case pred_op::said: return soundex(v) == c.value;
        case pred_op::equal: return v == c.value;
        case pred_op::not_equal: return v != c.value;
        case pred_op::less: return v < c.value;
        case pred_op::less_equal: return v <= c.value;
        case pred_op::greater_equal: return v >= c.value;
        default: return v > c.value;
      }
    });
  }

  std::string text(const WithCond& c) const {
    if (c.connective)
      return "(" + text(*c.parts[0]) + (c.connective == query_token::and_ ? " AND " : " OR ") +
             text(*c.parts[1]) + ")";
    static const char* const names[] = {"", "COLOUR", "TAGS", "SIZE"};
    return std::string(names[c.field]) + " op " + std::to_string(static_cast<int>(c.op)) + " \"" + c.value +
           "\"";
  }

  QueryNodePtr build(table_ref* t, const WithCond& c) {
    if (c.connective) return both(build(t, *c.parts[0]), c.connective, build(t, *c.parts[1]));
    static const char* const names[] = {"", "COLOUR", "TAGS", "SIZE"};
    field_ref ref;
    ref.name = names[c.field];
    ref.record = voc({"D", std::to_string(c.field), "", ref.name, "10L", c.field == 2 ? "M" : "S"});
    ref.scope = t;
    ref.resolved_block = statement_.top();
    (void)field(t, ref.name, c.field, "10L", c.field == 2 ? "M" : "S");
    QueryNodePtr n = with_pred_leaf(statement_, ref, c.op, c.value, nullptr, {});
    EXPECT_TRUE(n);
    return n;
  }

  // The ids LIST shows, or with `selecting` those a SELECT saves.
  std::vector<std::string> listed(const WithCond& c, bool optimise, bool selecting = false) {
    sink_.rows.clear();
    query_block* top = start(false, selecting ? query_stmt_kind::select : query_stmt_kind::list);
    if (!optimise) top->stmt->options |= stmt_option::no_optimize;
    table_ref* t = table("ITEMS");
    if (!selecting) output(top, field(t, "@ID", 0));
    top->where = build(t, c);
    SELLIST list{};
    SELinit(list);
    EXPECT_EQ(SELmake(list, list_kind::memory), 0);
    statement_of(*top).output_list = &list;
    const std::int64_t count = run();
    statement_of(*top).output_list = nullptr;
    letters_.insert(top->join_plan ? top->join_plan->letter : '?');
    std::vector<std::string> rows = sink_.rows;
    if (selecting) {
      rows.clear();
      for (std::string id; readnext(list, id) == 0;) rows.push_back(id);
      EXPECT_EQ(count, static_cast<std::int64_t>(rows.size()));
    }
    SELclose(list);
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  std::vector<std::string> expected(const WithCond& c) const {
    std::vector<std::string> ids;
    for (const TaggedItem& it : items_)
      if (holds(it, c)) ids.push_back(it.id);
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  std::vector<TaggedItem> items_;
  std::set<char> letters_;
  bool with_patterns_ = false;  // the generator makes MATCHES and SAID comparisons too
};

TEST_F(RetrievalWith, RandomWithClausesSelectWhatTheModelSelectsPlannedWrittenOptimisedAndIndexed) {
  QueryGenerator g(42);
  std::vector<WithPtr> clauses;
  for (int i = 0; i < 200; ++i) clauses.push_back(random_with(g, 3));
  with_patterns_ = true;
  for (int i = 0; i < 200; ++i) clauses.push_back(random_with(g, 3));
  for (const WithPtr& c : clauses) {
    EXPECT_EQ(listed(*c, false), expected(*c)) << "NOOPTIMIZE: " << text(*c);
    EXPECT_EQ(listed(*c, true), expected(*c)) << "optimised: " << text(*c);
  }
  for (const auto& [name, field, multi] : {std::tuple{"COLOUR", "1", false}, std::tuple{"TAGS", "2", true}}) {
    IndexDefinition definition;
    definition.name = name;
    definition.definition = field;
    definition.multi = multi;
    ASSERT_EQ(create_index(*files_.at("ITEMS"), definition), index_result::done);
  }
  letters_.clear();
  for (const WithPtr& c : clauses) {
    EXPECT_EQ(listed(*c, true), expected(*c)) << "with indexes: " << text(*c);
    EXPECT_EQ(listed(*c, true, true), expected(*c)) << "SELECT with indexes: " << text(*c);
  }
  EXPECT_TRUE(letters_.count('S')) << "the indexes served some clauses";
  for (const pred_op op : {pred_op::matches, pred_op::said}) {
    WithCond c;
    c.op = op;
    c.value = op == pred_op::matches ? "b..." : soundex("blue");
    letters_.clear();
    EXPECT_EQ(listed(c, true), expected(c)) << text(c);
    EXPECT_EQ(letters_, std::set<char>{'S'}) << "an index serves " << text(c);
  }
  // Orders are served by walking the index's values: one colour, all of them multivalued tags.
  for (const auto& [field, op, value] :
       {std::tuple{1, pred_op::less, "c"}, std::tuple{1, pred_op::greater_equal, "green"},
        std::tuple{2, pred_op::less_equal, "b"}, std::tuple{2, pred_op::greater, "b"}}) {
    WithCond c;
    c.field = field;
    c.op = op;
    c.value = value;
    letters_.clear();
    EXPECT_EQ(listed(c, true), expected(c)) << text(c);
    EXPECT_EQ(letters_, std::set<char>{'S'}) << "an index serves " << text(c);
  }
}

// SSELECT and SORT by a field: with an index that holds every record, the records come in the
// order of its values (the ids of one value by their bytes) and no sort runs; an SSELECT saving
// the ids has its whole list from the index without reading a record.
TEST_F(RetrievalWith, ASortByAnIndexedFieldIsReadInTheIndexsOrder) {
  const auto sorted = [&](query_stmt_kind kind, bool optimise, bool descending, bool by_key,
                          std::vector<std::string>& ids) {
    sink_.rows.clear();
    query_block* top = start(false, kind);
    top->stmt->options |= stmt_option::sorted;
    if (!optimise) top->stmt->options |= stmt_option::no_optimize;
    table_ref* t = table("ITEMS");
    if (kind != query_stmt_kind::sselect) output(top, field(t, "@ID", 0));
    top->sort_keys.push_back(
        {.binding = field(t, "COLOUR", 1)->binding, .name = "COLOUR", .descending = descending});
    if (by_key) top->sort_keys.push_back({.binding = field(t, "@ID", 0)->binding, .name = "@ID"});
    SELLIST list{};
    SELinit(list);
    EXPECT_EQ(SELmake(list, list_kind::memory), 0);
    statement_of(*top).output_list = &list;
    const std::int64_t count = run();
    statement_of(*top).output_list = nullptr;
    ids.clear();
    for (std::string id; readnext(list, id) == 0;) ids.push_back(id);
    SELclose(list);
    if (kind != query_stmt_kind::sselect) ids = sink_.rows;
    EXPECT_EQ(count, static_cast<std::int64_t>(ids.size()));
    return top->join_plan ? top->join_plan->letter : '?';
  };
  IndexDefinition colours;
  colours.name = "COLOUR";
  colours.definition = "1";
  for (const bool keeps_empty : {true, false}) {
    colours.no_empty = !keeps_empty;
    ASSERT_EQ(create_index(*files_.at("ITEMS"), colours), index_result::done);
    for (const query_stmt_kind kind : {query_stmt_kind::sselect, query_stmt_kind::sort})
      for (const bool descending : {false, true})
        for (const bool by_key : {true, false}) {
          SCOPED_TRACE(::testing::Message()
                       << (kind == query_stmt_kind::sort ? "SORT" : "SSELECT")
                       << (descending ? " BY.DSND" : " BY") << (by_key ? " then @ID" : "")
                       << (keeps_empty ? "" : ", empty colours not indexed"));
          std::vector<std::string> expected, got;
          EXPECT_EQ(sorted(kind, false, descending, true, expected), 'F');
          std::vector<std::string> model;
          for (const TaggedItem& it : items_) model.push_back(it.id);
          std::stable_sort(model.begin(), model.end(), [&](const std::string& a, const std::string& b) {
            const auto colour = [&](const std::string& id) {
              return std::find_if(items_.begin(), items_.end(),
                                  [&](const TaggedItem& it) { return it.id == id; })
                  ->colour;
            };
            return descending ? colour(a) > colour(b) || (colour(a) == colour(b) && a < b)
                              : colour(a) < colour(b) || (colour(a) == colour(b) && a < b);
          });
          EXPECT_EQ(expected, model) << "the sort orders the records of one colour by their keys";
          const char letter = sorted(kind, true, descending, by_key, got);
          if (by_key || letter == 'S') {
            EXPECT_EQ(got, model);  // without the key, a scan leaves the records of one colour in its order
          }
          EXPECT_EQ(letter, keeps_empty ? 'S' : 'F') << "an index that leaves records out is not read";
        }
    ASSERT_EQ(drop_index(*files_.at("ITEMS"), "COLOUR"), index_result::done);
  }

  // The optimiser's answer: -2 only where the index's list is the whole output.
  colours.no_empty = false;
  ASSERT_EQ(create_index(*files_.at("ITEMS"), colours), index_result::done);
  for (const bool saving : {false, true}) {
    query_block* top = start(false, query_stmt_kind::sselect);
    top->stmt->options |= stmt_option::sorted;
    table_ref* t = table("ITEMS");
    if (saving) output(top, field(t, "SIZE", 3));
    top->sort_keys.push_back({.binding = field(t, "COLOUR", 1)->binding, .name = "COLOUR"});
    SELLIST list{};
    SELinit(list);
    ASSERT_EQ(SELmake(list, list_kind::memory), 0);
    statement_of(*top).output_list = &list;
    EXPECT_EQ(optimize_query(statement_), saving ? 0 : -2) << (saving ? "SAVING SIZE" : "the ids");
    EXPECT_EQ(statement_of(*top).row_count, saving ? 0 : 16);
    statement_of(*top).output_list = nullptr;
    int listed = 0;
    for (std::string id; readnext(list, id) == 0;) ++listed;
    EXPECT_EQ(listed, saving ? 0 : 16);
    SELclose(list);
  }
}

// SAVING UNIQUE of a plain field with nothing to select: the values of its index are what the
// unique sort of every record's value saves, in the same order; other cases run the sort.
TEST_F(RetrievalWith, SavingUniqueTakesAnIndexsValuesWhereTheyAreWhatTheSortSaves) {
  const auto saved = [&](int number, bool no_nulls, bool with, bool first, bool through_index, bool& served) {
    static const char* const names[] = {"", "COLOUR", "TAGS", "SIZE"};
    query_block* top = start(false, query_stmt_kind::select);
    top->stmt->modes.unique_saving = true;
    table_ref* t = table("ITEMS");
    output(top, field(t, names[number], number, "10L", number == 2 ? "M" : "S"));
    column_spec& column = *top->output_columns.front();
    column.qualifiers[0] = no_nulls;
    WithCond size;
    size.field = 3;
    size.value = "m";
    if (with) top->where = build(t, size);
    if (first) top->first_limit = 2;
    // As the executor sorts a SAVING UNIQUE: by the saved column, each value once.
    top->stmt->options |= stmt_option::sorted;
    top->sort_keys.push_back({.binding = column.binding, .name = names[number], .output_column = &column});
    statement_of(*top).unique_sort = true;
    SELLIST list{};
    SELinit(list);
    EXPECT_EQ(SELmake(list, list_kind::memory), 0);
    statement_of(*top).output_list = &list;
    std::optional<std::int64_t> count;
    if (through_index) count = select_from_index(statement_, list);
    served = count.has_value();
    if (!count) count = run();
    statement_of(*top).output_list = nullptr;
    std::vector<std::string> values;
    for (std::string v; readnext(list, v) == 0;) values.push_back(v);
    SELclose(list);
    EXPECT_EQ(*count, static_cast<std::int64_t>(values.size()));
    return values;
  };
  for (const bool keeps_empty : {true, false}) {
    for (const auto& [name, number, multi] :
         {std::tuple{"COLOUR", "1", false}, std::tuple{"TAGS", "2", true}}) {
      IndexDefinition definition;
      definition.name = name;
      definition.definition = number;
      definition.multi = multi;
      definition.no_empty = !keeps_empty;
      ASSERT_EQ(create_index(*files_.at("ITEMS"), definition), index_result::done);
    }
    const struct {
      int field;
      bool no_nulls, with, first, served;
    } cases[] = {{1, false, false, false, keeps_empty}, {1, true, false, false, true},
                 {1, false, true, false, false},        {1, false, false, true, false},
                 {2, false, false, false, false},       {3, false, false, false, false}};
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << "field " << c.field << (c.no_nulls ? " NO.NULLS" : "")
                                        << (c.with ? " WITH SIZE = m" : "") << (c.first ? " FIRST 2" : "")
                                        << (keeps_empty ? "" : ", empty values not indexed"));
      bool served = false;
      const std::vector<std::string> sorted = saved(c.field, c.no_nulls, c.with, c.first, false, served);
      EXPECT_EQ(saved(c.field, c.no_nulls, c.with, c.first, true, served), sorted);
      EXPECT_EQ(served, c.served);
    }
    for (const char* name : {"COLOUR", "TAGS"})
      ASSERT_EQ(drop_index(*files_.at("ITEMS"), name), index_result::done);
  }
}

// A SELECT or SSELECT of a whole file takes its ids from an index on the record key, in the
// index's order, when the index is justified as the dictionary's "@ID" item; anything that drops
// or adds to the ids runs the statement.
TEST_F(RetrievalWith, AWholeFileSelectTakesTheIdsOfAnIndexOnTheRecordKeyInItsOrder) {
  VocRecords keys;
  for (const char* id : {"10", "9", "2", "B", "A", "100"}) keys.push_back({id, voc({"x"})});
  make_file("KEYS", keys);
  const auto in_order = [](Justify justify) {
    std::vector<std::string> ids = {"10", "9", "2", "B", "A", "100"};
    std::sort(ids.begin(), ids.end(),
              [&](const std::string& a, const std::string& b) { return comp(a, b, justify) < 0; });
    return ids;
  };
  const struct {
    const char* what;
    const char* format;  // of the "@ID" item
    bool right_index;
    std::function<void(query_block&, table_ref&)> change;
    bool served;
  } cases[] = {
      {"left-justified", "10L", false, nullptr, true},
      {"right-justified", "10R", true, nullptr, true},
      {"no format: right-justified", "", true, nullptr, true},
      {"an index justified otherwise", "10R", false, nullptr, false},
      {"FIRST 2", "10L", false, [](query_block& top, table_ref&) { top.first_limit = 2; }, false},
      {"SAMPLED 2", "10L", false, [](query_block& top, table_ref&) { top.sample_interval = 2; }, false},
      {"SEARCH", "10L", false, [](query_block& top, table_ref&) { top.stmt->modes.search = true; }, false},
      {"NO.INDEX", "10L", false, [](query_block&, table_ref& t) { t.no_index = true; }, false},
      {"an output column", "10L", false,
       [&](query_block& top, table_ref& t) { output(&top, field(&t, "F1", 1)); }, false},
      // The sort key that SSELECT orders by: the key, in the index's order, or another.
      {"sorted by the key", "10L", false,
       [&](query_block& top, table_ref& t) {
         top.sort_keys.push_back({.binding = field(&t, "@ID", 0)->binding, .name = "@ID"});
       },
       true},
      {"sorted by the key descending", "10L", false,
       [&](query_block& top, table_ref& t) {
         top.sort_keys.push_back(
             {.binding = field(&t, "@ID", 0)->binding, .name = "@ID", .descending = true});
       },
       false},
      {"sorted by the key right-justified", "10L", false,
       [&](query_block& top, table_ref& t) {
         top.sort_keys.push_back({.binding = field(&t, "@ID", 0, "10R")->binding, .name = "@ID"});
       },
       false},
  };
  make_file("D_KEYS", {});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int status = 0;
    ASSERT_EQ(DBwrite(*files_.at("D_KEYS"), "@ID", voc({"D", "0", "", "KEYS", c.format, "S"}), 0, status),
              WriteResult::written);
    IndexDefinition key;
    key.name = "BYKEY";
    key.definition = "0";
    key.right = c.right_index;
    ASSERT_EQ(create_index(*files_.at("KEYS"), key), index_result::done);
    for (const query_stmt_kind kind : {query_stmt_kind::select, query_stmt_kind::sselect}) {
      query_block* top = start(false, kind);
      table_ref* t = table("KEYS");
      t->file->dictionary = files_.at("D_KEYS");
      if (c.change) c.change(*top, *t);
      SELLIST list{};
      SELinit(list);
      ASSERT_EQ(SELmake(list, list_kind::memory), 0);
      const std::optional<std::int64_t> count = select_from_index(statement_, list);
      std::vector<std::string> ids;
      for (std::string id; readnext(list, id) == 0;) ids.push_back(id);
      SELclose(list);
      ASSERT_EQ(count.has_value(), c.served);
      if (!c.served) {
        EXPECT_TRUE(ids.empty());
        continue;
      }
      EXPECT_EQ(*count, 6);
      EXPECT_EQ(ids, in_order(c.right_index ? Justify::right : Justify::left));
    }
    ASSERT_EQ(drop_index(*files_.at("KEYS"), "BYKEY"), index_result::done);
  }
}

// A SELECT of the ids whose whole selection its index lookups decide has its list from them:
// the optimiser answers -2, and no record is read.
TEST_F(RetrievalWith, ASelectionThatLookupsDecideGivesTheSelectListWithoutARun) {
  ASSERT_NO_FATAL_FAILURE(index_field("ITEMS", "COLOUR", "1"));
  WithCond red, medium, both_of, pattern;
  red.value = "red";
  medium.field = 3;
  medium.value = "m";
  both_of.connective = query_token::and_;
  both_of.parts = {std::make_shared<WithCond>(red), std::make_shared<WithCond>(medium)};
  pattern.op = pred_op::matches;
  pattern.value = "r...";
  const struct {
    const WithCond* c;
    query_stmt_kind kind;
    int planned;
  } cases[] = {{&red, query_stmt_kind::select, -2},
               {&red, query_stmt_kind::list, 0},
               {&both_of, query_stmt_kind::select, 0},   // SIZE has no index: the run decides it
               {&pattern, query_stmt_kind::select, 0}};  // each value is tested again
  for (const auto& c : cases) {
    query_block* top = start(false, c.kind);
    table_ref* t = table("ITEMS");
    top->where = build(t, *c.c);
    SELLIST list{};
    SELinit(list);
    ASSERT_EQ(SELmake(list, list_kind::memory), 0);
    statement_of(*top).output_list = &list;
    EXPECT_EQ(optimize_query(statement_), c.planned) << text(*c.c);
    statement_of(*top).output_list = nullptr;
    std::vector<std::string> ids;
    for (std::string id; readnext(list, id) == 0;) ids.push_back(id);
    SELclose(list);
    EXPECT_EQ(ids, c.planned == -2 ? expected(*c.c) : std::vector<std::string>{}) << text(*c.c);
  }
}

TEST_F(RetrievalWith, InsideATransactionASentenceSeesItsOwnChangesWithAnIndexOrWithout) {
  for (const auto& [name, field, multi] : {std::tuple{"COLOUR", "1", false}, std::tuple{"TAGS", "2", true}}) {
    IndexDefinition definition;
    definition.name = name;
    definition.definition = field;
    definition.multi = multi;
    ASSERT_EQ(create_index(*files_.at("ITEMS"), definition), index_result::done);
  }
  QueryGenerator g(43);
  std::vector<WithPtr> clauses;
  for (int i = 0; i < 100; ++i) clauses.push_back(random_with(g, 2));
  const auto compare = [&](const char* when) {
    letters_.clear();
    for (const WithPtr& c : clauses) {
      EXPECT_EQ(listed(*c, false), expected(*c)) << when << ", NOOPTIMIZE: " << text(*c);
      EXPECT_EQ(listed(*c, true), expected(*c)) << when << ", optimised: " << text(*c);
    }
  };
  const std::vector<TaggedItem> before = items_;
  const auto put = [&](const TaggedItem& it) {
    std::string tags;
    for (const std::string& t : it.tags) tags += (tags.empty() ? "" : std::string(1, mark::value)) + t;
    int status = 0;
    ASSERT_EQ(DBwrite(*files_.at("ITEMS"), it.id, voc({it.colour, tags, it.size}), 0, status),
              WriteResult::written)
        << it.id;
    std::erase_if(items_, [&](const TaggedItem& old) { return old.id == it.id; });
    items_.push_back(it);
  };

  TXbegin(1, 1);
  put({"17", "red", "s", {"a", "x"}});
  put({"18", "pink", "m", {"c"}});
  put({"1", "blue", "l", {"b", "d"}});
  put({"2", "", "s", {"a"}});
  for (const char* id : {"3", "4"}) {
    ASSERT_EQ(DBdelete(*files_.at("ITEMS"), id, 0), WriteResult::written);
    std::erase_if(items_, [&](const TaggedItem& old) { return old.id == id; });
  }
  compare("inside the transaction");
  EXPECT_FALSE(letters_.count('S')) << "no index of a file the transaction wrote";

  ASSERT_EQ(TXrollback(TX_active), TxEnd::ended);
  items_ = before;
  compare("after the rollback");
  EXPECT_TRUE(letters_.count('S')) << "the indexes serve again";
}

}  // namespace
}  // namespace kestrune::testing

namespace kestrune {
namespace {

TEST(RowEstimates, FollowTheSizeOfEachKindOfFile) {
  const struct {
    int type;
    std::int64_t size;
    std::string path;
    std::int64_t rows;
  } cases[] = {
      {DBTYPE::DIR, 1400, "/a/DIR", 100},
      {DBTYPE::BTREE, 4 * 8192, "/a/BT", 256},
      {DBTYPE::BTREE, 8192, "/a/BT", 0},
      {DBTYPE::BTREE, 4096, "/a/BT", 0},  // less than a node: no rows, not billions
      {DBTYPE::first_hashed, 10100, "/a/H", 100},
      {DBTYPE::first_hashed, 10100, "/a/H!x", 1000},
      {DBTYPE::XMLDATA, 5000, "/a/X", -1},
  };
  for (const auto& c : cases) {
    FDESC file;
    file.type = c.type;
    file.file_size = c.size;
    file.first_group = c.type == DBTYPE::first_hashed ? 100 : 0;
    file.handle.set_path(c.path);
    const table_ref table;
    EXPECT_EQ(estimate_row_count(file, table), c.rows) << c.type << " " << c.size << " " << c.path;
  }
}

}  // namespace
}  // namespace kestrune
