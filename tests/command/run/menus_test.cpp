#include "command/run/menus.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "base/msg.h"
#include "command/session_fixture.h"
#include "device/console.h"
#include "device/print/channel_output.h"
#include "device/print_channel.h"

namespace kestrune {
namespace {

// The terminal is a file here: no cursor, so each placed line starts a line of its own.
class Menus : public testing::SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    screen_path_ = dir_ / "screen";
    fd_ = ::open(screen_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    console_attach(-1, fd_);
    term_mode_set();
    terminal_channel_init();
    set_output(&channel_output());
  }
  void TearDown() override {
    set_output(nullptr);
    print_channels_reset();
    console = ConsoleState{};
    ::close(fd_);
    SessionTest::TearDown();
  }
  std::string screen() {
    flush_all_output();
    std::ifstream in(screen_path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static std::string menu(const std::string& lines, const std::string& actions, const std::string& helps = "",
                          const std::string& prompt = "", const std::string& exits = "",
                          const std::string& stops = "") {
    std::string record = "Main menu";
    for (const std::string* field : {&lines, &actions, &helps, &prompt, &exits, &stops})
      record += '\xFE' + *field;
    return record;
  }

  std::string screen_path_;
  int fd_ = -1;
};

TEST_F(Menus, NumbersOnlyTheLinesWithAnAction) {
  const std::string record = menu("Lists\xFDthe heading\xFDReports", "LIST VOC\xFD\xFDRUN REPORTS");
  answer("2");
  MenuCode code = MenuCode::exit;
  EXPECT_EQ(menu_run(record, code), "RUN REPORTS");
  EXPECT_EQ(code, MenuCode::chosen);
  const std::string shown = screen();
  EXPECT_NE(shown.find(" 1. Lists\nthe heading\n 2. Reports"), std::string::npos) << shown;
  EXPECT_NE(shown.find("from 1 to 2"), std::string::npos) << shown;
}

TEST_F(Menus, ExitAndStopWords) {
  MenuCode code = MenuCode::chosen;
  answer("");
  EXPECT_FALSE(menu_run(menu("A", "X"), code));
  EXPECT_EQ(code, MenuCode::exit);

  answer("\xFEQ");
  EXPECT_FALSE(menu_run(menu("A", "X", "", "", "Q,X"), code));
  EXPECT_EQ(code, MenuCode::exit);
  EXPECT_NE(screen().find("is not one of the choices"), std::string::npos)
      << "an empty answer is no exit then";

  answer("STOP");
  EXPECT_FALSE(menu_run(menu("A", "X", "", "", "Q", "END,STOP"), code));
  EXPECT_EQ(code, MenuCode::stop);
}

TEST_F(Menus, AQuestionMarkShowsAChoicesHelpOrTheMenusHelp) {
  const std::string record = menu(
      "A\xFD"
      "B\xFD"
      "C",
      "X\xFDY\xFDZ", "Lists things");
  answer(
      "1?\xFE"
      "9?\xFEk\xFE"
      "3");
  MenuCode code = MenuCode::exit;
  EXPECT_EQ(menu_run(record, code), "Z");
  const std::string shown = screen();
  EXPECT_NE(shown.find("Lists things"), std::string::npos);
  const std::size_t help = shown.find("Type the number of a choice");
  ASSERT_NE(help, std::string::npos) << shown;
  EXPECT_NE(shown.find("Main menu", help), std::string::npos) << "the menu is drawn again";
}

TEST_F(Menus, APromptOfItsOwn) {
  answer("1");
  MenuCode code = MenuCode::exit;
  EXPECT_EQ(menu_run(menu("A", "X", "", "@(5,10)Which one?"), code), "X");
  EXPECT_NE(screen().find("Which one?"), std::string::npos);
}

TEST(MenuPosition, TakesAWholePrefixOnly) {
  const struct {
    STR text;
    STR rest;
    int column, row;
  } cases[] = {
      {"@(10,5)Reports", "Reports", 10, 5},
      {"@(10)Reports", "@(10)Reports", -1, -1},
      {"@(10,5Reports", "@(10,5Reports", -1, -1},
      {"Reports", "Reports", -1, -1},
  };
  for (const auto& c : cases) {
    int column = -1, row = -1;
    EXPECT_EQ(menu_position(c.text, column, row), c.rest) << c.text;
    EXPECT_EQ(column, c.column) << c.text;
    EXPECT_EQ(row, c.row) << c.text;
  }
}

TEST_F(Menus, ExplainsAWordFromTheVocOrElseFromNewacc) {
  ASSERT_TRUE(testing::make_file(dir_ / "NEWACC", {}));
  put("NEWACC", "F\xFE" + dir_ / "NEWACC");
  put("LIST",
      "V lists records\xFE"
      "LIST\xFEQ");
  put("SORT", "V\xFESORT\xFEQ");
  FDESC newacc;
  int status = 0;
  ASSERT_EQ(DBopen(newacc, dir_ / "NEWACC", status, 0), 1);
  ASSERT_EQ(DBwrite(newacc, "SORT", "V sorts and lists records", 0, status), WriteResult::written);
  DBclose(newacc);
  answer("N\xFEN\xFEN");
  verb_explain("LIST");
  verb_explain("SORT");
  verb_explain("NOTHING");
  const std::string shown = screen();
  EXPECT_NE(shown.find("LIST: V lists records"), std::string::npos) << shown;
  EXPECT_NE(shown.find("SORT (described in NEWACC): V sorts and lists records"), std::string::npos) << shown;
  EXPECT_NE(shown.find("NOTHING is neither"), std::string::npos) << shown;
}

}  // namespace
}  // namespace kestrune
