// The debugger over assembled programs, its commands answered from the DATA stack.
#include "interp/run/debugger.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "base/messages/fatal.h"
#include "base/messages/layer.h"
#include "base/process/output.h"
#include "device/input.h"
#include "interp/machine/opcodes.h"
#include "interp/machine/registers.h"
#include "interp/machine/stop.h"
#include "support/assembler.h"

namespace kestrune::test {
namespace {

using Operand = CodeBuilder::Operand;

std::string hex(std::int64_t n) {
  char digits[24];
  std::snprintf(digits, sizeof digits, "%llx", static_cast<long long>(n));
  return digits;
}

class CapturedOutput final : public Output {
 public:
  void print(int, STR printed) override { text += printed; }
  void end_line(int) override { text += '\n'; }
  void flush(int) override {}
  void flush_partial_line(int) override {}
  std::string text;
};

// X = 0; loop: X = X + 1; while X < 100 go to loop; return. Offsets are in code words.
struct Counter {
  ProgramRef program;
  std::int64_t loop_offset = 0;
};

Counter counting_program() {
  Assembler code;
  const Operand x = code.local("X");
  const Operand limit = code.integer(100);
  code.emit("move", {code.integer(0), x});
  const CodeBuilder::Label loop = code.new_label();
  code.place(loop);
  Counter counter;
  counter.loop_offset = static_cast<std::int64_t>(code.position());
  code.emit("add", {x, code.integer(1), x});
  code.emit("lt", {x, limit, code.local()});
  code.emit_jump("jump_true", loop);
  code.emit("return", {});
  counter.program = code.load("T");
  return counter;
}

class Debugger : public ::testing::Test {
 protected:
  void SetUp() override {
    static const bool installed = (install_opcode_handlers(), true);
    (void)installed;
    set_output(&out_);
    (void)DATAclear();
  }
  void TearDown() override {
    set_output(nullptr);
    (void)DATAclear();
    raid_pop_all();
  }
  // Runs the program under RAID with `answers` on the DATA stack; the unwind that ended it.
  std::optional<int> run(const ProgramRef& program, const std::string& answers) {
    DATAadd(answers);
    RAIDint();
    try {
      Layer layer(LayerKind::verb);
      (void)execute(program, 0, nullptr, {}, true);
    } catch (const FatalUnwind& unwind) {
      return unwind.status;
    }
    return std::nullopt;
  }
  CapturedOutput out_;
};

TEST_F(Debugger, StopsAtAStopPointAndShowsTheVariableAndTheStack) {
  const Counter counter = counting_program();
  ASSERT_TRUE(counter.program);
  const std::string stop = std::to_string(counter.loop_offset);
  EXPECT_FALSE(run(counter.program, "B " + stop + "\xFEG\xFEV X\xFEW\xFEQ"));
  const std::string& text = out_.text;
  EXPECT_NE(text.find("T at offset 0: move"), std::string::npos) << text;
  EXPECT_NE(text.find("T at offset " + stop + ": add"), std::string::npos) << text;
  // The first stop at the loop comes after the move: X is still 0.
  EXPECT_NE(text.find("X (1): integer 0"), std::string::npos) << text;
  EXPECT_NE(text.find("1 T 0x" + hex(counter.loop_offset)), std::string::npos) << text;
  EXPECT_EQ(RAID_FLG, 0) << "nothing is left once the program has ended";
}

TEST_F(Debugger, StepsGoesOnAndRefusesWhatIsNotThere) {
  const Counter counter = counting_program();
  ASSERT_TRUE(counter.program);
  // Two steps, then V of a word past the table, a bad offset, an unknown command, a list of no
  // stops, then G to the end.
  EXPECT_FALSE(run(counter.program,
                   "S\xFE\xFEV 999\xFE"
                   "B 99999\xFEZ\xFE"
                   "B\xFEG"));
  const std::string& text = out_.text;
  EXPECT_NE(text.find("T at offset " + std::to_string(counter.loop_offset) + ": add"), std::string::npos)
      << text;
  EXPECT_NE(text.find(": lt"), std::string::npos) << text;
  EXPECT_NE(text.find("999 names no variable"), std::string::npos) << text;
  EXPECT_NE(text.find("99999 is not a code offset"), std::string::npos) << text;
  EXPECT_NE(text.find("Z is not a debugger command"), std::string::npos) << text;
  EXPECT_NE(text.find("No stop points"), std::string::npos) << text;
  EXPECT_EQ(RAID_FLG, 0);
}

TEST_F(Debugger, AAbortsToTheCommandLevel) {
  const Counter counter = counting_program();
  ASSERT_TRUE(counter.program);
  EXPECT_EQ(run(counter.program, "A"), unwind_code::abort);
  EXPECT_EQ(RAID_FLG, 0);
}

TEST_F(Debugger, WithoutAStopTheLoopNeverOpens) {
  const Counter counter = counting_program();
  ASSERT_TRUE(counter.program);
  raid_pop_all();
  try {
    Layer layer(LayerKind::verb);
    (void)execute(counter.program, 0, nullptr, {}, true);
  } catch (const FatalUnwind&) {
    ADD_FAILURE();
  }
  EXPECT_EQ(out_.text, "");
}

}  // namespace
}  // namespace kestrune::test
