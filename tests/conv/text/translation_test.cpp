#include "conv/text/translation.h"

#include <gtest/gtest.h>

#include "base/values/at_variables.h"
#include "conv/codes/conversion.h"
#include "file/open/records.h"
#include "record/files/open_by_name.h"
#include "record/index/index_update.h"
#include "support/account_fixture.h"

namespace kestrune {
namespace {

const std::string vm(1, mark::value);
const std::string fm(1, mark::field);

class FileTranslationTest : public testing::AccountTest {
 protected:
  testing::VocRecords vocabulary() override {
    return {{"CUSTOMERS", testing::voc({"F", "CUSTOMERS", "D_CUSTOMERS"})}};
  }
  void SetUp() override {
    AccountTest::SetUp();
    ASSERT_TRUE(testing::make_records_file(
        account_ + "/CUSTOMERS", {{"C1", "Smith" + fm + "London" + vm + "Paris"}, {"C2", "" + fm + "Rome"}}));
    ASSERT_TRUE(testing::make_records_file(account_ + "/D_CUSTOMERS", {{"NAME", "D" + fm + "1"}}));
    transclear();
  }
};

TEST_F(FileTranslationTest, TransReadsAFieldOfEachRecord) {
  const struct {
    std::string file, ids, field, code, expected;
    int status;
  } cases[] = {
      {"CUSTOMERS", "C1", "1", "X", "Smith", trans_status::found},
      {"CUSTOMERS", "C1", "2", "X", "London" + vm + "Paris", trans_status::found},
      {"CUSTOMERS", "C1" + vm + "C2", "2", "X", "London\xFCParis" + vm + "Rome", trans_status::found},
      {"CUSTOMERS", "C1", "0", "X", "C1", trans_status::found},
      {"CUSTOMERS", "C1", "-1", "X", "Smith" + fm + "London" + vm + "Paris", trans_status::found},
      {"CUSTOMERS", "C9", "1", "X", "", trans_status::missing},
      {"CUSTOMERS", "C9", "1", "C", "C9", trans_status::missing},
      {"CUSTOMERS", "C2", "1", "N", "C2", trans_status::found},
      {"CUSTOMERS", "C2", "1", "C", "", trans_status::found},
      {"CUSTOMERS", "C1", "x", "X", "", trans_status::bad_field},
      {"NOSUCH", "C1", "1", "X", "", trans_status::no_file},
      {"DICT CUSTOMERS", "NAME", "2", "X", "1", trans_status::found},
  };
  for (const auto& c : cases) {
    int status = -1;
    EXPECT_EQ(trans(VOC, c.file, c.ids, c.field, c.code, status), c.expected) << c.file << " " << c.ids;
    EXPECT_EQ(status, c.status) << c.file << " " << c.ids << " " << c.field;
  }
}

TEST_F(FileTranslationTest, TCodesTranslateEachValue) {
  const struct {
    std::string value, code;
    bool input;
    std::string expected;
    ConvStatus status;
  } cases[] = {
      {"C1", "TCUSTOMERS;X;;1", false, "Smith", ConvStatus::ok},
      {"C1" + vm + "C2", "TCUSTOMERS;X;;2", false, "London\xFCParis" + vm + "Rome", ConvStatus::ok},
      {"C1", "TCUSTOMERS;X2;;2", false, "Paris", ConvStatus::ok},
      {"C9", "TCUSTOMERS;C;;1", false, "C9", ConvStatus::ok},
      {"C9", "TCUSTOMERS;X;;1", false, "", ConvStatus::ok},
      {"C9", "TCUSTOMERS;V;;1", false, "C9", ConvStatus::bad_data},
      {"C9", "TCUSTOMERS;I;1;1", false, "C9", ConvStatus::ok},
      {"C9", "TCUSTOMERS;I;1;1", true, "C9", ConvStatus::bad_data},
      {"C1", "TCUSTOMERS;X;;1", true, "C1", ConvStatus::ok},
      {"C1", "TNOSUCH;X;;1", false, "C1", ConvStatus::bad_code},
      {"C1", "TCUSTOMERS;Q;;1", false, "C1", ConvStatus::bad_code},
      {"C1", "TCUSTOMERS", false, "C1", ConvStatus::bad_code},
  };
  for (const auto& c : cases) {
    const Converted r = c.input ? iconv(c.value, c.code) : oconv(c.value, c.code);
    EXPECT_EQ(r.text, c.expected) << c.code << " " << c.value;
    EXPECT_EQ(r.status, c.status) << c.code << " " << c.value;
  }
}

TEST_F(FileTranslationTest, AWriteEmptiesTheCacheSoTheNewRecordIsRead) {
  int status = 0;
  EXPECT_EQ(trans(VOC, "CUSTOMERS", "C1", "1", "X", status), "Smith");
  FDESC file;
  ASSERT_EQ(DBopenfile(file, VOC, "", "CUSTOMERS"), 0);
  ASSERT_EQ(DBwrite(file, "C1", "Jones", 0, status), WriteResult::written);
  EXPECT_EQ(trans_cache_stale, 1);
  EXPECT_EQ(trans(VOC, "CUSTOMERS", "C1", "1", "X", status), "Jones");
  EXPECT_EQ(trans_cache_stale, 0);
  DBclose(file);
}

TEST_F(FileTranslationTest, AnIndexUpdateReadsTheImageBeingWritten) {
  FDESC file;
  ASSERT_EQ(DBopenfile(file, VOC, "", "CUSTOMERS"), 0);
  const STR id = "C1";
  const STR image = "Brown";
  ak_update_state = {file.device, file.inode, &id, &image};
  int status = 0;
  EXPECT_EQ(trans(VOC, "CUSTOMERS", "C1", "1", "X", status), "Brown");
  EXPECT_EQ(trans(VOC, "CUSTOMERS", "C2", "2", "X", status), "Rome");
  ak_update_state = {};
  EXPECT_EQ(trans(VOC, "CUSTOMERS", "C1", "1", "X", status), "Smith");
  DBclose(file);
}

TEST_F(FileTranslationTest, CorrelativesArePluggedInAndSeeTheRecord) {
  ATvar[at::record].store_string("4" + fm + "5");
  ATvar[at::id].store_string("C1");
  EXPECT_EQ(oconv("", "F;1;2;*").text, "20");
  EXPECT_EQ(oconv("", "A;1 + 2").text, "9");
  EXPECT_EQ(oconv("", "A;0(TCUSTOMERS;X;;1)").text, "Smith");
}

}  // namespace
}  // namespace kestrune
