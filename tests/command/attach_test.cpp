#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/values/at_variables.h"
#include "command/accounts/setup.h"
#include "command/session/session.h"
#include "command/session/words.h"
#include "file/open/create.h"
#include "file/open/open.h"
#include "interp/machine/common.h"
#include "platform/session/children.h"
#include "statements/file_values.h"
#include "support/account_fixture.h"

namespace kestrune {
namespace {

using testing::voc;
using testing::VocRecords;

class Attach : public testing::AccountTest {
 protected:
  std::string account_name() override { return "SALES"; }
  VocRecords vocabulary() override {
    return {{"RELLEVEL", voc({"X", "", "", "PIOPEN"})},
            {"PIOPEN", voc({"K", "600"})},
            {"PICK", voc({"K", "211"})},
            {"OFF", voc({"K", "194"})},
            {"STACKWRITE", voc({"X", "OFF"})}};
  }
};

TEST_F(Attach, TakesPathWhoAndFlavourFromTheAccount) {
  EXPECT_EQ(at_text(at::path), account_);
  EXPECT_EQ(at_text(at::who), "SALES");
  EXPECT_EQ(VFlavor, flavour::piopen);
  EXPECT_EQ(Flavor, flavour::piopen);
  EXPECT_STREQ(std::getenv("WHO"), "SALES");
}

TEST_F(Attach, ANonKeywordFlavourWordOrAMissingRecordGivesIdeal) {
  put_voc("RELLEVEL", voc({"X", "", "", "NOSUCH"}));
  ASSERT_EQ(clattach(0), 0);
  EXPECT_EQ(VFlavor, flavour::ideal);
  put_voc("RELLEVEL", voc({"F", "", "", "PICK"}));
  ASSERT_EQ(clattach(0), 0);
  EXPECT_EQ(VFlavor, flavour::ideal) << "only an X record names the flavour";
  put_voc("RELLEVEL", voc({"x", "", "", "pick"}));
  ASSERT_EQ(clattach(0), 0);
  EXPECT_EQ(VFlavor, flavour::pick) << "type and keyword in either case";
}

TEST_F(Attach, AFlagKeepsTheFlavour) {
  put_voc("RELLEVEL", voc({"X", "", "", "PICK"}));
  ASSERT_EQ(clattach(1), 0);
  EXPECT_EQ(VFlavor, flavour::piopen);
}

TEST_F(Attach, WithoutAVocItReturnsOneAndChangesNothing) {
  const std::string empty = dir_ / "EMPTY";
  ASSERT_TRUE(std::filesystem::create_directory(empty));
  ASSERT_EQ(::chdir(empty.c_str()), 0);
  EXPECT_EQ(clattach(0), 1);
  EXPECT_EQ(at_text(at::who), "SALES");
  EXPECT_EQ(VFlavor, flavour::piopen);
}

TEST_F(Attach, ReportsTheEndedJobsWhileJobsAreReportedAsTheyEnd) {
  const int pid = phantom_start("/dev/null", "/bin/true", "", "", "");
  ASSERT_GT(pid, 0);
  (void)job_reap(pid);
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(clattach(0), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(jobs().size(), 1u) << "without the handler the job waits to be reported";

  set_sig18_handler(true);
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(clattach(0), 0);
  const std::string shown = ::testing::internal::GetCapturedStdout();
  set_sig18_handler(false);
  EXPECT_NE(shown.find("has finished."), std::string::npos) << shown;
  EXPECT_TRUE(jobs().empty());
}

TEST_F(Attach, TheRunTimeEnvironmentStartsEveryVariable) {
  EXPECT_EQ(at_text(at::sys_bell), std::getenv("BELL") ? std::getenv("BELL") : "\x07");
  EXPECT_EQ(at_text(at::term_type), std::getenv("TERM") ? std::getenv("TERM") : "console");
  EXPECT_EQ(ATvar[at::null_value].type(), VarType::null);
  EXPECT_EQ(at_text(at::cascade), " ");
  EXPECT_EQ(temp_list_name, "&TEMP" + at_text(at::userno) + "&");
  EXPECT_STREQ(std::getenv("ZE_USERNO"), at_text(at::userno).c_str());
  EXPECT_EQ(at_text(at::level), "0");
}

TEST_F(Attach, GetkeyFindsTheUpperCaseRecordAndSkipsADash) {
  EXPECT_EQ(getkey("-OFF"), 194);
  EXPECT_EQ(getkey("off"), 194);
  put_voc("pick", voc({"X", "a note"}));
  EXPECT_EQ(getkey("pick"), 211) << "a record of another type gives way to the upper-case keyword";
  EXPECT_EQ(getkey("RELLEVEL"), 0) << "a record of another type";
  EXPECT_EQ(getkey("NOSUCH"), 0);
}

// The session's end releases what named COMMON still holds: its files close.
TEST_F(Attach, TheCleanUpReleasesNamedCommon) {
  NewFile wanted;
  wanted.type = 18;
  ASSERT_EQ(do_mkdb(account_ + "/KEPT", wanted), 0);
  // As a program's OPEN gives it: the last holder closes the file.
  std::shared_ptr<FDESC> file(new FDESC, [](FDESC* f) {
    DBclose(*f);
    delete f;
  });
  int status = 0;
  ASSERT_EQ(DBopen(*file, account_ + "/KEPT", status, 0), 1);
  const std::weak_ptr<FDESC> held = file;
  auto block = std::make_unique<CommonBlock>();
  block->name = "KEPT";
  store_file_value(block->variables.emplace_back(), std::move(file));
  block->variables.emplace_back().store_string("text");
  named_common_chain.push_back(std::move(block));
  ze_cleanup_runtime_environment();
  EXPECT_TRUE(held.expired()) << "the file of named COMMON is closed";
  EXPECT_NE(named_common_chain.back()->variables[1].type(), VarType::string);
  named_common_chain.clear();
}

}  // namespace
}  // namespace kestrune
