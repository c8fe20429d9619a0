#include <gtest/gtest.h>

#include "base/fake_text_locale.h"
#include "model_fixture.h"
#include "platform/session/logon.h"
#include "platform/session/unix_calls.h"
#include "query/model/column.h"

namespace kestrune {
namespace {

class Columns : public testing::ModelTest {};

TEST_F(Columns, LiteralsAreClassifiedFromTheirText) {
  const struct {
    STR text;
    ValueClass cls;
    bool is_float;
    std::int32_t length;
    std::int16_t scale;
  } cases[] = {
      {"1.5E3", ValueClass::number, true, 0, 0},   {"12.3456789012", ValueClass::number, true, 0, 0},
      {"12.345", ValueClass::number, false, 5, 3}, {"42", ValueClass::integer, false, 2, 0},
      {"-7", ValueClass::integer, false, 2, 0},    {"2024-01-31", ValueClass::date, false, 0, 0},
      {"12:30:00", ValueClass::time, false, 0, 0}, {"Oslo", ValueClass::text, false, 4, 0},
      {"", ValueClass::text, false, 0, 0},         {"1.2.3", ValueClass::text, false, 5, 0},
  };
  for (const auto& c : cases) {
    const value_type t = literal_classify(statement_, c.text, column_kind::literal);
    EXPECT_EQ(t.data_class, c.cls) << c.text;
    EXPECT_EQ(t.is_float, c.is_float) << c.text;
    EXPECT_EQ(t.sql_length, c.length) << c.text;
    EXPECT_EQ(t.sql_scale, c.scale) << c.text;
  }
  EXPECT_EQ(literal_classify(statement_, "42", column_kind::text_literal).data_class, ValueClass::text)
      << "only a literal of kind N may be a number";
}

TEST_F(Columns, LiteralsUnderNationalLanguageSupportCountCharactersAndTakeTheLocalePoint) {
  testing::FakeTextLocale locale;
  locale.point = ",";
  const std::string word = "a\xC3\xA9\xE2\x82\xAC";  // a, e acute, euro sign
  EXPECT_EQ(literal_classify(statement_, word, column_kind::literal).sql_length, 3);
  EXPECT_EQ(text(word)->sql_length, 3) << "a text literal is as wide as its characters";
  const value_type comma = literal_classify(statement_, "12,25", column_kind::literal);
  EXPECT_EQ(comma.data_class, ValueClass::number);
  EXPECT_EQ(comma.sql_scale, 2);
  EXPECT_EQ(literal_classify(statement_, "12.25", column_kind::literal).data_class, ValueClass::number)
      << "a full stop stays a decimal point";
}

TEST_F(Columns, UserIsTheAuthorisedUser) {
  const std::optional<UserEntry> other = getpwuid(1);
  if (!other) GTEST_SKIP() << "no user with id 1";
  const int was = DBget_auth_id();
  set_auth_id_value(1);
  const ColumnPtr user = qcol_make(statement_, nullptr, nullptr, "", column_kind::user, 0);
  set_auth_id_value(was);
  EXPECT_EQ(user->text, other->name);
  EXPECT_FALSE(user->right_justified);
  EXPECT_EQ(user->data_class, ValueClass::text);
}

TEST_F(Columns, DateLiteralsAreStoredInInternalForm) {
  const ColumnPtr iso = literal("1968-01-01", 'D');
  EXPECT_EQ(iso->text, "1");
  EXPECT_EQ(iso->source_text, "1968-01-01");
  EXPECT_FALSE(iso->needs_conversion);
  const ColumnPtr text = literal("Oslo");
  EXPECT_TRUE(text->needs_conversion);
  ASSERT_NE(text->binding, nullptr);
  EXPECT_EQ(text->binding->ref_kind, ref_kind::constant);
  EXPECT_EQ(literal("Oslo")->binding, text->binding) << "one binding for one constant";
}

TEST_F(Columns, FieldsShareOneBindingAndMarkTheTableForItsRecord) {
  const ColumnPtr a = column(d_item("NAME", 1, "", "12L"));
  const ColumnPtr b = column(d_item("NAME", 1, "", "12L"));
  EXPECT_EQ(a->binding, b->binding);
  EXPECT_EQ(table_->columns.size(), 1u);
  EXPECT_TRUE(table_->needs_record);
  EXPECT_FALSE(a->key_only);

  start(false);
  const ColumnPtr key = column(d_item("@ID", 0, "", "10L"));
  EXPECT_TRUE(key->key_only);
  EXPECT_FALSE(table_->needs_record) << "the key needs no record read";
  const ColumnPtr corr = column(d_item("KEYC", 0, "F;0;(MCU)", "10L"));
  EXPECT_FALSE(corr->key_only) << "a correlative in the conversion reads the record";
  EXPECT_TRUE(table_->needs_record);
}

TEST_F(Columns, ArithmeticTypesFollowTheirOperands) {
  start(true);
  auto decimal = [&](int precision, int scale) {
    field_ref ref = d_item("D" + std::to_string(precision) + std::to_string(scale), precision, "", "6R", "S",
                           "", "DEC," + std::to_string(precision) + "," + std::to_string(scale));
    return column(ref);
  };
  const ColumnPtr wide = qcol_expr_new(statement_, decimal(5, 2), query_token::star, decimal(7, 8), nullptr);
  ASSERT_TRUE(wide);
  EXPECT_TRUE(wide->is_float) << "scale 10 is floating";
  const ColumnPtr exact = qcol_expr_new(statement_, decimal(5, 2), query_token::star, decimal(8, 7), nullptr);
  ASSERT_TRUE(exact);
  EXPECT_FALSE(exact->is_float);
  EXPECT_EQ(exact->sql_scale, 9);
  EXPECT_EQ(exact->sql_length, 13);
  EXPECT_EQ(exact->conversion, "MD9");
  const ColumnPtr sum = qcol_expr_new(statement_, decimal(5, 2), query_token::plus, literal("3"), nullptr);
  ASSERT_TRUE(sum);
  EXPECT_EQ(sum->data_class, ValueClass::number);
  EXPECT_EQ(sum->sql_scale, 2);
  EXPECT_EQ(qcol_expr_new(statement_, literal("7"), query_token::divide, literal("2"), nullptr)->is_float,
            true);

  const ColumnPtr day = column(d_item("SINCE", 4, "D", "11R", "S", "", "DATE"));
  const ColumnPtr days = qcol_expr_new(statement_, day, query_token::minus, day, nullptr);
  ASSERT_TRUE(days);
  EXPECT_EQ(days->data_class, ValueClass::integer);
  EXPECT_FALSE(qcol_expr_new(statement_, literal("3"), query_token::minus, day, nullptr)) << "integer - date";
  EXPECT_EQ(qcol_expr_new(statement_, day, query_token::plus, literal("3"), nullptr)->data_class,
            ValueClass::date);
  EXPECT_FALSE(qcol_expr_new(statement_, literal("Oslo"), query_token::plus, literal("3"), nullptr));
}

TEST_F(Columns, StringWidths) {
  start(true);
  const field_ref big = d_item("BIG", 1, "", "10L", "S", "", "VARCHAR,40000");
  const ColumnPtr joined = qcol_expr_new(statement_, column(big), query_token::concat, column(big), nullptr);
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->sql_length, 65535);
  EXPECT_FALSE(joined->right_justified);

