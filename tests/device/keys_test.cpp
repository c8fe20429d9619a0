#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "device/terminal/field_editor.h"
#include "device/terminal/line_edit.h"
#include "device_fixture.h"
#include "nls/session/session.h"
#include "statements/output_statements.h"

// Requests name only the fields a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace kestrune::testing {
namespace {

using KeysTest = DeviceTest;

const KeyBinding* find(const KeyTable& t, int key) {
  for (const KeyBinding& b : t.entries)
    if (b.key == key) return &b;
  return nullptr;
}

TEST_F(KeysTest, BindingsAreSetChangedAndRemoved) {
  KeyTable t;
  keybind_set(1, 1, 4, t);
  keybind_set(2, 3, 9, t);
  keybind_set(3, 1, 6, t);
  keybind_set(1, 2, 7, t);  // changed in place
  EXPECT_EQ(t.entries[0].kind, 2);
  EXPECT_EQ(t.entries[0].argument, 7);
  keybind_set(1, 1, 0, t);  // removed: the last entry takes its place
  ASSERT_EQ(t.entries.size(), 2u);
  EXPECT_EQ(t.entries[0].key, 3);
  keybind_set(4, 3, -5, t);
  EXPECT_EQ(find(t, 4)->kind, 5);
  EXPECT_EQ(find(t, 4)->argument, 5);
  keybind_set(5, 2, -5, t);
  EXPECT_EQ(find(t, 5)->argument, -5);
  keybind_set(200, 1, 1, t);
  EXPECT_NE(find(t, 2760), nullptr);
  KeyTable full;
  for (int k = 0; k < 250; ++k) keybind_set(1000 + k, 1, 1, full);
  EXPECT_EQ(full.entries.size(), 200u);
}

TEST_F(KeysTest, KeyStatementsReplaceTheirBindings) {
  key_trap_chars("ab");
  EXPECT_EQ(find(Key_control, 'a' + 256)->argument, -1);
  EXPECT_EQ(find(Key_control, 'b' + 256)->argument, -2);
  key_trap_chars("c");
  EXPECT_EQ(find(Key_control, 'a' + 256), nullptr);
  key_in_null('.');
  key_in_null('-');
  EXPECT_EQ(find(Key_control, '.' + 256), nullptr);
  EXPECT_EQ(find(Key_control, '-' + 256)->kind, 4);
}

TEST_F(KeysTest, TerminfoCapabilitiesBindTheirLeadAndCode) {
  KeyTable t;
  key_string_bind("\x1B[A", 6, 3, t);
  EXPECT_EQ(find(t, 27)->argument, 1);
  ASSERT_NE(find(t, 16891), nullptr);
  EXPECT_EQ(find(t, 16891)->kind, 3);
  key_string_bind("\x1Bx", 2, 3, t);
  EXPECT_EQ(find(t, 27)->argument, 5);
  EXPECT_NE(find(t, 'x' + 32), nullptr);
  const std::size_t before = t.entries.size();
  key_string_bind("\x1B[1;5A", 1, 3, t);  // longer than five bytes
  key_string_bind("a", 1, 3, t);          // not a control key
  EXPECT_EQ(t.entries.size(), before);
}

TEST_F(KeysTest, SinitBindsTheDescriptionsListsOnce) {
  term_init_type("console");
  Key_control = KeyTable{};
  sinit();
  const std::size_t once = Key_control.entries.size();
  sinit();
  EXPECT_EQ(Key_control.entries.size(), once);
  EXPECT_EQ(find(Key_control, 127)->argument, 4);    // erase before
  EXPECT_EQ(find(Key_control, 17659)->argument, 2);  // left
  EXPECT_EQ(find(Key_control, 13)->argument, 3);     // accept
}

TEST_F(KeysTest, PackedTablesRoundTrip) {
  term_init_type("console");
  const std::string packed = packfnkeys(
      "4\xFE"
      "6");
  const auto table = unpack_key_table(packed);
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(find(*table, 17659)->kind, 3);                // left, from the engine list
  EXPECT_EQ(find(*table, 251 + 'A' * 256)->argument, 6);  // up, from key_up
  EXPECT_EQ(packfnkeys("83"), "");
  EXPECT_EQ(packfnkeys("x"), "");
  EXPECT_FALSE(unpack_key_table(packed.substr(0, packed.size() - 1)).has_value());
}

TEST_F(KeysTest, RecordIdsAndTheEscapeNotation) {
  EXPECT_EQ(ikbind_record_id("xterm"), "XTERM.IKBIND");
  EXPECT_EQ(ikbind_record_id("vt100"), "VT100.IKBIND");
  EXPECT_EQ(ikbind_record_id("42"), "TERMINAL_42.IKBIND");
  EXPECT_EQ(ikbind_decode("\\E[A"), "\x1B[A");
  EXPECT_EQ(ikbind_decode("^C"), "\x03");
  EXPECT_EQ(ikbind_decode("\\033x"), "\x1Bx");
  EXPECT_EQ(ikbind_decode("\\q\\0"), "\\q\\0");
  EXPECT_EQ(ikbind_show("\x1B[A\x01\xE9"), "\\e[A^A\\351");
}

TEST_F(KeysTest, TheTerminalsOwnSequencesWinOverTheCommonOnes) {
  std::ofstream(home_ / "SYS.TERMINALS/MYTERM.IKBIND") << "* mine\n\n\n\n\\e[D\n";
  terminal_settings.echo = echo_bit::on;
  ASSERT_TRUE(ikbind_load("myterm"));
  // ESC [ D is bound by both to function 4; ^B only by the common record.
  const KeyTrie& trie = *key_trie;
  const std::size_t esc = trie.nodes[0].bytes.find('\x1B');
  ASSERT_NE(esc, std::string::npos);
  EXPECT_NE(trie.nodes[0].bytes.find('\x02'), std::string::npos);
  std::ofstream(home_ / "SYS.TERMINALS/FUNDAMENTAL.IKBIND").flush();
  std::filesystem::remove(home_ / "SYS.TERMINALS/FUNDAMENTAL.IKBIND");
  EXPECT_FALSE(ikbind_load("myterm")) << "without the common record nothing is installed";
}

TEST_F(KeysTest, AChangeOfTerminalTypeRebuildsTheBindingsForTheNewType) {
  terminal_settings.echo = echo_bit::on;
  std::ofstream(home_ / "SYS.TERMINALS/XTERM.IKBIND") << "* mine\n\n\n\n\\eQ\n";
  const auto binds_esc_q = [] {
    const KeyTrie& trie = *key_trie;
    const std::size_t esc = trie.nodes[0].bytes.find('\x1B');
    if (esc == std::string::npos || trie.nodes[0].next[esc] < 0) return false;
    return trie.nodes[static_cast<std::size_t>(trie.nodes[0].next[esc])].bytes.find('Q') != std::string::npos;
  };
  ASSERT_EQ(term_init_type("console"), 0);
  ASSERT_TRUE(ikbind_load(terminal_type()));
  EXPECT_FALSE(binds_esc_q());
  ASSERT_EQ(term_init_type("xterm"), 0);
  ASSERT_EQ(terminal_type(), "xterm");
  EXPECT_TRUE(binds_esc_q());
  ASSERT_EQ(term_init_type("console"), 0);
  EXPECT_FALSE(binds_esc_q());
}

class LineEditTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    console_to_pty();
    terminal_settings.invert_case = false;
    ASSERT_TRUE(ikbind_load("console"));
    screen();
  }
  void TearDown() override {
    NLSon = 0;
    DeviceTest::TearDown();
  }
  int edit(const std::string& keys, std::string& text, int& cursor, unsigned flags = 0x50, int maximum = 0,
           const ExitSet* exits = nullptr) {
    type(keys);
    return line_edit(flags, -1, -1, 0, text, cursor, maximum, exits);
  }
};

