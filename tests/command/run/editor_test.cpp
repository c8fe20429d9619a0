#include "command/run/editor.h"

#include <gtest/gtest.h>

#include "command/session/stack.h"
#include "device/device_fixture.h"
#include "device/print/channel_output.h"
#include "device/terminal/line_edit.h"
#include "nls/session/session.h"

namespace kestrune {
namespace {

// The sentence editor on a pseudo-terminal, with the shipped key bindings.
class SentenceEditor : public testing::DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    console_to_pty();
    terminal_settings.invert_case = false;
    ASSERT_TRUE(ikbind_load("console"));
    screen();
    sentence_editor = SentenceEditorSettings{};
    sentence_editor.on = true;
    editor_search_string.clear();
    command_stack = CommandStack(10);
    set_output(&channel_output());
  }
  void TearDown() override {
    NLSon = 0;
    sentence_editor = SentenceEditorSettings{};
    set_output(nullptr);
    DeviceTest::TearDown();
  }
  void stack_of(std::initializer_list<const char*> oldest_first) {
    for (const char* s : oldest_first) command_stack.push(s);
  }
  // Types `keys` and reads one sentence with the command prompt.
  std::string read(const std::string& keys) {
    type(keys);
    bool continued = false;
    return perf_edit(1, 0, 0, continued);
  }

  static constexpr const char* up = "\x1B[A";
  static constexpr const char* down = "\x1B[B";
  static constexpr const char* page_up = "\x1B[5~";
  static constexpr const char* search = "\x1Bs";
  static constexpr const char* go_to = "\x07";
  static constexpr const char* cancel = "\x18";
  static constexpr const char* upper = "\x1Bu";
};

TEST_F(SentenceEditor, OlderAndNewerWalkTheStack) {
  stack_of({"LIST VOC", "COUNT VOC", "SORT VOC"});
  EXPECT_EQ(read(std::string(up) + "\r"), "SORT VOC");
  EXPECT_NE(screen().find("(01) SORT VOC"), std::string::npos);
  EXPECT_EQ(read(std::string(up) + up + up + "\r"), "LIST VOC");
  EXPECT_EQ(read(std::string(down) + "\r"), "LIST VOC") << "newer from the new line shows the oldest";
  EXPECT_EQ(read(std::string(up) + down + "X\r"), "X") << "newer from sentence 1 is the empty new line";
  EXPECT_EQ(read(std::string(up) + up + up + up + "\r"), "") << "older past the oldest is the new line";
}

TEST_F(SentenceEditor, SentencesStackedLaterAreWithinReach) {
  stack_of({"A"});
  EXPECT_EQ(read(std::string(up) + "\r"), "A");
  command_stack.push("B");
  command_stack.push("C");
  EXPECT_EQ(read(std::string(up) + up + up + "\r"), "A");
  EXPECT_EQ(read(std::string(go_to) + "3\r\r"), "A");
}

TEST_F(SentenceEditor, AnEmptyStackKeepsTheNewLine) {
  EXPECT_EQ(read(std::string(up) + down + page_up + "\r"), "");
  EXPECT_EQ(read(std::string(go_to) + "1\r\r"), "");
  EXPECT_NE(screen().find("Invalid sentence number, GOTO ignored"), std::string::npos);
  EXPECT_EQ(read(std::string(search) + "x\r\r"), "");
  EXPECT_NE(screen().find("Search string not found"), std::string::npos);
  editor_search_string.clear();
  EXPECT_EQ(read(std::string(search) + "\r\r"), "");
  EXPECT_NE(screen().find("Illegal NULL search string, SEARCH ignored"), std::string::npos);
}

TEST_F(SentenceEditor, ListingsPrintThePositionsInTurn) {
  stack_of({"one", "two", "three"});
  type(page_up);
  type(page_up);
  EXPECT_EQ(read("\r"), "");
  const std::string shown = screen();
  const std::size_t first = shown.find("(01) three");
  const std::size_t second = shown.find("(02) two", first);
  const std::size_t third = shown.find("(03) one", second);
  const std::size_t again = shown.find("(00) ", third);
  EXPECT_NE(first, std::string::npos) << shown;
  EXPECT_NE(third, std::string::npos) << shown;
  EXPECT_NE(again, std::string::npos) << "a second listing begins with the new line: " << shown;
}

TEST_F(SentenceEditor, SearchFindsAndRepeatsTheSearchString) {
  stack_of({"LIST CUST", "SORT VOC", "LIST VOC"});
  EXPECT_EQ(read(std::string(search) + "LIST\r\r"), "LIST VOC");
  EXPECT_EQ(read(std::string(search) + "LIST\r" + search + "\r\r"), "LIST CUST") << "an empty answer repeats";
  EXPECT_EQ(read(std::string(search) + "SORT\rX\r"), "SORTX VOC") << "the cursor stands after the found text";
}

TEST_F(SentenceEditor, GoToCancelAndUpperCase) {
  stack_of({"first", "second"});
  EXPECT_EQ(read(std::string(go_to) + " 2 \r\r"), "first");
  EXPECT_EQ(read(std::string("typed") + cancel + "\r"), "");
  EXPECT_EQ(read(std::string("list voc") + "\x1B[D\x1B[D" + upper + "!\r"), "LIST VOC!");
}

TEST_F(SentenceEditor, EditsUtf8TextOfARecalledSentence) {
  NLSon = 1;
  stack_of({"LIST caf\xC3\xA9"});
  EXPECT_EQ(read(std::string(up) + "\x7F" + "e\xE2\x82\xAC\r"), "LIST cafe\xE2\x82\xAC");
}

TEST_F(SentenceEditor, TheHelpKeyRunsHelpOnTheLineAndKeepsIt) {
  EXPECT_EQ(read("LIST\x1BOP\r"), "LIST");
  EXPECT_NE(screen().find("HELP is not a word"), std::string::npos) << "the help sentence was run";
}

TEST_F(SentenceEditor, PlainInputWithoutTheEditorOrWithDataPending) {
  stack_of({"old"});
  DATAadd("queued");
  bool continued = false;
  EXPECT_EQ(perf_edit(0, 0, 0, continued), "queued");
  sentence_editor.on = false;
  type(std::string(up) + "x\r");
  EXPECT_NE(perf_edit(0, 0, 0, continued), "old");
}

}  // namespace
}  // namespace kestrune
