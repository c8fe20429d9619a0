#include "device/terminal/field_editor.h"

#include <fmt/format.h>

#include <chrono>
#include <deque>

#include "base/messages/catalogue.h"
#include "base/messages/fatal.h"
#include "base/msg.h"
#include "device/device_fixture.h"
#include "device/input.h"
#include "device/print_channel.h"
#include "device/terminfo.h"
#include "nls/map.h"
#include "nls/session/session.h"
#include "nls/text.h"

// Requests name only the fields a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace kestrune::testing {
namespace {

// Keys in bursts: the bytes of one burst arrive together, so that the editor sees the rest of
// a burst waiting; between bursts nothing waits. Everything written is kept.
class ScriptedTerminal final : public FieldTerminal {
 public:
  explicit ScriptedTerminal(std::vector<std::string> bursts) {
    for (auto& b : bursts) bursts_.push_back(std::move(b));
  }
  int get(int) override {
    if (!back_.empty()) {
      const int b = back_.back();
      back_.pop_back();
      return b;
    }
    while (!bursts_.empty() && bursts_.front().empty()) bursts_.pop_front();
    if (bursts_.empty()) return -1;
    if (!in_burst_) marks_.push_back(output.size());
    const unsigned char b = static_cast<unsigned char>(bursts_.front()[0]);
    bursts_.front().erase(0, 1);
    in_burst_ = !bursts_.front().empty();
    if (!in_burst_) bursts_.pop_front();
    return b;
  }
  bool pending() override { return !back_.empty() || in_burst_; }
  void unget(unsigned char byte) override { back_.push_back(byte); }
  void capability(STR bytes) override { output += bytes; }
  void text(STR bytes) override { output += bytes; }
  void flush() override {}
  bool screen() override { return true; }

  std::string output;
  std::vector<std::size_t> marks_;  // the output's length when each burst began to be read

 private:
  std::deque<std::string> bursts_;
  std::vector<unsigned char> back_;
  bool in_burst_ = false;
};

class FieldEditorTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    term_init_type("console");
    term.width = 80;
    term.length = 24;
    sinit();
  }
  void TearDown() override {
    set_field_terminal(nullptr);
    input_settings = InputSettings{};
    DeviceTest::TearDown();
  }
  FieldResult edit(ScriptedTerminal& keys, FieldRequest request, int exit_code = 0) {
    set_field_terminal(&keys);
    return input_line_edit(request, exit_code);
  }
};

const std::string left = "\x1B[D", right = "\x1B[C";

// The output without the underline switched off and on around each cursor move.
std::string visible(std::string s) {
  for (const std::string attribute : {"\x1B[24m", "\x1B[4m"})
    for (std::size_t at; (at = s.find(attribute)) != std::string::npos;) s.erase(at, attribute.size());
  return s;
}

TEST_F(FieldEditorTest, TheFirstPrintableKeyReplacesTheValueAndAMoveKeepsIt) {
  ScriptedTerminal typed({"x", "y", "\r"});
  FieldResult r = edit(typed, {.column = 5, .row = 2, .value = "old", .maximum = 10});
  EXPECT_EQ(r.text, "xy");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_FALSE(r.trapped);

  ScriptedTerminal moved({right, "x", "\r"});
  EXPECT_EQ(edit(moved, {.column = 5, .row = 2, .value = "old", .maximum = 10}).text, "oxd");

  // Accepted untouched, the @-positioned INPUT gives an empty text, EDITINPUT the value.
  ScriptedTerminal untouched({"\r"});
  EXPECT_EQ(edit(untouched, {.column = 5, .row = 2, .value = "old", .maximum = 10}).text, "");
  ScriptedTerminal kept({"\r"});
  EXPECT_EQ(edit(kept, {.value = "old", .maximum = 10, .statement = FieldStatement::editinput}).text, "old");
}

