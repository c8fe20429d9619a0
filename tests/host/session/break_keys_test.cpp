#include "host/session/break_keys.h"
#include "base/msg.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <map>

#include "base/messages/fatal.h"
#include "platform/signals/signals.h"
#include "platform/terminal/console.h"

namespace kestrune {
namespace {

std::string record(STR first, STR second) { return std::string(first) + mark::field + std::string(second); }

TEST(BreakKeys, TheRecordsLettersMakeTheMask) {
  const struct {
    std::optional<std::string> record;
    int mask;
  } cases[] = {
      {std::nullopt, 0},
      {record("X", "q"), break_bit::fixed | 'Q'},
      {record("X", "ACQ"), break_bit::abort | break_bit::carry_on | break_bit::quit},
      {record("x", "aclqdz"), 0x1F},
      {record("X", "zz"), 0},
      {std::string("X"), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_break_record(c.record, "INTR.KEY"), c.mask) << c.mask;
}

TEST(BreakKeys, ARecordThatDoesNotBeginWithXIsWarnedAbout) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(parse_break_record(record("Y", "A"), "QUIT.KEY"), 0);
  EXPECT_EQ(parse_break_record(std::string(), "QUIT.KEY"), 0);
  const std::string warned =
      ::testing::internal::GetCapturedStderr() + ::testing::internal::GetCapturedStdout();
  EXPECT_NE(warned.find("QUIT.KEY"), std::string::npos) << warned;
}

class Voc : public BreakHooks {
 public:
  bool voc_open() override { return open; }
  std::optional<std::string> read_voc(STR key) override {
    const auto at = records.find(std::string(key));
    if (at == records.end()) return std::nullopt;
    return at->second;
  }
  bool driven_through_pipes() override { return serving; }
  bool open = true;
  bool serving = false;
  std::map<std::string, std::string> records;
};

class Breaks : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("KESTRUNE_CONTROLLING_TERM");
    ASSERT_TRUE(nt_signal_init("kestrune-break-test." + std::to_string(::getpid()) + "."));
    set_break_hooks(&voc_);
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(::grantpt(master_), 0);
    ASSERT_EQ(::unlockpt(master_), 0);
    slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
    saved_stdin_ = ::dup(0);
  }
  void TearDown() override {
    ::dup2(saved_stdin_, 0);
    ::close(saved_stdin_);
    ::close(slave_);
    ::close(master_);
    clearinputthread();
    set_break_hooks(nullptr);
    nt_signal_fin();
  }
  void use_terminal() {
    ::dup2(slave_, 0);
    clearinputthread();
  }
  void use_pipe() {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    ::dup2(p[0], 0);
    ::close(p[0]);
    ::close(p[1]);
    clearinputthread();
  }
  // The status that the break unwound with, or 0 when it carried on.
  int press(int sig) {
    try {
      intr_handler(sig);
      return 0;
    } catch (const FatalUnwind& unwind) {
      return unwind.status;
    }
  }
  Voc voc_;
  int master_ = -1, slave_ = -1, saved_stdin_ = -1;
};

TEST_F(Breaks, WithoutAVocBothKeysQuitWithoutAPrompt) {
  voc_.open = false;
  initcatch();
  EXPECT_EQ(break_mask(0), break_bit::fixed | 'Q');
  EXPECT_EQ(break_mask(1), break_bit::fixed | 'Q');
  use_terminal();
  EXPECT_EQ(press(signal_interrupt), 50003);
}

TEST_F(Breaks, AMissingQuitKeyLeavesQuitWithoutEffect) {
  voc_.records = {{"INTR.KEY", record("X", "Q")}};
  initcatch();
  use_terminal();
  EXPECT_EQ(press(signal_quit), 0);
  EXPECT_EQ(press(signal_interrupt), 50003);
}

TEST_F(Breaks, WithoutATerminalABreakQuitsOrAbortsForAServer) {
  voc_.records = {{"INTR.KEY", record("X", "ACQ")}};
  initcatch();
  use_pipe();
  EXPECT_EQ(press(signal_interrupt), 50003);
  voc_.serving = true;
  EXPECT_EQ(press(signal_interrupt), 50001);
}

TEST_F(Breaks, ThePromptOffersTheRecordsAnswersAndExplainsAWrongOne) {
  voc_.records = {{"INTR.KEY", record("X", "ACQ")}};
  initcatch();
  use_terminal();
  ASSERT_EQ(::write(master_, "Z\nq\n", 4), 4);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(press(signal_interrupt), 0);  // Z is explained, then the new line carries on
  const std::string shown = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(shown.find("A,C,Q,?) =Z\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("A - "), std::string::npos);
  EXPECT_EQ(shown.find("L - "), std::string::npos);
  EXPECT_NE(shown.find("A,C,Q,?) =C\n"), std::string::npos) << shown;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(press(signal_interrupt), 50003);  // q
  ::testing::internal::GetCapturedStdout();
}

TEST_F(Breaks, TheEndOfInputAtThePromptAbandonsTheCommand) {
  voc_.records = {{"INTR.KEY", record("X", "AC")}};
  initcatch();
  use_terminal();
  ASSERT_EQ(::write(master_, "\x04", 1), 1);  // the end-of-file key
  ::testing::internal::CaptureStdout();
  const int status = press(signal_interrupt);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, msg::field_input_ended.number);
}

}  // namespace
}  // namespace kestrune