TEST_F(LineEditTest, ArrowsHomeEndBackspaceAndDeleteOnUtfEightText) {
  NLSon = 1;
  std::string text;
  int cursor = 1;
  const std::string left = "\x1B[D", home = "\x1B[H", end = "\x1B[F", del = "\x1B[3~";
  // Type "héllo€", go home, delete é-less start, insert at the front, end, backspace the euro.
  edit("h\xC3\xA9llo\xE2\x82\xAC" + left + left + "X" + home + del + "Y" + end + "\x7F\r", text, cursor,
       0x50 | edit_flag::insert_mode);
  EXPECT_EQ(text, "Y\xC3\xA9llXo");
  EXPECT_EQ(cursor, 7);
}

TEST_F(LineEditTest, OverwriteEraseAndTheCutBuffer) {
  std::string text = "abcdef";
  int cursor = 4;
  edit("\x7F\r", text, cursor, 0x50);  // overwrite mode: the character becomes a blank
  EXPECT_EQ(text, "ab def");
  text = "abcdef";
  cursor = 7;
  edit("\x7F\r", text, cursor, 0x50);  // at the end it shortens the text
  EXPECT_EQ(text, "abcde");
  text = "line";
  cursor = 5;
  edit("\x15\r", text, cursor, 0x70);  // delete the line
  EXPECT_EQ(text, "");
  text.clear();
  cursor = 1;
  edit("\x19\r", text, cursor, 0x70);  // restore it, in a later edit
  EXPECT_EQ(text, "line");
  text = "ab";
  cursor = 3;
  edit("\x1Bt\r", text, cursor, 0x70);  // transpose
  EXPECT_EQ(text, "ba");
}

