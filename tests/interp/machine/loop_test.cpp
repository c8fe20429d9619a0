// The object-code loop, levels, CALL and COMMON over assembled programs.
#include <gtest/gtest.h>

#include <deque>

#include "base/messages/fatal.h"
#include "base/messages/layer.h"
#include "base/msg.h"
#include "interp/machine/common.h"
#include "interp/machine/opcodes.h"
#include "interp/machine/registers.h"
#include "interp/machine/subroutine.h"
#include "support/assembler.h"
#include "support/opcode_runner.h"

namespace kestrune::test {
namespace {

using Operand = CodeBuilder::Operand;

// Runs `program` as a main program with `arguments` inside a layer of its own; the fatal error
// that ended it, if one did.
std::optional<int> run(const ProgramRef& program, std::vector<VAR*> arguments = {},
                       std::optional<std::string>* next = nullptr) {
  static const bool installed = (install_opcode_handlers(), true);
  (void)installed;
  try {
    Layer layer(LayerKind::verb);
    (void)execute(program, 0, next, arguments, true);
  } catch (const FatalUnwind& unwind) {
    return unwind.status;
  }
  return std::nullopt;
}

TEST(OpcodeRunner, MoveCopiesItsInputAndWarnsOfAnUnassignedOne) {
  const OpcodeOutcome copied = run_opcode({"move", {text("abc")}});
  EXPECT_FALSE(copied.fatal);
  EXPECT_EQ(copied.outputs.at(0).string(), "abc");
  EXPECT_EQ(copied.inputs.at(0).string(), "abc");

  const OpcodeOutcome empty = run_opcode({"move", {unassigned()}});
  EXPECT_EQ(empty.outputs.at(0).type(), VarType::string);
  EXPECT_EQ(empty.outputs.at(0).string(), "");
  EXPECT_NE(empty.printed.find("unassigned"), std::string::npos) << empty.printed;
}

// Jumps on the condition register: the loop takes the branch the register says.
TEST(Loop, ConditionalJumpsFollowTheConditionRegister) {
  const struct {
    const char* jump;
    int flag;
    const char* result;
  } cases[] = {{"jump_true", 1, "taken"},
               {"jump_true", 0, "fell"},
               {"jump_false", 0, "taken"},
               {"jump_false", 1, "fell"}};
  for (const auto& c : cases) {
    Assembler code;
    const Operand out = code.argument();
    const CodeBuilder::Label taken = code.new_label();
    code.emit_jump(c.jump, taken);
    code.emit("move", {code.text("fell"), out});
    code.emit("return", {});
    code.place(taken);
    code.emit("move", {code.text("taken"), out});
    const ProgramRef program = code.load();
    ASSERT_TRUE(program);
    VAR result;
    cond_flag = c.flag;
    EXPECT_FALSE(run(program, {&result}));
    EXPECT_EQ(result.string(), c.result) << c.jump << " " << c.flag;
  }
}

// A subroutine that stops ends the main program that called it, and nothing after the CALL runs.
TEST(Levels, StopInsideASubroutineEndsTheMainProgram) {
  Assembler sub_code;
  const Operand flag = sub_code.argument();
  sub_code.emit("move", {sub_code.text("in sub"), flag});
  sub_code.emit("stop", {});
  const ProgramRef sub = sub_code.load("SUB");
  ASSERT_TRUE(sub);

  Assembler main_code;
  const Operand flag_var = main_code.argument();
  const Operand after = main_code.argument();
  const Operand routine = main_code.argument();
  main_code.op("call_var").operand(routine).count(1).operand(flag_var);
  main_code.emit("move", {main_code.text("after"), after});
  const ProgramRef main = main_code.load("MAIN");
  ASSERT_TRUE(main);

  VAR flag_value, after_value, routine_value;
  routine_value.store_handle(VarType::subroutine, std::make_shared<SubroutineHandle>(sub));
  const std::uint16_t* outer_pc = pc;
  EXPECT_FALSE(run(main, {&flag_value, &after_value, &routine_value}));
  EXPECT_EQ(flag_value.string(), "in sub");
  EXPECT_EQ(after_value.type(), VarType::unassigned);
  EXPECT_EQ(pc, outer_pc) << "the caller's registers come back";
}

// CALL binds the caller's variables: what the subroutine stores, the caller sees; a constant
// argument is passed as a copy, so the program's constant is unchanged for the next run.
TEST(Levels, CallBindsVariablesAndCopiesConstants) {
  Assembler sub_code;
  const Operand a = sub_code.argument();
  const Operand b = sub_code.argument();
  sub_code.emit("move", {b, a});
  sub_code.emit("move", {sub_code.text("changed"), b});
  const ProgramRef sub = sub_code.load("SUB");
  ASSERT_TRUE(sub);

  Assembler main_code;
  const Operand x = main_code.argument();
  const Operand routine = main_code.argument();
  const Operand literal = main_code.text("literal");
  main_code.op("call_var").operand(routine).count(2).operand(x).operand(literal);
  const ProgramRef main = main_code.load("MAIN");
  ASSERT_TRUE(main);

  for (int round = 0; round < 2; ++round) {
    VAR x_value, routine_value;
    routine_value.store_handle(VarType::subroutine, std::make_shared<SubroutineHandle>(sub));
    EXPECT_FALSE(run(main, {&x_value, &routine_value}));
    EXPECT_EQ(x_value.string(), "literal") << "round " << round;
  }
}

TEST(Levels, ArgumentCountMustMatch) {
  Assembler code;
  (void)code.argument();
  const ProgramRef program = code.load();
  ASSERT_TRUE(program);
  EXPECT_EQ(run(program, {}), msg::argument_count_differs.number);
}

// Two programs that declare the same COMMON share its variables; the unnamed COMMON lasts until
// it is unloaded, and a program that declares more makes it grow.
TEST(Common, ProgramsShareUnnamedAndNamedBlocks) {
  unloadcommon(0);
  unloadcommon(1);
  Assembler writer;
  const Operand u = writer.common("", 1);
  const Operand n = writer.common("TOTALS", 2);
  writer.emit("move", {writer.text("unnamed"), u});
  writer.emit("move", {writer.text("named"), Operand{Operand::Kind::common, n.index + 1}});
  const ProgramRef write_program = writer.load("WRITER");
  ASSERT_TRUE(write_program);

  Assembler reader;
  const Operand out1 = reader.argument();
  const Operand out2 = reader.argument();
  const Operand u1 = reader.common("", 2);
  const Operand n1 = reader.common("TOTALS", 2);
  reader.emit("move", {u1, out1});
  reader.emit("move", {Operand{Operand::Kind::common, n1.index + 1}, out2});
  const ProgramRef read_program = reader.load("READER");
  ASSERT_TRUE(read_program);

  EXPECT_FALSE(run(write_program));
  VAR first, second;
  EXPECT_FALSE(run(read_program, {&first, &second}));
  EXPECT_EQ(first.string(), "unnamed");
  EXPECT_EQ(second.string(), "named");
  EXPECT_EQ(Unnamed.variables.size(), 2u);

  unloadcommon(0);
  EXPECT_FALSE(run(read_program, {&first, &second}));
  EXPECT_EQ(first.type(), VarType::string) << "an unassigned COMMON variable reads as empty";
  EXPECT_EQ(first.string(), "");
  EXPECT_EQ(second.string(), "named") << "named COMMON outlives the unnamed";
  unloadcommon(1);
}

TEST(Arrays, DimensionedElementsAreStoredAndRead) {
  Assembler code;
  const Operand array = code.local();
  const Operand out = code.argument();
  code.emit("dim", {code.integer(3), code.integer(2), array});
  code.emit("element_store", {code.integer(3), code.integer(2), code.text("corner"), array});
  code.emit("element_load", {array, code.integer(3), code.integer(2), out});
  const ProgramRef program = code.load();
  ASSERT_TRUE(program);
  VAR result;
  EXPECT_FALSE(run(program, {&result}));
  EXPECT_EQ(result.string(), "corner");

  Assembler outside;
  const Operand a = outside.local();
  const Operand r = outside.argument();
  outside.emit("dim", {outside.integer(3), outside.integer(0), a});
  outside.emit("element_load", {a, outside.integer(4), outside.integer(0), r});
  const ProgramRef bad = outside.load();
  ASSERT_TRUE(bad);
  EXPECT_EQ(run(bad, {&result}), msg::subscript_out_of_range.number);
}

TEST(Arrays, MatrixAssignmentAndCopyLeaveElementZero) {
  Assembler code;
  const Operand a = code.local();
  const Operand b = code.local();
  const Operand ref = code.argument();
  const Operand corner = code.argument();
  const Operand zero = code.argument();
  code.emit("dim", {code.integer(2), code.integer(2), a});
  code.emit("dim", {code.integer(3), code.integer(0), b});
  code.emit("element_store", {code.integer(0), code.integer(0), code.text("extra"), b});
  code.emit("mat_assign", {code.text("x"), b});
  code.emit("mat_copy", {b, a});
  code.emit("element_load", {a, code.integer(2), code.integer(1), corner});
  code.emit("element_load", {b, code.integer(0), code.integer(0), zero});
  code.emit("mat_ref", {a, ref});
  const ProgramRef program = code.load();
  ASSERT_TRUE(program);
  VAR ref_value, corner_value, zero_value;
  EXPECT_FALSE(run(program, {&ref_value, &corner_value, &zero_value}));
  EXPECT_EQ(corner_value.string(), "x") << "the copy runs in element order over both shapes";
  EXPECT_EQ(zero_value.string(), "extra");
  EXPECT_EQ(ref_value.type(), VarType::matrix_ref);
  EXPECT_EQ(ref_value.matrix_ref().rows, 2);
  EXPECT_EQ(ref_value.matrix_ref().columns, 2);
}

TEST(Chain, TheSentenceComesBackFromInsideASubroutine) {
  Assembler sub_code;
  sub_code.emit("chain", {sub_code.text("LIST VOC")});
  const ProgramRef sub = sub_code.load("SUB");
  Assembler main_code;
  const Operand routine = main_code.argument();
  main_code.op("call_var").operand(routine).count(0);
  const ProgramRef main = main_code.load("MAIN");
  ASSERT_TRUE(sub && main);
  VAR routine_value;
  routine_value.store_handle(VarType::subroutine, std::make_shared<SubroutineHandle>(sub));
  std::optional<std::string> next;
  EXPECT_FALSE(run(main, {&routine_value}, &next));
  EXPECT_EQ(next, "LIST VOC");
}

}  // namespace
}  // namespace kestrune::test
