#include <fmt/format.h>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/process/message_source.h"
#include "device/terminal/cursor.h"
#include "device/terminfo.h"
#include "device_fixture.h"
#include "nls/map.h"
#include "nls/session/session.h"

namespace kestrune::testing {
namespace {

template <class F>
std::optional<int> fatal_status(F&& f) {
  try {
    f();
    return std::nullopt;
  } catch (const FatalUnwind& u) {
    return u.status;
  }
}

class PrintTest : public DeviceTest {
 protected:
  // Print unit 0 writes to hold file P#0000 with a small page.
  void hold_unit(int width, int length, int top, int bottom) {
    saved_template_ = print_template();
    PrintUnit t = saved_template_;
    t.mode = OutputMode::hold_file;
    t.flags &= ~pu::spooled;
    t.width = width;
    t.length = length;
    t.top_margin = top;
    t.bottom_margin = bottom;
    set_print_template(t);
    term.printer_width = width;
    term.printer_length = length;
  }
  void TearDown() override {
    set_print_template(saved_template_);
    term = TerminalRecord{};
    DeviceTest::TearDown();
  }
  void lines(int channel, int from, int to) {
    for (int i = from; i <= to; ++i) {
      Pprint(channel, "L" + std::to_string(i));
      Pcrlf(channel);
    }
  }
  PrintUnit saved_template_;
};

TEST_F(PrintTest, HoldFileHasExactPagesHeadingsFootingsAndMargins) {
  console_to_file();
  hold_unit(20, 10, 1, 1);
  Popen(1);
  Phfset(1, true, "Page 'P'", 0, 0);
  Phfset(1, false, "END", 0, 0);
  EXPECT_EQ(Pctrl[1].unit->body_lines, 6);
  lines(1, 1, 8);
  Pclose(1);
  EXPECT_EQ(read_file(home_ / "&HOLD&/P#0000"),
            "\r\nPage    1\r\nL1\r\nL2\r\nL3\r\nL4\r\nL5\r\nL6\r\nEND\r\n"
            "\f\r\nPage    2\r\nL7\r\nL8\r\n\r\n\r\n\r\n\r\nEND\r\n\r\n");
}

TEST_F(PrintTest, PrinterPageOfSixtySixLinesEndsAfterSixty) {
  console_to_file();
  hold_unit(132, 66, 3, 3);
  Popen(1);
  lines(1, 1, 61);
  Pclose(1);
  std::string expected = "\r\n\r\n\r\n";
  for (int i = 1; i <= 60; ++i) expected += "L" + std::to_string(i) + "\r\n";
  expected += "\f\r\n\r\n\r\nL61\r\n";
  EXPECT_EQ(read_file(home_ / "&HOLD&/P#0000"), expected);
}

TEST_F(PrintTest, NumberedHoldFilesTakeASuffixAndSayTheirName) {
  console_to_file();
  hold_unit(80, 66, 0, 0);
  PrintUnit numbered = print_template();
  numbered.flags |= pu::numbered_hold;
  set_print_template(numbered);
  Popen(1);
  Pprint(1, "x");
  Pclose(1);
  EXPECT_EQ(read_file(home_ / "&HOLD&/P#0000_1"), "x");
  EXPECT_EQ(file_output(), "Hold file P#0000_1\n");
}

// The line that names a numbered hold file is the installation's message.
class HoldNameText : public MessageSource {
 public:
  HoldNameText() { set_message_source(this); }
  ~HoldNameText() override { set_message_source(nullptr); }
  std::optional<std::string> read(int number) override {
    if (number == msg::hold_file_name.number) return std::string("Spooled to %s\xFE");
    return built_in_messages().read(number);
  }
};

TEST_F(PrintTest, TheHoldFilesNameIsSaidInTheInstallationsWords) {
  const HoldNameText text;
  console_to_file();
  hold_unit(80, 66, 0, 0);
  PrintUnit numbered = print_template();
  numbered.flags |= pu::numbered_hold;
  set_print_template(numbered);
  Popen(1);
  Pclose(1);
  EXPECT_EQ(file_output(), "Spooled to P#0000_1\n");
}

TEST_F(PrintTest, PipedTerminalOutputHasNoPauseNoScreenControlAndNoCarriageReturn) {
  console_to_file();
  EXPECT_FALSE(Pctrl[0].unit->flags & pu::pause);
  for (int i = 0; i < 100; ++i) {
    Pprint(0, "line");
    Pcrlf(0);
  }
  Pwrite_text(0, cursor(-1, 0));
  Pwrite_text(0, cursor(3, 4));
  const std::string out = file_output();
  EXPECT_EQ(out.size(), 500u);
  EXPECT_EQ(out.find('\r'), std::string::npos);
  EXPECT_EQ(out.find('\x1B'), std::string::npos);
  EXPECT_EQ(cursor(-79, 0), "\x7F~}|{");  // not screen control: always given
}

// A printer that pauses at its page ends writes its line end there only to set the pause's
// prompt apart; without the prompt the form feed of the next page ends the line.
TEST_F(PrintTest, APrinterPauseWithoutItsPromptWritesNoLineEnd) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "\n\n\n\n", 4), 4);
  ::close(fds[1]);
  console_to_file(fds[0]);
  hold_unit(80, 2, 0, 0);
  const auto page_end = [&](bool page_message) {
    output_switches.page_message = page_message;
    Popen(1);
    Pctrl[1].unit->flags |= pu::pause;
    Pctrl[1].unit->body_lines = 2;
    for (const char* line : {"a", "b"}) {
      Pprint(1, line);
      Pcrlf(1);
    }
    Pclose(1);
    std::string text = read_file(home_ / "&HOLD&/P#0000");
    std::filesystem::remove(home_ / "&HOLD&/P#0000");
    return text;
  };
  EXPECT_EQ(page_end(true), "a\r\nb\r\n");
  EXPECT_EQ(page_end(false), "a\r\nb");
  ::close(fds[0]);
}

