// TERMINFO() and TPARM(), over assembled code.

#include <gtest/gtest.h>

#include "base/records/dynamic_array.h"
#include "builtins/outcome_checks.h"
#include "device/terminfo.h"

namespace kestrune::test {
namespace {

OpcodeOutcome tparm(std::vector<VAR> operands) {
  return run_opcode(OpcodeCase{"tparm", std::move(operands), false, 1, true});
}

TEST(Tparm, ExpandsTheStringWithTheProgramsValues) {
  const struct {
    std::vector<VAR> operands;
    std::string expected;
  } cases[] = {
      {{text("\x1B[%i%p1%d;%p2%dH"), integer(4), integer(9)}, "\x1B[5;10H"},
      // A number counts by its integer part, a numeric text as its number.
      {{text("%p1%02d|%p2%d"), real(3.7), text("12")}, "03|12"},
      {{text("<%p1%s>"), text("abc")}, "<abc>"},
      {{text("%p1%s|%p1%d|%p2%d"), real(3.7), real(-2.5)}, "3.7|3|-2"},
      // A parameter that is not given is 0; %c of 0 is the byte 0 in a counted result.
      {{text("%p3%d%p1%c"), integer(0)}, std::string("0\0", 2)},
      {{text("%?%p1%t yes%e no%;"), integer(0)}, " no"},
      {{text("plain")}, "plain"},
  };
  for (const auto& c : cases) {
    const OpcodeOutcome out = tparm(c.operands);
    ASSERT_FALSE(out.fatal) << *out.fatal;
    EXPECT_EQ(shown(out.outputs[0]), "str " + c.expected) << std::string(c.operands[0].string());
  }
}

TEST(Tparm, ANullParameterIsRefusedWhereItIsUsed) {
  EXPECT_EQ(tparm({text("%p1%d"), null_value()}).fatal, msg::value_has_no_text.number);
  const OpcodeOutcome unused = tparm({text("%p2%d"), null_value(), integer(7)});
  ASSERT_FALSE(unused.fatal);
  EXPECT_EQ(shown(unused.outputs[0]), "str 7");
}

class TerminfoFunction : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = std::move(Terminfo);
    Terminfo = std::make_unique<TerminalDescription>();
    Terminfo->names = "vt|test";
    Terminfo->numbers[0] = 80;
    Terminfo->booleans[1] = true;
    Terminfo->strings[5] = "\x1B[H\x1B[J";
  }
  void TearDown() override { Terminfo = std::move(saved_); }
  std::unique_ptr<TerminalDescription> saved_;
};

TEST_F(TerminfoFunction, GivesTheDescriptionAsADynamicArray) {
  for (const bool printable : {false, true}) {
    const OpcodeOutcome out = run("terminfo", {integer(printable ? 1 : 0)});
    ASSERT_FALSE(out.fatal) << *out.fatal;
    const std::string all(out.outputs[0].string());
    EXPECT_EQ(dcount(all, STR(&mark::field, 1)), 635) << "the names and 634 capabilities";
    EXPECT_EQ(dyn_extract(all, 1, 0, 0), "vt|test");
    EXPECT_EQ(dyn_extract(all, 2, 0, 0), "80") << "the columns come first";
    EXPECT_EQ(dyn_extract(all, 3, 0, 0), printable ? "" : "-1") << "the lines are absent";
    EXPECT_EQ(dyn_extract(all, 15, 0, 0), printable ? "Y" : "1") << "automatic margins";
    EXPECT_EQ(dyn_extract(all, 19, 0, 0), printable ? "\\E[H\\E[J" : "\x1B[H\x1B[J") << "clear screen";
  }
}

}  // namespace
}  // namespace kestrune::test