  const field_ref name = d_item("NAME", 2, "", "20L", "S", "", "VARCHAR,20");
  auto substring = [&](STR from, STR length) {
    return qcol_expr_new(statement_, column(name), query_token::substring,
                         qcol_substring_arguments(literal(from), length.empty() ? nullptr : literal(length)),
                         nullptr);
  };
  EXPECT_EQ(substring("5", "3")->sql_length, 3);
  EXPECT_EQ(substring("5", "")->sql_length, 16);
  EXPECT_EQ(substring("19", "10")->sql_length, 2);
  EXPECT_EQ(substring("-2", "5")->sql_length, 2);
  EXPECT_EQ(substring("30", "5")->sql_length, 1);
  EXPECT_FALSE(qcol_expr_new(statement_, nullptr, query_token::upper, literal("3"), nullptr))
      << "UPPER of a number";
}

TEST_F(Columns, CastTakesTheTargetType) {
  start(true);
  const SqlTypeRecord to_decimal{sql_type_code::decimal, 5, 2, true};
  const ColumnPtr cast = qcol_expr_new(statement_, nullptr, query_token::cast, literal("3"), &to_decimal);
  ASSERT_TRUE(cast);
  EXPECT_EQ(cast->conversion, "MD22");
  EXPECT_EQ(cast->text, "6R");
  EXPECT_FALSE(cast->needs_conversion);
  const ColumnPtr day = column(d_item("SINCE", 4, "D", "11R", "S", "", "DATE"));
  const SqlTypeRecord to_float{sql_type_code::float_, 15, 0, true};
  EXPECT_FALSE(qcol_expr_new(statement_, nullptr, query_token::cast, day, &to_float));
}

TEST_F(Columns, AColumnHeldTwiceStaysUntilItsLastHolderLetsGo) {
  ColumnPtr held = literal("1");
  std::weak_ptr<query_column> watch = held;
  ColumnPtr second = held;
  qcol_free(held);
  EXPECT_FALSE(watch.expired());
  qcol_free(second);
  EXPECT_TRUE(watch.expired());
}

TEST_F(Columns, AVeryLongValueListIsReleasedWithoutRecursion) {
  auto first = std::make_shared<query_column>();
  query_column* tail = first.get();
  for (int i = 0; i < 500000; ++i) {
    tail->arg_b = std::make_shared<query_column>();
    tail = tail->arg_b.get();
  }
  first.reset();
  SUCCEED();
}

}  // namespace
}  // namespace kestrune
