#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/msg.h"
#include "base/time/dates.h"
#include "base/values/at_variables.h"
#include "support/opcode_runner.h"

namespace kestrune::test {
namespace {

TEST(DatesRandomEval, DateTimeAndTimedate) {
  EXPECT_EQ(run_opcode({"date", {}}).outputs[0].integer(), today());
  OpcodeOutcome t = run_opcode({"time", {}});
  EXPECT_EQ(t.outputs[0].type(), VarType::integer);
  EXPECT_GE(t.outputs[0].integer(), 0);
  EXPECT_LT(t.outputs[0].integer(), 86400);
  EXPECT_EQ(run_opcode({"time", {}, true}).outputs[0].type(), VarType::integer);
  EXPECT_FALSE(run_opcode({"timedate", {}}).outputs[0].string().empty());
}

TEST(DatesRandomEval, RandomNumbersRepeatForASeedAndStayInRange) {
  auto draws = [](int seed) {
    run_opcode({"randomize", {integer(seed)}, false, 0});
    std::vector<int> out;
    for (int i = 0; i < 5; ++i) out.push_back(run_opcode({"rnd", {integer(1000)}}).outputs[0].integer());
    return out;
  };
  EXPECT_EQ(draws(5), draws(5));
  EXPECT_EQ(run_opcode({"rnd", {integer(0)}}).outputs[0].integer(), 0);
  for (int i = 0; i < 50; ++i) {
    int r = run_opcode({"rnd", {integer(-10)}}).outputs[0].integer();
    EXPECT_GE(r, -9);
    EXPECT_LE(r, 0);
    EXPECT_LE(run_opcode({"rnd", {integer(100000)}}).outputs[0].integer(), 32767);
  }
  EXPECT_FALSE(run_opcode({"randomize", {null_value()}, false, 0}).fatal);
}

TEST(DatesRandomEval, RandomSequenceIsTheLanguagesOwn) {
  // Seed 1 is where every process starts; its sequence is fixed, and the C library's generator,
  // which other code may draw from, does not disturb it.
  run_opcode({"randomize", {integer(1)}, false, 0});
  std::vector<int> drawn;
  for (int i = 0; i < 5; ++i) {
    std::srand(7);
    (void)std::rand();
    drawn.push_back(run_opcode({"rnd", {integer(32768)}}).outputs[0].integer());
  }
  EXPECT_EQ(drawn, (std::vector<int>{16838, 5758, 10113, 17515, 31051}));
}

TEST(DatesRandomEval, AssignedAndUnassigned) {
  OpcodeOutcome a = run_opcode({"assigned", {text("x")}});
  EXPECT_EQ(a.outputs[0].integer(), 1);
  EXPECT_EQ(a.cond_flag, 1);
  EXPECT_EQ(run_opcode({"assigned", {unassigned()}}).outputs[0].integer(), 0);
  EXPECT_EQ(run_opcode({"unassigned", {unassigned()}}).outputs[0].integer(), 1);
  EXPECT_EQ(run_opcode({"unassigned", {null_value()}}).outputs[0].integer(), 0);
  // Reading the variable itself gives no warning.
  EXPECT_TRUE(run_opcode({"assigned", {unassigned()}}).printed.empty());
}

TEST(DatesRandomEval, ItypeChecksItsDescriptor) {
  OpcodeOutcome empty = run_opcode({"itype", {text("")}});
  EXPECT_EQ(empty.outputs[0].string(), "");
  EXPECT_EQ(ATvar[at::record].string(), "");
  EXPECT_EQ(run_opcode({"itype",
                        {text("D\xFE"
                              "1")}})
                .fatal,
            40017);
  EXPECT_EQ(run_opcode({"itype",
                        {text("I\xFE"
                              "A+B")}})
                .fatal,
            40018);
  EXPECT_EQ(run_opcode({"itype", {null_value()}}).fatal, msg::value_has_no_text.number);
}

// Code that does not decode ends the program as STOP does, after saying so.
TEST(DatesRandomEval, ItypeOfDamagedCodeSaysWhyTheProgramEnds) {
  std::string damaged = "I";
  for (int i = 0; i < 20; ++i)
    damaged +=
        "\xFE"
        "junk";
  const OpcodeOutcome out = run_opcode({"itype", {text(damaged)}});
  EXPECT_FALSE(out.fatal);
  EXPECT_EQ(out.outputs[0].type(), VarType::unassigned) << "the program ended before the result";
  EXPECT_NE(out.printed.find("compile"), std::string::npos) << out.printed;
}

TEST(DatesRandomEval, TotalReturnsItsValueOutsideABreak) {
  OpcodeOutcome out = run_opcode({"total", {text("12")}});
  EXPECT_EQ(out.outputs[0].string(), "12");
  EXPECT_EQ(run_opcode({"total", {null_value()}}).outputs[0].string(), "");
}

TEST(DatesRandomEval, OpcodesThatMustNeverRun) {
  EXPECT_EQ(run_opcode({"braces", {integer(1), integer(2)}}).fatal, msg::opcode_never_runs.number);
  EXPECT_EQ(run_opcode({"calculate", {integer(1)}}).fatal, msg::opcode_never_runs.number);
  EXPECT_EQ(run_opcode({"fcmp", {integer(1), integer(2)}}).fatal, msg::opcode_never_runs.number);
  EXPECT_FALSE(run_opcode({"nop", {}, false, 0}).fatal);
}

}  // namespace
}  // namespace kestrune::test
