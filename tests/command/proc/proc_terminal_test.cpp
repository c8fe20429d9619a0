// PROCs at a terminal: IP, IN and IS read the terminal even while DATA waits, PW asks before
// the sentence runs, and a program that a PROC runs reads and changes the PROC's parameters
// with PROCREAD and PROCWRITE.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "command/shell_terminal.h"
#include "interp/code/object_codec.h"
#include "support/assembler.h"

namespace kestrune {
namespace {

// PROCREAD X; PRINT "read " : X; PROCWRITE "PARAMS NEW ONES".
std::string parameter_program() {
  test::Assembler code;
  const CodeBuilder::Operand x = code.local("X");
  const CodeBuilder::Operand line = code.local();
  code.emit("procread", {x});
  code.emit("concat", {code.text("read "), x, line});
  code.emit("print", {line, code.integer(1)});
  code.emit("procwrite", {code.text("PARAMS NEW ONES")});
  code.emit("return", {});
  return encode_object_file(code.finish("PARAMS"));
}

// EXECUTE "INNER nested": a PROC one execution level deeper.
std::string executing_program() {
  test::Assembler code;
  code.emit("execute", {code.text("INNER nested")});
  code.emit("return", {});
  return encode_object_file(code.finish("NESTING"));
}

// A user exit: its eight arguments are the PROC's text and buffers; it puts a sentence in the
// primary output buffer.
std::string user_exit() {
  test::Assembler code;
  std::vector<CodeBuilder::Operand> arguments;
  for (int i = 1; i <= 8; ++i) arguments.push_back(code.argument("A" + std::to_string(i)));
  code.emit("move", {code.text("DISPLAY from the exit"), arguments[6]});
  code.emit("return", {});
  return encode_object_file(code.finish("EXIT"));
}

class ProcOnATerminal : public test::ShellOnATerminal {
 protected:
  void SetUp() override {
    ShellOnATerminal::SetUp();
    // IP with its own prompt replaces parameter 2; IN puts the answer in the secondary buffer.
    put_voc("ASK",
            "PQ\xFE"
            "S2\xFEIP:\xFE"
            "D2\xFEIN>\xFE"
            "D1\xFESP\xFE"
            "D2");
    // The stacked DATA line does not answer IP, which reads the terminal.
    put_voc("STACKED",
            "PQ\xFEHDISPLAY stacked\xFEST ON\xFEHnever the answer<\xFEST OFF\xFEIP?\xFE"
            "D1\xFEP");
    put_voc("WAIT", "PQ\xFEHDISPLAY ran\xFEPW\xFEOafter");
    put_program("PARAMS", parameter_program());
    // A cycle of transfers runs until the break key ends it.
    put_voc("CYCLE", "PQ\xFE(VOC CYCLE)");
    put_voc("INTR.KEY",
            "X\xFE"
            "AD");
    // A PROC that a program of the PROC's sentence runs nests: the outer PROC's buffers come
    // back after it. When it fails, the failure ends the outer PROC too.
    put_program("NESTING", executing_program());
    put_voc("INNER",
            "PQ\xFE"
            "D2");
    put_voc("FAILS", "PQ\xFEGO 99");
    put_voc("OUTER",
            "PQ\xFEHRUN BP NESTING\xFEP\xFE"
            "D2\xFE"
            "D0");
    std::filesystem::create_directories(home_ + "/catdir");
    std::ofstream(home_ + "/catdir/EXIT", std::ios::binary) << user_exit();
    put_voc("EXITS", "PQ\xFEUEXIT\xFEOafter the exit");
    put_voc("RUNPARAMS",
            "PQ\xFEHRUN BP PARAMS\xFEP\xFE"
            "D2\xFE"
            "D3");
    start_shell();
    ASSERT_TRUE(wait_for("Type WHO")) << screen_;
    ASSERT_TRUE(wait_for(">")) << screen_;
  }
};

TEST_F(ProcOnATerminal, InputCommandsPromptAndFillTheBuffers) {
  type("ASK one two\r");
  ASSERT_TRUE(wait_for(":")) << "IP shows its own prompt: " << screen_;
  type("hello\r");
  ASSERT_TRUE(wait_for("hello\r\n")) << screen_;
  ASSERT_TRUE(wait_for(">")) << "IN shows its own prompt: " << screen_;
  type("first second\r");
  ASSERT_TRUE(wait_for("first\r\n")) << "IN's answer is the secondary buffer: " << screen_;
  ASSERT_TRUE(wait_for("hello\r\n")) << "SP goes back to the primary buffer: " << screen_;
}

TEST_F(ProcOnATerminal, IpReadsTheTerminalWhileDataWaits) {
  type("STACKED\r");
  ASSERT_TRUE(wait_for("?")) << screen_;
  type("typed\r");
  ASSERT_TRUE(wait_for("typed\r\n")) << "the typed answer, not the stacked line: " << screen_;
  ASSERT_TRUE(wait_for("stacked\r\n")) << screen_;
}

TEST_F(ProcOnATerminal, PwShowsTheSentenceAndNQuits) {
  type("WAIT\r");
  ASSERT_TRUE(wait_for("DISPLAY ran")) << "PW shows the buffer first: " << screen_;
  ASSERT_TRUE(wait_for("?")) << screen_;
  type("N");
  ASSERT_TRUE(wait_for(">")) << screen_;
  EXPECT_EQ(screen_.find("after"), std::string::npos) << "N quits the PROC: " << screen_;
  type("WAIT\r");
  ASSERT_TRUE(wait_for("?")) << screen_;
  type("Y");
  ASSERT_TRUE(wait_for("ran\r\n")) << screen_;
  ASSERT_TRUE(wait_for("after")) << screen_;
}

TEST_F(ProcOnATerminal, AProgramReadsAndChangesTheParameters) {
  type("RUNPARAMS alpha beta\r");
  ASSERT_TRUE(wait_for("read RUNPARAMS alpha beta\r\n")) << "PROCREAD: " << screen_;
  ASSERT_TRUE(wait_for("NEW\r\nONES\r\n")) << "PROCWRITE's parameters: " << screen_;
}

TEST_F(ProcOnATerminal, ANestedProcKeepsTheOuterOnesBuffersAside) {
  type("OUTER kept\r");
  ASSERT_TRUE(wait_for("nested\r\n")) << "the nested PROC's own parameter: " << screen_;
  ASSERT_TRUE(wait_for("kept\r\n")) << "the outer PROC's parameter after it: " << screen_;
  // A failure ends every PROC it passes, and the next PROC starts clean.
  type("FAILS\r");
  ASSERT_TRUE(wait_for("no line labelled 99")) << screen_;
  type("INNER again\r");
  ASSERT_TRUE(wait_for("again\r\n")) << screen_;
}

TEST_F(ProcOnATerminal, AUserExitHandsTheBuffersBack) {
  type("EXITS\r");
  ASSERT_TRUE(wait_for("after the exit\r\n")) << "the PROC goes on after the U line: " << screen_;
  ASSERT_TRUE(wait_for("from the exit\r\n")) << "the exit's sentence runs at the end: " << screen_;
}

TEST_F(ProcOnATerminal, TheBreakKeyEndsACycleOfTransfers) {
  type("CYCLE\r");
  ASSERT_TRUE(wait_for("\n"));
  ASSERT_TRUE(await_taken(true)) << "the PROC never began its cycle: " << screen_;
  type("\x03");
  ASSERT_TRUE(wait_for("=")) << "the break key's prompt: " << screen_;
  type("A\r");
  ASSERT_TRUE(wait_for(">", 5)) << "back at the command level: " << screen_;
  type("DISPLAY done\r");
  ASSERT_TRUE(wait_for("\ndone\r\n")) << screen_;
}

}  // namespace
}  // namespace kestrune
