// Value expressions and set functions over rows given directly: exact decimals, the string
// operators, and the accumulators of SUM, AVG, COUNT, COUNT(*), MIN and MAX.

#include <gtest/gtest.h>

#include "base/records/dynamic_array.h"
#include "base/text/strings.h"
#include "conv/codes/conversion.h"
#include "conv/settings.h"
#include "exec/change/row_change.h"
#include "exec/expr/value_expr.h"
#include "query/model/block.h"

namespace kestrune::testing {
namespace {

constexpr char VM = '\xFD';

/// Field values come from a list the test sets, one value a binding.
struct RowValues : ExprFieldValues {
  std::map<const column_binding*, std::string> values;
  std::string value(query_block&, column_binding& binding) override { return values[&binding]; }
};

class Expr : public ::testing::Test {
 protected:
  void SetUp() override {
    top = query_block_new(statement, nullptr);
    set_expr_field_values(&row);
  }
  void TearDown() override {
    set_expr_field_values(nullptr);
    query_block_free(statement);
  }
  static ColumnPtr leaf(std::int32_t kind, const std::string& text, ValueClass cls = ValueClass::text,
                        int scale = 0, bool external = false) {
    auto c = std::make_shared<query_column>();
    c->kind = kind;
    c->text = text;
    c->data_class = cls;
    c->is_number = is_number_class(cls);
    c->sql_scale = static_cast<std::int16_t>(scale);
    c->needs_conversion = external;
    c->single_valued = true;
    if (cls == ValueClass::number && scale) c->conversion = "MD" + std::to_string(scale);
    return c;
  }
  static ColumnPtr op(std::int32_t kind, ColumnPtr left, ColumnPtr right, ValueClass cls = ValueClass::text,
                      int scale = 0) {
    auto c = leaf(0, "", cls, scale);
    c->node_class = column_class::op;
    c->kind = kind;
    c->left = std::move(left);
    c->right = std::move(right);
    return c;
  }
  /// A field column fed by the row values.
  ColumnPtr field(ValueClass cls, const std::string& conversion = "") {
    bindings.push_back(std::make_unique<column_binding>());
    auto c = leaf(column_kind::field, "", cls);
    c->binding = bindings.back().get();
    c->conversion = conversion;
    return c;
  }
  /// Runs a set function over `rows` of its operand and gives the final result.
  std::string aggregate(const ColumnPtr& c, const std::vector<std::string>& rows) {
    EXPECT_EQ(eval_value_expr(*top, c.get(), ExprPhase::reset), "");
    for (const std::string& r : rows) {
      row.values[c->binding] = r;
      (void)eval_value_expr(*top, c.get(), ExprPhase::accumulate);
    }
    return eval_value_expr(*top, c.get(), ExprPhase::final);
  }