TEST_F(PrintTest, LineStartsAndPageEndsWithoutPaging) {
  console_to_file();
  Pprint(0, "a");
  Pnewline_once(0, false);
  Pnewline_once(0, false);  // the request stands: no second line
  Pnewline_once(0, true);
  Pprint(0, "b");
  Peject(0);  // the line is ended; a pipe gets no clear-screen
  EXPECT_EQ(file_output(), "a\n\nb\n");
  hold_unit(80, 66, 0, 0);
  PrintUnit unpaged = print_template();
  unpaged.flags &= ~(pu::paging | pu::paging_requested);
  set_print_template(unpaged);
  Popen(1);
  Pprint(1, "x");
  Peject(1);
  Pclose(1);
  EXPECT_EQ(read_file(home_ / "&HOLD&/P#0000"), "x\r\n\f");
}

TEST_F(PrintTest, HushAndDiversion) {
  console_to_file();
  ASSERT_TRUE(divert_open(home_ / "divert"));
  output_switches.divert = true;
  Pprint(0, "both");
  output_switches.hush = true;
  Pprint(0, "-hidden");
  output_switches.divert_only = true;
  Pprint(0, "-divert");
  Pcrlf(0);
  ASSERT_TRUE(divert_open(""));
  EXPECT_EQ(file_output(), "both");
  EXPECT_EQ(read_file(home_ / "divert"), "both-divert\n");
}

// Under PI/Open the marks print as the terminal's characters for them, on the screen and in
// DIVERT.OUT alike.
TEST_F(PrintTest, TheDivertedCopyShowsTheMarksAsTheScreenDoes) {
  console_to_file();
  const std::optional<std::string> saved = Terminfo->strings[cap::mark_graphics];
  Terminfo->strings[cap::mark_graphics] = "\x7F~}|{";
  ASSERT_TRUE(divert_open(home_ / "divert"));
  output_switches.divert = true;
  output_switches.pi_open = true;
  Pprint(0,
         "a\xFE"
         "b\xFD"
         "c");
  Pcrlf(0);
  ASSERT_TRUE(divert_open(""));
  Terminfo->strings[cap::mark_graphics] = saved;
  EXPECT_EQ(file_output(), "a~b}c\n");
  EXPECT_EQ(read_file(home_ / "divert"), "a~b}c\n");
}

// A line goes out through the terminal's map: as it stands where the map takes its bytes to
// themselves, mapped where it holds another character or the map changes an ASCII byte.
TEST_F(PrintTest, ALineGoesThroughTheTerminalsMap) {
  console_to_file();
  const auto latin = [](MapBuffer& map, char a_to) {
    set_map_kind(map, 0, 0);
    ASSERT_EQ(NLSaddmap(map, "", "3F", 1, EntryType::plain), 0);
    for (unsigned b = 0; b < 0x80; ++b) {
      const std::string hex = fmt::format("{:02X}", b);
      const std::string to = b == 'a' ? fmt::format("{:02X}", static_cast<unsigned>(a_to)) : hex;
      ASSERT_EQ(NLSaddmap(map, hex, to, b < 32 ? 0 : 1, EntryType::plain), 0);
    }
    ASSERT_EQ(NLSaddmap(map, "C3A9", "E9", 1, EntryType::plain), 0);
  };
  MapBuffer same, upper;
  latin(same, 'a');
  latin(upper, 'A');
  const int nls_was = NLSon;
  NLSon = 1;
  Pset_termmap(&same.map());
  Pprint(0, "plain text");
  Pcrlf(0);
  Pprint(0, "caf\xC3\xA9");
  Pcrlf(0);
  Pset_termmap(&upper.map());
  Pprint(0, "abc");
  Pcrlf(0);
  Pset_termmap(nullptr);
  NLSon = nls_was;
  EXPECT_EQ(file_output(), "plain text\ncaf\xE9\nAbc\n");
}

