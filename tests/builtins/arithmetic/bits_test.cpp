#include <gtest/gtest.h>

#include "builtins/outcome_checks.h"

namespace kestrune::test {
namespace {

TEST(Bits, WordsAndSingleBits) {
  const OpCase cases[] = {
      {"bitand", {integer(12), integer(10)}, "int 8"},
      {"bitor", {integer(12), integer(10)}, "int 14"},
      {"bitxor", {integer(12), integer(10)}, "int 6"},
      {"bitnot", {integer(0), integer(-1)}, "int -1"},
      {"bitnot", {integer(5), integer(1)}, "int 7"},
      {"bitset", {integer(0), integer(31)}, "int -2147483648"},
      {"bitset", {integer(0), integer(32)}, "int 1"},
      {"bitreset", {integer(7), integer(-31)}, "int 5"},  // -31 is bit 1
      {"bittest", {integer(-1), integer(31)}, "int 1"},
      {"bittest", {integer(4), integer(0)}, "int 0"},
      {"bitand", {real(7.9), integer(3)}, "int 3"},
      {"bitor", {real(3000000000.0), integer(0)}, "int -1294967296"},
      {"bitand", {integer(1), null_value()}, "null"},
  };
  for (const OpCase& c : cases) EXPECT_CASE(c);
  const OpcodeOutcome r = run("bitand", {null_value(), unassigned()});
  EXPECT_EQ(shown(r.outputs[0]), "null");
  EXPECT_EQ(r.printed, "");
}

}  // namespace
}  // namespace kestrune::test