  QueryStatement statement;
  query_block* top = nullptr;
  RowValues row;
  std::vector<std::unique_ptr<column_binding>> bindings;
};

TEST_F(Expr, ExactDecimalsAndStringOperators) {
  // DECIMAL(5,2) 1.50 + DECIMAL(5,1) 2.5: scaled integers 150 and 25, the second times 10.
  const ColumnPtr sum =
      op(query_token::plus, leaf(column_kind::literal, "1.50", ValueClass::number, 2, true),
         leaf(column_kind::literal, "2.5", ValueClass::number, 1, true), ValueClass::number, 2);
  EXPECT_EQ(eval_value_expr(*top, sum.get(), ExprPhase::accumulate), "400");
  const ColumnPtr difference = op(query_token::minus, leaf(column_kind::literal, "5", ValueClass::integer),
                                  leaf(column_kind::literal, "7", ValueClass::integer), ValueClass::integer);
  EXPECT_EQ(eval_value_expr(*top, difference.get(), ExprPhase::accumulate), "-2");
  // A stored decimal (internal, MD2) plus one: 1250 + 100.
  const ColumnPtr balance = field(ValueClass::number, "MD2");
  balance->sql_scale = 2;
  row.values[balance->binding] = "1250";
  const ColumnPtr more = op(query_token::plus, balance, leaf(column_kind::literal, "1", ValueClass::integer),
                            ValueClass::number, 2);
  EXPECT_EQ(eval_value_expr(*top, more.get(), ExprPhase::accumulate), "1350");
  // Floating division takes the stored decimal's value: 12.50 / 4.
  const ColumnPtr quotient = op(query_token::divide, balance,
                                leaf(column_kind::literal, "4", ValueClass::integer), ValueClass::number);
  quotient->is_float = true;
  EXPECT_EQ(eval_value_expr(*top, quotient.get(), ExprPhase::accumulate), "3.125");

  const ColumnPtr names = field(ValueClass::text);
  names->single_valued = false;
  row.values[names->binding] = std::string("ann") + VM + "bob";
  EXPECT_EQ(eval_value_expr(*top, op(query_token::upper, names, nullptr).get(), ExprPhase::accumulate),
            std::string("ANN") + VM + "BOB");
  EXPECT_EQ(eval_value_expr(*top, op(query_token::concat, names, leaf(column_kind::text_literal, "!")).get(),
                            ExprPhase::accumulate),
            std::string("ann!") + VM + "bob!");
  EXPECT_EQ(eval_value_expr(*top, op(query_token::char_length, names, nullptr).get(), ExprPhase::accumulate),
            std::string("3") + VM + "3");
  EXPECT_EQ(
      eval_value_expr(
          *top, op(554, leaf(column_kind::text_literal, "xx"), leaf(column_kind::text_literal, "x")).get(),
          ExprPhase::accumulate),
      "");
  EXPECT_EQ(eval_value_expr(*top, op(553, leaf(column_kind::text_literal, "  a "), nullptr).get(),
                            ExprPhase::accumulate),
            "a ");
  EXPECT_EQ(eval_value_expr(*top, nullptr, ExprPhase::accumulate), "");
}

TEST_F(Expr, SetFunctions) {
  const std::string null(sql_null_text());
  struct Case {
    std::int32_t function;
    bool distinct;
    ValueClass cls;
    std::vector<std::string> rows;
    std::string result;
  };
  const std::vector<Case> cases = {
      {query_token::sum, false, ValueClass::integer, {"1", "2", "4"}, "7"},
      {query_token::sum, true, ValueClass::integer, {"1", "1", "2"}, "3"},
      {query_token::sum, false, ValueClass::integer, {null, null}, null},
      {query_token::count, false, ValueClass::integer, {null, null}, "0"},
      {query_token::count, false, ValueClass::text, {std::string("a") + VM + "b", "c", null}, "3"},
      {query_token::count, true, ValueClass::text, {"a", "a", "b"}, "2"},
      {query_token::count_star, false, ValueClass::integer, {null, "1", "2"}, "3"},
      {query_token::ave, false, ValueClass::integer, {"1", "2"}, "2"},
      {query_token::ave, false, ValueClass::integer, {"2", "4", "6"}, "4"},
      {query_token::max, false, ValueClass::integer, {"9", "10", "2"}, "10"},
      {query_token::min, false, ValueClass::integer, {"9", "10", "-2"}, "-2"},
      {query_token::max, false, ValueClass::text, {"9", "10", "2"}, "9"},
      {query_token::min, false, ValueClass::text, {"b", std::string("c") + VM + "a", null}, "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.function) + (c.distinct ? " distinct " : " ") + c.result);
    const ColumnPtr column = field(c.cls);
    column->set_function = c.function;
    column->set_flags = c.distinct ? 1 : 0;
    EXPECT_EQ(aggregate(column, c.rows), c.result);
    // A new group starts afresh.
    EXPECT_EQ(aggregate(column, {}),
              c.function == query_token::count || c.function == query_token::count_star ? "0" : null);
  }

  // A decimal column's sum and average keep its scale: 1.25 + 2.00 and their mean 1.63 (MD2).
  const ColumnPtr money = field(ValueClass::number, "MD2");
  money->set_function = query_token::sum;
  EXPECT_EQ(aggregate(money, {"125", "200"}), "325");
  EXPECT_TRUE(money->acc.internal_form);  // the report converts it by MD2
  money->set_function = query_token::ave;
  EXPECT_EQ(aggregate(money, {"125", "200"}), "163");

  // A column referenced twice accumulates each row once.
  const ColumnPtr shared = field(ValueClass::integer);
  shared->set_function = query_token::sum;
  shared->acc.shares = 1;
  EXPECT_EQ(eval_value_expr(*top, shared.get(), ExprPhase::reset), "");
  for (const char* v : {"5", "7"}) {
    row.values[shared->binding] = v;
    (void)eval_value_expr(*top, shared.get(), ExprPhase::accumulate);
    (void)eval_value_expr(*top, shared.get(), ExprPhase::accumulate);
  }
  EXPECT_EQ(eval_value_expr(*top, shared.get(), ExprPhase::final), "12");
}

TEST(ConversionPrefix, KeepsTheSignificantPart) {
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {"", 0},   {"D", 1},   {"MD", 2}, {"MD2", 3},   {"MD2,$", 3}, {"MR25", 4}, {"MR25,", 4},
      {"MT", 2}, {"MCU", 3}, {"Q", 1},  {"QMD2X", 4}, {"QXYZW", 5}, {"D2/", 3}};
  for (const auto& [code, length] : cases) EXPECT_EQ(conv_code_prefix_len(code), length) << code;
}

TEST(Distinct, KeepsOnlyNewElementsWithTheirMarks) {
  std::shared_ptr<void> seen;
  bool added = false;
  EXPECT_EQ(distinct_tree_insert(false, std::string("a") + VM + "b", seen, 'L', added),
            std::string("a") + VM + "b");
  EXPECT_TRUE(added);
  EXPECT_EQ(distinct_tree_insert(false, std::string("b") + VM + "c" + '\xFC' + "d", seen, 'L', added),
            std::string("c") + '\xFC' + "d");
  EXPECT_EQ(distinct_tree_insert(false, std::string(sql_null_text()) + VM + "a", seen, 'L', added), "");
  EXPECT_FALSE(added);
  std::shared_ptr<void> numbers;
  (void)distinct_tree_insert(true, "1.0", numbers, 'R', added);
  EXPECT_EQ(distinct_tree_insert(true, "1", numbers, 'R', added), "");
}

}  // namespace
}  // namespace kestrune::testing

