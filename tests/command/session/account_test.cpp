#include "command/session/account.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "command/session/words.h"
#include "file/open/open.h"
#include "interp/machine/common.h"
#include "record/files/sequential.h"
#include "statements/file_values.h"
#include "support/account_fixture.h"

namespace kestrune {
namespace {

TEST(PathAbsolute, PrefixesOnlyRelativePaths) {
  const struct {
    STR path;
    STR made;
  } cases[] = {
      {"/data/x", "/data/x"},    {"CUST", "/old/CUST"}, {"host!/d/x", "host!/d/x"},
      {"host!x", "/old/host!x"}, {"!/x", "/old/!/x"},   {"sub/F", "/old/sub/F"},
  };
  for (const auto& c : cases) EXPECT_EQ(path_absolute(std::string(c.path), "/old"), c.made) << c.path;
}

class AccountChange : public testing::AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    other_ = dir_ / "OTHER";
    std::filesystem::create_directory(other_);
    ASSERT_TRUE(testing::make_records_file(other_ + "/VOC", {{"MARK", "X\xFEother"}}));
    ASSERT_TRUE(testing::make_records_file(account_ + "/CUST", {{"1", "one"}}));
  }
  // Runs `change_cwd` as a verb would, on the words after the verb.
  int move(const std::string& sentence, bool by_account = false) {
    (void)start_sentence_words(sentence);
    return change_cwd(by_account);
  }

  std::string other_;
};

TEST_F(AccountChange, MovesToADirectoryAndKeepsOpenFilesWorking) {
  FDESC cust;
  int status = 0;
  ASSERT_EQ(DBopen(cust, "CUST", status, 0), 1);
  ASSERT_EQ(move("CHDIR " + other_), 0);
  EXPECT_EQ(Cwd, other_);
  EXPECT_EQ(at_text(at::path), other_);
  EXPECT_EQ(logto_name, other_);
  EXPECT_EQ(cust.path(), account_ + "/CUST/DATA.30");
  EXPECT_EQ(DBread(cust, "1", status), "one");
  EXPECT_EQ(DBread(VOC, "MARK", status), "X\xFEother") << "VOC is the new account's";
  DBclose(cust);
}

TEST_F(AccountChange, SequentialFilesAndNamedCommonKeepTheirFiles) {
  std::filesystem::create_directory(account_ + "/LINES");
  auto block = std::make_unique<CommonBlock>();
  block->name = "KEPT";
  auto desc = std::make_unique<SEQDESC>();
  SEQDESC& seq = *desc;
  int status = 0;
  // Opened by a relative path, still to be created by the first write.
  (void)SEQpath(seq, "LINES/new.txt", seq_best_access, false, status, {});
  ASSERT_NE(seq.state, SeqState::closed);
  ASSERT_FALSE(seq.full_path.starts_with("/")) << seq.full_path;
  store_seqfile_value(block->variables.emplace_back(), std::move(desc));
  auto cust = std::make_shared<FDESC>();
  ASSERT_EQ(DBopen(*cust, "CUST", status, 0), 1);
  store_file_value(block->variables.emplace_back(), cust);
  named_common_chain.push_back(std::move(block));

  ASSERT_EQ(move("CHDIR " + other_), 0);
  EXPECT_EQ(seq.full_path, account_ + "/LINES/new.txt");
  EXPECT_EQ(seq.directory, account_ + "/LINES");
  EXPECT_EQ(cust->path(), account_ + "/CUST/DATA.30");
  named_common_chain.clear();
}

TEST_F(AccountChange, FindsAnAccountByItsRegisteredNameOrBesideTheCurrentOne) {
  ASSERT_EQ(move("LOGTO DEMO", true), 0);
  EXPECT_EQ(std::filesystem::canonical(Cwd), std::filesystem::canonical(home_ + "/accounts/DEMO"));
  ASSERT_EQ(move("LOGTO " + account_, true), 0);
  ASSERT_EQ(move("LOGTO OTHER", true), 0);
  EXPECT_EQ(std::filesystem::canonical(Cwd), std::filesystem::canonical(other_));
}

TEST_F(AccountChange, RefusesWhatIsNoAccountAndStaysWhereItWas) {
  std::filesystem::create_directory(dir_ / "EMPTY");
  const std::string here = Cwd;
  EXPECT_EQ(move("CHDIR " + dir_ / "MISSING"), -1);
  EXPECT_EQ(move("CHDIR " + dir_ / "EMPTY"), -1);
  EXPECT_EQ(move("LOGTO NO.SUCH.ACCOUNT", true), -1);
  EXPECT_EQ(move("CHDIR"), -1);
  EXPECT_EQ(Cwd, here);
  EXPECT_TRUE(VOC.in_use);
}

}  // namespace
}  // namespace kestrune
