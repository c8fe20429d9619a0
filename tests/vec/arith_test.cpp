#include <gtest/gtest.h>

#include "base/msg.h"
#include "base/process/settings.h"
#include "marks.h"
#include "messages.h"
#include "vec/vec.h"

namespace kestrune {
namespace {
using testing::m;

TEST(VecArith, PairsByDelimiterBytesAndCountsMissingElements) {
  const struct {
    ArithOp op;
    std::string x;
    bool x_reuse;
    std::string y;
    bool y_reuse;
    std::string expected;
    std::vector<int> warnings;
  } cases[] = {
      {ArithOp::add, m("1]2]3"), false, "10", false, m("11]2]3"), {}},
      {ArithOp::add, m("1]2]3"), false, "10", true, m("11]12]13"), {}},
      {ArithOp::subtract, "5", false, m("1]2"), false, m("4]-2"), {}},
      {ArithOp::divide, m("6]4"), false, "2", false, m("3]4"), {}},
      {ArithOp::float_divide, m("6]4"), false, "2", false, m("3]4"), {}},
      {ArithOp::remainder, m("7]8"), false, "3", false, m("1]0"), {40016}},
      {ArithOp::remainder, m("-7]7"), false, m("2]-2"), false, m("-1]1"), {}},
      {ArithOp::add, "1.5", false, "1", false, "2.5", {}},
      {ArithOp::add, "2", false, "3", false, "5", {}},
      {ArithOp::add, m("1.5]2.5"), false, m("~"), false, m("~]2.5"), {}},
      {ArithOp::add, m("abc]12abc"), false, m("1]1"), false, m("1]1"), {40025, 40025}},
      {ArithOp::add, m("1\\2]3"), false, m("10]20"), false, m("11\\2]23"), {}},
      {ArithOp::add, "2147483647", false, "1", false, "2147483648", {}},
      {ArithOp::multiply, m("3]1.5"), false, m("4]2"), false, m("12]3"), {}},
      {ArithOp::multiply, "40000", false, "40000", false, "1600000000", {}},
      {ArithOp::divide, m("1]~"), false, m("0]0"), false, m("0]0"), {40016, 40016}},
      {ArithOp::divide, "1", false, "3", false, "0.3333", {}},
      {ArithOp::add, m("1}9"), false, "1", false, "2", {}},
      // The null byte before the lowest delimiter is a text, not the null element.
      {ArithOp::add, m("~{2"), false, m("1{1"), false, m("1{3"), {40025}},
      {ArithOp::add, m("~|2"), false, m("1|1"), false, m("~|3"), {}},
  };
  for (const auto& c : cases) {
    testing::RaisedMessages raised;
    EXPECT_EQ(vec_arith({c.x, c.x_reuse}, {c.y, c.y_reuse}, c.op, 4), c.expected) << c.x << " " << c.y;
    EXPECT_EQ(raised.take(), c.warnings) << c.x << " " << c.y;
  }
}

TEST(VecArith, ANegativePrecisionDropsTheFraction) {
  EXPECT_EQ(vec_arith({"7", false}, {"2", false}, ArithOp::divide, -1), "3");
  EXPECT_EQ(vec_arith({"-7", false}, {"2", false}, ArithOp::divide, -1), "-3");
}

TEST(VecArith, ANonNumericDivisorCountsAsOneWhileTheCorrelativesAskIt) {
  testing::RaisedMessages raised;
  nonnumeric_divisor_is_one = true;
  EXPECT_EQ(vec_arith({"8", false}, {"x", false}, ArithOp::divide, 4), "8");
  nonnumeric_divisor_is_one = false;
  EXPECT_EQ(raised.take(), std::vector<int>{});
}

TEST(VecArith, LongIntegersStayExactWithExtendedPrecision) {
  const int saved = settings().exact_digits;
  settings().exact_digits = 20;
  EXPECT_EQ(vec_arith({m("12345678901234567]2"), false}, {m("1]3"), false}, ArithOp::add, 4),
            m("12345678901234568]5"));
  EXPECT_EQ(vec_arith({"12345678901234567", false}, {"3", false}, ArithOp::multiply, 4), "37037036703703701");
  EXPECT_EQ(vec1("12345678901234567", "", 0, 0, 0, Vec1Op::negate), "-12345678901234567");
  // The scalar way keeps the long texts of both operands as well.
  const VAR big = VAR::of_string("12345678901234567");
  EXPECT_EQ(value_arith(big, VAR::of_integer(1), ArithOp::add).string(), "12345678901234568");
  EXPECT_EQ(value_arith(big, big, ArithOp::multiply).string(), "152415787532388345526596755677489");
  settings().exact_digits = saved;
}

TEST(ValueArith, PlainNumbersKeepTheirTypeAndArraysGoElementWise) {
  testing::RaisedMessages raised;
  VAR r = value_arith(VAR::of_integer(2), VAR::of_integer(3), ArithOp::add);
  EXPECT_EQ(r.type(), VarType::integer);
  EXPECT_EQ(r.integer(), 5);
  r = value_arith(VAR::of_string("2"), VAR::of_string("3"), ArithOp::add);
  EXPECT_EQ(r.type(), VarType::integer);
  EXPECT_EQ(r.integer(), 5);
  r = value_arith(VAR::of_string(m("2]3")), VAR::of_integer(1), ArithOp::add);
  EXPECT_EQ(r.type(), VarType::string);
  EXPECT_EQ(r.string(), m("3]3"));
  r = value_arith(VAR::of_integer(2147483647), VAR::of_integer(1), ArithOp::add);
  EXPECT_EQ(r.type(), VarType::number);
  EXPECT_EQ(r.number(), 2147483648.0);
  r = value_arith(VAR::of_integer(1), VAR::of_null(), ArithOp::multiply);
  EXPECT_EQ(r.type(), VarType::null);
  r = value_arith(VAR::of_integer(6), VAR::of_integer(0), ArithOp::divide);
  EXPECT_EQ(r.type(), VarType::integer);
  EXPECT_EQ(r.integer(), 0);
  EXPECT_EQ(raised.take(), std::vector<int>{msg::division_by_zero.number});
}

TEST(ValueArith, AnUnassignedOperandWarnsOnlyBesideAnArray) {
  testing::RaisedMessages raised;
  const VAR unassigned;
  VAR r = value_arith(unassigned, VAR::of_integer(4), ArithOp::add);
  EXPECT_EQ(r.integer(), 4);
  EXPECT_EQ(raised.take(), std::vector<int>{});
  r = value_arith(unassigned, VAR::of_string(m("1]2")), ArithOp::add);
  EXPECT_EQ(r.string(), m("1]2"));
  EXPECT_EQ(raised.take(), std::vector<int>{msg::not_numeric.number});
}

TEST(VecCast, CastsToTheSqlTypes) {
  const struct {
    std::string value;
    int target;
    std::string code;
    int source;
    std::string expected;
    std::vector<int> warnings;
  } cases[] = {
      {"20485", 2, "", cast_from_date, "31 JAN 2024", {}},
      {"47109", 6, "", cast_from_time, "13:05:09", {}},
      {"abc", 2, "", 0, "abc", {}},
      {" 01/31/2024 ", 9, "D", 0, "20485", {}},
      {"12345", 9, "D", 0, "12345", {}},
      {"abc", 9, "D", 0, m("~"), {950229}},
      {"13:05:09", 10, "MTS", 0, "47109", {}},
      {"1.5", 4, "MD2", 0, "150", {}},
      {"x1", 4, "MD2", 0, m("~"), {950229}},
      {"abc", 11, "", 0, "abc", {}},
  };
  for (const auto& c : cases) {
    testing::RaisedMessages raised;
    std::string out;
    cast_value(c.value, c.target, c.code, false, c.source, out);
    EXPECT_EQ(out, c.expected) << c.value << " " << c.target;
    EXPECT_EQ(raised.take(), c.warnings) << c.value;
  }
  testing::RaisedMessages raised;
  EXPECT_EQ(vec1(m("12345]]abc"), "D", 9, 0, 0, Vec1Op::cast), m("12345]]~"));
  EXPECT_EQ(raised.take(), std::vector<int>{msg::cast_failed.number});
}

}  // namespace
}  // namespace kestrune