namespace kestrune::testing {
namespace {

// A column's value goes into the new record as REPLACE puts it there, past the record's end or
// inside it, whatever marks the record and the value hold.
TEST(StoredForm, ValuesTakeTheirFieldAsReplaceDoes) {
  const std::string null(sql_null_text());
  const std::string FM(1, '\xFE'), V(1, VM), seg(1, '\xFF'), text(1, '\xFB');
  const std::vector<std::string> records = {"",
                                            "a",
                                            FM,
                                            "a" + FM,
                                            FM + FM,
                                            "a" + V + "c",
                                            "a" + FM + "b",
                                            null,
                                            null + FM,
                                            "a" + seg,
                                            "a" + text + "b" + FM,
                                            FM + null + FM + "d"};
  const std::vector<std::string> values = {"", "x", "x" + FM + "y", "x" + V + "y", null, seg};
  for (const std::string& record : records)
    for (const std::string& value : values)
      for (int field = 1; field <= 5; ++field) {
        std::string replaced = record, placed = record;
        dyn_replace(replaced, field, 0, 0, value);
        sql_replace_field(placed, field, value);
        EXPECT_EQ(placed, replaced) << "field " << field << " of a record of " << record.size() << " bytes";
      }
}

TEST(StoredForm, WrittenValuesBecomeInternal) {
  const std::string null(sql_null_text());
  struct Case {
    std::string value, conversion;
    char sm;
    ValueClass cls;
    std::string stored;
  };
  const std::vector<Case> cases = {
      {"12.5", "MD2", 'S', ValueClass::number, "1250"},
      {"1.25E1", "MD2", 'S', ValueClass::number, "1250"},
      {"abc", "MD2", 'S', ValueClass::number, "abc"},
      {std::string("1") + VM + "2.5", "MD2", 'M', ValueClass::number, std::string("100") + VM + "250"},
      {null, "MD2", 'S', ValueClass::number, null},
      {"7", "", 'S', ValueClass::integer, "7"},
      {"Ann", "MCU", 'S', ValueClass::text, "Ann"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sql_value_to_internal(c.value, c.conversion, c.sm, c.cls), c.stored) << c.value;

  // An integer column's value is stored as the input code "MD0" reads it, whether or not the
  // code changes it; a locale's hook, when plugged in, answers for every value.
  for (const STR value : {"0", "7", "-5", "123456789012345678901234567890", "007", "-0", "+5", "1.5", "12a",
                          " 12", "-", "1,000",
                          "1\xFD"
                          "007",
                          "1000000"}) {
    std::string read;
    if (iconv(value, "MD0", read) != ConvStatus::ok) read.assign(value);
    if (read.empty()) read = "0";
    EXPECT_EQ(sql_value_to_internal(value, "", 'S', ValueClass::integer), read) << value;
  }
  EXPECT_EQ(sql_value_to_internal(std::string("-4") + VM + "007", "", 'M', ValueClass::integer),
            std::string("-4") + VM + "7");
  struct Doubling final : LocaleConversionHook {
    ConversionHookAnswer format(STR, STR) override { return {-1, {}}; }
    ConversionHookAnswer oconv(STR, STR) override { return {-1, {}}; }
    ConversionHookAnswer iconv(STR value, STR) override {
      return {0, std::string(value) + std::string(value)};
    }
  } hook;
  conversion_settings().locale_hook = &hook;
  const std::string doubled = sql_value_to_internal("42", "", 'S', ValueClass::integer);
  conversion_settings().locale_hook = nullptr;
  EXPECT_EQ(doubled, "4242");

  column_binding decimal;
  decimal.desc.data_class = ValueClass::number;
  decimal.desc.conversion = "MD2,$";
  std::string value = "1250";
  EXPECT_TRUE(sql_value_to_external("", decimal, value));
  EXPECT_EQ(value, "12.50");
  value.clear();
  EXPECT_TRUE(sql_value_to_external("", decimal, value));
  EXPECT_EQ(value, "0.00");
  column_binding text;
  value = "1250";
  EXPECT_FALSE(sql_value_to_external("MD2", text, value));
}

}  // namespace
}  // namespace kestrune::testing
