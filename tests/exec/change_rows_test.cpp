// SQL row changes over small files: INSERT, UPDATE and DELETE of an ordinary file and of a
// dictionary, the refusals, new keys from the counter record, a statement that fails on a late
// row, and processes that change one row at the same time.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "base/messages/fatal.h"
#include "base/messages/layer.h"
#include "base/msg.h"
#include "exec/change/assoc_rows.h"
#include "exec/change/row_change.h"
#include "exec/change/scan_errors.h"
#include "exec/expr/value_expr.h"
#include "file/item.h"
#include "file/open/create.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "fileorg/plug/plug.h"
#include "lock/file_lock.h"
#include "lock/lock_fixture.h"
#include "lock/records/release.h"
#include "os/fault.h"
#include "query/model/block.h"
#include "record/files/read_lock.h"
#include "record/index/index_build.h"
#include "record/index/index_update.h"
#include "support/file_checker.h"
#include "txn/transaction.h"

namespace kestrune::testing {
namespace {

constexpr char FM = '\xFE', VM = '\xFD';

std::string fields(std::initializer_list<std::string> list) {
  std::string out;
  bool first = true;
  for (const std::string& f : list) {
    if (!first) out += FM;
    out += f;
    first = false;
  }
  return out;
}

class Change : public LockTest {
 protected:
  void SetUp() override {
    LockTest::SetUp();
    start();
    plug_file_organisations();
    register_index_maintenance();
    set_pending_locks(&pending_lock_chain());
    plug_transactions();
    tx_options_reset();
    data_path = dir_ / "CUST";
    dict_path = dir_ / "D_CUST";
    for (const std::string& p : {data_path, dict_path}) {
      NewFile shape;
      shape.type = 30;
      ASSERT_EQ(do_mkdb(p, shape), 0);
    }
    data = open(data_path);
    dict = open(dict_path);
    Warnmode = 0;
  }
  void TearDown() override {
    if (TX_active) TXErrorRecovery(TX_active->top);
    query_block_free(statement);
    entry.dictionary.reset();
    data.reset();
    dict.reset();
    unplug_transactions();
    set_pending_locks(nullptr);
    unplug_file_organisations();
    LockTest::TearDown();
  }

  static std::shared_ptr<FDESC> open(const std::string& path) {
    auto f = std::shared_ptr<FDESC>(new FDESC, [](FDESC* d) {
      if (d->in_use) DBclose(*d);
      delete d;
    });
    int status = 0;
    EXPECT_EQ(DBopen(*f, path, status, 0), 1) << path;
    return f;
  }

  /// A statement of `operation` (insert, update, delete) over CUST, or over its dictionary.
  void statement_on(std::int16_t operation, bool dictionary = false) {
    query_block_free(statement);
    statement.sql = true;
    top = query_block_new(statement, nullptr);
    ASSERT_NE(top, nullptr);
    top->stmt->sql_operation = operation;
    top->stmt->kind = operation == query_token::op_insert   ? query_stmt_kind::insert_values
                      : operation == query_token::op_update ? query_stmt_kind::update
                                                            : query_stmt_kind::delete_;
    statement.building = top;
    entry.name = dictionary ? "DICT CUST" : "CUST";
    entry.dictionary_as_data = dictionary;
    entry.dictionary = dictionary ? nullptr : dict;
    table = table_ref_new(statement, {.file = &entry});
    ASSERT_NE(table, nullptr);
    table->open_file = dictionary ? dict : data;
    table->display_name = entry.name;
    top->target = table;
  }

  /// A target column of the table: field number, class, conversion, S/M.
  column_binding* target(const std::string& name, int field, ValueClass cls = ValueClass::text,
                         const std::string& conversion = "", char sm = 'S') {
    auto b = std::make_unique<column_binding>();
    b->table = table;
    b->ref_kind = ref_kind::catalog;
    b->desc.field_number = field;
    b->desc.data_class = cls;
    b->desc.is_number = is_number_class(cls);
    b->desc.conversion = conversion;
    b->desc.value_mode = sm;
    b->desc.catalog_name = name;
    b->value_mode = sm;
    table->columns.push_back(std::move(b));
    return table->columns.back().get();
  }
  /// A field column of the table that reads `binding`.
  ColumnPtr field(column_binding* binding) {
    auto c = std::make_shared<query_column>();
    c->kind = column_kind::field;
    c->binding = binding;
    c->field_number = binding->field_number();
    c->data_class = binding->desc.data_class;
    c->is_number = binding->desc.is_number;
    c->conversion = binding->desc.conversion;
    c->single_valued = !binding->multivalued();
    c->sql_scale = binding->desc.conversion == "MD2" ? 2 : 0;
    c->field_id_text = binding->desc.catalog_name;
    return c;
  }
  static ColumnPtr text(const std::string& t) {
    auto c = std::make_shared<query_column>();
    c->kind = column_kind::text_literal;
    c->text = t;
    c->single_valued = true;
    return c;
  }
  /// A decimal literal as written, of `scale` decimals.
  static ColumnPtr number(const std::string& t, int scale) {
    auto c = std::make_shared<query_column>();
    c->kind = column_kind::literal;
    c->text = t;
    c->data_class = scale ? ValueClass::number : ValueClass::integer;
    c->is_number = true;
    c->needs_conversion = true;
    c->sql_scale = static_cast<std::int16_t>(scale);
    c->single_valued = true;
    return c;
  }
  static ColumnPtr plus(ColumnPtr left, ColumnPtr right, ValueClass cls, const std::string& conversion,
                        int scale) {
    auto c = std::make_shared<query_column>();
    c->node_class = column_class::op;
    c->kind = query_token::plus;
    c->data_class = cls;
    c->is_number = true;
    c->conversion = conversion;
    c->sql_scale = static_cast<std::int16_t>(scale);
    c->single_valued = true;
    c->left = std::move(left);
    c->right = std::move(right);
    return c;
  }
  /// Chains `values` as a VALUES list.
  void values(std::vector<ColumnPtr> list) {
    for (std::size_t i = list.size(); i-- > 1;) list[i - 1]->arg_a = list[i];
    top->value_column = list.front();
  }
  /// Chains `list` as a value list written between < and >.
  static ColumnPtr value_list(std::vector<ColumnPtr> list) {
    for (std::size_t i = list.size(); i-- > 1;) list[i - 1]->arg_b = list[i];
    list.front()->value_list = true;
    return list.front();
  }

