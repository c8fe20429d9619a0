// The debugger from the shell on a pseudo-terminal: the break key's D stops a program in a long
// loop, and A from the debugger goes back to the command level with nothing left behind.

#include <gtest/gtest.h>

#include <string>

#include "command/shell_terminal.h"
#include "interp/code/object_codec.h"
#include "support/assembler.h"

namespace kestrune {
namespace {

// X = 0; loop: X = X + 1; while X < limit go to loop.
std::string counting_object(const std::string& name, int limit) {
  test::Assembler code;
  const CodeBuilder::Operand x = code.local("X");
  code.emit("move", {code.integer(0), x});
  const CodeBuilder::Label loop = code.new_label();
  code.place(loop);
  code.emit("add", {x, code.integer(1), x});
  code.emit("lt", {x, code.integer(limit), code.local()});
  code.emit_jump("jump_true", loop);
  code.emit("return", {});
  return encode_object_file(code.finish(name));
}

class DebuggerOnATerminal : public test::ShellOnATerminal {
 protected:
  void SetUp() override {
    ShellOnATerminal::SetUp();
    put_program("LOOP", counting_object("LOOP", 2000000000));
    put_program("SHORT", counting_object("SHORT", 10));
    put_voc("INTR.KEY",
            "X\xFE"
            "AD");
    start_shell();
  }
};

TEST_F(DebuggerOnATerminal, TheBreakKeysDStopsALongLoopAndAGoesBackToTheCommandLevel) {
  ASSERT_TRUE(wait_for("Type WHO")) << screen_;
  ASSERT_TRUE(wait_for(">")) << screen_;
  type("RUN BP LOOP\r");
  ASSERT_TRUE(wait_for("\n"));
  ASSERT_TRUE(await_taken(true)) << "the program never began its loop: " << screen_;
  type("\x03");
  ASSERT_TRUE(wait_for("D,")) << "the break key offers the debugger: " << screen_;
  ASSERT_TRUE(wait_for("=")) << screen_;
  type("D\r");
  ASSERT_TRUE(wait_for("LOOP at offset ")) << screen_;
  ASSERT_TRUE(wait_for(":")) << screen_;
  type("V X\r");
  ASSERT_TRUE(wait_for("X (1): integer ")) << screen_;
  type("A\r");
  ASSERT_TRUE(wait_for(">", 5)) << "back at the command level: " << screen_;
  // Nothing of the debugger is left: the next program runs to its end without stopping.
  type("RUN BP SHORT\r");
  type("DISPLAY done\r");
  ASSERT_TRUE(wait_for("\ndone\r\n")) << screen_;
  EXPECT_EQ(screen_.find("SHORT at offset"), std::string::npos) << screen_;
  type("QUIT\r");
}

}  // namespace
}  // namespace kestrune
