#include <gtest/gtest.h>

#include "base/msg.h"
#include "builtins/outcome_checks.h"

namespace kestrune::test {
namespace {

TEST(DecimalStrings, CanonicalResults) {
  const OpCase cases[] = {
      {"sadd", {text("1.5"), text("2.5")}, "str 4"},
      {"ssub", {integer(1), integer(1)}, "str 0"},
      {"sadd", {text("-0.5"), text("0.25")}, "str -0.25"},
      {"sadd", {text("99999999999999999999"), integer(1)}, "str 100000000000000000000"},
      {"ssub", {text("0.1"), text("0.35")}, "str -0.25"},
      {"smul", {integer(-2), integer(0)}, "str 0"},
      {"smul", {text("0.5"), text("0.5")}, "str 0.25"},
      {"smul", {text("-123456789012345678901"), text("-10")}, "str 1234567890123456789010"},
      {"sdiv", {integer(1), integer(3), integer(5)}, "str 0.33333"},
      {"sdiv", {integer(2), integer(3), integer(-1)}, "str 0.66666666666666"},
      {"sdiv", {integer(0), integer(-5), integer(2)}, "str 0"},
      {"sdiv", {integer(-7), integer(2), integer(3)}, "str -3.5"},
      // Places 0 gives the truncated integer quotient, no fraction digit.
      {"sdiv", {integer(7), integer(2), integer(0)}, "str 3"},
      {"sdiv", {integer(2), integer(3), integer(0)}, "str 0"},
      {"scmp", {integer(10), text("9.99")}, "int 1"},
      {"scmp", {integer(-1), integer(-2)}, "int 1"},
      {"scmp", {text("-1.5"), text("-1.55")}, "int 1"},
      {"scmp", {text("1.50"), text("1.5")}, "int 0"},
      // A zero has no sign.
      {"scmp", {text("-0"), text("0")}, "int 0"},
      {"scmp", {text("-0.00"), text("0")}, "int 0"},
      // The variant cuts the operands' fractions to four digits first.
      {"sadd", {text("0.00009"), text("1")}, "str 1", true},
      {"sadd", {text("0.00009"), text("1")}, "str 1.00009"},
  };
  for (const OpCase& c : cases) EXPECT_CASE(c);
}

TEST(DecimalStrings, BadOperands) {
  OpcodeOutcome r = run("sdiv", {integer(1), integer(0), integer(2)});
  EXPECT_EQ(shown(r.outputs[0]), "str 0");
  EXPECT_TRUE(printed(r, msg::division_by_zero));
  r = run("sadd", {text("1E3"), integer(1)});
  EXPECT_EQ(shown(r.outputs[0]), "str 1");
  EXPECT_TRUE(printed(r, msg::non_numeric_operand));
  // Both operands are read before the null value decides.
  r = run("sadd", {null_value(), unassigned()});
  EXPECT_EQ(shown(r.outputs[0]), "null");
  EXPECT_FALSE(r.printed.empty());
  EXPECT_EQ(run("sdiv", {integer(1), integer(2), null_value()}).fatal, msg::value_has_no_text.number);
}

}  // namespace
}  // namespace kestrune::test
