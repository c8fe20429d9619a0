#include <gtest/gtest.h>

#include "base/msg.h"
#include "interp/machine/program.h"
#include "support/assembler.h"
#include "support/opcode_runner.h"

namespace kestrune::test {
namespace {

TEST(Fields, FieldReturnsFieldsAndTheirPositions) {
  struct Case {
    const char* text;
    const char* delimiter;
    int k, n;
    const char* expected;
    int col1, col2;
  } cases[] = {
      {"a,b,c,d", ",", 2, 1, "b", 2, 4},      {"a,b,c,d", ",", 2, 5, "b,c,d", 2, 8},
      {"a,b,c,d", ",", 0, 0, "a", 0, 2},      {"a,b,c,d", ",", 5, 1, "", 0, 0},
      {"a,b,c,d", "", 1, 1, "a,b,c,d", 0, 8}, {"", ",", 1, 1, "", 0, 1},
      {"a,b,", ",", 3, 1, "", 4, 5},          {"a::b", "::", 2, 1, "", 2, 3},
  };
  for (const Case& c : cases) {
    // COL1 and COL2 report what FIELD left in the same level, so the three run in one program.
    Assembler code;
    CodeBuilder::Operand t = code.argument(), d = code.argument(), k = code.argument(), n = code.argument();
    CodeBuilder::Operand out = code.argument(), col1 = code.argument(), col2 = code.argument();
    code.emit("field", {t, d, k, n, out}).emit("col1", {col1}).emit("col2", {col2}).emit("stop", {});
    VAR vars[7] = {text(c.text), text(c.delimiter), integer(c.k), integer(c.n), VAR(), VAR(), VAR()};
    VAR* args[7];
    for (int i = 0; i < 7; ++i) args[i] = &vars[i];
    ProgramRef program = code.load();
    ASSERT_TRUE(program);
    ASSERT_EQ(execute(program, 0, nullptr, args, true), 0);
    EXPECT_EQ(vars[4].string(), c.expected) << c.text << " " << c.k << " " << c.n;
    EXPECT_EQ(vars[5].integer(), c.col1) << c.text << " " << c.k << " " << c.n;
    EXPECT_EQ(vars[6].integer(), c.col2) << c.text << " " << c.k << " " << c.n;
  }
  EXPECT_EQ(run_opcode({"field", {null_value(), text(","), integer(1), integer(1)}}).outputs[0].type(),
            VarType::null);
  EXPECT_EQ(run_opcode({"field", {text("a"), null_value(), integer(1), integer(1)}}).fatal,
            msg::value_has_no_text.number);
}

TEST(Fields, FieldstoreReplacesInsertsAndDeletesFieldsInBothForms) {
  struct Case {
    const char* text;
    int i, n;
    const char* x;
    const char* first;   // the first form's result
    const char* second;  // the second form's
  } cases[] = {
      {"a,b,c,d", 2, 1, "x", "a,x,c,d", "a,x,c,d"},
      {"a,b,c,d", 2, 2, "x", "a,x,,d", "a,x,c,d"},
      {"a,b,c,d", 2, 2, "x,y,z", "a,x,y,d", "a,x,y,d"},
      {"a,b,c,d", 2, 0, "x", "a,x,b,c,d", "a,x,b,c,d"},
      {"a,b,c,d", 5, 0, "x", "a,b,c,d,x", "a,b,c,d,x"},
      {"a,b,c,d", 0, 0, "x", "x,a,b,c,d", "x,a,b,c,d"},
      {"a,b,c,d", 2, -1, "x", "a,x,c,d", "a,x,c,d"},
      {"a,b,c,d", 2, -2, "", "a,,d", "a,,d"},
      {"a,b,c,d", 3, -1, "x,y", "a,b,x,y,d", "a,b,x,y,d"},
      {"a,b,c,d", 6, 1, "x", "a,b,c,d,,x", "a,b,c,d,,x"},
      {"", 1, 0, "x", "x,", "x,"},
      {"", 3, 0, "x", ",,x", ",,x"},
      {"a,b,c,d", -2, -1, "x", "x,b,c,d", "a,c,d"},
      {"a,b,c,d", -4, -1, "x", "x,b,c,d", "a,b,c,"},
      {"a,b,c,d", -3, 2, "x", "x,,c,d", "a,b,x,d"},
      {"a,b,c,d", -5, -1, "x", "x,b,c,d", "a,b,c,d"},
      {"a,b,c,d", -9, -2, "x", "x,c,d", "a,b,c,d,,,,"},
  };
  for (const Case& c : cases) {
    for (bool second : {false, true}) {
      OpcodeOutcome out = run_opcode(
          {"fieldstore", {text(c.text), text(","), integer(c.i), integer(c.n), text(c.x)}, second});
      EXPECT_EQ(out.outputs[0].string(), second ? c.second : c.first)
          << (second ? "second" : "first") << " form of " << c.text << " " << c.i << " " << c.n << " " << c.x;
    }
  }
  EXPECT_EQ(run_opcode({"fieldstore", {text("a,b"), text(""), integer(1), integer(1), text("x")}})
                .outputs[0]
                .string(),
            "a,b");
  EXPECT_EQ(run_opcode({"fieldstore", {text("a,b"), text(","), integer(1), integer(1), null_value()}}).fatal,
            40022);
  EXPECT_EQ(run_opcode({"fieldstore", {null_value(), text(","), integer(1), integer(1), text("x")}})
                .outputs[0]
                .type(),
            VarType::null);
}

}  // namespace
}  // namespace kestrune::test
