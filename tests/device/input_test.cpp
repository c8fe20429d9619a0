#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/process/settings.h"
#include "device_fixture.h"
#include "nls/session/session.h"

namespace kestrune::testing {
namespace {

std::string stty_g(const std::string& device) {
  std::string out;
  if (FILE* p = ::popen(("stty -g < " + device).c_str(), "r")) {
    char buffer[512];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    ::pclose(p);
  }
  return out;
}

class InputTest : public DeviceTest {
 protected:
  void on_terminal() {
    console_to_pty();
    terminal_settings.invert_case = false;
    screen();
  }
  std::string read_line(const std::string& keys, int maximum = 0, unsigned flags = 0,
                        std::uint32_t prompt = '?') {
    type(keys);
    return std::string(input(prompt, maximum, flags));
  }
};

TEST_F(InputTest, EngineModeEditsAndEchoesItself) {
  on_terminal();
  EXPECT_TRUE(terminal_settings.engine_mode);
  EXPECT_EQ(read_line("abc\x7F"
                      "d\r"),
            "abd");
  EXPECT_EQ(screen(), "?abc\b \bd\r\n");
  // Word erase takes trailing blanks first, then the word; kill with the screen style erases.
  EXPECT_EQ(read_line("one two  \x17"
                      "x\r"),
            "one x");
  screen();
  EXPECT_EQ(read_line("abc\x15"
                      "z\r"),
            "z");
  EXPECT_EQ(screen(), "?abc\b \b\b \b\b \bz\r\n");
}

TEST_F(InputTest, TheMaximumRingsTheBellOrEndsTheInput) {
  on_terminal();
  EXPECT_EQ(read_line("abcdef\r", 5), "abcde");
  EXPECT_EQ(screen(), "?abcde\a\r\n");
  EXPECT_EQ(read_line("abcde", 5, input_flag::end_at_maximum), "abcde");
  EXPECT_EQ(screen(), "?abcde\r\n");
}

TEST_F(InputTest, SpecialKeysTypeTheMarks) {
  on_terminal();
  EXPECT_EQ(read_line(std::string("a\x1E"
                                  "b\x1D"
                                  "c\x1C"
                                  "d\x14"
                                  "e\x0E"
                                  "\r")),
            std::string("a\xFE"
                        "b\xFD"
                        "c\xFC"
                        "d\xFB"
                        "e") +
                static_cast<char>(settings().null_byte));
  EXPECT_EQ(read_line("ab\x1F"), "ab_");
  terminal_settings.special[special::drop_controls] = 1;
  EXPECT_EQ(read_line("a\x01"
                      "b\r"),
            "ab");
}

TEST_F(InputTest, LettersAreCaseInvertedByDefault) {
  console_to_pty();
  EXPECT_TRUE(terminal_settings.invert_case);
  EXPECT_EQ(read_line("list Ab1\r"), "LIST aB1");
}

TEST_F(InputTest, NothingTypedWithEchoOffIsShown) {
  on_terminal();
  EXPECT_EQ(read_line("secret\x12"
                      "1\x7F"
                      "2\r",
                      0, input_flag::echo_off),
            "secret2");
  const std::string shown = screen();
  EXPECT_EQ(shown.find("secret"), std::string::npos) << shown;
  EXPECT_EQ(shown.find('2'), std::string::npos) << shown;
  EXPECT_EQ(shown, "?\r\n?");  // the prompt, and again after the retype key
  // With echo on, the retype key shows the line again.
  EXPECT_EQ(read_line("ab\x12"
                      "\r"),
            "ab");
  EXPECT_EQ(screen(), "?ab\r\n?ab\r\n");
}

// A line read whole from the terminal in the system's mode shows its prompt only where the
// engine would echo: not under HUSH, nor with echo off in the settings or for the call.
TEST_F(InputTest, ALineReadInTheSystemsModeShowsNoPromptWhereNothingIsEchoed) {
  on_terminal();
  ttyunix();
  screen();
  EXPECT_EQ(read_line("shown\n"), "shown");
  EXPECT_NE(screen().find('?'), std::string::npos);
  const auto shows_prompt = [&](unsigned flags) {
    EXPECT_EQ(read_line("line\n", 0, flags), "line");
    return screen().find('?') != std::string::npos;
  };
  output_switches.hush = true;
  EXPECT_FALSE(shows_prompt(0)) << "under HUSH";
  output_switches.hush = false;
  output_switches.divert_only = true;
  EXPECT_FALSE(shows_prompt(0)) << "with the output diverted only";
  output_switches.divert_only = false;
  EXPECT_FALSE(shows_prompt(input_flag::echo_off)) << "with echo off for the call";
  terminal_settings.echo &= ~echo_bit::on;
  EXPECT_FALSE(shows_prompt(0)) << "with echo off in the settings";
  terminal_settings.echo |= echo_bit::on;
  EXPECT_FALSE(shows_prompt(input_flag::line_mode)) << "in line mode";
}

TEST_F(InputTest, DataLinesAnswerBeforeTheTerminal) {
  on_terminal();
  DATAadd("first\xFEsecond");
  type("typed\r");
  EXPECT_EQ(std::string(input('?', 0, 0)), "first");
  EXPECT_EQ(*get_data_pending(), "second\xFE");
  EXPECT_EQ(std::string(input('?', 0, 0)), "second");
  EXPECT_FALSE(Data_stack.pending);
  EXPECT_EQ(std::string(input('?', 0, 0)), "typed");
  const std::string shown = screen();
  EXPECT_EQ(shown, "?first\r\n?second\r\n?typed\r\n");
  // Flag 8 reads the terminal and leaves the DATA queued.
  DATAadd("kept");
  EXPECT_EQ(read_line("t\r", 0, input_flag::read_terminal), "t");
  EXPECT_EQ(*get_data_pending(), "kept\xFE");
  DATAclear();
  EXPECT_FALSE(get_data_pending().has_value());
}

TEST_F(InputTest, ABackspaceInALineReadWholeTakesBackAWholeCharacter) {
  DATAadd(
      "ab\x08"
      "c");
  EXPECT_EQ(std::string(input(0, 0, 0)), "ac");
  NLSon = 1;
  DATAadd(
      "ab\xC3\xA9\x08"
      "c\xFE\x08\x08"
      "d");
  EXPECT_EQ(std::string(input(0, 0, 0)), "abc");
  EXPECT_EQ(std::string(input(0, 0, 0)), "d") << "a backspace on an empty line takes nothing";
  NLSon = 0;
}

TEST_F(InputTest, TypeAheadTest) {
  on_terminal();
  EXPECT_EQ(std::string(input(0, -1, 0)), "0");
  type("x");
  ASSERT_TRUE(await([&] { return unread() == 1; })) << "the key never reached the terminal";
  EXPECT_EQ(std::string(input(0, -1, 0)), "1");
  DATAadd("d");
  EXPECT_EQ(input_pending(-1), 1);
}

TEST_F(InputTest, TheTerminalModesComeBackExactly) {
  ASSERT_TRUE(os::open_pseudo_terminal(pty_).ok());
  const std::string before = stty_g(pty_.slave_name);
  ASSERT_FALSE(before.empty());
  console_attach(pty_.slave, pty_.slave);
  term_mode_set();
  EXPECT_NE(stty_g(pty_.slave_name), before);
  ttyunix();
  EXPECT_EQ(stty_g(pty_.slave_name), before);
  ttyze();
  ttyunix();
  EXPECT_EQ(stty_g(pty_.slave_name), before);
}

TEST_F(InputTest, TheEndOfInputEndsTheSessionAndStaysEnded) {
  on_terminal();
  ::close(pty_.master);
  pty_.master = -1;
  try {
    (void)input('?', 0, 0);
    FAIL() << "no end of input";
  } catch (const FatalUnwind& u) {
    EXPECT_EQ(u.status, msg::field_input_ended.number);
  }
  EXPECT_TRUE(input_eof);
  EXPECT_EQ(std::string(input('?', 0, 0)), "");
}

TEST_F(InputTest, PipedInputKeepsALastLineWithoutANewline) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "one\ntwo", 7), 7);
  ::close(fds[1]);
  console_to_file(fds[0]);
  EXPECT_EQ(std::string(input('?', 0, 0)), "one");
  EXPECT_EQ(std::string(input('?', 0, 0)), "two");
  output_switches.exec_mode_flags |= exec_mode::no_terminal_paging;
  try {
    (void)input('?', 0, 0);
    FAIL() << "no end of input";
  } catch (const FatalUnwind& u) {
    EXPECT_EQ(u.status, msg::input_ended_abort.number);
  }
  ::close(fds[0]);
  // Piped lines are echoed after their prompt, so that a transcript reads as typed.
  EXPECT_EQ(file_output(), "?one\n?two");
}