TEST_F(LineEditTest, TheMaximumAndTheExitSet) {
  std::string text;
  int cursor = 1;
  EXPECT_EQ(edit("abcde", text, cursor, 0x70 | edit_flag::end_when_full, 5), 0);
  EXPECT_EQ(text, "abcde");
  text.clear();
  cursor = 1;
  edit("abcdef\r", text, cursor, 0x70, 5);
  EXPECT_EQ(text, "abcde");
  EXPECT_NE(screen().find('\a'), std::string::npos);
  ExitSet history;
  history.add(6);
  history.add(7);
  text = "kept";
  cursor = 5;
  EXPECT_EQ(edit("!\x1B[A", text, cursor, 0x70, 0, &history), 6);
  EXPECT_EQ(text, "kept!");
}

TEST_F(LineEditTest, WordsAreRunsOfLetters) {
  std::string text = "ab12cd";
  int cursor = 1;
  edit(
      "\x1B"
      "fX\r",
      text, cursor, 0x70);
  EXPECT_EQ(text, "ab12Xcd");
}

TEST_F(LineEditTest, AWindowScrollsByAThirdOfItsWidth) {
  std::string text(30, 'x');
  int cursor = 10;
  type("\x1B[C\r");
  term.width = 80;
  line_edit(0x70, 5, 2, 10, text, cursor, 0, nullptr);
  EXPECT_EQ(cursor, 11);
  const std::string shown = screen();
  // The window was redrawn from the fourth character with the cursor in its eighth column.
  EXPECT_NE(shown.find("\x1B[3;6H" + std::string(10, 'x') + "\x1B[3;13H"), std::string::npos) << shown;
}

TEST_F(LineEditTest, UnboundSequencesRingTheBell) {
  std::string text;
  int cursor = 1;
  // The Enter comes once the type-ahead behind the unbound sequence was dropped and the editor
  // waits for the next key.
  const pid_t editor = static_cast<pid_t>(::syscall(SYS_gettid));
  std::thread enter([this, editor] {
    EXPECT_TRUE(
        await([&] { return unread() == 0 && scheduling_state(editor) == 'S'; }, std::chrono::seconds(60)));
    type("\r");
  });
  edit(
      "\x1B[Z"
      "dropped",
      text, cursor, 0x70);
  enter.join();
  EXPECT_EQ(text, "");
  EXPECT_NE(screen().find('\a'), std::string::npos);
}

