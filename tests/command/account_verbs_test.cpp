#include <gtest/gtest.h>

#include <filesystem>

#include "base/at_variables.h"
#include "base/layer.h"
#include "command/account.h"
#include "command/session.h"
#include "support/account_fixture.h"
#include "verb_fixture.h"

namespace kestrune {
namespace {

class AccountVerbs : public testing::AccountTest {
 protected:
  testing::VocRecords vocabulary() override { return {{"OFF", testing::voc({"K", "194"})}}; }
  void SetUp() override {
    AccountTest::SetUp();
    other_ = dir_ / "OTHER";
    std::filesystem::create_directory(other_);
    ASSERT_TRUE(
        testing::make_records_file(other_ + "/VOC", {{"MARK", testing::voc({"X", "other"})},
                                                     {"IAM", testing::voc({"V", "IAM", "I"})},
                                                     {"LOGIN", testing::voc({"PA", "IAM FROM.LOGIN"})}}));
  }
  int run(std::string sentence) {
    sentence_ = std::move(sentence);
    const VerbEntry* entry = find_verb(sentence_.substr(0, sentence_.find(' ')));
    EXPECT_NE(entry, nullptr);
    (void)start_sentence_words(sentence_);
    return std::get<PlainVerb>(entry->handler)();
  }
  std::string sentence_;
  std::string other_;
};

TEST_F(AccountVerbs, ChdirMovesToADirectoryWithAVoc) {
  EXPECT_EQ(run("CHDIR " + other_), 0);
  EXPECT_EQ(Cwd, other_);
  EXPECT_FALSE(logto_name.has_value()) << "the log-in entry has used the name";
}

TEST_F(AccountVerbs, LogtoByPathRunsTheLoginOfTheNewAccount) {
  EXPECT_EQ(run("LOGTO " + other_), 0);
  EXPECT_EQ(Cwd, other_) << "a path that begins with / is taken as it stands";
  EXPECT_EQ(str_load(ATvar[at::who]).view(), "FROM.LOGIN");
}

TEST_F(AccountVerbs, AFailedMoveLeavesTheProcessWhereItWas) {
  EXPECT_EQ(run("CHDIR " + dir_ / "NOWHERE"), -1);
  EXPECT_EQ(Cwd, account_);
  EXPECT_FALSE(logto_name.has_value());
  EXPECT_EQ(run("LOGTO NOSUCHACCOUNT"), -1);
  EXPECT_EQ(Cwd, account_);
  EXPECT_FALSE(logto_name.has_value());
}

TEST_F(AccountVerbs, LogtoAbortRunsOnAbortThenUnwindsEveryLevel) {
  put_voc("ON.ABORT", testing::voc({"PA", "DISPLAY leaving"}));
  std::optional<int> code = run_in_layer(LayerKind::verb, [&] { run("LOGTO.ABORT " + other_); });
  EXPECT_EQ(code, 50006);
  EXPECT_EQ(Cwd, other_);
}

}  // namespace
}  // namespace kestrune