TEST_F(FieldEditorTest, ATemplateTakesItsInputPositionsAndSkipsLiterals) {
  ScriptedTerminal keys({"5", "5", "5", "1", "2", "3", "4", "9", "\r"});
  FieldResult r = edit(keys, {.column = 0, .row = 0, .value = "", .maximum = 20, .format = "(###-####)"});
  EXPECT_EQ(r.text, "5551234");  // the eighth key rings the bell
  EXPECT_NE(keys.output.find('\a'), std::string::npos);
  // The hyphen is shown once and the fourth key is written past it.
  EXPECT_NE(keys.output.find("   -    "), std::string::npos);
  EXPECT_NE(visible(keys.output).find("555\x1B[C1234"), std::string::npos)
      << ::testing::PrintToString(keys.output);

  // A count repeats an input position; an escaped "#" is a literal.
  ScriptedTerminal counted({"1", "2", "3", "\r"});
  EXPECT_EQ(edit(counted, {.format = "\\##3"}).text, "123");
}

TEST_F(FieldEditorTest, ANumericFieldRefusesALetterAndEditingResumes) {
  ScriptedTerminal keys({"a", "\r", "\x7F", "4", "2", "\r"});
  FieldResult r = edit(keys, {.column = 3, .row = 1, .value = "", .maximum = 8, .format = "8R2"});
  EXPECT_EQ(r.text, "42");
  std::string bottom = "\x1B[24;1H" + zegetmsg(msg::field_not_number.number);
  bottom.pop_back();  // its line end: the rest of the line is cleared instead
  EXPECT_NE(keys.output.find(bottom), std::string::npos) << ::testing::PrintToString(keys.output);
  // The message line is cleared once the value is taken, and the value shown formatted.
  EXPECT_NE(keys.output.rfind("\x1B[24;1H\x1B[K"), std::string::npos);
  EXPECT_NE(keys.output.find("   42.00"), std::string::npos);
}

TEST_F(FieldEditorTest, ADateFieldShowsTheDateAndReturnsTheInternalDay) {
  ScriptedTerminal keys({"\r"});
  FieldResult r =
      edit(keys, {.value = "10000", .maximum = 12, .format = "D2/", .statement = FieldStatement::editinput});
  EXPECT_NE(keys.output.find("05/18/95"), std::string::npos) << keys.output;
  EXPECT_EQ(r.text, "10000");
  ScriptedTerminal typed({"0", "1", "/", "0", "1", "/", "9", "9", "\r"});
  EXPECT_EQ(edit(typed, {.value = "10000", .maximum = 12, .format = "D2/"}).text, "11324");
}

TEST_F(FieldEditorTest, TrapsPutTheOldValueBackAndExitsKeepTheEdit) {
  keybind_set(20, static_cast<int>(KeyKind::trap), 7);  // Ctrl-T
  keybind_set(5, static_cast<int>(KeyKind::exit), 9);   // Ctrl-E
  ScriptedTerminal trap({"n", "e", "w", "\x14"});
  FieldResult t = edit(trap, {.value = "old", .maximum = 10});
  EXPECT_EQ(t.text, "old");
  EXPECT_EQ(t.exit_code, 7);
  EXPECT_TRUE(t.trapped);
  ScriptedTerminal exit({"n", "e", "w", "\x05"});
  FieldResult e = edit(exit, {.value = "old", .maximum = 10});
  EXPECT_EQ(e.text, "new");
  EXPECT_EQ(e.exit_code, 9);
  EXPECT_FALSE(e.trapped);

  // A trap character typed alone, and the null-input character.
  key_trap_chars("?");
  key_in_null('.');
  ScriptedTerminal question({"?", "\r"});
  FieldResult q = edit(question, {.value = "old", .maximum = 10});
  EXPECT_TRUE(q.trapped);
  EXPECT_EQ(q.exit_code, -1);
  ScriptedTerminal dot({".", "\r"});
  EXPECT_EQ(edit(dot, {.value = "old", .maximum = 10, .statement = FieldStatement::editinput}).text, "");
}