  /// Runs the statement's rows in its own transaction; the row loop's part is `rows`.
  int run(const std::function<int()>& rows) {
    EXPECT_EQ(sql_statement_begin(*top), 0);
    int rc = 0;
    for (table_ref* t : {table}) rc = rc ? rc : sql_check_row_isolation(*top, *t, true);
    if (rc == 0) rc = rows();
    (void)sql_statement_end(*top, rc == 0);
    return rc;
  }
  /// Makes `key` the first table's current row, read for update.
  bool current(const std::string& key) {
    int status = 0;
    table->record = sql_read_row(*top, *table, key, status, 2);
    table->key = key;
    return status == 0;
  }
  std::string get(FDESC& f, const std::string& key) {
    int status = 0;
    const std::string r = DBread(f, key, status);
    return status == read_status::found ? r : "-";
  }
  void put(FDESC& f, const std::string& key, const std::string& record) {
    int status = 0;
    ASSERT_EQ(DBwrite(f, key, record, 0, status), WriteResult::written);
  }

  std::string data_path, dict_path;
  std::shared_ptr<FDESC> data, dict;
  QueryStatement statement;
  file_entry entry;
  query_block* top = nullptr;
  table_ref* table = nullptr;
};

TEST_F(Change, InsertUpdateAndDeleteOfAFile) {
  statement_on(query_token::op_insert);
  target("@ID", 0);
  target("NAME", 1);
  target("BAL", 2, ValueClass::number, "MD2");
  target("PHONES", 3, ValueClass::text, "", 'M');
  values({text("1"), text("Ann"), number("12.5", 1), value_list({text("111"), text("222")})});
  ASSERT_EQ(run([&] { return sql_write_row(*top, 'E', nullptr); }), 0);
  EXPECT_EQ(top->stmt->affected_rows, 1);
  EXPECT_EQ(get(*data, "1"), fields({"Ann", "1250", std::string("111") + VM + "222"}));

  // UPDATE CUST SET BAL = BAL + 1, PHONES = '9': exact decimals and one value for every value.
  statement_on(query_token::op_update);
  column_binding* bal = target("BAL", 2, ValueClass::number, "MD2");
  column_binding* phones = target("PHONES", 3, ValueClass::text, "", 'M');
  ColumnPtr set_bal = field(bal);
  set_bal->right = plus(field(bal), number("1", 0), ValueClass::number, "MD2", 2);
  ColumnPtr set_phones = field(phones);
  set_phones->right = text("9");
  top->set_list = {set_bal, set_phones};
  ASSERT_EQ(run([&] { return current("1") ? sql_update_current(*top) : -9; }), 0);
  EXPECT_EQ(get(*data, "1"), fields({"Ann", "1350", std::string("9") + VM + "9"}));

  // UPDATE CUST SET PHONES = <'8'>: a list of one value becomes the whole field.
  statement_on(query_token::op_update);
  ColumnPtr set_list = field(target("PHONES", 3, ValueClass::text, "", 'M'));
  set_list->right = value_list({text("8")});
  top->set_list = {set_list};
  ASSERT_EQ(run([&] { return current("1") ? sql_update_current(*top) : -9; }), 0);
  EXPECT_EQ(get(*data, "1"), fields({"Ann", "1350", "8"}));

  // UPDATE of the key moves the row.
  statement_on(query_token::op_update);
  ColumnPtr set_key = field(target("@ID", 0));
  set_key->right = text("7");
  top->set_list = {set_key};
  ASSERT_EQ(run([&] { return current("1") ? sql_update_current(*top) : -9; }), 0);
  EXPECT_EQ(get(*data, "1"), "-");
  EXPECT_EQ(get(*data, "7"), fields({"Ann", "1350", "8"}));
  EXPECT_EQ(top->stmt->affected_rows, 1);

  statement_on(query_token::op_delete);
  ASSERT_EQ(run([&] { return current("7") ? sql_delete_current(*top) : -9; }), 0);
  EXPECT_EQ(get(*data, "7"), "-");
  EXPECT_EQ(top->stmt->affected_rows, 1);
}

TEST_F(Change, InsertFromAQueryTakesItsStoredDecimals) {
  // INSERT INTO CUST (@ID, BAL) SELECT @ID, AMOUNT FROM OTHER: AMOUNT is stored as 1250 (MD2).
  statement_on(query_token::op_insert);
  top->stmt->kind = query_stmt_kind::insert_query;
  target("@ID", 0);
  target("BAL", 2, ValueClass::number, "MD2");
  table_ref source;
  source.key = "9";
  source.record = fields({"x", "1250"});
  column_binding id, amount;
  id.table = amount.table = &source;
  amount.desc.field_number = 2;
  amount.desc.data_class = ValueClass::number;
  amount.desc.conversion = "MD2";
  for (column_binding* b : {&id, &amount}) {
    top->output_columns.push_back(std::make_unique<column_spec>());
    top->output_columns.back()->binding = b;
  }
  ASSERT_EQ(run([&] { return sql_write_row(*top, 'L', nullptr); }), 0);
  EXPECT_EQ(get(*data, "9"), fields({"", "1250"}));
}

TEST_F(Change, SquawkReportsEachChangedRow) {
  auto squawked = [&](std::int16_t operation, const std::function<int()>& rows) {
    statement_on(operation);
    sql_set_squawk(*top, true);
    last_message = 0;
    EXPECT_EQ(run(rows), 0);
    return last_message;
  };
  EXPECT_EQ(squawked(query_token::op_insert,
                     [&] {
                       target("@ID", 0);
                       values({text("1")});
                       return sql_write_row(*top, 'E', nullptr);
                     }),
            950063);
  auto set_key_to = [&](const std::string& key) {
    ColumnPtr set = field(target("@ID", 0));
    set->right = text(key);
    top->set_list = {set};
    return current("1") ? sql_update_current(*top) : -9;
  };
  EXPECT_EQ(squawked(query_token::op_update, [&] { return set_key_to("1"); }),
            msg::change_row_updated.number);
  EXPECT_EQ(squawked(query_token::op_update, [&] { return set_key_to("2"); }),
            msg::change_key_changed.number);
  EXPECT_EQ(squawked(query_token::op_delete, [&] { return current("2") ? sql_delete_current(*top) : -9; }),
            950071);
  EXPECT_EQ(get(*data, "2"), "-");
}

TEST_F(Change, UpdateOfAGroupChangesTheSelectedValues) {
  put(*data, "1", fields({"Ann", std::string("a") + VM + "b" + VM + "c"}));
  struct Case {
    const char* selected;
    std::vector<std::string> values;  // one value is a single value unless `list`
    std::string stored;               // "-" refused
    int message;
    bool list = false;
  };
  const std::vector<Case> cases = {
      {"010", {"x"}, std::string("a") + VM + "x" + VM + "c", 0},
      {"111", {"x"}, std::string("x") + VM + "x" + VM + "x", 0},
      {"111", {"x", "y", "z"}, std::string("x") + VM + "y" + VM + "z", 0},
      {"000", {"x"}, std::string("a") + VM + "b" + VM + "c", 0},
      {"111", {"x", "y"}, "-", 950168},
      {"011", {"x", "y", "z"}, "-", 950149},
      // A list of one value is a list: it is not repeated for each row.
      {"111", {"x"}, "-", 950168, true},
      {"010", {"x"}, "-", 950168, true},
  };
  const std::string before = get(*data, "1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selected);
    ASSERT_NO_FATAL_FAILURE(put(*data, "1", before));
    ASSERT_NO_FATAL_FAILURE(statement_on(query_token::op_update));
    column_binding* letters = target("LETTERS", 2, ValueClass::text, "", 'M');
    RestrictionEntry group;
    group.name = "G";
    group.table = table;
    group.members = {letters};
    group.qualified = c.selected;
    top->restrictions.push_back(group);
    ColumnPtr set = field(letters);
    std::vector<ColumnPtr> list;
    for (const std::string& v : c.values) list.push_back(text(v));
    set->right = list.size() > 1 || c.list ? value_list(list) : list.front();
    top->set_list = {set};
    last_message = 0;
    const int rc = run([&] { return current("1") ? sql_update_current(*top) : -9; });
    EXPECT_EQ(rc, c.message ? -1 : 0);
    EXPECT_EQ(last_message, c.message);
    EXPECT_EQ(get(*data, "1"),
              fields({"Ann", c.message ? std::string("a") + VM + "b" + VM + "c" : c.stored}));
  }
}

TEST_F(Change, EachTableIsReadAtTheLevelInForce) {
  statement_on(query_token::op_update);
  ASSERT_EQ(sql_statement_begin(*top), 0);
  ASSERT_NE(TX_active, nullptr);
  EXPECT_EQ(TX_active->isolation, 2);  // a change runs at level 2 at least
  EXPECT_EQ(sql_check_statement_locks(*top), 0);
  const TableIsolation changed = isolation_of(*top, *table);
  EXPECT_TRUE(changed.update_intent && changed.isolation_locks);
  EXPECT_EQ(changed.latch_kind, 0x40000);
  // A table the statement only reads takes shared latches and record locks.
  table_ref other;
  other.open_file = dict;
  EXPECT_EQ(sql_check_row_isolation(*top, other, false), 0);
  EXPECT_FALSE(isolation_of(*top, other).update_intent);
  EXPECT_EQ(isolation_of(*top, other).latch_kind, 0x20000);
  // SELECT ... FOR UPDATE reads its rows as rows it will change: write locks, whatever the level.
  top->stmt->options |= 0x8 | 0x10;
  EXPECT_EQ(sql_check_row_isolation(*top, other, false), 0);
  EXPECT_TRUE(isolation_of(*top, other).update_intent && isolation_of(*top, other).isolation_locks);
  EXPECT_EQ(isolation_of(*top, other).latch_kind, 0x40000);
  top->stmt->options &= ~(0x8u | 0x10u);
  // FOR UPDATE OF reads the tables whose columns it names as tables to be changed.
  top->stmt->options |= 0x10;
  other.read_for_update = true;
  EXPECT_EQ(sql_check_row_isolation(*top, other, false), 0);
  EXPECT_TRUE(isolation_of(*top, other).update_intent && isolation_of(*top, other).isolation_locks);
  EXPECT_EQ(isolation_of(*top, other).latch_kind, 0x40000);
  other.read_for_update = false;
  EXPECT_EQ(sql_check_row_isolation(*top, other, false), 0);
  EXPECT_FALSE(isolation_of(*top, other).update_intent);
  top->stmt->options &= ~0x10u;
  // Above level 1 a directory file cannot take part.
  NewFile shape;
  shape.type = DBTYPE::DIR;
  ASSERT_EQ(do_mkdb(dir_ / "NOTES", shape), 0);
  other.open_file = open(dir_ / "NOTES");
  last_message = 0;
  EXPECT_EQ(sql_check_row_isolation(*top, other, false), msg::change_isolation_file_type.number);
  other.open_file.reset();
  EXPECT_EQ(sql_statement_end(*top, true), 0);
  EXPECT_EQ(TX_active, nullptr);
}

// A file lock of the process's own stands for record locks: an exclusive one for all of them,
// and a shared one becomes shared with intent to change before the rows change.
TEST_F(Change, AFileLockOfTheProcessTakesThePlaceOfRecordLocks) {
  statement_on(query_token::op_update);
  ASSERT_EQ(sql_statement_begin(*top), 0);
  FLOCKMODE found = FLOCKMODE::test;
  ASSERT_EQ(DBfsemp(data->lock, FLOCKMODE::X, found, {}), lock_status::granted);
  EXPECT_EQ(sql_check_statement_locks(*top), 0);
  EXPECT_FALSE(isolation_of(*top, *table).isolation_locks);
  EXPECT_EQ(isolation_of(*top, *table).latch_kind, 0x10000);
  table_ref other;
  other.open_file = data;
  EXPECT_EQ(sql_check_row_isolation(*top, other, false), 0);
  EXPECT_FALSE(isolation_of(*top, other).isolation_locks) << "a read under the file's own lock";
  DBfsemv(data->lock);

  ASSERT_EQ(DBfsemp(data->lock, FLOCKMODE::S, found, {}), lock_status::granted);
  EXPECT_EQ(sql_check_statement_locks(*top), 0);
  EXPECT_TRUE(isolation_of(*top, *table).isolation_locks);
  EXPECT_EQ(isolation_of(*top, *table).latch_kind, 0x40000);
  EXPECT_EQ(DBrecordlocked(data->lock, "").locks & lock_state::file_mode,
            static_cast<std::uint32_t>(FLOCKMODE::SIX));
  DBfsemv(data->lock);
  EXPECT_EQ(sql_statement_end(*top, true), 0);
}

TEST_F(Change, InsertAndUpdateOfADictionary) {
  statement_on(query_token::op_insert, true);
  const char* names[] = {"@ID", "TYPE", "LOC", "CONV", "HEAD", "FMT", "SM"};
  for (int i = 0; i < 7; ++i) target(names[i], i);
  values({text("NAME"), text("D"), text("1"), text(""), text("Name"), text("12L"), text("S")});
  ASSERT_EQ(run([&] { return sql_write_row(*top, 'E', nullptr); }), 0);
  EXPECT_EQ(get(*dict, "NAME"), fields({"D", "1", "", "Name", "12L", "S"}));

  statement_on(query_token::op_update, true);
  ColumnPtr set_fmt = field(target("FMT", 5));
  set_fmt->right = text("20L");
  top->set_list = {set_fmt};
  ASSERT_EQ(run([&] { return current("NAME") ? sql_update_current(*top) : -9; }), 0);
  EXPECT_EQ(get(*dict, "NAME"), fields({"D", "1", "", "Name", "20L", "S"}));

  // A new expression of an I-descriptor drops the compiled code after its fifteenth field.
  std::string itype = fields({"I", "NAME:'x'", "", "H", "10L", "S"});
  for (int i = 6; i <= 15; ++i) itype += FM;
  itype += std::string("CODE") + FM + "MORE";
  put(*dict, "X", itype);
  statement_on(query_token::op_update, true);
  ColumnPtr set_loc = field(target("LOC", 2));
  set_loc->right = text("NAME:'y'");
  top->set_list = {set_loc};
  ASSERT_EQ(run([&] { return current("X") ? sql_update_current(*top) : -9; }), 0);
  std::string expected = fields({"I", "NAME:'y'", "", "H", "10L", "S"});
  for (int i = 6; i <= 15; ++i) expected += FM;
  EXPECT_EQ(get(*dict, "X"), expected);
}

TEST_F(Change, RefusalsChangeNothing) {
  put(*data, "1", "Ann");
  struct Case {
    const char* what;
    std::function<void()> build;
    int message;
  };
  const std::vector<Case> cases = {
      {"the key exists",
       [this] {
         target("@ID", 0);
         target("NAME", 1);
         values({text("1"), text("Bob")});
       },
       950060},
      {"too many values",
       [this] {
         target("@ID", 0);
         values({text("2"), text("Bob")});
       },
       950059},
      {"a mark in the key",
       [this] {
         target("@ID", 0);
         values({value_list({text("2"), text("3")})});
       },
       950094},
      {"a key too long",
       [this] {
         target("@ID", 0);
         values({text(std::string(data->max_key + 1, 'k'))});
       },
       950244},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(statement_on(query_token::op_insert));
    c.build();
    last_message = 0;
    EXPECT_EQ(run([&] { return sql_write_row(*top, 'E', nullptr); }), -1);
    EXPECT_EQ(last_message, c.message);
    EXPECT_EQ(get(*data, "1"), "Ann");
    EXPECT_EQ(get(*data, "2"), "-");
    EXPECT_EQ(top->stmt->affected_rows, 0);
  }

  // Two values for a single-valued column.
  statement_on(query_token::op_update);
  ColumnPtr set_name = field(target("NAME", 1));
  set_name->right = value_list({text("a"), text("b")});
  top->set_list = {set_name};
  last_message = 0;
  EXPECT_EQ(run([&] { return current("1") ? sql_update_current(*top) : -9; }), -1);
  EXPECT_EQ(last_message, msg::change_single_valued.number);
  EXPECT_EQ(get(*data, "1"), "Ann");

  // Below level 2 no row may change, through a view neither.
  ASSERT_EQ(tx_process_isolation(), 0);
  last_message = 0;
  EXPECT_EQ(sql_check_row_isolation(*top, *table, true), msg::change_isolation_too_low.number);
  EXPECT_EQ(last_message, msg::change_isolation_too_low.number);
  EXPECT_EQ(sql_check_row_isolation(*top, *table, false), 0);
  EXPECT_FALSE(isolation_of(*top, *table).isolation_locks);
  FDESC view;
  view.type = DBTYPE::VIEW;
  table->open_file = std::shared_ptr<FDESC>(&view, [](FDESC*) {});
  EXPECT_EQ(sql_check_row_isolation(*top, *table, true), msg::change_isolation_too_low.number);
  EXPECT_EQ(sql_check_row_isolation(*top, *table, false), 0);
  table->open_file = data;
}

TEST_F(Change, NewKeysComeFromTheCounter) {
  // An ordinary file without a counter record gives no key.
  statement_on(query_token::op_insert);
  target("NAME", 1);
  values({text("Ann")});
  last_message = 0;
  EXPECT_EQ(run([&] { return sql_write_row(*top, 'E', nullptr); }), -1);
  EXPECT_EQ(last_message, msg::change_value_count.number);
  EXPECT_EQ(get(*dict, "&NEXT.AVAILABLE&"), "-");

  // Asked not to fail, the numbering starts at 1.
  EXPECT_EQ(next_available_key(*top, *table, false), "1");
  EXPECT_EQ(get(*dict, "&NEXT.AVAILABLE&"), fields({"X", "2"}));

  // Keys 1 to 3 exist and the counter is at 1: it writes 2, 3, 4 and 5 in turn and gives 4.
  for (const char* k : {"1", "2", "3"}) ASSERT_NO_FATAL_FAILURE(put(*data, k, "x"));
  put(*dict, "&NEXT.AVAILABLE&", fields({"X", "1"}));
  EXPECT_EQ(next_available_key(*top, *table, true), "4");
  EXPECT_EQ(get(*dict, "&NEXT.AVAILABLE&"), fields({"X", "5"}));

  // With the counter in place an INSERT without key takes the next number.
  statement_on(query_token::op_insert);
  target("NAME", 1);
  values({text("Ann")});
  ASSERT_EQ(run([&] { return sql_write_row(*top, 'E', nullptr); }), 0);
  EXPECT_EQ(get(*data, "5"), "Ann");
  EXPECT_EQ(get(*dict, "&NEXT.AVAILABLE&"), fields({"X", "6"}));

  // A table without a dictionary has no counter.
  entry.dictionary = nullptr;
  EXPECT_EQ(next_available_key(*top, *table, false), "");
}

TEST_F(Change, AStatementThatFailsOnALateRowLeavesFileAndIndexAsTheyWere) {
  IndexDefinition d;
  d.name = "NAME";
  d.definition = "1";
  ASSERT_EQ(create_index(*data, d), index_result::done);
  put(*data, "5", "Eve");
  // INSERT ... SELECT: rows of the source query, the third of which has a key that exists.
  statement_on(query_token::op_insert);
  top->stmt->kind = query_stmt_kind::insert_query;
  target("@ID", 0);
  target("NAME", 1);
  const std::vector<std::string> rows = {fields({"1", "Ann"}), fields({"2", "Bob"}), fields({"5", "Eve2"})};
  last_message = 0;
  const int rc = run([&] {
    for (const std::string& row : rows)
      if (const int r = sql_write_row(*top, 'O', &row); r != 0) return r;
    return 0;
  });
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(last_message, msg::change_key_exists.number);
  EXPECT_EQ(get(*data, "1"), "-");
  EXPECT_EQ(get(*data, "2"), "-");
  EXPECT_EQ(get(*data, "5"), "Eve");
  EXPECT_EQ(TX_active, nullptr);
  query_block_free(statement);
  data.reset();
  const FileCheck check = check_file(data_path);
  EXPECT_TRUE(check.ok()) << check.report();
  data = open(data_path);

  // Without the failing row the same statement stores both rows and their index entries.
  statement_on(query_token::op_insert);
  target("@ID", 0);
  target("NAME", 1);
  EXPECT_EQ(run([&] {
              for (std::size_t i = 0; i < 2; ++i)
                if (const int r = sql_write_row(*top, 'O', &rows[i]); r != 0) return r;
              return 0;
            }),
            0);
  EXPECT_EQ(get(*data, "2"), "Bob");
  query_block_free(statement);
  data.reset();
  const FileCheck after = check_file(data_path);
  EXPECT_TRUE(after.ok()) << after.report();
  data = open(data_path);
}

TEST_F(Change, AKeyChangeThatMeetsAFailingFileCallLeavesTheRowOnceAndNoLock) {
  IndexDefinition d;
  d.name = "NAME";
  d.definition = "1";
  ASSERT_EQ(create_index(*data, d), index_result::done);
  put(*data, "1", "Ann");
  const auto others_can_lock = [&](const std::vector<std::string>& ids) {
    const std::string where = data_path;
    return wait_child(child([&] {
             TX_active = nullptr;  // the transaction is the parent's, not the copy's
             FDESC other;
             int status = 0;
             if (DBopen(other, where, status, 0) != 1) return 90;
             for (const std::string& id : ids) {
               (void)DBReadLock(other, id, status, lock_request::read_update, false);
               if (status == read_lock_status::not_locked) return 1;
             }
             (void)DBclrlock(std::nullopt, std::nullopt);
             DBclose(other);
             return 0;
           })) == 0;
  };
  // UPDATE CUST SET @ID = '7' WHERE @ID = '1', with the Nth file call failing, for each N until
  // the statement makes fewer calls: the row is under one key or the other, never both nor
  // neither, and a statement that reports success has moved it.
  int failures = 0;
  for (std::int64_t nth = 1; nth < 400; ++nth) {
    SCOPED_TRACE(nth);
    (void)DBdelete(*data, "7", 0);
    ASSERT_NO_FATAL_FAILURE(put(*data, "1", "Ann"));
    ASSERT_NO_FATAL_FAILURE(statement_on(query_token::op_update));
    ColumnPtr set_key = field(target("@ID", 0));
    set_key->right = text("7");
    top->set_list = {set_key};
    int rc = -1;
    const std::int64_t before = os::file_calls();
    os::arm_fault(nth, os::FaultAction::fail, EIO);
    const std::optional<int> unwound = run_in_layer(
        LayerKind::query, [&] { rc = run([&] { return current("1") ? sql_update_current(*top) : -9; }); });
    const bool reached = os::file_calls() - before >= nth;
    os::disarm_fault();
    // The executor ends a statement that a fatal error left, as its layer is unwound.
    if (unwound && top->stmt->statement_transaction) (void)sql_statement_end(*top, false);
    EXPECT_EQ(TX_active, nullptr);
    if (TX_active) TXErrorRecovery(TX_active->top);
    const bool moved = !unwound && rc == 0;
    EXPECT_EQ(get(*data, "1"), moved ? "-" : "Ann");
    EXPECT_EQ(get(*data, "7"), moved ? "Ann" : "-");
    EXPECT_TRUE(others_can_lock({"1", "7"}));
    query_block_free(statement);
    data.reset();
    const FileCheck check = check_file(data_path);
    EXPECT_TRUE(check.ok()) << check.report();
    data = open(data_path);
    if (HasFailure() || !reached) {
      EXPECT_TRUE(moved);
      break;
    }
    if (!moved) ++failures;
  }
  EXPECT_GT(failures, 3);
}

TEST_F(Change, AnInsertOverAnExistingKeyThatMeetsAFailingFileCallWritesNothing) {
  put(*data, "5", "Eve");
  // INSERT INTO CUST (@ID, NAME) VALUES ('5', 'New'), the Nth file call failing: a key that
  // could not be looked up is not taken as free.
  for (std::int64_t nth = 1; nth < 400; ++nth) {
    SCOPED_TRACE(nth);
    ASSERT_NO_FATAL_FAILURE(statement_on(query_token::op_insert));
    target("@ID", 0);
    target("NAME", 1);
    values({text("5"), text("New")});
    int rc = 0;
    const std::int64_t before = os::file_calls();
    os::arm_fault(nth, os::FaultAction::fail, EIO);
    const std::optional<int> unwound =
        run_in_layer(LayerKind::query, [&] { rc = run([&] { return sql_write_row(*top, 'E', nullptr); }); });
    const bool reached = os::file_calls() - before >= nth;
    os::disarm_fault();
    if (unwound && top->stmt->statement_transaction) (void)sql_statement_end(*top, false);
    EXPECT_EQ(TX_active, nullptr);
    if (TX_active) TXErrorRecovery(TX_active->top);
    EXPECT_TRUE(unwound || rc != 0);
    EXPECT_EQ(get(*data, "5"), "Eve");
    if (HasFailure() || !reached) break;
  }
}

TEST_F(Change, ANewRowThatMeetsAFailingFileCallIsWrittenWholeOrNotAtAll) {
  put(*data, "5", "Eve");
  // INSERT INTO CUST (@ID, NAME) VALUES ('8', 'New'), the Nth file call failing: the claim of
  // the new key tells the statement's transaction that the record is not there, and a commit
  // that fails takes the new row out again.
  int failures = 0;
  for (std::int64_t nth = 1; nth < 400; ++nth) {
    SCOPED_TRACE(nth);
    (void)DBdelete(*data, "8", 0);
    statement_on(query_token::op_insert);
    target("@ID", 0);
    target("NAME", 1);
    values({text("8"), text("New")});
    int rc = -1;
    const std::int64_t before = os::file_calls();
    os::arm_fault(nth, os::FaultAction::fail, EIO);
    const std::optional<int> unwound =
        run_in_layer(LayerKind::query, [&] { rc = run([&] { return sql_write_row(*top, 'E', nullptr); }); });
    const bool reached = os::file_calls() - before >= nth;
    os::disarm_fault();
    if (unwound && top->stmt->statement_transaction) (void)sql_statement_end(*top, false);
    EXPECT_EQ(TX_active, nullptr);
    if (TX_active) TXErrorRecovery(TX_active->top);
    const bool written = !unwound && rc == 0;
    EXPECT_EQ(get(*data, "8"), written ? "New" : "-");
    EXPECT_EQ(get(*data, "5"), "Eve");
    query_block_free(statement);
    data.reset();
    const FileCheck check = check_file(data_path);
    EXPECT_TRUE(check.ok()) << check.report();
    data = open(data_path);
    if (HasFailure() || !reached) {
      EXPECT_TRUE(written);
      break;
    }
    if (!written) ++failures;
  }
  // At least the read of the key's group and the write of the row.
  EXPECT_GE(failures, 2);
}

TEST_F(Change, ARowThatCannotBeReadEndsTheStatementAndChangesNothing) {
  put(*data, "1", "Ann");
  // DELETE FROM CUST WHERE @ID = '1', the Nth file call failing: a read that fails is never
  // taken as a row that is not there, so the statement either deletes the row or fails.
  int unreadable = 0, failed_in_read = 0;
  for (std::int64_t nth = 1; nth < 400; ++nth) {
    SCOPED_TRACE(nth);
    ASSERT_NO_FATAL_FAILURE(put(*data, "1", "Ann"));
    ASSERT_NO_FATAL_FAILURE(statement_on(query_token::op_delete));
    int rc = 0;
    bool found = false;
    const std::int64_t before = os::file_calls();
    // The calls made up to the read, and up to its end: where the failing call fell.
    std::int64_t before_read = -1, after_read = -1;
    last_message = 0;
    os::arm_fault(nth, os::FaultAction::fail, EIO);
    const std::optional<int> unwound = run_in_layer(LayerKind::query, [&] {
      rc = run([&] {
        int status = 0;
        before_read = os::file_calls() - before;
        table->record = sql_read_row(*top, *table, "1", status, 2);
        after_read = os::file_calls() - before;
        table->key = "1";
        found = status == 0;
        // A lock refused fails the statement, as the row loops do; absence alone is no failure.
        if (status == 3) return -1;
        return found ? sql_delete_current(*top) : 0;
      });
    });
    const bool reached = os::file_calls() - before >= nth;
    const bool in_read = before_read >= 0 && before_read < nth && (after_read < 0 || after_read >= nth);
    os::disarm_fault();
    if (unwound && top->stmt->statement_transaction) (void)sql_statement_end(*top, false);
    EXPECT_EQ(TX_active, nullptr);
    if (TX_active) TXErrorRecovery(TX_active->top);
    EXPECT_TRUE(unwound || rc != 0 || found) << "the row was taken as absent";
    const bool deleted = !unwound && rc == 0;
    EXPECT_EQ(get(*data, "1"), deleted ? "-" : "Ann");
    if ((unwound || rc != 0) && !found) {
      ++unreadable;
      EXPECT_NE(last_message, 0);
      if (in_read) ++failed_in_read;
    }
    query_block_free(statement);
    if (HasFailure() || !reached) break;
  }
  EXPECT_GT(unreadable, 0);
  // Some of the failing calls fell inside the read itself, not only in the statement around it.
  EXPECT_GT(failed_in_read, 0);
}

TEST_F(Change, AKeyWhoseGroupCannotBeReadIsNotClaimedAsFree) {
  // Every record in group 0, the link of the group's second item broken.
  for (const char* key : {"5", "6"}) ASSERT_NO_FATAL_FAILURE(put(*data, key, "Eve"));
  const std::int64_t group = data->first_group;
  const ItemLayout items(data->layout);
  const std::string path = data_path + "/DATA.30";
  std::vector<std::byte> block(static_cast<std::size_t>(data->group_size));
  data.reset();
  std::ifstream(path, std::ios::binary).seekg(group).read(reinterpret_cast<char*>(block.data()), 512);
  const ItemHeader first = items.read(block, 0);
  ASSERT_GT(first.forward, group);
  const auto second = static_cast<std::size_t>(first.forward - group);
  ItemHeader broken = items.read(block, second);
  broken.size_xor_back ^= 4;
  items.write(block, second, broken);
  std::fstream(path, std::ios::in | std::ios::out | std::ios::binary)
      .seekp(group)
      .write(reinterpret_cast<const char*>(block.data()), 512);
  data = open(data_path);
  statement_on(query_token::op_insert);
  last_message = 0;
  // Outside a transaction the key is probed; inside one it is read through the transaction,
  // whose lock of the record meets the damage first: a fault of the file, not a lock that
  // another process holds, so the scans are not told to replay the group.
  EXPECT_EQ(sql_claim_new_key(*top, *table, "none"), -1);
  srverrflg.lockabort = false;
  int said = 0;
  EXPECT_EQ(run([&] {
              const int claimed = sql_claim_new_key(*top, *table, "none");
              said = last_message;
              return claimed;
            }),
            -1);
  EXPECT_EQ(said, msg::tx_record_unreadable.number);
  EXPECT_FALSE(srverrflg.lockabort);
}

TEST_F(Change, RowsOfAnAssociation) {
  auto values_of = [](std::initializer_list<std::string> list) {
    std::string out;
    for (const std::string& v : list) out += (out.empty() ? "" : std::string(1, VM)) + v;
    return out;
  };
  put(*data, "1", fields({"Ann", values_of({"111", "222", "333"}), values_of({"home", "work", "cell"})}));
  auto on_association = [&](std::int16_t operation) {
    statement_on(operation);
    table->association = "TEL";
    table->association_positions = {2, 3};
    table->association_key_positions = {2};
  };
  // INSERT INTO CUST ON TEL: a new row goes last.
  on_association(query_token::op_insert);
  target("@ID", 0);
  target("PHONES", 2);
  target("KINDS", 3);
  values({text("1"), text("444"), text("fax")});
  ASSERT_EQ(run([&] { return sql_write_row(*top, 'E', nullptr); }), 0);
  EXPECT_EQ(get(*data, "1"), fields({"Ann", values_of({"111", "222", "333", "444"}),
                                     values_of({"home", "work", "cell", "fax"})}));

  // INSERT ... SELECT DISTINCT writes a repeated row once.
  on_association(query_token::op_insert);
  top->distinct = true;
  target("@ID", 0);
  target("PHONES", 2);
  target("KINDS", 3);
  const std::vector<std::string> repeated = {fields({"1", "555", "pager"}), fields({"1", "555", "pager"})};
  ASSERT_EQ(run([&] {
              for (const std::string& r : repeated)
                if (const int rc = sql_write_row(*top, 'O', &r); rc != 0) return rc;
              return 0;
            }),
            0);
  EXPECT_EQ(top->stmt->affected_rows, 1);
  std::string record = get(*data, "1");
  EXPECT_EQ(record, fields({"Ann", values_of({"111", "222", "333", "444", "555"}),
                            values_of({"home", "work", "cell", "fax", "pager"})}));
  put(*data, "1",
      fields({"Ann", values_of({"111", "222", "333", "444"}), values_of({"home", "work", "cell", "fax"})}));

  // A second row with an association key the record has is refused.
  on_association(query_token::op_insert);
  target("@ID", 0);
  target("PHONES", 2);
  values({text("1"), text("222")});
  last_message = 0;
  EXPECT_EQ(run([&] { return sql_write_row(*top, 'E', nullptr); }), -1);
  EXPECT_EQ(last_message, msg::change_assoc_key_exists.number);

  // Two rows deleted in one statement: positions are those of the record as read.
  on_association(query_token::op_delete);
  const std::string before = get(*data, "1");
  ASSERT_EQ(run([&] {
              for (const int position : {2, 3}) {
                table->key = "1";
                table->record = before;
                table->value_position = position;
                if (const int rc = sql_delete_current(*top); rc != 0) return rc;
              }
              return 0;
            }),
            0);
  EXPECT_EQ(top->stmt->affected_rows, 2);
  EXPECT_EQ(get(*data, "1"), fields({"Ann", values_of({"111", "444"}), values_of({"home", "fax"})}));

  // UPDATE of one row's member.
  on_association(query_token::op_update);
  ColumnPtr set_kind = field(target("KINDS", 3));
  set_kind->right = text("mobile");
  top->set_list = {set_kind};
  ASSERT_EQ(run([&] {
              if (!current("1")) return -9;
              table->value_position = 2;
              return sql_update_current(*top);
            }),
            0);
  EXPECT_EQ(get(*data, "1"), fields({"Ann", values_of({"111", "444"}), values_of({"home", "mobile"})}));
}

TEST_F(Change, RowsOfAPreservingAssociation) {
  put(*data, "2", fields({"Bo", std::string("a") + VM + "" + VM + "c"}));
  auto on_association = [&](std::int16_t operation) {
    statement_on(operation);
    table->association = "L";
    table->association_positions = {2};
    table->association_mode = 0x8;
  };
  auto insert_at = [&](const std::string& position, const std::string& value) {
    on_association(query_token::op_insert);
    target("@ID", 0);
    target("@ASSOC_ROW", -2, ValueClass::integer);
    target("L", 2);
    values({text("2"), text(position), text(value)});
    return run([&] { return sql_write_row(*top, 'E', nullptr); });
  };
  last_message = 0;
  EXPECT_EQ(insert_at("1", "x"), -1);
  EXPECT_EQ(last_message, msg::change_assoc_row_taken.number);
  EXPECT_EQ(insert_at("0", "x"), -1);
  EXPECT_EQ(last_message, msg::change_assoc_row_number.number);
  EXPECT_EQ(insert_at("2", "b"), 0);
  EXPECT_EQ(get(*data, "2"), fields({"Bo", std::string("a") + VM + "b" + VM + "c"}));
  // Beyond the last row the rows between stay empty.
  EXPECT_EQ(insert_at("5", "e"), 0);
  EXPECT_EQ(get(*data, "2"), fields({"Bo", std::string("a") + VM + "b" + VM + "c" + VM + VM + "e"}));
  // Deleting the last row takes the empty rows before it too.
  on_association(query_token::op_delete);
  ASSERT_EQ(run([&] {
              if (!current("2")) return -9;
              table->value_position = 5;
              return sql_delete_current(*top);
            }),
            0);
  EXPECT_EQ(get(*data, "2"), fields({"Bo", std::string("a") + VM + "b" + VM + "c"}));
}

TEST_F(Change, RowsOfAnOrderedAssociation) {
  auto values_of = [](std::initializer_list<std::string> list) {
    std::string out;
    for (const std::string& v : list) out += (out.empty() ? "" : std::string(1, VM)) + v;
    return out;
  };
  // Field 2 orders the rows (ascending); field 3 tells them apart.
  const std::string before =
      fields({"Ann", values_of({"a", "c", "e", "g"}), values_of({"1", "2", "3", "4"})});
  struct UpdateCase {
    const char* what;
    std::vector<std::pair<int, std::string>> rows;  // the row as read, and its new ordering value
    std::string order, tags;
  };
  const UpdateCase cases[] = {
      {"two rows moved down, the first past the second", {{1, "f"}, {2, "h"}}, "e f g h", "3 1 4 2"},
      {"a row passed over, then one moved down past the rest", {{2, "z"}, {4, "b"}}, "a b e z", "1 4 3 2"},
      {"a row moved up, then a later row changed in place", {{3, "b"}, {4, "h"}}, "a b c h", "1 3 2 4"},
      {"every row moved to the other end", {{1, "w"}, {2, "x"}, {3, "y"}, {4, "z"}}, "w x y z", "1 2 3 4"},
  };
  auto listed = [&](const std::string& spaced) {
    std::string out = spaced;
    std::replace(out.begin(), out.end(), ' ', VM);
    return out;
  };
  for (const UpdateCase& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(put(*data, "1", before));
    ASSERT_NO_FATAL_FAILURE(statement_on(query_token::op_update));
    table->association = "O";
    table->association_positions = {2, 3};
    sica_assoc ordered;
    ordered.flags = 2;  // ordered by a column, AL
    ordered.ordering_column = 2;
    table->association_state = ordered;
    ColumnPtr set_order = field(target("ORD", 2));
    top->set_list = {set_order};
    ASSERT_EQ(run([&] {
                for (const auto& [position, value] : c.rows) {
                  table->key = "1";
                  table->record = before;
                  table->value_position = position;
                  set_order->right = text(value);
                  if (const int rc = sql_update_current(*top); rc != 0) return rc;
                }
                return 0;
              }),
              0);
    EXPECT_EQ(top->stmt->affected_rows, static_cast<int>(c.rows.size()));
    EXPECT_EQ(get(*data, "1"), fields({"Ann", listed(c.order), listed(c.tags)}));
  }

  // An inserted row takes its place among the values, descending as the association says.
  put(*data, "1", fields({"Ann", listed("g e c a"), listed("4 3 2 1")}));
  statement_on(query_token::op_insert);
  table->association = "O";
  table->association_positions = {2, 3};
  sica_assoc descending;
  descending.flags = 2 | (2 << 2);  // ordered by a column, DL
  descending.ordering_column = 2;
  table->association_state = descending;
  target("@ID", 0);
  target("ORD", 2);
  target("TAG", 3);
  values({text("1"), text("d"), text("9")});
  ASSERT_EQ(run([&] { return sql_write_row(*top, 'E', nullptr); }), 0);
  EXPECT_EQ(get(*data, "1"), fields({"Ann", listed("g e d c a"), listed("4 3 9 2 1")}));
}

TEST_F(Change, FourProcessesIncrementingAFieldLoseNoUpdate) {
  put(*data, "C", "0");
  constexpr int processes = 4, increments = 25;
  std::vector<pid_t> children;
  for (int p = 0; p < processes; ++p) {
    children.push_back(child([&] {
      plug_transactions();
      data = open(data_path);
      dict = open(dict_path);
      for (int i = 0; i < increments; ++i) {
        // UPDATE CUST SET N = N + 1 WHERE @ID = 'C'
        statement_on(query_token::op_update);
        if (HasFatalFailure()) return 1;
        column_binding* n = target("N", 1, ValueClass::integer);
        ColumnPtr set_n = field(n);
        set_n->right = plus(field(n), number("1", 0), ValueClass::integer, "", 0);
        top->set_list = {set_n};
        if (run([&] { return current("C") ? sql_update_current(*top) : -9; }) != 0) return 1;
      }
      query_block_free(statement);
      data.reset();
      dict.reset();
      return 0;
    }));
  }
  for (const pid_t pid : children) EXPECT_EQ(wait_child(pid), 0);
  EXPECT_EQ(get(*data, "C"), std::to_string(processes * increments));
}

}  // namespace
}  // namespace kestrune::testing
