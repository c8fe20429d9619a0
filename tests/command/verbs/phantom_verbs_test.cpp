#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/time/dates.h"
#include "command/session/account_verbs.h"
#include "command/verb_fixture.h"
#include "nls/segment/install.h"
#include "nls/session/session.h"
#include "platform/fixture.h"
#include "platform/session/children.h"
#include "support/account_fixture.h"

namespace kestrune {
namespace {

/// The maps and locales that the build generates, beside the test program.
std::string share_directory() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "generated/share")
      .string();
}

TEST(PhantomLogon, CutsAtTheUserOptionOutsideQuotes) {
  const struct {
    STR sentence;
    STR runs, user, password;
  } cases[] = {
      {"RUN BP X -U bob pw 1", "RUN BP X", "bob", "pw 1"},
      {"RUN BP X -u  bob   secret", "RUN BP X", "bob", "secret"},
      {"DISPLAY 'a -U b'", "DISPLAY 'a -U b'", "", ""},
      {"DISPLAY \"x -U y\" -U al pw", "DISPLAY \"x -U y\"", "al", "pw"},
      {"DISPLAY \\a -U b\\", "DISPLAY \\a -U b\\", "", ""},
      {"DISPLAY -Ux", "DISPLAY -Ux", "", ""},
      {"DISPLAY x -U", "DISPLAY x -U", "", ""},
  };
  for (const auto& c : cases) {
    const PhantomLogon split = phantom_logon(c.sentence);
    EXPECT_EQ(split.sentence, c.runs) << c.sentence;
    EXPECT_EQ(split.user, c.user) << c.sentence;
    EXPECT_EQ(split.password, c.password) << c.sentence;
  }
}

TEST(PhantomNames, EachRoundRaisesTheNextCharacterToTheLeft) {
  std::string name = "RUN_36000_20000";
  std::size_t at = 8;
  phantom_next_name(name, 8, at);
  EXPECT_EQ(name, "RUN_36001_20000");
  phantom_next_name(name, 8, at);
  EXPECT_EQ(name, "RUN_36011_20000");

  std::string dotted = "A.B_5_1";
  at = 4;
  for (int i = 0; i < 3; ++i) phantom_next_name(dotted, 4, at);
  EXPECT_EQ(dotted, "A.C`6_1") << "the dot is passed over";
  phantom_next_name(dotted, 4, at);
  EXPECT_EQ(dotted, "B.C`6_1");
  phantom_next_name(dotted, 4, at);
  EXPECT_EQ(dotted, "B.C`7_1") << "after the first character it starts again at the seconds";
}

class Phantom : public testing::VerbTest {
 protected:
  void SetUp() override {
    VerbTest::SetUp();
    std::filesystem::create_directory(dir_ / "PH");
    put("&PH&", "F\xFE" + dir_ / "PH");
    put("SHOW",
        "PA\xFE"
        "DISPLAY hello");
    put("SHOW.K",
        "K\xFE"
        "0\xFESHOW");
    put("LIST", "V\xFELIST\xFEQ");
  }
  std::vector<std::string> records() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / "PH"))
      names.push_back(entry.path().filename().string());
    return names;
  }
};

TEST_F(Phantom, RefusesWhatCannotRun) {
  const struct {
    const char* sentence;
    const char* said;
  } cases[] = {{"PHANTOM NOSUCH", "NOSUCH"},
               {"PHANTOM SQUAWK", ""},
               {"PHANTOM *NOPROG", "*NOPROG"},
               {"PHANTOM -NOSUCH", "NOSUCH"}};
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.sentence), -1) << c.sentence;
    EXPECT_NE(screen().find(c.said), std::string::npos) << c.sentence;
  }
  EXPECT_TRUE(records().empty());
  EXPECT_EQ(run("PHANTOM -JOBS.LIST"), 0) << "lists the jobs instead";
}

TEST_F(Phantom, AnotherUsersPhantomIsForTheAdministratorOnly) {
  // The administrator may start phantoms as other users: as the administrator, the sentence is
  // tried by an ordinary user in a child process.
  const auto attempt = [this] {
    const int result = run("PHANTOM SHOW -U bob secret");
    flush_all_output();
    return result == -1 ? 0 : 1;
  };
  if (::getuid() != 0) {
    EXPECT_EQ(attempt(), 0);
  } else {
    const pid_t child = testing::run_child([&] { return ::setuid(65534) != 0 ? 2 : attempt(); });
    EXPECT_EQ(testing::wait_child(child), 0) << "1: the refusal did not give -1";
  }
  EXPECT_NE(screen().find("bob"), std::string::npos);
  EXPECT_TRUE(records().empty()) << "nothing is started";
}