TEST_F(FieldEditorTest, ASequenceThatArrivesTogetherIsOneKeyAndALoneEscapeAnother) {
  // ESC [ D together: one left move; ESC alone, then "[D" typed: a bell and two characters.
  ScriptedTerminal together({right, right, left, "x", "\r"});
  EXPECT_EQ(edit(together, {.value = "abc", .maximum = 10}).text, "axc");
  ScriptedTerminal apart({right, "\x1B", "[", "D", "\r"});
  FieldResult r = edit(apart, {.value = "abc", .maximum = 10});
  EXPECT_EQ(r.text, "a[D");
  EXPECT_NE(apart.output.find('\a'), std::string::npos);
  // In key mode the lone ESC is returned with -1 and an arrow as its action's code.
  ScriptedTerminal lone({"\x1B"});
  FieldResult k = edit(lone, {.flags = field_flag::key_mode});
  EXPECT_EQ(k.text, "\x1B");
  EXPECT_EQ(k.exit_code, -1);
  ScriptedTerminal arrow({left});
  FieldResult a = edit(arrow, {.flags = field_flag::key_mode});
  EXPECT_EQ(a.text, left);
  EXPECT_EQ(a.exit_code, 4);
}

TEST_F(FieldEditorTest, TheEndOfInputEndsTheSession) {
  ScriptedTerminal keys({"a"});
  try {
    (void)edit(keys, {.value = "", .maximum = 10});
    FAIL() << "no end of input";
  } catch (const FatalUnwind& u) {
    EXPECT_EQ(u.status, msg::field_input_ended.number);
  }
}

TEST_F(FieldEditorTest, NoKeyWithinTheInactivityLimitEndsTheSession) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);  // a writer that never writes
  console_to_file(fds[0]);
  terminal_settings.engine_mode = terminal_settings.have_line = true;
  input_settings.inactivity_seconds = 1;
  const auto start = std::chrono::steady_clock::now();
  try {
    (void)input_line_edit({.value = "x", .maximum = 4}, 0);
    FAIL() << "no time-out";
  } catch (const FatalUnwind& u) {
    EXPECT_EQ(u.status, msg::field_input_ended.number);
  }
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST_F(FieldEditorTest, EditInputReturnsTheCursorPositionWithTheExitCode) {
  // Starting at position 3 (the exit-code word), one move right, then accept.
  ScriptedTerminal keys({right, "\r"});
  FieldResult r = edit(keys, {.value = "abcdef", .maximum = 10, .statement = FieldStatement::editinput}, 3);
  EXPECT_EQ(r.text, "abcdef");
  EXPECT_EQ(r.exit_code, 256 * 3);
  keybind_set(5, static_cast<int>(KeyKind::exit), 9);
  ScriptedTerminal exit({"\x05"});
  EXPECT_EQ(
      edit(exit, {.value = "abcdef", .maximum = 10, .statement = FieldStatement::editinput}, 6).exit_code,
      256 * 5 + 9);
}

TEST_F(FieldEditorTest, TheCursorMovesByTheCheapestSequenceAndRewritesNothing) {
  // A 40-character value shown from the field's start leaves the output at its end: the
  // start is reached by one parameterised move of 5 bytes, never 40 backspaces or the text again.
  const std::string value(40, 'v');
  ScriptedTerminal keys({"\r"});
  (void)edit(keys,
             {.column = 10, .row = 4, .value = value, .maximum = 40, .statement = FieldStatement::editinput});
  ASSERT_FALSE(keys.marks_.empty());
  const std::string shown = keys.output.substr(0, keys.marks_[0]);
  const std::size_t end = shown.rfind(value);
  ASSERT_NE(end, std::string::npos);
  const std::string motion = visible(shown.substr(end + value.size()));
  EXPECT_LE(motion.size(), 5u) << ::testing::PrintToString(motion);
  EXPECT_EQ(motion.find('v'), std::string::npos);
  // One step right is one cursor-right, nothing rewritten.
  ScriptedTerminal step({right, right, "\r"});
  (void)edit(step,
             {.column = 10, .row = 4, .value = value, .maximum = 40, .statement = FieldStatement::editinput});
  ASSERT_GE(step.marks_.size(), 3u);
  EXPECT_EQ(visible(step.output.substr(step.marks_[1], step.marks_[2] - step.marks_[1])), right);
}

