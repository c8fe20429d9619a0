// The object-code loop over assembled programs.
#include <gtest/gtest.h>

#include "support/assembler.h"
#include "support/opcode_runner.h"

namespace kestrune::test {
namespace {

TEST(OpcodeRunner, MoveCopiesItsInput) {
  const OpcodeOutcome out = run_opcode({"move", {text("abc")}});
  EXPECT_FALSE(out.fatal);
  ASSERT_EQ(out.outputs.size(), 1u);
  EXPECT_EQ(out.outputs[0].string(), "abc");
  EXPECT_EQ(out.inputs[0].string(), "abc");
}

}  // namespace
}  // namespace kestrune::test
