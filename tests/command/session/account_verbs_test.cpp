#include <gtest/gtest.h>

#include <filesystem>

#include "base/messages/layer.h"
#include "base/values/at_variables.h"
#include "command/session/account.h"
#include "command/session/session.h"
#include "command/verb_fixture.h"
#include "file/header.h"
#include "file/header_io.h"
#include "support/account_fixture.h"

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

// The schema text in the VOC header: up to its first NUL, never its last two bytes.
TEST_F(AccountVerbs, TheSchemaTextComesFromTheVocHeader) {
  const std::optional<FieldPosition> area = field_position(VOC.layout, header_field::voc_area);
  ASSERT_TRUE(area.has_value());
  ASSERT_GT(area->size, 4);
  const auto store = [&](const std::string& text) {
    std::vector<std::byte> bytes(static_cast<std::size_t>(area->size));
    for (std::size_t i = 0; i < text.size() && i < bytes.size(); ++i)
      bytes[i] = static_cast<std::byte>(text[i]);
    ASSERT_TRUE(write_header_bytes(VOC, VOC.handle, header_field::voc_area, bytes));
  };
  store("");
  EXPECT_FALSE(voc_header_load().has_value()) << "an area of NUL bytes holds no schema";
  store("SALES");
  EXPECT_EQ(voc_header_load(), "SALES");
  const std::string full(static_cast<std::size_t>(area->size), 'S');
  store(full);
  EXPECT_EQ(voc_header_load(), full.substr(0, full.size() - 2));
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
