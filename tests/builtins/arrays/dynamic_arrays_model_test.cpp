// EXTRACT, DELETE, INSERT and REPLACE at random on one variable, which keeps its field cache
// from step to step, each step checked against the same instruction on a fresh copy of the text.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "builtins/marks.h"
#include "interp/machine/program.h"
#include "support/assembler.h"
#include "support/opcode_runner.h"

namespace kestrune::test {
namespace {

struct Step {
  const char* opcode;
  int f, v, s;
  std::string x;  // empty for EXTRACT and DELETE
  bool in_place;  // the result goes back into the array's own variable
};

// Runs one step as a program over `array` and `out`; the result, wherever it went.
std::string run_step(const Step& step, VAR& array, VAR& out) {
  Assembler code;
  const CodeBuilder::Operand a = code.argument(), r = code.argument();
  const CodeBuilder::Operand f = code.integer(step.f), v = code.integer(step.v), s = code.integer(step.s);
  const CodeBuilder::Operand target = step.in_place ? a : r;
  if (step.x.empty()) {
    code.emit(step.opcode, {a, f, v, s, target});
  } else {
    code.emit(step.opcode, {a, f, v, s, code.text(step.x), target});
  }
  code.emit("stop", {});
  VAR* args[2] = {&array, &out};
  const ProgramRef program = code.load();
  EXPECT_TRUE(program);
  EXPECT_EQ(execute(program, 0, nullptr, args, true), 0);
  return std::string(step.in_place ? array.string() : out.string());
}

TEST(DynamicArrays, ACachedWalkAgreesWithFreshRunsAtRandom) {
  std::mt19937 rng(20261230);
  const char* const changes[] = {"dyn_delete",  "dyn_delete",  "dyn_insert",
                                 "dyn_replace", "dyn_iinsert", "dyn_ireplace"};
  const char alphabet[] = "ab^^^]}";
  for (int round = 0; round < 1000; ++round) {
    std::string start;
    for (int i = static_cast<int>(rng() % 24); i > 0; --i) start += alphabet[rng() % 7];
    VAR array = text(marks(start));
    VAR out;
    for (int n = 0; n < 30; ++n) {
      Step step{"dyn_extract",
                static_cast<int>(rng() % 8) - 1,
                static_cast<int>(rng() % 5) - 1,
                static_cast<int>(rng() % 4) - 1,
                "",
                rng() % 4 == 0};
      if (rng() % 2) step.v = step.s = 0;
      if (rng() % 2) {
        step.opcode = changes[rng() % 6];
        step.in_place = rng() % 2;
        if (std::string(step.opcode) != "dyn_delete") step.x = rng() % 3 ? "x" : marks("y^z");
      }
      const std::string before(array.string());
      VAR fresh = text(before), fresh_out;
      const std::string expected =
          run_step({step.opcode, step.f, step.v, step.s, step.x, false}, fresh, fresh_out);
      const std::string got = run_step(step, array, out);
      ASSERT_EQ(got, expected) << step.opcode << " (" << step.f << ", " << step.v << ", " << step.s
                               << ") of [" << before << "]" << (step.in_place ? " in place" : "");
      if (!step.in_place) {
        ASSERT_EQ(std::string(array.string()), before) << step.opcode;
      }
      // Now and then the walk goes on in the result, which took the cache with it.
      if (!step.in_place && rng() % 2) std::swap(array, out);
      if (!array.is_string()) array = text("");
    }
  }
}

// A field cache left behind a deletion before it would land on a field mark here and name the
// wrong field: the deletion must move it.
TEST(DynamicArrays, ADeletionBeforeTheCachedFieldMovesTheCache) {
  VAR array = text(marks("aa^x^b^^c^d")), out;
  EXPECT_EQ(run_step({"dyn_extract", 3, 0, 0, "", false}, array, out), "b");
  EXPECT_EQ(run_step({"dyn_delete", 1, 0, 0, "", true}, array, out), marks("x^b^^c^d"));
  EXPECT_EQ(run_step({"dyn_extract", 3, 0, 0, "", false}, array, out), "");
  EXPECT_EQ(run_step({"dyn_extract", 4, 0, 0, "", false}, array, out), "c");
}

}  // namespace
}  // namespace kestrune::test
