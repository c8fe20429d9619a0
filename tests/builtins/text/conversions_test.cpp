#include <gtest/gtest.h>

#include <cerrno>

#include "base/msg.h"
#include "base/process/settings.h"
#include "builtins/outcome_checks.h"
#include "conv/settings.h"
#include "conv/text/translation.h"
#include "os/fault.h"
#include "support/account_fixture.h"

namespace kestrune::test {
namespace {

TEST(Conversions, StatusTellsHowTheConversionWent) {
  OpcodeOutcome r = run("oconv", {integer(20485), text("D4/")});
  EXPECT_EQ(shown(r.outputs[0]), "str 01/31/2024");
  EXPECT_EQ(r.status_value, 0);
  r = run("iconv", {text("12.5"), text("MD2")});
  EXPECT_EQ(shown(r.outputs[0]), "str 1250");
  r = run("iconv", {text("abc"), text("ZZ9")}, true);
  EXPECT_EQ(shown(r.outputs[0]), "str abc");
  EXPECT_EQ(r.status_value, 2);
  r = run("iconv", {text("31 JAN 2024"), text("D")}, true);
  EXPECT_EQ(shown(r.outputs[0]), "str 20485");
  EXPECT_EQ(r.status_value, 0);
  r = run("oconv", {null_value(), text("D")});
  EXPECT_EQ(shown(r.outputs[0]), "null");
  EXPECT_EQ(r.status_value, 1);
  EXPECT_EQ(run("oconv", {text("1"), null_value()}).fatal, msg::value_has_no_text.number);
  EXPECT_EQ(run("trans", {null_value(), text("1"), integer(1), text("X")}).fatal,
            msg::value_has_no_text.number);
}

TEST(Conversions, CharacterCodes) {
  const OpCase cases[] = {
      {"seq", {text("")}, "int 0"},
      {"seq", {text("")}, "int 255", true},
      {"seq", {text("A")}, "int 65"},
      {"seq", {text("\xFE")}, "int 254"},
      {"seq", {null_value()}, "null"},
      {"unichar", {integer(65)}, "str A"},
      {"unichar", {integer(63742)}, "str \xFE"},
      {"unichar", {integer(233)}, "str \xC3\xA9"},
      {"unichar", {integer(-1)}, "str "},
      {"uniseq", {text("\xFE")}, "int 63742"},
      {"uniseq", {text("\xE2\x82\xAC")}, "int 8364"},
      {"uniseq", {text("")}, "str "},
      {"bytetype", {integer(200)}, "int 2"},
      {"bytetype", {integer(250)}, "int 5"},
      {"bytetype", {integer(-1)}, "int -1"},
      {"bytetype", {integer(65)}, "int 1"},
      {"bytetype", {integer(130)}, "int 0"},
      {"byteval", {text("ABC"), integer(2)}, "int 66"},
      {"byteval", {text("ABC"), integer(0)}, "int -1"},
      {"byteval", {text("ABC"), integer(4)}, "int -1"},
      {"byteval", {text("ABC"), null_value()}, "null"},
  };
  for (const OpCase& c : cases) EXPECT_CASE(c);
  settings().nls_on = true;
  OpcodeOutcome r = run("seq", {text("\xE2\x82\xAC")});
  EXPECT_EQ(shown(r.outputs[0]), "str ");
  EXPECT_TRUE(printed(r, msg::character_beyond_byte));
  EXPECT_EQ(result_of("seq", {text("\xC3\xA9")}), "int 233");
  EXPECT_EQ(result_of("seq", {text("\xFE")}), "int 254");
  settings().nls_on = false;
}

TEST(Conversions, CenturyPivot) {
  const int saved = conversion_settings().century_pivot;
  OpcodeOutcome r = run("centuryPivot", {integer(1930)});
  EXPECT_EQ(shown(r.outputs[0]), "int 1930");
  EXPECT_EQ(r.status_value, 0);
  for (VAR year : {integer(950), text("12X"), null_value(), text("1234567890")}) {
    r = run("centuryPivot", {year});
    EXPECT_EQ(shown(r.outputs[0]), "int -1");
    EXPECT_EQ(r.status_value, 1);
  }
  conversion_settings().century_pivot = saved;
}

}  // namespace
}  // namespace kestrune::test

