#include "host/seams/command_seams.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/messages/fatal.h"
#include "base/messages/layer.h"
#include "device/input.h"
#include "host/session/break_keys.h"
#include "platform/fixture.h"
#include "platform/signals/signals.h"
#include "platform/terminal/console.h"
#include "support/account_setup.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

// The status that a break unwound with, or 0 when it carried on.
int press() {
  try {
    Layer layer(LayerKind::verb);
    intr_handler(signal_interrupt);
    return 0;
  } catch (const FatalUnwind& unwind) {
    return unwind.status;
  }
}

// With no terminal to ask, a break ends the process; a program that drives the process through
// pipes and asks for the input-request marker gets the command abandoned instead. The account's
// INTR.KEY offers A, C and Q. Run in a process of its own, which the account's start makes an
// engine process.
TEST(AccountBreaks, WithoutATerminalABreakAbandonsTheCommandOfADrivingProgram) {
  testing::TempDir dir;
  const std::string home = dir / "home";
  const int code = testing::wait_child(testing::run_child([&] {
    const testing::AccountEntry entry =
        testing::enter_account(home, dir / "ACCOUNT", {{"INTR.KEY", testing::voc({"X", "ACQ"})}});
    if (entry.failed) return 10;
    ze_init_global_function_pointers();
    initcatch();
    if (break_mask(0) != (break_bit::abort | break_bit::carry_on | break_bit::quit)) return 11;
    int p[2];
    if (::pipe(p) != 0) return 12;
    ::dup2(p[0], 0);
    ::close(p[0]);
    ::close(p[1]);
    clearinputthread();
    if (press() != 50003) return 13;
    input_settings.request_marker = true;
    return press() == 50001 ? 0 : 14;
  }));
  EXPECT_EQ(code, 0);
  if (const std::optional<std::string> run = run_directory(home); run && run->rfind("/dev/shm/", 0) == 0)
    std::filesystem::remove_all(*run);
}

}  // namespace
}  // namespace kestrune
