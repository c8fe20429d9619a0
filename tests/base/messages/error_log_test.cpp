#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "base/capture.h"
#include "base/messages/catalogue.h"
#include "base/messages/error_log.h"
#include "base/messages/fatal.h"
#include "base/messages/layer.h"
#include "base/msg.h"
#include "base/process/settings.h"
#include "base/trace/trace_ring.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

using testing::CapturedOutput;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// The text of slot n: its bytes up to the first NUL.
std::string slot_text(const std::string& log, std::size_t n) {
  if (log.size() < (n + 1) * 256) return {};
  const std::string slot = log.substr(n * 256, 256);
  return slot.substr(0, slot.find('\0'));
}

class ErrorLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(dir / "errlog");  // the installation provides it, empty
    errlog_open(dir.path(), false);
    ASSERT_TRUE(errlog_is_open());
  }
  void TearDown() override {
    errlog_close();
    settings().errlog_slots = 1000;
  }
  std::string log() const { return read_file(dir / "errlog"); }

  testing::TempDir dir;
  CapturedOutput out;
  Layer layer{LayerKind::verb};
};

TEST_F(ErrorLogTest, TheFirstEntryGoesToSlotOneAndTheCounterMovesOn) {
  warning(msg::value_not_copyable, 5);
  const std::string text = log();
  ASSERT_EQ(text.size(), 512u);
  EXPECT_EQ(text.substr(0, 10), std::string("2\n") + std::string(8, '\0'));
  const std::string entry = slot_text(text, 1);
  // "\nDay Mon dd hh:mm:ss  user login message"
  ASSERT_GT(entry.size(), 22u);
  EXPECT_EQ(entry[0], '\n');
  EXPECT_EQ(entry.substr(20, 2), "  ");
  EXPECT_NE(entry.find(" A value of this kind (type 5) cannot be copied."), std::string::npos);
}

TEST_F(ErrorLogTest, LinesBecomeBlanksLongTextsAreCutAndSuppressedWarningsLeaveNothing) {
  dbtrace_printf(
      "one\ntwo\xFE"
      "three%s",
      "!");
  EXPECT_NE(slot_text(log(), 1).find(" one two three!"), std::string::npos);
  Warnmode = 1;
  warning(msg::text_as_given, "hidden");
  Warnmode = 0;
  EXPECT_EQ(log().size(), 512u);
  warning(msg::text_as_given, std::string(300, 'x'));  // too long for the entry: left out
  const std::string entry = slot_text(log(), 2);
  EXPECT_LT(entry.size(), 256u);
  EXPECT_EQ(entry.find('x'), std::string::npos);
}

TEST_F(ErrorLogTest, KeepsWarningsButNotTheResultsOfSentences) {
  warning(msg::query_row_updated);
  warning(msg::query_records_listed, 4);
  warning(msg::list_selected, 4, 0);
  EXPECT_EQ(log().size(), 0u);                                      // nothing written, not even the counter
  EXPECT_NE(out.take().find("1 row updated."), std::string::npos);  // still printed
  warning(msg::value_not_copyable, 5);
  EXPECT_NE(slot_text(log(), 1).find("cannot be copied"), std::string::npos);
}

TEST_F(ErrorLogTest, QuietWarningsGoToTheLogOnlyAndLeaveTheLastMessage) {
  warning(msg::query_row_updated);
  (void)out.take();
  {
    const QuietWarnings quiet;
    warning(msg::value_not_copyable, 5);
  }
  EXPECT_EQ(out.take(), "");
  EXPECT_EQ(last_message, msg::query_row_updated.number);
  EXPECT_NE(slot_text(log(), 1).find("cannot be copied"), std::string::npos);
  warning(msg::value_not_copyable, 6);  // and after it, warnings print again
  EXPECT_NE(out.take().find("cannot be copied"), std::string::npos);
}

