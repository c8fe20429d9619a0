// What the engine reads about running programs, and the program cache.
#include <gtest/gtest.h>

#include <fstream>

#include "base/messages/layer.h"
#include "base/process/output.h"
#include "interp/code/loader.h"
#include "interp/code/object_codec.h"
#include "interp/machine/level.h"
#include "interp/machine/levels.h"
#include "interp/machine/opcodes.h"
#include "interp/machine/subroutine.h"
#include "interp/opcode_numbers.h"
#include "support/assembler.h"
#include "support/temp_dir.h"

namespace kestrune::test {
namespace {

using Operand = CodeBuilder::Operand;

TEST(FieldSegments, JoinFieldsThatEndInAnUnderscore) {
  const struct {
    STR text;
    STR joined;
    STR rest;
  } cases[] = {{"\xFE"
                "ab_\xFE"
                "cd\xFE"
                "ef",
                "ab cd",
                "\xFE"
                "ef"},
               {"\xFE"
                "one",
                "one", ""},
               {"\xFE"
                "a_\xFE"
                "b_\xFE"
                "c",
                "a b c", ""},
               {"\xFE"
                "last_",
                "last_", ""},
               {"\xFE\xFE"
                "x",
                "",
                "\xFE"
                "x"}};
  for (const auto& c : cases) {
    STR cursor = c.text;
    EXPECT_EQ(collect_fm_segments(cursor), c.joined);
    EXPECT_EQ(cursor, c.rest);
  }
}

// The stack seen from inside the inner program: the RETURN of a test handler records it. Each
// level shows its position in its code: the inner one just past its RETURN word, the outer one
// just past its CALL.
TEST(CallStack, OneFieldForEachProgramLevelInnermostFirst) {
  install_opcode_handlers();
  static std::string seen;
  const int slot = 2 * opcode::return_;
  const OpcodeHandler saved = opcode_handlers[slot];
  opcode_handlers[slot] = [] {
    seen = call_stack_text();
    Domain->done = true;
  };
  Assembler inner_code;
  inner_code.emit("return", {});
  const ProgramRef inner = inner_code.load("INNER");
  Assembler outer_code;
  const Operand routine = outer_code.argument();
  outer_code.op("call_var").operand(routine).count(0);
  outer_code.emit("stop", {});
  const ProgramRef outer = outer_code.load("OUTER");
  ASSERT_TRUE(inner && outer);
  EXPECT_EQ(call_stack_text(), "");
  VAR routine_value;
  routine_value.store_handle(VarType::subroutine, std::make_shared<SubroutineHandle>(inner));
  {
    Layer layer(LayerKind::verb);
    (void)execute(outer, 0, nullptr, std::vector<VAR*>{&routine_value}, true);
  }
  opcode_handlers[slot] = saved;
  EXPECT_EQ(seen,
            "2\xFD"
            "INNER\xFD"
            "0x1\xFE"
            "1\xFD"
            "OUTER\xFD"
            "0x3\xFE");
  EXPECT_EQ(call_stack_text(), "") << "nothing is left once the programs end";
}

// Levels reuse the storage of levels that ended; a program entered again, and a program
// called from inside one, still find every local unassigned.
TEST(Levels, EveryLevelStartsWithItsLocalsUnassigned) {
  install_opcode_handlers();
  Assembler inner_code;
  const Operand inner_seen = inner_code.argument();
  const Operand inner_local = inner_code.local();
  inner_code.emit("assigned", {inner_local, inner_seen});
  inner_code.emit("move", {inner_code.text("left behind"), inner_local});
  const ProgramRef inner = inner_code.load("INNER");
  Assembler outer_code;
  const Operand routine = outer_code.argument();
  const Operand seen_by_inner = outer_code.argument();
  const Operand seen = outer_code.argument();
  const Operand local = outer_code.local();
  const Operand second = outer_code.local();
  outer_code.emit("assigned", {second, seen});
  outer_code.emit("move", {outer_code.integer(7), local});
  outer_code.emit("move", {outer_code.text("also left behind"), second});
  outer_code.op("call_var").operand(routine).count(1).operand(seen_by_inner);
  const ProgramRef outer = outer_code.load("OUTER");
  ASSERT_TRUE(inner && outer);
  VAR routine_value;
  routine_value.store_handle(VarType::subroutine, std::make_shared<SubroutineHandle>(inner));
  for (int run = 0; run < 3; ++run) {
    VAR by_inner, by_outer;
    Layer layer(LayerKind::verb);
    (void)execute(outer, 0, nullptr, std::vector<VAR*>{&routine_value, &by_inner, &by_outer}, true);
    EXPECT_EQ(by_outer.type(), VarType::integer);
    EXPECT_EQ(by_outer.integer(), 0) << "run " << run;
    EXPECT_EQ(by_inner.integer(), 0) << "run " << run;
  }
}

TEST(VariableNames, WarningsNameTheVariable) {
  install_opcode_handlers();
  struct Captured final : public Output {
    void print(int, STR text) override { text_ += text; }
    void end_line(int) override { text_ += '\n'; }
    void flush(int) override {}
    void flush_partial_line(int) override {}
    std::string text_;
  } out;
  static ProgramVariableNames names;
  set_variable_names(&names);
  set_output(&out);
  Assembler code;
  const Operand total = code.local("TOTAL");
  const Operand result = code.argument("RESULT");
  code.emit("move", {total, result});
  const ProgramRef program = code.load("NAMES");
  ASSERT_TRUE(program);
  VAR value;
  {
    Layer layer(LayerKind::verb);
    (void)execute(program, 0, nullptr, std::vector<VAR*>{&value}, true);
  }
  set_output(nullptr);
  set_variable_names(nullptr);
  EXPECT_NE(out.text_.find("TOTAL"), std::string::npos) << out.text_;
}

TEST(ProgramCache, IdleProgramsLeaveWhenTheCacheIsFull) {
  testing::TempDir dir;
  for (const char* name : {"ONE", "TWO"}) {
    Assembler code;
    code.emit("move", {code.text(std::string(200, 'x')), code.local()});
    std::ofstream(dir / name, std::ios::binary) << encode_object_file(code.finish(name));
  }
  Layer layer(LayerKind::verb);
  unloadprog(nullptr);
  const std::size_t before = loaded_program_count();
  program_cache_limit = 1;
  ProgramRef one = load_program_file(dir / "ONE", dir.path(), "ONE");
  ASSERT_TRUE(one);
  ProgramRef two = load_program_file(dir / "TWO", dir.path(), "TWO");
  ASSERT_TRUE(two);
  EXPECT_EQ(loaded_program_count(), before + 2) << "programs in use stay, whatever the limit";
  one.reset();
  ProgramRef again = load_program_file(dir / "TWO", dir.path(), "TWO");
  EXPECT_EQ(again, two);
  ProgramRef three = load_program_file(dir / "ONE", dir.path(), "ONE");
  EXPECT_EQ(loaded_program_count(), before + 2) << "ONE was loaded again after it was dropped";
  unloadprog(two);
  EXPECT_EQ(loaded_program_count(), before + 2) << "TWO is still held twice";
  again.reset();
  unloadprog(two);
  EXPECT_EQ(loaded_program_count(), before + 1);
  program_cache_limit = 0;
}

}  // namespace
}  // namespace kestrune::test
