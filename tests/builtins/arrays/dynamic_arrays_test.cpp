#include <gtest/gtest.h>

#include "base/msg.h"
#include "builtins/marks.h"
#include "interp/machine/program.h"
#include "support/assembler.h"
#include "support/opcode_runner.h"

namespace kestrune::test {
namespace {

struct DynCase {
  const char* opcode;
  const char* array;
  int f, v, s;
  const char* x;  // null for EXTRACT and DELETE
  const char* expected;
};

TEST(DynamicArrays, ElementsAreExtractedDeletedInsertedAndReplaced) {
  const DynCase cases[] = {
      {"dyn_extract", "a^b]c^d", 2, 2, 0, nullptr, "c"},
      {"dyn_extract", "a^b]c^d", 2, 0, 0, nullptr, "b]c"},
      {"dyn_extract", "a^b]c^d", 0, 2, 0, nullptr, ""},
      {"dyn_extract", "a^b]c^d", 5, 0, 0, nullptr, ""},
      {"dyn_extract", "a^b]c^d", -1, 0, 0, nullptr, ""},
      {"dyn_extract", "a^b]c^d", 0, 0, 0, nullptr, ""},
      {"dyn_delete", "a^b^e", 2, 0, 0, nullptr, "a^e"},
      {"dyn_delete", "a^b^e", 1, 0, 0, nullptr, "b^e"},
      {"dyn_delete", "a^b]e", 2, 1, 0, nullptr, "a^e"},
      {"dyn_delete", "a^b]e", 2, 2, 0, nullptr, "a^b"},
      {"dyn_delete", "a^b^e", 4, 0, 0, nullptr, "a^b^e"},
      {"dyn_delete", "a^\x80", 2, 1, 0, nullptr, "a^\x80"},
      {"dyn_insert", "a^b", 2, 0, 0, "x", "a^x^b"},
      {"dyn_insert", "a^^e", 2, 1, 0, "x", "a^x^e"},
      {"dyn_insert", "a^b", 5, 0, 0, "x", "a^b^^^x"},
      {"dyn_insert", "a^b", 2, 3, 0, "x", "a^b]]x"},
      {"dyn_insert", "a^b", -1, 0, 0, "x", "a^b^x"},
      {"dyn_insert", "a^b^", -1, 0, 0, "x", "a^b^x"},
      {"dyn_iinsert", "a^b^", -1, 0, 0, "x", "a^b^^x"},
      {"dyn_insert", "", -1, 0, 0, "x", "x"},
      {"dyn_insert", "a", -1, 2, 3, "x", "a^]}}x"},
      {"dyn_replace", "a^b^e", 2, 0, 0, "x", "a^x^e"},
      {"dyn_replace", "a^b", 0, 0, 0, "x", "x^a^b"},
      {"dyn_replace", "a", 3, 2, 0, "x", "a^^]x"},
      {"dyn_replace", "a^\x80", 2, 1, 0, "x", "a^\x80"},
      {"dyn_replace", "a]b]", 1, -1, 0, "x", "a]b]x"},
      {"dyn_ireplace", "a]b]", 1, -1, 0, "x", "a]b]]x"},
      {"dyn_ireplace", "a^b^", -1, 0, 0, "x", "a^b^^x"},
  };
  for (const DynCase& c : cases) {
    std::vector<VAR> inputs{text(marks(c.array)), integer(c.f), integer(c.v), integer(c.s)};
    if (c.x) inputs.push_back(text(c.x));
    OpcodeOutcome out = run_opcode({c.opcode, inputs});
    ASSERT_FALSE(out.fatal) << c.opcode << " " << c.array;
    EXPECT_EQ(out.outputs[0].string(), marks(c.expected))
        << c.opcode << " of " << c.array << " at " << c.f << "," << c.v << "," << c.s;
    // The array itself is never changed when the result goes elsewhere.
    EXPECT_EQ(out.inputs[0].string(), marks(c.array));
  }
}

TEST(DynamicArrays, NullValuesFollowTheirRules) {
  // An element that is exactly the null byte extracts as the null value.
  EXPECT_EQ(run_opcode({"dyn_extract", {text(marks("a^\x80")), integer(2), integer(0), integer(0)}})
                .outputs[0]
                .type(),
            VarType::null);
  EXPECT_EQ(run_opcode({"dyn_extract", {null_value(), integer(1), integer(0), integer(0)}}).outputs[0].type(),
            VarType::null);
  EXPECT_EQ(run_opcode({"dyn_extract", {text("a"), null_value(), integer(0), integer(0)}}).fatal,
            msg::value_has_no_text.number);
  EXPECT_EQ(run_opcode({"dyn_extract", {null_value(), null_value(), integer(0), integer(0)}}).fatal,
            msg::value_has_no_text.number);
  EXPECT_EQ(run_opcode({"dyn_delete", {null_value(), integer(1), integer(0), integer(0)}}).outputs[0].type(),
            VarType::null);
  // INSERT of the null value stores the null byte; INSERT into the null value skips the rest.
  EXPECT_EQ(run_opcode({"dyn_insert", {text("a"), integer(2), integer(0), integer(0), null_value()}})
                .outputs[0]
                .string(),
            marks("a^\x80"));
  EXPECT_EQ(run_opcode({"dyn_replace", {null_value(), null_value(), integer(0), integer(0), text("x")}})
                .outputs[0]
                .type(),
            VarType::null);
}

TEST(DynamicArrays, NumbersAndUnassignedOperandsAreCoerced) {
  OpcodeOutcome out =
      run_opcode({"dyn_replace", {integer(12), integer(2), integer(0), integer(0), text("x")}});
  EXPECT_EQ(out.outputs[0].string(), marks("12^x"));
  out = run_opcode({"dyn_insert", {unassigned(), text("2"), integer(0), integer(0), text("x")}});
  EXPECT_EQ(out.outputs[0].string(), marks("^x"));
  EXPECT_FALSE(out.printed.empty());
}

}  // namespace
}  // namespace kestrune::test