TEST_F(FieldEditorTest, APackedTableTurnsAGlobalKeyIntoAnExitForTheCall) {
  // The packed cursor-left key: the global binding of the same key and argument becomes an exit.
  const std::optional<KeyTable> packed = unpack_key_table(packfnkeys("4"));
  ASSERT_TRUE(packed.has_value());
  ScriptedTerminal keys({"n", "e", "w", left});
  FieldResult r = edit(keys, {.value = "old", .maximum = 10, .packed = &*packed});
  EXPECT_EQ(r.text, "new");
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_FALSE(r.trapped);
}

TEST_F(FieldEditorTest, AScrollingFieldShowsAWindowOfItsText) {
  ScriptedTerminal keys({"a", "b", "c", "d", "e", "f", "g", "h", "\r"});
  FieldResult r = edit(keys, {.column = 2,
                              .row = 3,
                              .value = "",
                              .format = "5L",
                              .statement = FieldStatement::editinput,
                              .scroll_maximum = 20});
  EXPECT_EQ(r.text, "abcdefgh");
  EXPECT_EQ(r.exit_code, 256 * 8);
  // The last window: the five characters before the cursor, at the field's column.
  const std::string shown = visible(keys.output);
  EXPECT_NE(shown.rfind("\x1B[3Gdefgh"), std::string::npos) << ::testing::PrintToString(shown);
  EXPECT_EQ(shown.find("abcdef"), std::string::npos);
  // The value starts as blanks unless it is to be kept.
  ScriptedTerminal blank({"\r"});
  (void)edit(
      blank,
      {.value = "abcdefgh", .format = "5L", .statement = FieldStatement::editinput, .scroll_maximum = 20}, 9);
  EXPECT_EQ(blank.output.substr(0, blank.marks_[0]).find("efgh"), std::string::npos);
}

TEST_F(FieldEditorTest, LongFormatsAndTemplatesStayWithinTheBuffers) {
  // A template asking for more positions than the buffer holds, and a huge width.
  ScriptedTerminal keys({"1", "\r"});
  FieldResult r = edit(keys, {.format = "#99999"});
  EXPECT_EQ(r.text, "1");
  ScriptedTerminal wide({"2", "\r"});
  EXPECT_EQ(edit(wide, {.value = std::string(5000, 'a'), .format = "99999999L"}).text, "2");
  // A second sign indicator makes the format invalid: an empty text at once.
  ScriptedTerminal bad({"\r"});
  EXPECT_EQ(edit(bad, {.value = "x", .format = "10RCD"}).text, "");
}

// With NLS on and a terminal of one byte a character: the editor holds the terminal's bytes and
// gives the engine's text back.
class FieldEditorNlsTest : public FieldEditorTest {
 protected:
  void SetUp() override {
    FieldEditorTest::SetUp();
    // Latin-1 both ways, as the shipped single-byte maps are made.
    set_map_kind(input_, 0, 0);
    set_map_kind(output_, 0, 0);
    ASSERT_EQ(NLSaddmap(input_, "", "EFBFBD", 0, EntryType::plain), 0);
    ASSERT_EQ(NLSaddmap(output_, "", "3F", 1, EntryType::plain), 0);
    for (unsigned b = 0; b < 256; ++b) {
      if (b >= 0x80 && b < 0xA0) continue;
      char internal[4];
      const std::string bytes(internal, static_cast<std::size_t>(NLSuc2utf(b, internal)));
      std::string hex;
      for (const char c : bytes) hex += fmt::format("{:02X}", static_cast<unsigned char>(c));
      const std::string external = fmt::format("{:02X}", b);
      ASSERT_EQ(NLSaddmap(input_, external, hex, 0, EntryType::plain), 0);
      ASSERT_EQ(NLSaddmap(output_, hex, external, b < 32 ? 0 : 1, EntryType::plain), 0);
    }
    nls_was_ = NLSon;
    NLSon = 1;
    use(&input_.map(), &output_.map());
  }
  void TearDown() override {
    use(nullptr, nullptr);
    NLSon = nls_was_;
    FieldEditorTest::TearDown();
  }
  static void use(const nls_map* in, const nls_map* out) {
    Pset_termmap(out);
    Pset_terminal_input_map(in);
  }

