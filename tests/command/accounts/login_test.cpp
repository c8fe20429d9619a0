#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/values/at_variables.h"
#include "command/session/account.h"
#include "command/session/stack.h"
#include "command/verbs.h"
#include "support/account_fixture.h"

namespace kestrune {
namespace {

using testing::voc;

// The @COMMAND of each run of the test verb: the name of the entry that ran it.
std::vector<std::string> logins;

int verb_login_mark() {
  logins.push_back(str_load(ATvar[at::command]).take());
  return 0;
}

// A row past the system's own.
const VerbRows login_verbs{{{verb_table_rows + 5, "TEST.LOGIN", verb_login_mark}}};

class LoginEntry : public testing::AccountTest {
 protected:
  testing::VocRecords vocabulary() override {
    return {{"LOGIN", voc({"V", "TEST.LOGIN", "I"})},
            {"MARK", voc({"V", "TEST.LOGIN", "I"})},
            {"fred", voc({"PA", "MARK"})},
            {"KEYWORD.USER", voc({"K", "63"})},
            {"OTHER", voc({"PA", "MARK"})}};
  }
  void SetUp() override {
    AccountTest::SetUp();
    logins.clear();
    command_stack = CommandStack(5);
    saved_flavour_ = VFlavor;
    str_store(STR("fred"), ATvar[at::logname]);
  }
  void TearDown() override {
    VFlavor = saved_flavour_;
    login_disabled = 0;
    logto_name.reset();
    AccountTest::TearDown();
  }
  int saved_flavour_ = 0;
};

TEST_F(LoginEntry, RunsLoginInTheIdealFlavour) {
  VFlavor = flavour::ideal;
  RunLOGIN(false);
  EXPECT_EQ(logins, std::vector<std::string>{"LOGIN"});
  EXPECT_EQ(command_stack.newest_first(), std::vector<std::string>{"LOGIN"}) << "the entry is stacked";
}

TEST_F(LoginEntry, AnEntryNamedLikeTheUserComesFirstInPick) {
  VFlavor = flavour::pick;
  RunLOGIN(false);
  EXPECT_EQ(logins, std::vector<std::string>{"fred"}) << "the paragraph fred ran, and LOGIN did not";

  logins.clear();
  str_store(STR("KEYWORD.USER"), ATvar[at::logname]);
  RunLOGIN(false);
  EXPECT_TRUE(logins.empty()) << "a keyword named like the user runs nothing, and LOGIN is not looked at";

  str_store(STR("nobody"), ATvar[at::logname]);
  logto_name = "OTHER";
  RunLOGIN(true);
  EXPECT_EQ(logins, std::vector<std::string>{"OTHER"}) << "after a move the account's name is tried";
  EXPECT_FALSE(logto_name.has_value());
}

TEST_F(LoginEntry, NothingRunsWhileLoginIsDisabled) {
  login_disabled = 1;
  RunLOGIN(false);
  EXPECT_TRUE(logins.empty());
}

}  // namespace
}  // namespace kestrune
