#include "command/session/session_verbs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "base/messages/fatal.h"
#include "base/messages/layer.h"
#include "base/msg.h"
#include "base/values/at_variables.h"
#include "command/session/session.h"
#include "command/verb_fixture.h"
#include "conv/settings.h"
#include "device/input.h"
#include "device/print_channel.h"

namespace kestrune {
namespace {

using SessionVerbs = testing::VerbTest;

TEST(VerbTableRows, EachBuiltVerbHasItsRowAndNameInTheTable) {
  const struct {
    int row;
    STR name;
  } rows[] = {{0, "ABORT"},         {1, "ABORT.LOGIN"},
              {2, "AUTOLOGOUT"},    {4, "BELL"},
              {5, "BREAK"},         {6, "CASE"},
              {8, "CENTURY.PIVOT"}, {9, "CHAP"},
              {11, "CLEAR.LOCKS"},  {13, "CLEARDATA"},
              {14, "CLEARPROMPTS"}, {16, "CORE"},
              {17, "CS"},           {18, "DATE"},
              {19, "DATE.FORMAT"},  {21, "DISPLAY"},
              {22, "DIVERT.OUT"},   {23, "ENVIRONMENT"},
              {31, "HUSH"},         {32, "IAM"},
              {33, "JOBS"},         {37, "LIST.LOCKS"},
              {39, "LOCK"},         {40, "LOGON"},
              {41, "LOGOUT"},       {45, "NOTIFY"},
              {47, "PAGE.MESSAGE"}, {48, "PHANTOM"},
              {50, "PTIME"},        {52, "QUIT"},
              {55, "RELEASE"},      {61, "SET.TELNET"},
              {62, "SETPTR"},       {63, "SETPTR.DEFAULT"},
              {66, "SLEEP"},        {77, "TERM"},
              {78, "TIME"},         {79, "UMASK"},
              {81, "ZEPROMPT"},     {82, "WARNINGS"},
              {83, "WHO"}};
  for (const auto& r : rows) {
    const VerbEntry* entry = find_verb(r.name);
    ASSERT_NE(entry, nullptr) << r.name;
    EXPECT_EQ(entry->row, r.row) << r.name;
  }
  EXPECT_EQ(verb_mode(find_verb("CASE")->handler), 'A');
  EXPECT_EQ(verb_mode(find_verb("WARNINGS")->handler), 'A');
  EXPECT_EQ(find_verb("Quit"), nullptr);
  EXPECT_EQ(find_verb("QUIT "), nullptr);
}

TEST_F(SessionVerbs, LeavingVerbsUnwindWithTheirCodes) {
  const struct {
    const char* sentence;
    int code;
  } cases[] = {{"QUIT", 50003}, {"ABORT", 50001}, {"ABORT.LOGIN", 50002}, {"LOGOUT", 50003}};
  for (const auto& c : cases)
    EXPECT_EQ(run_in_layer(LayerKind::verb, [&] { run(c.sentence); }), c.code) << c.sentence;
}

TEST_F(SessionVerbs, LogoutOfAGroupThatCannotBeSignalledFails) {
  EXPECT_EQ(run("LOGOUT 1"), 0) << "a group of 1 or less is left alone";
  screen();
  EXPECT_EQ(run("LOGOUT -999999"), -1);
  EXPECT_NE(screen().find("999999"), std::string::npos);
}

TEST_F(SessionVerbs, SwitchesReturnWhatTheySay) {
  output_switches.hush = false;
  EXPECT_EQ(run("HUSH"), 0);
  EXPECT_TRUE(output_switches.hush);
  EXPECT_EQ(run("HUSH"), 1);
  EXPECT_FALSE(output_switches.hush);
  EXPECT_EQ(run("HUSH ON"), 0);
  EXPECT_EQ(run("HUSH OFF"), 1);
  EXPECT_EQ(run("HUSH MAYBE"), -1);

  output_switches.break_inhibit = 0;
  EXPECT_EQ(run("BREAK OFF"), 0);
  EXPECT_EQ(run("BREAK OFF"), 0);
  EXPECT_EQ(run("BREAK COUNT"), 2);
  EXPECT_EQ(run("BREAK ON"), 0);
  EXPECT_EQ(run("BREAK ON"), 0);
  EXPECT_EQ(run("BREAK ON"), 0);
  EXPECT_EQ(output_switches.break_inhibit, 0) << "never below 0";
  EXPECT_EQ(run("BREAK"), -1);

  input_settings.inactivity_seconds = 0;
  EXPECT_EQ(run("AUTOLOGOUT 5"), 0);
  EXPECT_EQ(input_settings.inactivity_seconds, 300);
  EXPECT_EQ(run("AUTOLOGOUT -5"), -1);
  EXPECT_EQ(input_settings.inactivity_seconds, 0);

  EXPECT_EQ(run("PAGE.MESSAGE OFF"), 0);
  EXPECT_EQ(run("PAGE.MESSAGE ON"), 1);
  EXPECT_EQ(run("PAGE.MESSAGE SOMETIMES"), -1);
}

TEST_F(SessionVerbs, BellOffLeavesAnEmptyBellInTheEnvironment) {
  EXPECT_EQ(run("BELL OFF"), 0);
  EXPECT_EQ(str_load(ATvar[at::sys_bell]).view(), "");
  ASSERT_NE(std::getenv("BELL"), nullptr) << "unset would mean byte 7";
  EXPECT_STREQ(std::getenv("BELL"), "");
  EXPECT_EQ(run("BELL ON"), 0);
  EXPECT_STREQ(std::getenv("BELL"), "\a");
  EXPECT_EQ(run("BELL LOUD"), -1);
}

TEST_F(SessionVerbs, WarningsAndCaseReadTheirWord) {
  const int saved = Warnmode;
  EXPECT_EQ(run("WARNINGS off"), 0);
  EXPECT_NE(Warnmode & 4, 0);
  EXPECT_EQ(run("WARNINGS ON"), 0);
  EXPECT_EQ(Warnmode & 4, 0);
  EXPECT_EQ(run("WARNINGS a b"), 1);
  Warnmode = saved;

  case_upper_count = 0;
  EXPECT_EQ(run("CASE OFF"), 0);
  EXPECT_EQ(case_upper_count, 1);
  EXPECT_EQ(run("CASE ONX"), 0);
  EXPECT_EQ(case_upper_count, 1) << "ONX is shown but changes nothing";
  EXPECT_NE(screen().find("ONX"), std::string::npos);
  EXPECT_EQ(run("CASE X"), 0);
  EXPECT_NE(screen().find("ON or OFF"), std::string::npos);
  EXPECT_EQ(run("CASE on"), 0);
  EXPECT_EQ(case_upper_count, 0);
  EXPECT_EQ(run("CASE"), 1);
}

TEST_F(SessionVerbs, DisplayKeepsAllButOneLeadingBlank) {
  screen();
  EXPECT_EQ(run("DISPLAY", "DISPLAY  two  blanks "), 0);
  EXPECT_EQ(screen(), " two  blanks \n");
}

TEST_F(SessionVerbs, PromptsFromTheirWords) {
  EXPECT_EQ(run("ZEPROMPT", "ZEPROMPT # '' OFF"), 0);
  EXPECT_EQ(ZEMprompt, static_cast<std::uint32_t>('#'));
  EXPECT_EQ(ZESprompt, 0u);
  EXPECT_EQ(ZECprompt, 0u);
  EXPECT_EQ(run("ZEPROMPT", "ZEPROMPT !"), 0);
  EXPECT_EQ(ZEMprompt, static_cast<std::uint32_t>('!'));
  EXPECT_EQ(ZESprompt, static_cast<std::uint32_t>('!')) << "the secondary follows the command prompt";
  EXPECT_EQ(ZECprompt, static_cast<std::uint32_t>('+'));
  EXPECT_EQ(run("ZEPROMPT"), 0);
  EXPECT_EQ(ZEMprompt, static_cast<std::uint32_t>('>'));
}

TEST_F(SessionVerbs, SleepRefusesWhatIsNoTime) {
  EXPECT_EQ(sleep_until(STR("25:00")), -1);
  EXPECT_EQ(sleep_until(STR("noon")), -1);
  EXPECT_EQ(sleep_until(STR("0")), 0);
}

TEST_F(SessionVerbs, CenturyPivotTakesTwoRangesOnly) {
  conversion_settings().century_pivot = 1930;
  EXPECT_EQ(run("CENTURY.PIVOT 500"), 0);
  EXPECT_EQ(conversion_settings().century_pivot, 1930);
  EXPECT_NE(screen().find("500"), std::string::npos);
  EXPECT_EQ(run("CENTURY.PIVOT 1950"), 0);
  EXPECT_EQ(conversion_settings().century_pivot, 1950);
  EXPECT_EQ(run("CENTURY.PIVOT 30"), 0);
  EXPECT_NE(conversion_settings().century_pivot, 1950) << "taken relative to the current year";
  conversion_settings().century_pivot = 1930;
}

TEST_F(SessionVerbs, DateFormatReturnsTheOldSetting) {
  conversion_settings().european_dates = false;
  EXPECT_EQ(run("DATE.FORMAT ON"), 0);
  EXPECT_TRUE(conversion_settings().european_dates);
  EXPECT_EQ(run("DATE.FORMAT INFORM"), 1);
  EXPECT_EQ(run("DATE.FORMAT OFF"), 1);
  EXPECT_FALSE(conversion_settings().european_dates);
}

TEST_F(SessionVerbs, UmaskTakesOctalAndShowsTheBits) {
  const mode_t saved = ::umask(022);
  EXPECT_EQ(run("UMASK 8"), -1);
  EXPECT_EQ(run("UMASK 027"), 0);
  EXPECT_EQ(::umask(027), 027);
  screen();
  EXPECT_EQ(run("UMASK"), 0);
  const std::string shown = screen();
  EXPECT_NE(shown.find("027"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Others: read OFF, write OFF, execute OFF"), std::string::npos) << shown;
  ::umask(saved);
}

TEST_F(SessionVerbs, EnvironmentAssignsRemovesAndKeepsRemoteIdsHidden) {
  ::setenv("ZENETRID", "host\x01secret", 1);
  ::setenv("CTRL_TEST", "a\x01z", 1);
  screen();
  EXPECT_EQ(run("ENVIRONMENT"), 0);
  const std::string listing = screen();
  EXPECT_EQ(listing.find("ZENETRID"), std::string::npos) << "its passwords are never listed";
  EXPECT_NE(listing.find("CTRL_TEST=a^Az"), std::string::npos) << listing;

  const struct {
    const char* sentence;
    int result;
  } refused[] = {{"ENVIRONMENT X", -1},
                 {"ENVIRONMENT =1", -1},
                 {"ENVIRONMENT ZENETRID=x", -1},
                 {"ENVIRONMENT SET", -1},
                 {"ENVIRONMENT UNSET", -1},
                 {"ENVIRONMENT UNSET ZENETRID", -1},
                 {"ENVIRONMENT UNSET NOT_SET_ANYWHERE", -1}};
  for (const auto& c : refused) EXPECT_EQ(run(c.sentence), c.result) << c.sentence;
  EXPECT_STREQ(std::getenv("ZENETRID"), "host\x01secret");

  EXPECT_EQ(run("ENVIRONMENT SET VERB_TEST=1"), 0);
  EXPECT_STREQ(std::getenv("VERB_TEST"), "1");
  EXPECT_EQ(run("ENVIRONMENT VERB_TEST=2"), 0);
  EXPECT_STREQ(std::getenv("VERB_TEST"), "2");
  EXPECT_EQ(run("ENVIRONMENT UNSET VERB_TEST"), 0);
  EXPECT_EQ(std::getenv("VERB_TEST"), nullptr);
  ::unsetenv("ZENETRID");
  ::unsetenv("CTRL_TEST");
}

TEST_F(SessionVerbs, WhoShowsTheUserAndIamChangesIt) {
  str_store(STR("alice"), ATvar[at::logname]);
  str_store(STR("alice"), ATvar[at::who]);
  int_store(7, ATvar[at::userno]);
  screen();
  EXPECT_EQ(run("WHO"), 0);
  EXPECT_EQ(screen(), "7 alice\n");
  EXPECT_EQ(run("IAM", "IAM  the   boss "), 0);
  EXPECT_EQ(str_load(ATvar[at::who]).view(), "the boss");
  EXPECT_STREQ(std::getenv("WHO"), "the boss");
  EXPECT_EQ(run("WHO"), 1);
  EXPECT_NE(screen().find("the boss"), std::string::npos);
  EXPECT_EQ(run("IAM"), 0);
  EXPECT_EQ(str_load(ATvar[at::who]).view(), "alice");
}

}  // namespace
}  // namespace kestrune