  MapBuffer input_, output_;
  int nls_was_ = 0;
};

const std::string e_acute = "\xC3\xA9", latin_e = "\xE9";  // é inside, and on the terminal

TEST_F(FieldEditorNlsTest, TheFieldHoldsTheTerminalsCharactersAndGivesTheEnginesTextBack) {
  // The value is shown in the terminal's bytes; a typed Latin-1 byte comes back as the
  // engine's character, and the maximum counts characters, not bytes.
  ScriptedTerminal keys({right, latin_e, latin_e, "\r"});
  FieldResult r = edit(keys, {.column = 4, .row = 2, .value = "caf" + e_acute, .maximum = 4});
  EXPECT_EQ(r.text, "c" + e_acute + e_acute + e_acute);
  EXPECT_EQ(keys.output.substr(0, keys.marks_[0]).find(e_acute), std::string::npos);
  EXPECT_NE(keys.output.find("caf" + latin_e), std::string::npos) << ::testing::PrintToString(keys.output);

  // A template takes characters: seven Latin-1 keys fill "(###-####)" and skip the hyphen.
  ScriptedTerminal phone({latin_e, "1", "2", latin_e, "3", "4", "5", "\r"});
  EXPECT_EQ(edit(phone, {.format = "(###-####)"}).text, e_acute + "12" + e_acute + "345");
  EXPECT_NE(visible(phone.output).find(latin_e + "12\x1B[C" + latin_e + "345"), std::string::npos)
      << ::testing::PrintToString(phone.output);

  // GETKEY gives a key back in the engine's form.
  ScriptedTerminal key({latin_e});
  EXPECT_EQ(edit(key, {.flags = field_flag::key_mode}).text, e_acute);

  // The prompt is a code point, shown through the map one column before the field.
  ScriptedTerminal prompted({"x", "\r"});
  (void)edit(prompted, {.column = 10, .row = 1, .value = "", .maximum = 3, .prompt = 0xBB});
  EXPECT_NE(prompted.output.find("\x1B[2;10H\xBB"), std::string::npos)
      << ::testing::PrintToString(prompted.output);
}

TEST_F(FieldEditorNlsTest, MovingOverAccentedTextIsByColumnsAndRewritesNothing) {
  // Forty two-byte characters are forty columns: the start is one move of 5 bytes away.
  std::string value;
  for (int i = 0; i < 40; ++i) value += e_acute;
  ScriptedTerminal keys({right, "\r"});
  FieldResult r = edit(
      keys, {.column = 10, .row = 4, .value = value, .maximum = 40, .statement = FieldStatement::editinput});
  EXPECT_EQ(r.text, value);
  EXPECT_EQ(r.exit_code, 256 * 1);
  const std::string shown = keys.output.substr(0, keys.marks_[0]);
  const std::string external(40, '\xE9');
  const std::size_t end = shown.rfind(external);
  ASSERT_NE(end, std::string::npos) << ::testing::PrintToString(shown);
  const std::string motion = visible(shown.substr(end + external.size()));
  EXPECT_LE(motion.size(), 5u) << ::testing::PrintToString(motion);
  EXPECT_EQ(motion.find('\xE9'), std::string::npos);
  EXPECT_EQ(visible(keys.output.substr(keys.marks_[0], keys.marks_[1] - keys.marks_[0])), right);
}