namespace kestrune::test {
namespace {

TEST(DynamicArrays, ChangesInPlaceKeepLaterExtractionsRight) {
  // X = "a^b^c^d": extract field 3, delete field 1 in place, extract field 3 again, append a
  // field in place, extract field 4, replace field 2, extract field 2.
  Assembler code;
  CodeBuilder::Operand x = code.argument(), r1 = code.argument(), r2 = code.argument(), r3 = code.argument(),
                       r4 = code.argument();
  CodeBuilder::Operand zero = code.integer(0), one = code.integer(1), two = code.integer(2),
                       three = code.integer(3), four = code.integer(4), minus = code.integer(-1);
  code.emit("dyn_extract", {x, three, zero, zero, r1})
      .emit("dyn_delete", {x, one, zero, zero, x})
      .emit("dyn_extract", {x, three, zero, zero, r2})
      .emit("dyn_insert", {x, minus, zero, zero, x, x})
      .emit("dyn_extract", {x, four, zero, zero, r3})
      .emit("dyn_replace", {x, two, zero, zero, code.text("q"), x})
      .emit("dyn_extract", {x, two, zero, zero, r4})
      .emit("stop", {});
  VAR vars[5] = {text(marks("a^b^c^d")), VAR(), VAR(), VAR(), VAR()};
  VAR* args[5] = {&vars[0], &vars[1], &vars[2], &vars[3], &vars[4]};
  ProgramRef program = code.load();
  ASSERT_TRUE(program);
  ASSERT_EQ(execute(program, 0, nullptr, args, true), 0);
  EXPECT_EQ(vars[1].string(), "c");
  EXPECT_EQ(vars[2].string(), "d");
  // X = INSERT(X, -1, 0, 0, X) appended a copy of X's old text: its fields follow.
  EXPECT_EQ(vars[3].string(), "b");
  EXPECT_EQ(vars[4].string(), "q");
  EXPECT_EQ(vars[0].string(), marks("b^q^d^b^c^d"));
}

TEST(DynamicArrays, AnElementExtractedIntoItsOwnArrayIsWhole) {
  // X = X<2>, with texts longer than a string holds without its own buffer.
  Assembler code;
  CodeBuilder::Operand x = code.argument();
  code.emit("dyn_extract", {x, code.integer(2), code.integer(0), code.integer(0), x}).emit("stop", {});
  const std::string second(40, 'b');
  VAR vars[1] = {text(std::string(40, 'a') + "\xFE" + second + "\xFE" + std::string(40, 'c'))};
  VAR* args[1] = {&vars[0]};
  ProgramRef program = code.load();
  ASSERT_TRUE(program);
  ASSERT_EQ(execute(program, 0, nullptr, args, true), 0);
  EXPECT_EQ(vars[0].string(), second);
  EXPECT_EQ(vars[0].field_cache().field, 0);
}

}  // namespace
}  // namespace kestrune::test
