#include <gtest/gtest.h>

#include "builtins/outcome_checks.h"

namespace kestrune::test {
namespace {

TEST(Comparison, RelationsSetTheConditionAndTheResult) {
  const OpCase cases[] = {
      {"eq", {text(""), integer(0)}, "int 0"},  // an empty text compares as a string
      {"eq", {text("1.0"), integer(1)}, "int 1"},
      {"eq", {text("01"), text("1")}, "int 1"},
      {"lt", {text("abc"), text("abd")}, "int 1"},
      {"ge", {integer(3), real(3.0)}, "int 1"},
      {"gt", {integer(3), integer(3)}, "int 0"},
      {"ne", {text("a"), text("b")}, "int 1"},
      {"le", {integer(2), integer(3)}, "int 1"},
      {"eq", {real(1.0), real(1.0 + 1e-12)}, "int 1"},  // within the comparison tolerance
      {"eq", {real(1.00001), real(1.00002)}, "int 0"},
      {"eq", {real(1.00001), real(1.00002)}, "int 1", true},  // alike at four decimals
  };
  for (const OpCase& c : cases) {
    EXPECT_CASE(c);
    EXPECT_EQ(run(c.opcode, c.inputs, c.variant).cond_flag, c.expected == "int 1" ? 1 : 0) << described(c);
  }
}

TEST(Comparison, NullOnEitherSideIsNullAndFalse) {
  for (const char* op : {"eq", "ne", "lt", "le", "gt", "ge"}) {
    OpcodeOutcome r = run(op, {null_value(), unassigned()});
    EXPECT_EQ(shown(r.outputs[0]), "null") << op;
    EXPECT_EQ(r.cond_flag, 0);
    EXPECT_EQ(r.printed, "");  // the right operand was not read
    r = run(op, {integer(1), null_value()});
    EXPECT_EQ(shown(r.outputs[0]), "null") << op;
  }
  const OpcodeOutcome r = run("eq", {unassigned(), integer(0)});
  EXPECT_EQ(shown(r.outputs[0]), "int 0");
  EXPECT_TRUE(printed(r, msg::not_numeric) || !r.printed.empty());
}

// A locale comparison that never answers, as a process has one even while locales are off.
class DecliningCompare final : public LocaleCompare {
 public:
  Answer compare(STR, STR, Relation, int) override { return {-1, false}; }
};

// An unassigned operand warns once, also when the locale's comparison is asked first and declines.
TEST(Comparison, AnUnassignedOperandWarnsOnce) {
  DecliningCompare declining;
  set_locale_compare(&declining);
  const OpcodeOutcome r = run("eq", {unassigned(), integer(0)});
  set_locale_compare(nullptr);
  EXPECT_EQ(shown(r.outputs[0]), "int 0");
  const std::string_view head = msg::not_numeric.text.substr(0, 30);
  const std::size_t first = r.printed.find(head);
  ASSERT_NE(first, std::string::npos) << r.printed;
  EXPECT_EQ(r.printed.find(head, first + 1), std::string::npos) << r.printed;
}

TEST(Logic, ThreeValued) {
  const OpCase cases[] = {
      {"not", {text("abc")}, "int 0"},
      {"not", {text("")}, "int 1"},
      {"not", {real(0.0)}, "int 1"},
      {"not", {null_value()}, "null"},
      {"and", {null_value(), integer(0)}, "int 0"},
      {"and", {null_value(), integer(1)}, "null"},
      {"and", {integer(1), integer(1)}, "int 1"},
      {"and", {integer(1), null_value()}, "null"},
      {"and", {integer(1), text("")}, "int 0"},
      {"or", {null_value(), integer(1)}, "int 1"},
      {"or", {null_value(), integer(0)}, "null"},
      {"or", {integer(0), text("")}, "int 0"},
      {"or", {integer(0), null_value()}, "null"},
      {"or", {integer(0), text("x")}, "int 1"},
  };
  for (const OpCase& c : cases) EXPECT_CASE(c);
  // The right operand is not read once the left decides.
  OpcodeOutcome r = run("and", {integer(0), unassigned()});
  EXPECT_EQ(shown(r.outputs[0]), "int 0");
  EXPECT_EQ(r.printed, "");
  r = run("or", {integer(1), unassigned()});
  EXPECT_EQ(shown(r.outputs[0]), "int 1");
  EXPECT_EQ(r.printed, "");
}

}  // namespace
}  // namespace kestrune::test