TEST_F(FieldEditorNlsTest, AValueTheTerminalCannotShowComesBackWhole) {
  // Shown as "??", yet a trap and an untouched EDITINPUT give the caller's characters back.
  keybind_set(20, static_cast<int>(KeyKind::trap), 7);
  const std::string value = "\xE6\x97\xA5\xE6\x9C\xAC";  // two CJK characters
  ScriptedTerminal trap({"n", "\x14"});
  FieldResult t = edit(trap, {.value = value, .maximum = 10});
  EXPECT_NE(trap.output.find("??"), std::string::npos);
  EXPECT_EQ(t.text, value);
  EXPECT_TRUE(t.trapped);
  ScriptedTerminal kept({"\r"});
  EXPECT_EQ(edit(kept, {.value = value, .maximum = 10, .statement = FieldStatement::editinput}).text, value);
  // A date field gives the internal day back on a trap.
  ScriptedTerminal day({"\x14"});
  EXPECT_EQ(edit(day, {.value = "10000", .maximum = 12, .format = "D2/"}).text, "10000");
}

TEST_F(FieldEditorNlsTest, AKeyTheTerminalShowsInSeveralBytesDoesNotFit) {
  // GETKEY on a UTF-8 terminal: "é" rings the bell and is dropped, the next key is returned.
  const MapPair* utf8 = builtin_map("UTF8");
  ASSERT_NE(utf8, nullptr);
  use(utf8->input, utf8->output);
  ScriptedTerminal keys({e_acute, "x"});
  FieldResult k = edit(keys, {.flags = field_flag::key_mode});
  EXPECT_EQ(k.text, "x");
  EXPECT_EQ(k.exit_code, 0);
  EXPECT_NE(keys.output.find('\a'), std::string::npos);
}

TEST_F(FieldEditorNlsTest, DataIsTakenWholeCharactersAtATime) {
  // With DATA queued the line comes from it in the engine's form; the bytes a child was handed
  // over are counted down by what is taken.
  DATAadd("caf" + e_acute + "\xFEnext");
  Data_stack.handover_count = 10;
  ScriptedTerminal keys(std::vector<std::string>{});
  EXPECT_EQ(edit(keys, {.value = "", .maximum = 4}).text, "caf" + e_acute);
  EXPECT_EQ(Data_stack.handover_count, 4);
  EXPECT_EQ(edit(keys, {.value = "", .maximum = 4}).text, "next");
}

TEST_F(FieldEditorNlsTest, AWideTerminalsFieldIsReadAsALineAndCheckedAgain) {
  // From DATA nothing is shown: a line of two CJK characters is two characters at the cursor,
  // and a value refused by its format is read again.
  const MapPair* utf8 = builtin_map("UTF8");
  use(utf8->input, utf8->output);
  const std::string value = "\xE6\x97\xA5\xE6\x9C\xAC";
  DATAadd(value +
          "\xFE"
          "abc\xFE"
          "42");
  ScriptedTerminal keys(std::vector<std::string>{});
  FieldResult r = edit(keys, {.value = "old", .maximum = 10, .statement = FieldStatement::editinput});
  EXPECT_EQ(r.text, value);
  EXPECT_EQ(r.exit_code, 256 * 2);
  EXPECT_EQ(edit(keys, {.value = "", .maximum = 8, .format = "8R2"}).text, "42");
  EXPECT_EQ(keys.output, "");
}

TEST_F(FieldEditorNlsTest, ShownValuesGoThroughTheMapAndCountTheirColumns) {
  ScriptedTerminal screen(std::vector<std::string>{});
  set_field_terminal(&screen);
  input_display(3, 2, "caf" + e_acute, "", 0, 0);
  EXPECT_EQ(screen.output, "\x1B[3;4Hcaf" + latin_e);
  EXPECT_EQ(input_display_width, 4);
  // Through the UTF-8 map a CJK character takes two columns.
  const MapPair* utf8 = builtin_map("UTF8");
  use(utf8->input, utf8->output);
  screen.output.clear();
  input_display(0, 0, "a\xE6\x97\xA5", "", 0, 0);
  EXPECT_EQ(screen.output, "\x1B[1;1Ha\xE6\x97\xA5");
  EXPECT_EQ(input_display_width, 3);
}

}  // namespace
}  // namespace kestrune::testing
