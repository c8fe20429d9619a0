// ERRMSG and PRINTERR: a message record of the account's ERRMSG file laid out with its
// arguments on a line as wide as the terminal.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/msg.h"
#include "base/values/at_variables.h"
#include "device/print_channel.h"
#include "os/fault.h"
#include "support/account_fixture.h"
#include "support/opcode_runner.h"

namespace kestrune::test {
namespace {

const std::string fm(1, '\xFE');

// Runs a list opcode; what it prints on the terminal channel joins the messages in `printed`.
OpcodeOutcome list_opcode(const std::string& opcode, std::vector<VAR> operands) {
  OpcodeCase c{opcode, std::move(operands), false, 0, true};
  ::testing::internal::CaptureStdout();
  OpcodeOutcome outcome = run_opcode(c);
  flush_all_output();
  outcome.printed += ::testing::internal::GetCapturedStdout();
  return outcome;
}

bool shows(const OpcodeOutcome& outcome, const Message& message) {
  const std::string_view head = message.text.substr(0, message.text.find('%'));
  return outcome.printed.find(head) != std::string::npos;
}

class ErrorMessages : public testing::AccountTest {
 protected:
  testing::VocRecords vocabulary() override {
    return {{"ERRMSG", testing::voc({"F", "ERRMSG", "D_ERRMSG"})}};
  }

  void make_messages() {
    ASSERT_TRUE(testing::make_records_file(
        account_ + "/ERRMSG", {{"101", "HError" + fm + "A(5)" + fm + "L"},
                               {"102", "HNo end+"},
                               {"103", "E" + fm + "R(4)" + fm + "X" + fm + "A" + fm + "S(2)" + fm + "Hab"},
                               {"104", "HWidth" + fm + "A(" + fm + "L(2"},
                               {"105", "Hx" + fm + "L(0)" + fm + "Hy"}}));
  }
};

// The file is opened at its first use and kept for the rest of the process, so the case without
// the file comes first.
TEST_F(ErrorMessages, LayOutTheRecordOfTheIdWithItsArguments) {
  const OpcodeOutcome no_file = list_opcode("errmsg", {text("101"), text("one"), text("two")});
  ASSERT_FALSE(no_file.fatal) << no_file.printed;
  EXPECT_TRUE(shows(no_file, msg::errmsg_file_not_open)) << no_file.printed;
  EXPECT_TRUE(shows(no_file, msg::error_message_missing)) << no_file.printed;
  EXPECT_NE(no_file.printed.find("one\ntwo\n"), std::string::npos) << no_file.printed;

  make_messages();
  ATvar[at::system_return_code].store_number(0);
  const struct {
    const char* opcode;
    std::vector<VAR> operands;
    std::string printed;
  } cases[] = {
      // A(5) pads the argument to five columns; L ends the line, and the statement ends an
      // empty one.
      {"errmsg", {text("101"), text("abc")}, "Errorabc  \n\n"},
      {"errmsg", {text("101"), text("abcdefgh")}, "Errorabcde\n\n"},
      // A final + in an H text leaves the cursor on the line.
      {"errmsg", {text("102")}, "No end"},
      // E shows the id in brackets; R(4) right-justifies; X skips an argument; S(2) moves the
      // cursor back, so H writes over what was there.
      {"errmsg", {text("103"), text("7"), text("skip"), text("Z")}, "[1ab\n"},
      // Unclosed parentheses are read to the field mark: A( takes the argument whole, L(2 ends
      // two lines.
      {"errmsg", {text("104"), text("q")}, "Widthq\n\n\n"},
      {"errmsg", {text("105")}, "x\ny\n"},
      // PRINTERR takes the id and the arguments from the fields of one array.
      {"printerr", {text("101" + fm + "xy")}, "Errorxy   \n\n"},
  };
  for (const auto& c : cases) {
    const OpcodeOutcome out = list_opcode(c.opcode, c.operands);
    ASSERT_FALSE(out.fatal) << c.opcode << " " << out.printed;
    EXPECT_EQ(out.printed, c.printed) << c.opcode << " " << c.operands[0].string();
  }
}

TEST_F(ErrorMessages, MissingRecordsShowTheArgumentsAndOnlyErrmsgSetsTheReturnCode) {
  make_messages();
  ATvar[at::system_return_code].store_number(0);
  (void)list_opcode("errmsg", {text("101"), text("a")});
  EXPECT_EQ(ATvar[at::system_return_code].number(), 101);

  ATvar[at::system_return_code].store_number(0);
  const OpcodeOutcome lone = list_opcode("printerr", {text("999")});
  EXPECT_TRUE(shows(lone, msg::error_message_missing)) << lone.printed;
  EXPECT_EQ(ATvar[at::system_return_code].number(), 0);

  const OpcodeOutcome with_arguments = list_opcode("printerr", {text("999" + fm + "p" + fm + "q")});
  EXPECT_NE(with_arguments.printed.find("p\nq\n"), std::string::npos) << with_arguments.printed;

  const OpcodeOutcome bad_file = list_opcode("printerr", {text("101"), text("not a file")});
  EXPECT_EQ(bad_file.fatal, msg::value_has_no_text.number);
}

}  // namespace
}  // namespace kestrune::test

namespace kestrune::test {
namespace {

// A file call that fails while the ERRMSG file is opened or read leaves the statement showing
// the arguments under warning 20269 or 20270, never a fatal error; the next statement finds the
// message again.
TEST_F(ErrorMessages, AFailingFileCallShowsTheArgumentsAndTheNextCallRecovers) {
  make_messages();
  int failed = 0;
  for (int nth = 1; nth <= 30; ++nth) {
    os::arm_fault(nth, os::FaultAction::fail, EIO);
    const OpcodeOutcome out = list_opcode("errmsg", {text("101"), text("abc")});
    os::disarm_fault();
    ASSERT_FALSE(out.fatal) << nth << " " << out.printed;
    const bool shown_whole = out.printed == "Errorabc  \n\n";
    const bool shown_missing = shows(out, msg::error_message_missing) && out.printed.ends_with("abc\n");
    EXPECT_TRUE(shown_whole || shown_missing) << nth << " " << out.printed;
    failed += shown_missing ? 1 : 0;
  }
  EXPECT_GT(failed, 0) << "no file call of the statement failed";
  EXPECT_EQ(list_opcode("errmsg", {text("101"), text("abc")}).printed, "Errorabc  \n\n");
}

}  // namespace
}  // namespace kestrune::test
