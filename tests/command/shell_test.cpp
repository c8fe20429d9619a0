// The shell on a pseudo-terminal, as a user meets it.

#include <sys/wait.h>
#include <unistd.h>

#include "command/shell_terminal.h"

namespace kestrune {
namespace {

// The shell started in the account as it is made.
class ShellOnATerminal : public test::ShellOnATerminal {
 protected:
  void SetUp() override {
    test::ShellOnATerminal::SetUp();
    if (HasFatalFailure()) return;
    start_shell();
  }
};

TEST_F(ShellOnATerminal, GreetsAndTheInterruptKeyStopsTheCommandNotTheShell) {
  ASSERT_TRUE(wait_for("Type WHO")) << screen_;
  ASSERT_TRUE(wait_for(">")) << screen_;
  type("SLEEP 30\r");
  ASSERT_TRUE(wait_for("\n"));
  ASSERT_TRUE(await_taken(false)) << "the shell never began the SLEEP: " << screen_;
  type("\x03");
  ASSERT_TRUE(wait_for(">", 5)) << "the prompt comes back at once: " << screen_;
  // The terminal inverts the case of typed letters: these arrive as DISPLAY Alive.
  type("display aLIVE\r");  // the shell switches case inversion off: letters stay as typed
  EXPECT_TRUE(wait_for("\naLIVE\r\n")) << screen_;
  type("quit\r");
  EXPECT_EQ(exit_code(), 0);
}

TEST_F(ShellOnATerminal, CtrlDOnAnEmptyLineLeaves) {
  ASSERT_TRUE(wait_for("Ctrl-D leaves")) << screen_;
  ASSERT_TRUE(wait_for(">")) << screen_;
  type("display x\r");
  ASSERT_TRUE(wait_for("\nx\r\n")) << screen_;
  ASSERT_TRUE(wait_for(">")) << screen_;
  type("\x04");
  EXPECT_EQ(exit_code(), 0) << screen_;
}

TEST_F(ShellOnATerminal, CtrlDOnALineWithTextDoesNotLeave) {
  ASSERT_TRUE(wait_for(">")) << screen_;
  type("who\x04");
  ::usleep(500000);
  EXPECT_EQ(::waitpid(pid_, nullptr, WNOHANG), 0) << "the shell ended: " << screen_;
}

}  // namespace
}  // namespace kestrune
