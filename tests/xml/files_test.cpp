#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "base/messages/fatal.h"
#include "base/messages/layer.h"
#include "base/process/process_hooks.h"
#include "device/console.h"
#include "os/terminal.h"
#include "support/account_fixture.h"
#include "xml/mapping.h"

namespace kestrune {
namespace {

class XmlFiles : public testing::AccountTest {
 protected:
  void TearDown() override {
    console = ConsoleState{};
    terminal_settings = TerminalSettings{};
    if (pty_.master >= 0) ::close(pty_.master);
    if (pty_.slave >= 0) ::close(pty_.slave);
    AccountTest::TearDown();
  }
  os::PseudoTerminal pty_;
};

// Making &XML& runs the file-creation program with the terminal in the system's mode; when the
// program cannot be started the terminal is back in the engine's mode all the same.
TEST_F(XmlFiles, AFileCreationThatFailsLeavesTheTerminalInTheEnginesMode) {
  const std::filesystem::path program = process_hooks().engine_root() + "/bin/create.file";
  std::filesystem::remove(program);
  ASSERT_TRUE(os::open_pseudo_terminal(pty_).ok());
  console_attach(pty_.slave, pty_.slave);
  term_mode_set();
  ASSERT_TRUE(terminal_settings.engine_mode);
  ::testing::internal::CaptureStdout();
  const std::optional<int> unwound = run_in_layer(LayerKind::verb, [] { (void)xml_file_directory(); });
  const std::string said = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(unwound.has_value()) << said;
  EXPECT_TRUE(terminal_settings.engine_mode);
}

}  // namespace
}  // namespace kestrune