TEST_F(InputTest, TabsAndThePrintingEraseStyle) {
  on_terminal();
  terminal_settings.echo_tabs_as_spaces = true;
  EXPECT_EQ(read_line("\t\x7F\r"), "");
  EXPECT_EQ(screen(), "?       \b\b\b\b\b\b\b\r\n");
  terminal_settings.echo = (terminal_settings.echo & ~echo_bit::erase_style) | 6;
  EXPECT_EQ(read_line("abc\x7F\x7F"
                      "d\r"),
            "ad");
  EXPECT_EQ(screen(), "?abc\\cb/d\r\n");
}

TEST_F(InputTest, UtfEightCharactersAreWholeUnderNls) {
  NLSon = 1;
  on_terminal();
  EXPECT_EQ(read_line("a\xC3\xA9\xE2\x82\xAC\x7F"
                      "b\r",
                      3),
            "a\xC3\xA9"
            "b");
  EXPECT_EQ(screen(), "?a\xC3\xA9\xE2\x82\xAC\b \bb\r\n");
  NLSon = 0;
}

TEST_F(InputTest, TimeLimits) {
  on_terminal();
  input_settings.poll_seconds = 1;
  // Under flag 0x20 the poll interval ends the input with what was typed, and no newline.
  type("ab");
  EXPECT_EQ(std::string(input('?', 0, input_flag::display_width)), "ab");
  EXPECT_EQ(screen(), "?ab");
  // The wait hook is called at the interval, and the read goes on.
  static std::atomic<int> calls = 0;
  input_wait_hook = [] { ++calls; };
  // The user answers after the first interval.
  std::thread late([this] {
    EXPECT_TRUE(await([] { return calls.load() > 0; }, std::chrono::seconds(60)));
    type("z\r");
  });
  EXPECT_EQ(std::string(input('?', 0, 0)), "z");
  late.join();
  EXPECT_EQ(calls, 1);
  input_wait_hook = nullptr;
  input_settings = InputSettings{};
}

}  // namespace
}  // namespace kestrune::testing
