// What the retrieval verbs ask before they run: the REFORMAT target.

#include "base/msg.h"
#include "device/input.h"
#include "file/open/open.h"
#include "sqlcat/edit.h"
#include "views/view_fixture.h"

namespace kestrune {
namespace {

using testing::TestColumn;
using testing::voc;

const std::vector<TestColumn> item_columns = {{"ID", 0}, {"NAME", 1}};

class VerbPrompts : public testing::ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    make_table("ITEMS", area_of("ITEMS", me(), item_columns), item_columns, {{"a", voc({"Ann"})}});
  }
};

// A target that the VOC names but that cannot be opened ends the sentence with 1322.
TEST_F(VerbPrompts, AReformatTargetThatDoesNotOpenIsRefused) {
  put_voc("BADF", voc({"F", "NOWHERE", "D_NOWHERE"}));
  DATAadd("BADF");
  const std::string printed = output_of("REFORMAT ITEMS NAME");
  EXPECT_EQ(last_message, msg::query_reformat_target_unopened.number) << printed;
  EXPECT_NE(printed.find("The file BADF cannot be opened for REFORMAT"), std::string::npos) << printed;
}

// A target that the user may not write into ends the sentence, and the target is closed: no
// descriptor of it stays open behind the sentence.
TEST_F(VerbPrompts, AReformatTargetNotToBeWrittenIsRefusedAndClosed) {
  // The user may read the table, and no more.
  sica_permission read_only;
  read_only.privileges = 0x1;
  const SicaEdit granted = DBadd_sica_permission(area_of("THEIRS", me() + 1, item_columns), read_only, me());
  ASSERT_TRUE(granted.area);
  make_table("THEIRS", *granted.area, item_columns, {});
  DATAadd("THEIRS");
  (void)run("LIST ITEMS NAME");
  const std::size_t open_before = open_descriptors().size();
  const std::string printed = output_of("REFORMAT ITEMS NAME");
  EXPECT_EQ(last_message, msg::not_permitted.number) << printed;
  EXPECT_EQ(open_descriptors().size(), open_before);
  EXPECT_EQ(run("LIST ITEMS NAME"), 1);
}

}  // namespace
}  // namespace kestrune