// INPUT through the line editor, as while the sentence editor is on.
class LineEditInputTest : public LineEditTest {
 protected:
  void SetUp() override {
    LineEditTest::SetUp();
    saved_ = input_statement_settings;
    input_statement_settings = {0, 3};
  }
  void TearDown() override {
    input_statement_settings = saved_;
    LineEditTest::TearDown();
  }
  std::string input_line(const std::string& keys, std::uint32_t prompt = '?', unsigned flags = 0) {
    type(keys);
    return input_statement(prompt, 0, flags);
  }
  InputStatementSettings saved_;
};

TEST_F(LineEditInputTest, TheInsertModeToggledInOneInputIsTheModeOfTheNext) {
  const std::string left = "\x1B[D", toggle = "\x1B[2~";
  EXPECT_EQ(input_line("ab" + left + toggle + "X\r"), "aX");
  EXPECT_EQ(input_statement_settings.first, 5);
  EXPECT_EQ(input_line("cd" + left + "Y\r"), "cY") << "the next INPUT starts in overwrite mode";
  EXPECT_EQ(input_line(toggle + "ef" + left + "Z\r"), "eZf");
  EXPECT_EQ(input_statement_settings.first, 0);
}

TEST_F(LineEditInputTest, ThePromptAndTheFinalNewlineAreTheStatementsOwn) {
  screen();
  EXPECT_EQ(input_line("a\r", '?', input_flag::no_final_newline), "a");
  const std::string unended = screen();
  EXPECT_EQ(unended.substr(0, 1), "?");
  EXPECT_EQ(unended.find('\n'), std::string::npos) << "no newline after the line";
  EXPECT_EQ(input_line("a\r"), "a");
  EXPECT_NE(screen().find("\r\n"), std::string::npos);
  NLSon = 1;
  EXPECT_EQ(input_line("b\r", 0x20AC), "b");
  EXPECT_EQ(screen().substr(0, 3), "\xE2\x82\xAC") << "a prompt of NLS is a character, not one byte of it";
}

TEST_F(LineEditInputTest, PositionedFieldsAreWindowsOfTheLineEditor) {
  type("X\r");
  FieldResult r = input_line_edit({.column = 5, .row = 2, .value = "old", .maximum = 10}, 0);
  EXPECT_EQ(r.text, "Xold") << "the value is edited where it stands";
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(screen().find("\x1B[3;6H"), std::string::npos) << "the window is at the field";

  // EDITINPUT starts at its position and ends at a function of its packed set.
  ExitSet up;
  const std::string packed = pack_exit_functions("6");
  std::copy(packed.begin(), packed.end(), up.bits.begin());
  type("\x1B[C\x1B[A");
  r = input_line_edit({.column = 5,
                       .row = 2,
                       .value = "abcdef",
                       .maximum = 10,
                       .statement = FieldStatement::editinput,
                       .exits = &up},
                      3);
  EXPECT_EQ(r.text, "abcdef");
  EXPECT_EQ(r.exit_code, 256 * 3 + 6);

  // GETKEY gives a key of the line editor's bindings with the function it invokes.
  type("\x1B[D");
  r = input_line_edit({.statement = FieldStatement::getkey, .flags = field_flag::key_mode}, 0);
  EXPECT_EQ(r.text, "\x1B[D");
  EXPECT_EQ(r.exit_code, 4);
  type("q");
  EXPECT_EQ(input_line_edit({.statement = FieldStatement::getkey, .flags = field_flag::key_mode}, 0).text,
            "q");
}

}  // namespace
}  // namespace kestrune::testing
