// READT, WRITET, WEOF and REWIND as a program runs them, on a tape image.

#include <gtest/gtest.h>

#include <string>

#include "device/tape/tape.h"
#include "os/tape/tape.h"
#include "support/opcode_runner.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

using test::integer;
using test::run_opcode;
using test::text;

class TapeStatements : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string path = dir_ / "t.img";
    ASSERT_TRUE(os::make_tape_image(path, 0).ok());
    device_.path = path;
    device_.tape = true;
    TapeUnit& unit = MTfile[0];
    unit.type = 'D';
    unit.subtype = 'T';
    ASSERT_TRUE(MTopen(unit, path));
    unit.device = &device_;
  }
  void TearDown() override { tape_units_reset(); }

  static test::OpcodeOutcome on_unit(const std::string& opcode, int unit, int outputs = 0) {
    return run_opcode({opcode, {integer(unit), integer(0)}, false, outputs});
  }

  testing::TempDir dir_;
  device_entry device_;
};

TEST_F(TapeStatements, BlocksWrittenAreReadBackAfterTheirMark) {
  for (const char* block : {"first", "second"}) {
    const test::OpcodeOutcome written =
        run_opcode({"writet", {text(block), integer(0), integer(0)}, false, 0});
    EXPECT_EQ(written.cond_flag, 1) << block;
  }
  EXPECT_EQ(on_unit("weof", 0).cond_flag, 1);
  EXPECT_EQ(on_unit("rewind", 0).cond_flag, 1);
  test::OpcodeOutcome read = on_unit("readt", 0, 1);
  EXPECT_EQ(read.cond_flag, 1);
  EXPECT_EQ(read.outputs[0].string().substr(0, 5), "first");
  EXPECT_EQ(read.status_value, 0);
  (void)on_unit("readt", 0, 1);
  read = on_unit("readt", 0, 1);
  EXPECT_EQ(read.cond_flag, 0);
  EXPECT_EQ(read.status_value, tape_status::file_mark);
  read = on_unit("readt", 0, 1);
  EXPECT_EQ(read.status_value, tape_status::no_more_data);
}

TEST_F(TapeStatements, AnUnassignedOrBadUnitTakesElse) {
  test::OpcodeOutcome outcome = on_unit("rewind", 4);
  EXPECT_EQ(outcome.cond_flag, 0);
  EXPECT_EQ(outcome.status_value, tape_status::unassigned);
  outcome = on_unit("weof", 9);
  EXPECT_EQ(outcome.status_value, tape_status::bad_unit);
  // A block longer than the unit takes is refused whole.
  MTbufsiz = 16;
  outcome = run_opcode({"writet", {text(std::string(17, 'x')), integer(0), integer(0)}, false, 0});
  EXPECT_EQ(outcome.cond_flag, 0);
  EXPECT_EQ(outcome.status_value, EMSGSIZE);
}

}  // namespace
}  // namespace kestrune
