#include "exec/rows/mv_compare.h"

#include <gtest/gtest.h>

#include <string>

#include "exec/rows/column_value.h"

namespace kestrune {
namespace {

const std::string VM = "\xFD";
const std::string SM = "\xFC";

const char* shown(Truth t) { return t == Truth::true_ ? "true" : t == Truth::unknown ? "unknown" : "false"; }

// Every value of the left operand against every value of the right one: some left value must
// pass (every left value under EVERY), with some right value (every right value under ALL).
TEST(MultivaluedCompare, ValuesOfBothOperandsUnderEachQuantifier) {
  const std::string null(sql_null());
  const struct {
    std::string left, right;
    bool every, all, single_left, numeric;
    Truth expected;
  } cases[] = {
      {"a" + VM + "b", "b", false, false, false, false, Truth::true_},
      {"a" + VM + "b", "c", false, false, false, false, Truth::false_},
      {"a" + SM + "b", "b", false, false, false, false, Truth::true_},  // subvalues are values too
      {"b" + VM + "b", "b", true, false, false, false, Truth::true_},
      {"a" + VM + "b", "b", true, false, false, false, Truth::false_},
      {"a", "a" + VM + "b", false, true, false, false, Truth::false_},
      {"a", "a" + VM + "a", false, true, false, false, Truth::true_},
      {null + VM + "a", "b", false, false, false, false, Truth::unknown},
      {null + VM + "b", "b", false, false, false, false, Truth::true_},
      {"b" + VM + null, "b", true, false, false, false, Truth::unknown},
      {"a" + VM + "b", "a" + VM + "b", false, false, true, false, Truth::false_},  // the left taken whole
      {"", "0", false, false, false, true, Truth::true_},  // an empty number is 0 in SQL
      {"", "", false, false, false, false, Truth::true_},  // one empty value each
  };
  for (const auto& c : cases) {
    ValueComparer cmp;
    cmp.numeric = c.numeric;
    PairContext ctx;
    ctx.op = pred_op::equal;
    ctx.every = c.every;
    ctx.single_left = c.single_left;
    EXPECT_STREQ(shown(mv_compare(cmp, c.left, c.right, {}, ctx, c.all)), shown(c.expected))
        << c.left << " = " << c.right << (c.every ? " every" : "") << (c.all ? " all" : "");
  }
}

// Position by position: where one operand reaches a higher mark or its end first, it is padded
// with empty values until the other does.
TEST(MultivaluedCompare, PairsValuesByPosition) {
  const std::string null(sql_null());
  const struct {
    std::string left, right;
    bool every;
    Truth expected;
  } cases[] = {
      {"a" + VM + "b", "x" + VM + "b", false, Truth::true_},
      {"a" + VM + "b", "a" + VM + "c", true, Truth::false_},
      {"a" + VM + "b", "a", true, Truth::false_},  // b against the padding
      {"a" + VM, "a", true, Truth::true_},         // the padding against an empty value
      {"a" + VM + null, "a" + VM + "b", true, Truth::unknown},
      {"a" + VM + null, "c" + VM + "b", false, Truth::unknown},
      // 1]2 beside 9\2]8: the left's second value waits while the right goes on with its
      // subvalues, so 2 meets 8 and the padding meets the subvalue 2.
      {"1" + VM + "2", "9" + SM + "2" + VM + "8", false, Truth::false_},
      {"1" + VM + "2", "9" + SM + "9" + VM + "2", false, Truth::true_},
      {"1" + SM + "2" + VM + "3", "1" + VM + "3", false, Truth::true_},
      {"1" + SM + VM + "3", "1" + VM + "3", true, Truth::true_},
  };
  for (const auto& c : cases) {
    PairContext ctx;
    ctx.op = pred_op::equal;
    ctx.every = c.every;
    EXPECT_STREQ(shown(mv_compare_remove(ValueComparer{}, c.left, c.right, ctx)), shown(c.expected))
        << c.left << " = " << c.right << (c.every ? " every" : "");
  }
}

}  // namespace
}  // namespace kestrune