// A page of the terminal that the user quits ends the printing of a warning half-way: the warning
// is logged as far as it went, and the next message, which is no error, is not logged at all.
TEST_F(ErrorLogTest, AWarningCutShortByItsChannelIsLoggedAndTheNextMessageIsNot) {
  struct QuitAtThePage final : Output {
    QuitAtThePage() : before(&output()) { set_output(this); }
    ~QuitAtThePage() override { set_output(before); }
    void print(int, STR) override {
      if (quit) throw FatalUnwind{unwind_code::normal_end};
    }
    void end_line(int) override {}
    void flush(int) override {}
    void flush_partial_line(int) override {}
    Output* before;
    bool quit = true;
  } channel;
  try {
    warning(msg::value_not_copyable, 5);
    ADD_FAILURE() << "the page was not quit";
  } catch (const FatalUnwind&) {
  }
  channel.quit = false;
  printmsg(msg::value_not_copyable, 6);
  const std::string text = log();
  EXPECT_EQ(text.substr(0, 2), "2\n") << "one entry";
  EXPECT_EQ(slot_text(text, 2), "");
  EXPECT_NE(slot_text(text, 1).find(" A value of this kind (type 5) cannot be copied."), std::string::npos);
  EXPECT_EQ(slot_text(text, 1).find("type 6"), std::string::npos);
}

TEST_F(ErrorLogTest, AfterTheLastSlotComesTheFirstAgain) {
  settings().errlog_slots = 3;
  for (int i = 1; i <= 4; ++i) dbtrace_printf("entry %i", i);
  const std::string text = log();
  EXPECT_EQ(text.substr(0, 2), "2\n");
  EXPECT_NE(slot_text(text, 1).find("entry 4"), std::string::npos);
  EXPECT_NE(slot_text(text, 3).find("entry 3"), std::string::npos);
}

TEST_F(ErrorLogTest, ADamagedCounterStartsAgainAtTheFirstSlot) {
  settings().errlog_slots = 3;
  const struct {
    std::string counter;
    std::string next;
  } cases[] = {{"999999999\n", "2\n"}, {"4\n", "2\n"}, {"-7\n", "2\n"}, {"x\xFE\n", "2\n"}, {"3\n", "1\n"}};
  for (const auto& c : cases) {
    std::ofstream(dir / "errlog", std::ios::binary | std::ios::trunc) << c.counter;
    dbtrace_printf("after %s", c.counter);
    const std::uintmax_t size = std::filesystem::file_size(dir / "errlog");
    ASSERT_LE(size, 4u * 256) << "the entry went past the last slot";
    const std::string text = log();
    EXPECT_EQ(text.substr(0, c.next.size()), c.next) << c.counter;
    const std::size_t slot = c.next == "1\n" ? 3 : 1;
    EXPECT_NE(slot_text(text, slot).find("after"), std::string::npos) << c.counter;
  }
}

TEST_F(ErrorLogTest, TwoProcessesLoggingAtOnceNeverShareASlot) {
  constexpr int per_process = 400;
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = ::fork();
    if (children[c] == 0) {
      errlog_open(dir.path(), false);  // each process opens the log itself
      for (int i = 0; i < per_process; ++i) dbtrace_printf("child %i entry %i", c, i);
      ::_exit(0);
    }
  }
  for (const pid_t child : children) {
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::string text = log();
  std::set<std::string> seen;
  for (std::size_t slot = 1; slot <= 2 * per_process; ++slot) {
    const std::string entry = slot_text(text, slot);
    const std::size_t at = entry.find("child ");
    ASSERT_NE(at, std::string::npos) << "slot " << slot << " is empty";
    seen.insert(entry.substr(at));
  }
  EXPECT_EQ(seen.size(), 2u * per_process);
  EXPECT_EQ(text.substr(0, 4), std::to_string(2 * per_process + 1) + "\n");
}

TEST(ErrorLog, WithoutTheFileNothingIsLogged) {
  testing::TempDir dir;
  errlog_open(dir.path(), false);
  EXPECT_FALSE(errlog_is_open());
  CapturedOutput out;
  warning(msg::text_as_given, "still printed");
  EXPECT_EQ(out.take(), "still printed");
  EXPECT_FALSE(errlog_pending);
}

TEST(TraceRing, CopiesEachRecordOnceTheNextIsTakenAndDumpsOldestFirst) {
  std::FILE* copy = std::tmpfile();
  TRACElog = copy;
  TRACEentry().set("100% first");
  TRACEentry().set("second");
  TRACEentry();  // taking the third writes out the second
  TRACElog = nullptr;
  std::rewind(copy);
  char text[64] = {};
  const std::size_t n = std::fread(text, 1, sizeof text, copy);
  std::fclose(copy);
  EXPECT_EQ(std::string(text, n), "100% first\nsecond\n");

  CapturedOutput out;
  TRACEdump();
  EXPECT_EQ(out.take(), "\n TRACE ARRAY \n100% first\nsecond\n");
}

}  // namespace
}  // namespace kestrune
