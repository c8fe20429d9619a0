// What the retrieval verbs ask before they run: the REFORMAT target.

#include "base/msg.h"
#include "device/input.h"
#include "views/view_fixture.h"

namespace kestrune {
namespace {

using testing::test_column;
using testing::voc;

const std::vector<test_column> item_columns = {{"ID", 0}, {"NAME", 1}};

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

}  // namespace
}  // namespace kestrune
