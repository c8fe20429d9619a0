#include <gtest/gtest.h>

#include "base/process/settings.h"
#include "builtins/outcome_checks.h"

namespace kestrune::test {
namespace {

const std::string FM = "\xFE", VM = "\xFD";

TEST(Aggregates, NumbersOfTheElements) {
  const OpCase cases[] = {
      {"num", {text("")}, "int 1"},
      {"num", {text("+")}, "int 0"},
      {"num", {text("1.5E3")}, "int 1"},
      {"num", {null_value()}, "int 0"},
      {"num", {unassigned()}, "int 0"},
      {"maximum", {text("3" + VM + "10" + VM + "abc")}, "float 10"},
      {"minimum", {text("3" + VM + "10" + VM + "abc")}, "int 0"},
      {"minimum", {text("5" + VM + "2")}, "int 2"},
      {"minimum", {text("5" + VM + "2.5")}, "float 2.5"},
      {"maximum", {text("\x80" + VM + "\x80")}, "null"},
      {"maximum", {text("")}, "float 0"},
      {"summation", {text("1" + FM + "2" + VM + "3")}, "int 6"},
      {"summation", {text("0.5" + VM + "0.5")}, "int 1"},
      {"summation", {text("1E10")}, "float 10000000000"},
      {"summation", {text("\x80")}, "null"},
      {"summation", {text("")}, "int 0"},
      {"sum", {text("1" + VM + "2" + FM + "3" + VM + "4")}, "str 3" + FM + "7"},
      {"sum", {text("1" + FM + "2")}, "str 3"},
      {"sum", {text("12")}, "str 12"},
      {"sum", {null_value()}, "null"},
      {"reuse", {null_value()}, "str \x80"},
      {"reuse", {integer(4)}, "str 4"},
  };
  for (const OpCase& c : cases) EXPECT_CASE(c);
  EXPECT_EQ(run("num", {unassigned()}).printed, "");
  EXPECT_TRUE(run("reuse", {integer(4)}).outputs[0].reuse());
  EXPECT_EQ(run("maximum", {text("x")}).printed, "");  // no warning for a non-numeric element
}

TEST(Aggregates, ExactArithmetic) {
  const int saved = settings().exact_digits;
  settings().exact_digits = 25;
  EXPECT_EQ(result_of("summation", {text("12345678901234567890" + VM + "1")}), "str 12345678901234567891");
  EXPECT_EQ(result_of("maximum", {text("1" + VM + "2")}), "float 2");
  EXPECT_EQ(result_of("minimum", {text("1" + VM + "2")}), "int 1");
  settings().exact_digits = saved;
}

}  // namespace
}  // namespace kestrune::test
