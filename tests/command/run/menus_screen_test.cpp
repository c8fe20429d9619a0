#include <gtest/gtest.h>

#include "command/run/menus.h"
#include "device/device_fixture.h"
#include "device/print/channel_output.h"
#include "device/terminal/cursor.h"

namespace kestrune {
namespace {

// A menu drawn on a pseudo-terminal, where lines and the prompt are placed by the cursor.
class MenuScreen : public testing::DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    console_to_pty();
    set_output(&channel_output());
    screen();
  }
  void TearDown() override {
    set_output(nullptr);
    DeviceTest::TearDown();
  }
  // Draws a menu of `lines` (their actions all "GO") and leaves it with an empty answer.
  std::string drawn(const std::vector<std::string>& lines) {
    std::string texts, actions;
    for (const std::string& line : lines) {
      if (!texts.empty()) texts += '\xFD', actions += '\xFD';
      texts += line;
      actions += "GO";
    }
    type("\r");
    MenuCode code = MenuCode::chosen;
    EXPECT_FALSE(menu_run("Title\xFE" + texts + "\xFE" + actions, code));
    EXPECT_EQ(code, MenuCode::exit);
    return screen();
  }
};

TEST_F(MenuScreen, ThePromptGoesTwoRowsBelowTheLastLineOrToRow22) {
  const std::string nineteen = drawn(std::vector<std::string>(19, "line"));
  EXPECT_NE(nineteen.find(expand_cursor(0, 22) + "Enter your choice"), std::string::npos);
  const std::string eighteen = drawn(std::vector<std::string>(18, "line"));
  EXPECT_NE(eighteen.find(expand_cursor(0, 21) + "Enter your choice"), std::string::npos);
  EXPECT_NE(eighteen.find(expand_cursor(34, 21)), std::string::npos)
      << "with more than 10 choices the answer is read 34 columns on";
}

TEST_F(MenuScreen, APlacedLineMovesTheNextOnesBelowIt) {
  const std::string shown = drawn({"@(10,5)Reports", "Lists"});
  EXPECT_NE(shown.find(expand_cursor(10, 5) + " 1. Reports"), std::string::npos);
  EXPECT_NE(shown.find(expand_cursor(0, 6) + " 2. Lists"), std::string::npos);
}

TEST_F(MenuScreen, AfterAChoiceTheKeyIsAskedForOnTheLastLine) {
  ASSERT_NE(Pctrl[0].unit, nullptr);
  Pctrl[0].unit->length = 30;
  type("x");
  menu_wait_for_key();
  EXPECT_NE(screen().find(expand_cursor(0, 29)), std::string::npos);
}

}  // namespace
}  // namespace kestrune
