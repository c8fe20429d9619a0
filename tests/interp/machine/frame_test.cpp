// The coercions and stores that every handler shares.
#include <gtest/gtest.h>

#include "base/messages/fatal.h"
#include "base/messages/layer.h"
#include "base/msg.h"
#include "base/process/output.h"
#include "base/process/settings.h"
#include "interp/machine/frame.h"
#include "interp/machine/subroutine.h"
#include "support/opcode_runner.h"

namespace kestrune::test {
namespace {

class Captured final : public Output {
 public:
  Captured() { set_output(this); }
  ~Captured() override { set_output(nullptr); }
  void print(int, STR text) override { text_ += text; }
  void end_line(int) override { text_ += '\n'; }
  void flush(int) override {}
  void flush_partial_line(int) override {}
  std::string take() { return std::exchange(text_, {}); }

 private:
  std::string text_;
};

bool warned_non_numeric(const std::string& printed) {
  return printed.find("not a number") != std::string::npos;
}

TEST(Coercion, NumbersOfEachKindOfOperand) {
  Captured out;
  const struct {
    VAR value;
    NumberOperand::Form form;
    std::int32_t integer;
    double floating;
    bool warns;
  } cases[] = {
      {integer(-5), NumberOperand::Form::integer, -5, 0, false},
      {real(2.5), NumberOperand::Form::floating, 0, 2.5, false},
      {text(""), NumberOperand::Form::integer, 0, 0, false},
      {text(" 12 "), NumberOperand::Form::integer, 12, 0, false},
      {text("123456789"), NumberOperand::Form::integer, 123456789, 0, false},
      {text("1234567890"), NumberOperand::Form::floating, 0, 1234567890.0, false},
      {text("1.5E2"), NumberOperand::Form::floating, 0, 150, false},
      {text("12abc"), NumberOperand::Form::integer, 0, 0, true},
      {null_value(), NumberOperand::Form::null, 0, 0, false},
  };
  for (const auto& c : cases) {
    const NumberOperand n = number_coercion(c.value);
    EXPECT_EQ(n.form, c.form) << c.value.string();
    EXPECT_EQ(n.integer, c.integer) << c.value.string();
    EXPECT_EQ(n.floating, c.floating) << c.value.string();
    EXPECT_EQ(warned_non_numeric(out.take()), c.warns) << c.value.string();
  }
}

TEST(Coercion, IntegersTruncateTowardZeroAndWrapAt32Bits) {
  const struct {
    VAR value;
    std::int32_t expected;
  } cases[] = {{real(-2.9), -2}, {real(2.9), 2},    {real(3000000000.0), -1294967296},
               {real(1e30), 0},  {text("7.99"), 7}, {text("-0.5"), 0}};
  for (const auto& c : cases) EXPECT_EQ(integer_coercion(c.value), c.expected) << c.value.number();
}

TEST(Coercion, TruthOfEachKindOfOperand) {
  Captured out;
  const struct {
    VAR value;
    Truth expected;
  } cases[] = {{integer(0), Truth::false_value},  {integer(3), Truth::true_value},
               {real(0.0), Truth::false_value},   {text(""), Truth::false_value},
               {text("0.0"), Truth::false_value}, {text("abc"), Truth::true_value},
               {null_value(), Truth::unknown}};
  for (const auto& c : cases) EXPECT_EQ(truth_coercion(c.value), c.expected) << c.value.string();
  EXPECT_EQ(out.take(), "") << "text that is not a number is true without a warning";
}

TEST(Coercion, TextOfNumbersAtThePrecision) {
  EXPECT_EQ(string_coercion(integer(-42)).view(), "-42");
  EXPECT_EQ(string_coercion(real(2.0 / 3)).view(), "0.6667");
  EXPECT_EQ(string_coercion(real(1.5)).view(), "1.5");
  const VAR s = text("as is");
  const LoadedText view = string_coercion(s);
  EXPECT_FALSE(view.owned());
  EXPECT_EQ(view.view().data(), s.string().data()) << "a string's text is a view, not a copy";
}

TEST(Coercion, UnassignedOperandsWarnInTheirContext) {
  Captured out;
  const VAR nothing;
  EXPECT_EQ(integer_coercion(nothing), 0);
  EXPECT_NE(out.take(), "");
  EXPECT_EQ(string_coercion(nothing).view(), "");
  EXPECT_NE(out.take(), "");
}

TEST(Coercion, ASubroutineCountsAsItsName) {
  Captured out;
  Program program;
  program.name = "12";
  VAR numeric;
  numeric.store_handle(VarType::subroutine,
                       std::make_shared<SubroutineHandle>(std::make_shared<const Program>(program)));
  EXPECT_EQ(integer_coercion(numeric), 12);
  program.name = "SUB";
  VAR named;
  named.store_handle(VarType::subroutine,
                     std::make_shared<SubroutineHandle>(std::make_shared<const Program>(program)));
  EXPECT_EQ(string_coercion(named).view(), "SUB");
  EXPECT_EQ(truth_coercion(named), Truth::true_value);
  EXPECT_TRUE(warned_non_numeric(out.take()));
}

TEST(Coercion, OperandsWithoutANumberFormAreFatal) {
  VAR array;
  array.store_array(2, 0);
  Layer layer(LayerKind::verb);
  Captured out;
  try {
    (void)number_coercion(array);
    FAIL() << "an array is no number";
  } catch (const FatalUnwind& unwind) {
    EXPECT_EQ(unwind.status, msg::value_has_no_text.number);
  }
}

TEST(Coercion, ExactModeKeepsLongIntegersAsText) {
  const int saved = settings().exact_digits;
  settings().exact_digits = 30;
  const NumberOperand long_text = number_coercion(text("123456789012345678901"));
  EXPECT_EQ(long_text.form, NumberOperand::Form::exact);
  EXPECT_EQ(long_text.exact, "123456789012345678901");
  const NumberOperand long_float = number_coercion(real(1234567890123456.0));
  EXPECT_EQ(long_float.form, NumberOperand::Form::exact);
  EXPECT_EQ(long_float.exact.size(), 16u);
  EXPECT_EQ(number_coercion(real(-1234567890123456.0)).form, NumberOperand::Form::floating)
      << "only positive";
  settings().exact_digits = saved;
  EXPECT_EQ(number_coercion(text("123456789012345678901")).form, NumberOperand::Form::floating);
}

TEST(Store, TheStoresReplaceWhateverTheOutputHeld) {
  VAR out = text("old text");
  store_integer_result(out, 7);
  EXPECT_EQ(out.type(), VarType::integer);
  store_float_result(out, 1.25);
  EXPECT_EQ(out.type(), VarType::number);
  out = text("abcdef");
  store_text_result(out, out.string().substr(2, 3));  // a view of the output itself
  EXPECT_EQ(out.string(), "cde");
  store_null_result(out);
  EXPECT_EQ(out.type(), VarType::null);
  NumberOperand exact;
  exact.form = NumberOperand::Form::exact;
  exact.exact = "99999999999999999999";
  store_number_result(out, exact);
  EXPECT_EQ(out.string(), "99999999999999999999");
}

}  // namespace
}  // namespace kestrune::test
