// The euro verbs and GET.SQLNULL, run as the executor runs them.

#include <gtest/gtest.h>

#include <array>

#include "command/verb_fixture.h"
#include "platform/segments/process_segment.h"

namespace kestrune {
namespace {

class EuroVerbs : public testing::VerbTest {
 protected:
  void SetUp() override {
    VerbTest::SetUp();
    saved_ = {euroOn, termEuroOn, systemEuro, terminalEuro};
    euroOn = termEuroOn = 1;
    systemEuro = 0xA4;
    terminalEuro = 0xD5;
  }
  void TearDown() override {
    euroOn = saved_[0];
    termEuroOn = saved_[1];
    systemEuro = saved_[2];
    terminalEuro = saved_[3];
    VerbTest::TearDown();
  }
  std::array<int, 4> saved_{};
};

TEST_F(EuroVerbs, SetThenGetShowsTheCode) {
  EXPECT_EQ(run("SET.SYSTEM.EURO 164"), 0);
  EXPECT_EQ(run("GET.SYSTEM.EURO"), 0);
  EXPECT_EQ(screen(), "SYSTEM_EURO = 164 (XA4)\nSYSTEM_EURO = 164 (XA4)\n");
  EXPECT_EQ(run("SET.TERM.EURO X9F"), 0);
  EXPECT_EQ(terminalEuro, 0x9F);
  EXPECT_EQ(systemEuro, 164);
  (void)screen();
}

TEST_F(EuroVerbs, TheNullByteIsRefusedByItsLowByte) {
  for (const char* sentence : {"SET.SYSTEM.EURO 128", "SET.SYSTEM.EURO X80", "SET.SYSTEM.EURO 384"}) {
    EXPECT_EQ(run(sentence), 1) << sentence;
    EXPECT_EQ(systemEuro, 0xA4) << sentence;
  }
  EXPECT_NE(screen().find("SQL null"), std::string::npos);
  EXPECT_EQ(run("SET.SYSTEM.EURO XQQ"), 1);
  EXPECT_NE(screen().find("hexadecimal"), std::string::npos);
  EXPECT_EQ(run("SET.SYSTEM.EURO"), 1);
  EXPECT_EQ(run("SET.SYSTEM.EURO 1 2"), 1);
}

// The row decides the target, whatever word the user typed for it.
TEST_F(EuroVerbs, TheRowChoosesTheSettingNotTheWordTyped) {
  EXPECT_EQ(run("SET.TERM.EURO", "set.term.euro 100"), 0);
  EXPECT_EQ(terminalEuro, 100);
  EXPECT_EQ(systemEuro, 0xA4);
  EXPECT_EQ(run("SET.SYSTEM.EURO", "SE 101"), 0);
  EXPECT_EQ(systemEuro, 101);
  EXPECT_EQ(terminalEuro, 100);
  (void)screen();
}

TEST_F(EuroVerbs, ConversionOffRefusesTheTerminalAndBothGets) {
  termEuroOn = 0;
  EXPECT_EQ(run("SET.TERM.EURO 164"), 1);
  EXPECT_EQ(run("SET.SYSTEM.EURO 165"), 0);
  EXPECT_EQ(systemEuro, 165);
  EXPECT_EQ(run("GET.SYSTEM.EURO"), 1);
  EXPECT_EQ(run("GET.TERM.EURO"), 1);
  EXPECT_EQ(screen(),
            "Terminal euro conversion is off.\nSYSTEM_EURO = 165 (XA5)\nTerminal euro conversion is off.\n"
            "Terminal euro conversion is off.\n");
  euroOn = 0;
  EXPECT_EQ(run("SET.SYSTEM.EURO 166"), 1);
  EXPECT_EQ(screen(), "Euro support is off in this installation.\n");
}

TEST_F(EuroVerbs, ConversionSwitchAndSqlNull) {
  EXPECT_EQ(run("SET.CONVERT.TERM.EURO off"), 0);
  EXPECT_EQ(termEuroOn, 0);
  EXPECT_EQ(run("SET.CONVERT.TERM.EURO maybe"), 0);
  EXPECT_EQ(termEuroOn, 0);
  EXPECT_EQ(run("SET.CONVERT.TERM.EURO ON"), 0);
  EXPECT_EQ(termEuroOn, 1);
  EXPECT_EQ(run("GET.CONVERT.TERM.EURO"), 0);
  EXPECT_EQ(run("GET.SQLNULL"), 1);
  EXPECT_EQ(screen(),
            "Terminal euro conversion OFF\nTerminal euro conversion MAYBE\nTerminal euro conversion ON\n"
            "Terminal euro conversion ON\nSQLNULL = 128 (X80)\n");
}

}  // namespace
}  // namespace kestrune
