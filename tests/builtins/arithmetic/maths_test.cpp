#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "builtins/outcome_checks.h"

namespace kestrune::test {
namespace {

double result(const char* op, VAR x, bool radians = false) {
  return run(op, {std::move(x)}, radians).outputs[0].number();
}

TEST(Maths, DegreesAndRadians) {
  const double pi = std::numbers::pi;
  EXPECT_EQ(result("sin", real(30)), result("sin", real(30.0 / 180 * pi), true));
  EXPECT_NEAR(result("sin", real(30)), 0.5, 1e-15);
  EXPECT_NEAR(result("atan", real(1)), 45, 1e-12);
  EXPECT_EQ(result("sinh", real(2)), std::sinh(2 * pi / 180));
  EXPECT_EQ(result("cosh", real(2), true), std::cosh(2.0));
  EXPECT_EQ(result("tanh", real(45)), std::tanh(45 * pi / 180));
  EXPECT_NEAR(result("tan", real(180)), 0, 1e-15);
  EXPECT_NEAR(result("acos", real(0)), 90, 1e-12);
  EXPECT_EQ(result("exp", integer(0)), 1);
  EXPECT_EQ(result("sqrt", integer(9)), 3);
  EXPECT_EQ(shown(run("ln", {null_value()}).outputs[0]), "null");
}

TEST(Maths, DomainWarningsAndSubstitutes) {
  const struct {
    const char* op;
    VAR x;
    const Message& warning;
    double value;
    bool radians;
  } cases[] = {
      {"tan", real(90), msg::tangent_undefined, 0, false},
      {"acos", real(2), msg::arccosine_out_of_range, 0, false},
      {"asin", real(-1.5), msg::arcsine_out_of_range, 0, false},
      {"ln", real(0), msg::log_of_zero, 0, false},
      {"ln", real(-1), msg::log_of_negative, 0, false},
      {"sqrt", real(-9), msg::root_of_negative, -3, false},
      {"exp", real(1000), msg::maths_range_error, 0, false},
      {"exp", real(-1000), msg::maths_range_error, 0, false},  // an underflow is a range error
      {"sin", real(2e17), msg::sine_argument_too_large, 0, false},
      {"cos", real(-2e17), msg::cosine_argument_too_large, 0, true},
      {"tan", real(3e17), msg::tangent_argument_too_large, 0, true},
  };
  for (const auto& c : cases) {
    const OpcodeOutcome r = run(c.op, {c.x}, c.radians);
    EXPECT_EQ(shown(r.outputs[0]), shown(VAR::of_number(c.value))) << c.op;
    EXPECT_TRUE(printed(r, c.warning)) << c.op << ": " << r.printed;
  }
}

}  // namespace
}  // namespace kestrune::test
