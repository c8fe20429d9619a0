// LISTU over the installation's process table, and PASSWD through PAM rules of the test's own.

#include "command/verbs/user_verbs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "base/process/output.h"
#include "command/session/words.h"
#include "command/session_fixture.h"
#include "command/verbs.h"
#include "device/console.h"
#include "device/input.h"
#include "file/open/open.h"
#include "platform/fixture.h"
#include "platform/segments/process_segment.h"
#include "support/file_maker.h"

namespace kestrune {
namespace {

class UserVerbs : public testing::Installation {
 protected:
  void SetUp() override {
    Installation::SetUp();
    ASSERT_TRUE(testing::start_process());
    set_output(&out_);
  }
  void TearDown() override {
    set_output(nullptr);
    (void)DATAclear();
    passwd_pam_config_directory.clear();
    Installation::TearDown();
  }
  int run(std::string sentence) {
    sentence_ = std::move(sentence);
    (void)start_sentence_words(sentence_);
    const VerbEntry* entry = find_verb(sentence_.substr(0, sentence_.find(' ')));
    EXPECT_NE(entry, nullptr);
    return std::get<PlainVerb>(entry->handler)();
  }
  // PAM rules for the service "kestrune" whose password step is `module`.
  void pam_rules(const std::string& module) {
    const std::filesystem::path dir = dir_ / "pam.d";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "kestrune") << "auth required " << module << "\npassword required " << module << "\n";
    passwd_pam_config_directory = dir.string();
  }
  std::string sentence_;
  testing::CaughtOutput out_;
};

TEST_F(UserVerbs, ListuMarksItsOwnSessionAndCountsThem) {
  EXPECT_EQ(run("LISTU"), 0);
  const std::string text = out_.take();
  const std::regex own("\\*\\s+\\d+\\s+" + std::to_string(Mypid) +
                       "\\s+\\S+\\s+\\S+\\s+[A-Z][a-z]{2} \\d{1,2} \\d\\d:\\d\\d");
  EXPECT_TRUE(std::regex_search(text, own)) << text;
  EXPECT_NE(text.find("1 session(s) listed."), std::string::npos) << text;
  EXPECT_NE(text.find("Login name"), std::string::npos) << text;
}

TEST_F(UserVerbs, PasswdAsksAgainWhileTheNewPasswordsDiffer) {
  pam_rules("pam_permit.so");
  DATAadd("old\xFEone\xFEtwo\xFEnew\xFEnew");
  EXPECT_EQ(run("PASSWD somebody"), 0);
  const std::string text = out_.take();
  EXPECT_NE(text.find("Old password for somebody:"), std::string::npos) << text;
  EXPECT_NE(text.find("The two new passwords differ"), std::string::npos) << text;
  EXPECT_NE(text.find("The password has been changed."), std::string::npos) << text;
  EXPECT_EQ(text.find("one"), std::string::npos) << "nothing typed is shown: " << text;
  EXPECT_EQ(get_data_pending().value_or(""), "") << "every answer was read";
  EXPECT_EQ(terminal_settings.echo & echo_bit::on, echo_bit::on) << "echo is back on";
}

TEST_F(UserVerbs, PasswdRefusedByPamOrForAnotherDomain) {
  pam_rules("pam_deny.so");
  DATAadd("old\xFEnew\xFEnew");
  EXPECT_EQ(run("PASSWD somebody"), -1);
  EXPECT_NE(out_.take().find("The password has not been changed."), std::string::npos);
  pam_rules("pam_permit.so");
  DATAadd("old\xFEnew\xFEnew");
  EXPECT_EQ(run("PASSWD OTHER\\somebody"), -1);
  EXPECT_NE(out_.take().find("The password has not been changed."), std::string::npos);
}

}  // namespace
}  // namespace kestrune