namespace kestrune::test {
namespace {

const std::string fm(1, mark::field);

class TransFunction : public testing::AccountTest {
 protected:
  testing::VocRecords vocabulary() override {
    return {{"CUSTOMERS", testing::voc({"F", "CUSTOMERS", "D_CUSTOMERS"})}};
  }
  void SetUp() override {
    AccountTest::SetUp();
    ASSERT_TRUE(testing::make_records_file(account_ + "/CUSTOMERS",
                                           {{"C1", "Smith" + fm + "London"}, {"C2", fm + "Rome"}}));
    ASSERT_TRUE(testing::make_records_file(account_ + "/D_CUSTOMERS", {}));
    transclear();
  }
};

// TRANS reads the file that the account's VOC names and reports in STATUS() how it went: 0
// found, 1 no such file, 2 a record missing, 3 a field that is no number. Its error codes are
// those of the function: V warns, N gives the id for an empty field too.
TEST_F(TransFunction, ReadsThroughTheVocAndReportsItsOwnStatus) {
  const struct {
    const char* file;
    const char* id;
    VAR field;
    const char* code;
    const char* expected;
    int status;
  } cases[] = {
      {"CUSTOMERS", "C1", integer(2), "X", "str London", 0},
      {"CUSTOMERS", "C1", integer(0), "X", "str C1", 0},
      {"CUSTOMERS", "C9", integer(1), "X", "str ", 2},
      {"CUSTOMERS", "C9", integer(1), "C", "str C9", 2},
      {"CUSTOMERS", "C2", integer(1), "N", "str C2", 0},
      {"CUSTOMERS", "C1", text("x"), "X", "str ", 3},
      {"NOSUCH", "C1", integer(1), "X", "str ", 1},
      // A name is only ever a name: one that looks like a translation code finds no file.
      {"CUSTOMERS;X;1", "C1", integer(1), "X", "str ", 1},
  };
  for (const auto& c : cases) {
    const OpcodeOutcome r = run("trans", {text(c.file), text(c.id), c.field, text(c.code)});
    EXPECT_EQ(shown(r.outputs[0]), c.expected) << c.file << " " << c.id << " " << c.code;
    EXPECT_EQ(r.status_value, c.status) << c.file << " " << c.id << " " << c.code;
  }
  const OpcodeOutcome v = run("trans", {text("CUSTOMERS"), text("C9"), integer(1), text("V")});
  EXPECT_EQ(shown(v.outputs[0]), "str ");
  EXPECT_EQ(v.status_value, 2);
  EXPECT_NE(v.printed, "");
}

// A file call that fails anywhere in TRANS gives an outcome, never a half-open file: once the
// fault is gone the same TRANS reads the record.
TEST_F(TransFunction, AFailingFileCallLeavesNothingBehind) {
  for (int nth = 1; nth <= 6; ++nth) {  // the VOC, the file, then the record
    transclear();
    os::arm_fault(nth, os::FaultAction::fail, EIO);
    const OpcodeOutcome failed = run("trans", {text("CUSTOMERS"), text("C1"), integer(1), text("X")});
    os::disarm_fault();
    const bool read = failed.status_value == 0 && shown(failed.outputs[0]) == "str Smith";
    EXPECT_TRUE(read || failed.fatal || failed.status_value != 0) << nth;
    const OpcodeOutcome again = run("trans", {text("CUSTOMERS"), text("C1"), integer(1), text("X")});
    EXPECT_EQ(shown(again.outputs[0]), "str Smith") << nth << ": " << failed.printed;
    EXPECT_EQ(again.status_value, 0) << nth;
  }
}

}  // namespace
}  // namespace kestrune::test