// Without an installation the phantom's program cannot start, but its output record is made
// first, named for the verb, the time and the day.
TEST_F(Phantom, TheOutputRecordIsNamedForTheVerbAndTheTime) {
  const int day = today();
  EXPECT_EQ(run("PHANTOM SQUAWK SHOW.K"), -1);
  const std::vector<std::string> made = records();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_TRUE(made[0].starts_with("SHOW.K_")) << made[0];
  EXPECT_TRUE(made[0].ends_with("_" + std::to_string(day))) << made[0];
  EXPECT_NE(screen().find(made[0]), std::string::npos) << "SQUAWK names the record";
  EXPECT_EQ(run("PHANTOM NOOUT LIST"), -1);
  EXPECT_EQ(records().size(), 1u) << "discarded output makes no record";
}

// Under NLS the output record's file is named in the character set of file names: here
// ISO8859-1, where the engine's UTF-8 "\xC3\x89" is the one byte 0xC9.
TEST_F(Phantom, TheOutputRecordIsNamedInTheFileNamesCharacterSet) {
  const testing::TempDir nls_home;
  ASSERT_EQ(install_nls(nls_home.path(), share_directory()), 0);
  NlsConfig config;
  config.home = nls_home.path();
  config.os_map = "ISO8859-1";
  config.default_locale = "DEFAULT";
  ASSERT_EQ(nls_session_init(config), NlsSetup::ready);
  put("SHOW\xC3\x89",
      "PA\xFE"
      "DISPLAY hello");
  EXPECT_EQ(run("PHANTOM SQUAWK SHOW\xC3\x89"), -1) << "no installation to start it in";
  const std::vector<std::string> made = records();
  nls_session_fin();
  NLSshmkey = -1;
  NLSon = NLSlcmode = 0;
  ASSERT_EQ(made.size(), 1u);
  EXPECT_TRUE(made[0].starts_with("SHOW\xC9_")) << made[0];
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

// A phantom started for real: the installation's shell is a stand-in that prints the sentence
// it was given, so its output shows what the phantom ran.
class PhantomRun : public testing::AccountTest {
 protected:
  testing::VocRecords vocabulary() override {
    return {{"SHOW", testing::voc({"PA", "DISPLAY hello"})}, {"JOBS.LIST", testing::voc({"K", "259"})}};
  }
  void SetUp() override {
    AccountTest::SetUp();
    std::filesystem::create_directories(home_ + "/bin");
    const std::string shell = home_ + "/bin/zesh";
    std::filesystem::remove(shell);  // a link to the real shell, which must stay as it is
    std::ofstream(shell) << "#!/bin/sh\necho \"ran: $1\"\n";
    std::filesystem::permissions(shell, std::filesystem::perms::owner_all);
    std::filesystem::create_directory(account_ + "/PH");
    put_voc("&PH&", testing::voc({"F", account_ + "/PH"}));
  }
  std::vector<std::string> outputs() {
    std::vector<std::string> texts;
    for (const auto& entry : std::filesystem::directory_iterator(account_ + "/PH")) {
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      texts.push_back(entry.path().filename().string() + "=" + text.str());
    }
    std::sort(texts.begin(), texts.end());
    return texts;
  }
};

TEST_F(PhantomRun, TheOutputLandsInARecordOfPh) {
  std::string first = "PHANTOM SHOW 'a -U b'";
  (void)start_sentence_words(first);
  const int started = phantom_sentence_start();
  ASSERT_GT(started, 0);
  std::string second = "PHANTOM SHOW";
  (void)start_sentence_words(second);
  ASSERT_GT(phantom_sentence_start(), 0);
  for (const Job& job : jobs())
    if (!job.finished) (void)job_reap(job.pid);
  const std::vector<std::string> texts = outputs();
  ASSERT_EQ(texts.size(), 2u) << "a second record when the first name is taken";
  EXPECT_NE(texts[0], texts[1]);
  bool quoted_seen = false;
  for (const std::string& text : texts) {
    EXPECT_TRUE(text.starts_with("SHOW_")) << text;
    quoted_seen = quoted_seen || text.ends_with("=ran: SHOW 'a -U b'\n");
  }
  EXPECT_TRUE(quoted_seen) << "a -U inside quotes is part of the sentence";
}

}  // namespace
}  // namespace kestrune