TEST_F(PrintTest, DelayMarksBecomePadding) {
  console_to_file();
  const struct {
    STR text;
    int speed;
    std::string out;
  } cases[] = {{"a$<5>b", 13, std::string("a") + std::string(5, '\0') + "b"},
               {"$<2.5>", 12, std::string(2, '\0')},
               {"$<5>", 0, ""},
               {"$<x>", 13, "$<x>"},
               {"$<2.55>", 13, "$<2.55>"},
               {"$<5", 13, "$<5"}};
  for (const auto& c : cases) {
    OutputStream s;
    const std::string path = home_ / "pad";
    s.attach(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), path, true);
    tputs_padded(c.text, s, c.speed);
    s.close();
    EXPECT_EQ(read_file(path), c.out) << c.text;
  }
}

TEST_F(PrintTest, SqlCallsCaptureOnlyMessageTextsWithTheirHeaders) {
  console_to_file();
  output_switches.sql_depth = 1;
  Pprint(0, "discarded");
  output_switches.exec_mode_flags |= exec_mode::printing_warning | exec_mode::header_due;
  Pcapture_text(
      "a\xFE"
      "b\xFD"
      "c",
      1234);
  output_switches.exec_mode_flags |= exec_mode::printing_fatal | exec_mode::header_due;
  output_switches.exec_mode_flags &= ~exec_mode::printing_warning;
  Pcapture_text("bad", 99);
  EXPECT_EQ(ErrorQueue(),
            "1234\xFDW\xFD"
            "a,b*c\xFE"
            "99\xFD"
            "F\xFD"
            "bad");
  output_switches.sql_depth = 0;
  EXPECT_EQ(file_output(), "");
}

TEST_F(PrintTest, SeventeenthUnitIsRefused) {
  console_to_file();
  hold_unit(80, 66, 0, 0);
  for (int unit = 0; unit < 15; ++unit) Popen(unit + 1);
  const auto status = fatal_status([] { Popen(20); });
  EXPECT_EQ(status, std::optional<int>(msg::print_units_full.number));
}

TEST_F(PrintTest, ReopeningResetsThePageAndDropsTheHeading) {
  console_to_file();
  hold_unit(80, 20, 0, 0);
  Popen(1);
  Phfset(1, true, "H", 0, 0);
  Pprint(1, "x");
  EXPECT_EQ(Pctrl[1].unit->page, 1);
  Popen(1);
  EXPECT_EQ(Pctrl[1].unit->page, 0);
  EXPECT_FALSE(Pctrl[1].unit->heading.has_value());
}

TEST_F(PrintTest, AClosedPipeEndsTheProcessWithItsReason) {
  EXPECT_EXIT(
      {
        int fds[2];
        if (::pipe(fds) != 0) std::exit(9);
        ::close(fds[0]);
        try {
          console_attach(-1, fds[1]);
          term_mode_set();
          terminal_channel_init();
          Pprint(0, "lost");
          flush_all_output();
          Pcrlf(0);
        } catch (...) {
          std::exit(1);  // the end of the process, which has no host here
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(1), "standard output(.|\n)*32");
}

TEST_F(PrintTest, AFullDiskUnderAPrintUnitIsReported) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP();
  console_to_file();
  hold_unit(80, 66, 0, 0);
  Popen(1);
  PrintUnit& u = *Pctrl[1].unit;
  Pctrl[1].stream->close();
  u.mode = OutputMode::device;
  u.path = "/dev/full";
  Popen(1);
  Pprint(1, "x");
  flush_all_output();
  EXPECT_EQ(fatal_status([] { Pcrlf(1); }), std::optional<int>(msg::print_output_failed.number));
  EXPECT_FALSE(Pctrl[1].unit->flags & pu::open);
}

}  // namespace
}  // namespace kestrune::testing
