#include "base/records/dynamic_sum.h"

#include <gtest/gtest.h>

#include "base/process/settings.h"

namespace kestrune {
namespace {

std::string t(std::string_view readable) {
  std::string out;
  for (const char c : readable)
    out += c == '^' ? '\xFE' : c == ']' ? '\xFD' : c == '\\' ? '\xFC' : c == '~' ? '\x80' : c;
  return out;
}

TEST(DynamicSum, SumsRunsOfTheLowestLevel) {
  const struct {
    std::string_view input, expected;
  } cases[] = {
      {"1]2^3]4", "3^7"},    {"12", "12"},         {"~]~", "~"}, {"~]5", "5"},     {"abc]2", "2"},
      {"1\\2]3^4", "3]3^4"}, {"1.5]1.25", "2.75"}, {"", "0"},    {"1]]2^", "3^0"}, {"2/3", "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(dyn_sum(t(c.input), 4), t(c.expected)) << c.input;
  EXPECT_EQ(dyn_sum("0.123456", 2), "0.12");
}

TEST(DynamicSum, ExtendedPrecisionKeepsLongIntegersExact) {
  settings().exact_digits = 20;
  const struct {
    std::string_view input, expected;
  } cases[] = {
      {"400000000000000]400000000000000", "800000000000000"},
      {"9007199254740993]1", "9007199254740994"},
      {"5]123456789012345678", "123456789012345683"},    // the sum so far is kept
      {"499999999999999]7]8", "500000000000014"},        // a double sum at the limit turns exact
      {"123456789012345678]0.5", "123456789012346000"},  // a fraction ends exact arithmetic
      {"123456789012345678^1", "123456789012345679"},    // field marks are the lowest level here
  };
  for (const auto& c : cases) EXPECT_EQ(dyn_sum(t(c.input), 4), t(c.expected)) << c.input;
  settings().exact_digits = 15;
  EXPECT_EQ(dyn_sum(t("9007199254740993]1"), 4), "9007199254740990");
}

}  // namespace
}  // namespace kestrune
