#include <fmt/format.h>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/process/message_source.h"
#include "base/time/dates.h"
#include "conv/dates.h"
#include "device/terminal/cursor.h"
#include "device_fixture.h"
#include "nls/map.h"
#include "nls/session/locale.h"
#include "nls/session/session.h"

namespace kestrune::testing {
namespace {

class PageTest : public DeviceTest {
 protected:
  void on_terminal(int lines) {
    console_to_pty();
    terminal_settings.invert_case = false;
    term.length = lines;
    terminal_channel_init();
    screen();
  }
  void print_lines(int n) {
    for (int i = 1; i <= n; ++i) {
      Pprint(0, "L" + std::to_string(i));
      Pcrlf(0);
    }
  }
};

TEST_F(PageTest, ThePauseWaitsAtEachScreenAndObeysItsKeys) {
  on_terminal(5);  // four lines and the pause line
  ASSERT_TRUE(Pctrl[0].unit->flags & pu::pause);
  type(" ");
  print_lines(5);
  const std::string prompt(msg::page_pause_prompt.text);
  EXPECT_EQ(screen(), "L1\r\nL2\r\nL3\r\nL4\r\n" + prompt + "\r\nL5\r\n");
  // N: no more pauses on this channel.
  type("n");
  print_lines(12);
  EXPECT_FALSE(Pctrl[0].unit->flags & pu::pause);
  const std::string after = screen();
  EXPECT_EQ(after.find(prompt), after.rfind(prompt)) << "paused again";
}

TEST_F(PageTest, QuitAtThePauseStopsTheCommand) {
  on_terminal(5);
  type("q");
  try {
    print_lines(10);
    FAIL() << "did not stop";
  } catch (const FatalUnwind& u) {
    EXPECT_EQ(u.status, 50000);
  }
  const std::string shown = screen();
  EXPECT_NE(shown.find(msg::page_quit_text.text), std::string::npos);
  EXPECT_EQ(shown.find("L5"), std::string::npos);
  // Under BREAK OFF the quit key only goes on.
  output_switches.break_inhibit = 1;
  Popen(0);
  type("q");
  print_lines(6);
  EXPECT_NE(screen().find("L6"), std::string::npos);
}

// DIVERT.OUT keeps the report's lines, the line ends around each pause and the quit text; the
// pause's prompt is the screen's alone.
TEST_F(PageTest, TheDivertedCopyHoldsThePauseAndTheQuit) {
  on_terminal(5);
  const std::string path = home_ / "divert";
  ASSERT_TRUE(divert_open(path));
  output_switches.divert = true;
  type(" q");
  try {
    print_lines(10);
    FAIL() << "did not stop";
  } catch (const FatalUnwind& u) {
    EXPECT_EQ(u.status, 50000);
  }
  (void)divert_open("");
  output_switches.divert = false;
  EXPECT_EQ(read_file(path),
            "L1\nL2\nL3\nL4\n\nL5\nL6\nL7\nL8\n\n" + std::string(msg::page_quit_text.text) + "\n");
}

// The pause's prompt and the quit text are the installation's messages, as every other text.
class PauseTexts : public MessageSource {
 public:
  PauseTexts() { set_message_source(this); }
  ~PauseTexts() override { set_message_source(nullptr); }
  std::optional<std::string> read(int number) override {
    if (number == msg::page_pause_prompt.number) return std::string("More? \xFE");
    if (number == msg::page_quit_text.number) return std::string("Stopped here.\xFE");
    return built_in_messages().read(number);
  }
};

TEST_F(PageTest, ThePauseTextsComeFromTheInstallationsMessages) {
  const PauseTexts texts;
  on_terminal(5);
  type(" q");
  try {
    print_lines(10);
    FAIL() << "did not stop";
  } catch (const FatalUnwind& u) {
    EXPECT_EQ(u.status, 50000);
  }
  const std::string shown = screen();
  EXPECT_EQ(shown, "L1\r\nL2\r\nL3\r\nL4\r\nMore? \r\nL5\r\nL6\r\nL7\r\nL8\r\nMore? \r\nStopped here.\r\n");
}

TEST_F(PageTest, NoPauseUnderThePausePreventionLevelOrOnAddressedScreens) {
  on_terminal(5);
  output_switches.page_pause_level = 1;
  print_lines(12);
  EXPECT_EQ(screen().find(msg::page_pause_prompt.text), std::string::npos);
  output_switches.page_pause_level = 0;
  Popen(0);
  (void)cursor(0, 0);
  print_lines(12);
  EXPECT_EQ(screen().find(msg::page_pause_prompt.text), std::string::npos);
}

TEST_F(PageTest, ClosingAReportWithAFootingEndsItsPageAndStartsNoOther) {
  on_terminal(8);
  Phfset(0, true, "HEAD", 0, 0);
  Phfset(0, false, "f", 0, 0);
  type(" ");
  print_lines(2);
  Pclose(0);
  const std::string shown = screen();
  EXPECT_NE(shown.find("f"), std::string::npos) << "no footing:\n" << shown;
  EXPECT_EQ(shown.find("HEAD"), shown.rfind("HEAD")) << "a second page's heading:\n" << shown;
  // The next output starts at the top of the screen with no heading of the closed report.
  Pprint(0, "next");
  Pcrlf(0);
  const std::string after = screen();
  EXPECT_EQ(after.find("HEAD"), std::string::npos) << after;
  EXPECT_NE(after.find("next"), std::string::npos) << after;
}

// The pause's prompt takes a line of the page only where the page pauses with its prompt: a
// screen, unless the heading says N or PAGE.MESSAGE is off; a pipe fills its pages.
TEST_F(PageTest, OnlyAPromptingPauseTakesALineOfThePage) {
  const auto body_lines = [&](bool terminal, const char* heading, bool page_message) {
    output_switches.page_message = page_message;
    if (terminal)
      on_terminal(10);
    else
      console_to_file();
    Pctrl[0].unit->length = 10;
    Pctrl[0].unit->top_margin = Pctrl[0].unit->bottom_margin = 0;
    Phfset(0, true, heading, 0, 0);
    return Pctrl[0].unit->body_lines;
  };
  EXPECT_EQ(body_lines(true, "HEAD", true), 8);
  EXPECT_EQ(body_lines(true, "HEAD", false), 9);
  EXPECT_EQ(body_lines(true, "HEAD'N'", true), 9);
  EXPECT_EQ(body_lines(false, "HEAD", true), 9);
  // A piped report's page is as long as the page length.
  output_switches.page_message = true;
  print_lines(20);
  const std::string out = file_output();
  EXPECT_EQ(out.substr(0, out.find("L10")), "HEAD\nL1\nL2\nL3\nL4\nL5\nL6\nL7\nL8\nL9\nHEAD\n");
}

class HeadingTest : public DeviceTest {
 protected:
  std::string page(STR heading, int width, int option_bits = 0, int margin = 0, int page_number = 1) {
    console_to_file();
    Pctrl[0].unit->width = width;
    Pctrl[0].unit->top_margin = 0;
    Phfset(0, true, heading, option_bits, margin);
    Pctrl[0].unit->page = page_number - 1;
    Pprint(0, "");
    return file_output();
  }
};

TEST_F(HeadingTest, CodesAndExpandsItsOptions) {
  const struct {
    STR heading;
    int width, bits, page;
    std::string shown;
  } cases[] = {
      {"Page 'P'", 40, 0, 7, "Page    7\n"},
      {"'PPP'", 40, 0x1, 7, "  7\n"},
      {"'G'Title'G'", 20, 0, 1, "       Title       \n"},
      {"'C'Mid", 11, 0, 1, "    Mid\n"},
      {"'X'", 40, 0, 1, "'X\n"},
      {"A'L'B", 40, 0, 1, "A\nB\n"},
      {"A]B^", 40, 0, 3, "A\nB   3\n"},
      {"''Q'Q'\\]^", 40, 0, 3, "'Q\\]^\n"},
      {"Caf\xE9 \xF5\xFF\xFE", 40, 0, 1, "Caf\xE9 \xF5\xFF\xFE\n"},  // one-byte letters print as themselves
  };
  for (const auto& c : cases) {
    print_channels_reset();
    EXPECT_EQ(page(c.heading, c.width, c.bits, 0, c.page), c.shown) << c.heading;
  }
}

TEST_F(HeadingTest, AMarginDropsOnlyTheBlanksAfterAFinalL) {
  EXPECT_EQ(page("  Report", 40, 0, 2), "  Report\n");
  print_channels_reset();
  EXPECT_EQ(page("  Report'L'", 40, 0, 2), "  Report\n\n");
}

TEST_F(HeadingTest, LongHeadingsBreakAtThePageWidthAndCountTheirLines) {
  EXPECT_EQ(page("abcdefghij", 4), "abcd\nefgh\nij\n");
  EXPECT_EQ(Pctrl[0].unit->line, 2);
}

// A heading's lines without a page number, date or other changing part are the same at every
// page: each page shows them as laid out under the unit's width as it stands then, wrapped
// lines and their count included, beside a page number that changes.
TEST_F(HeadingTest, FixedLinesFollowTheWidthAtEveryPage) {
  console_to_file();
  PrintUnit& u = *Pctrl[0].unit;
  u.top_margin = 0;
  u.width = 20;
  Phfset(0, true, "'G'Cols'G''L'Page 'P''L'abcdefghijklmnopqrstuvwxy", 0, 0);
  const struct {
    int width, page;
    std::string shown;
    int lines;
  } cases[] = {
      {20, 1, "        Cols        \nPage    1\nabcdefghijklmnopqrst\nuvwxy\n", 1},
      {20, 2, "        Cols        \nPage    2\nabcdefghijklmnopqrst\nuvwxy\n", 1},
      {10, 3, "   Cols   \nPage    3\nabcdefghij\nklmnopqrst\nuvwxy\n", 2},
      {20, 4, "        Cols        \nPage    4\nabcdefghijklmnopqrst\nuvwxy\n", 1},
  };
  std::size_t shown_before = 0;
  for (const auto& c : cases) {
    u.width = c.width;
    u.page = c.page;
    u.line = 0;
    Pheading(0, true);
    const std::string out = file_output();
    EXPECT_EQ(out.substr(shown_before), c.shown) << c.width << " " << c.page;
    EXPECT_EQ(u.line, c.lines) << c.width << " " << c.page;
    shown_before = out.size();
  }
  // Another text on the same unit is laid out afresh.
  Phfset(0, true, "'G'Rows'G'", 0, 0);
  u.line = 0;
  Pheading(0, true);
  EXPECT_EQ(file_output().substr(shown_before), "        Rows        \n");
}

// Under NLS a fixed line is laid out by the widths of the unit's map: another map, which shows
// a letter two columns wide, lays it out again, and the first map's layout comes back with it.
TEST_F(HeadingTest, FixedLinesFollowTheUnitsMap) {
  const auto ascii = [](MapBuffer& map, unsigned wide) {
    set_map_kind(map, 0, 0);
    ASSERT_EQ(NLSaddmap(map, "", "3F", 1, EntryType::plain), 0);
    for (unsigned b = 0; b < 0x80; ++b) {
      const std::string hex = fmt::format("{:02X}", b);
      ASSERT_EQ(NLSaddmap(map, hex, hex, b < 32 ? 0 : b == wide ? 2 : 1, EntryType::plain), 0);
    }
  };
  MapBuffer narrow, wide;
  ascii(narrow, 0);
  ascii(wide, 'W');
  console_to_file();
  PrintUnit& u = *Pctrl[0].unit;
  u.top_margin = 0;
  u.width = 4;
  Phfset(0, true, "WWW", 0, 0);
  const int nls_was = NLSon;
  NLSon = 1;
  const struct {
    const nls_map* map;
    std::string shown;
    int lines;
  } cases[] = {{&narrow.map(), "WWW\n", 0}, {&wide.map(), "WW\nW\n", 1}, {&narrow.map(), "WWW\n", 0}};
  std::size_t shown_before = 0;
  for (const auto& c : cases) {
    u.map = c.map;
    u.line = 0;
    Pheading(0, true);
    const std::string out = file_output();
    EXPECT_EQ(out.substr(shown_before), c.shown);
    EXPECT_EQ(u.line, c.lines);
    shown_before = out.size();
  }
  u.map = nullptr;
  NLSon = nls_was;
}

TEST_F(HeadingTest, EmptyHeadingAndFootingSwitchPagingOff) {
  console_to_file();
  Phfset(0, true, "HEAD", 0, 0);
  EXPECT_TRUE(Pctrl[0].unit->flags & pu::paging);
  Phfset(0, true, "", 0, 0);
  EXPECT_FALSE(Pctrl[0].unit->flags & pu::paging);
  try {
    Phfset(0, true, std::string(2049, 'x'), 0, 0);
    FAIL();
  } catch (const FatalUnwind& u) {
    EXPECT_EQ(u.status, msg::heading_too_long.number);
  }
}

TEST_F(HeadingTest, DateAndTimeByTheirConversions) {
  std::string date;
  (void)date_oc(today(), "DL", date);
  ASSERT_FALSE(date.empty());
  EXPECT_EQ(page("On 'D'", 60), "On " + date + "\n");
  print_channels_reset();
  const std::string with_time = page("'T'", 60);
  EXPECT_NE(with_time.find("  " + date), std::string::npos) << with_time;
}

// While the locale's time conventions are in force, a heading's date and time are the locale's,
// and a date after a time takes its second date form; the codes set once do the same.
TEST_F(HeadingTest, DateAndTimeFollowTheLocaleWhileItsConventionsAreInForce) {
  LocaleConventions::Time& clock = NLSLCGlobal.conventions.time;
  const LocaleConventions::Time saved = clock;
  clock.date_code = {"D4/", "D2-", ""};
  clock.time_code = {"MTH", "", ""};
  NLSLCGlobal.current[locale_category::time].type = CategoryType::strings;
  NLSon = NLSlcmode = 1;
  std::string first, second;
  (void)date_oc(today(), "D4/", first);
  (void)date_oc(today(), "D2-", second);
  const auto twelve_hour = [](const std::string& text, std::size_t at) {
    return text.substr(at, 2) == "AM" || text.substr(at, 2) == "PM";
  };
  const struct {
    STR heading;
    int bits;
  } cases[] = {{"'D' 'T'", 0}, {"'D' 'T'", 0x1}};
  for (const auto& c : cases) {
    print_channels_reset();
    const std::string shown = page(c.heading, 60, c.bits);
    // "mm/dd/yyyy hh:mmAM  dd-mm-yy"
    EXPECT_EQ(shown.substr(0, first.size() + 1), first + " ") << c.bits << ": " << shown;
    EXPECT_TRUE(twelve_hour(shown, first.size() + 6)) << c.bits << ": " << shown;
    EXPECT_EQ(shown.substr(first.size() + 8), "  " + second + "\n") << c.bits << ": " << shown;
  }
  NLSon = NLSlcmode = 0;
  NLSLCGlobal.current[locale_category::time].type = CategoryType::none;
  clock = saved;
}

TEST_F(HeadingTest, SlotTextsAreCutAndPadded) {
  heading_texts.file_name = "CUSTOMERS";
  heading_texts.record_id = "42";
  EXPECT_EQ(page("'F4'|'R5'|", 40), "CUST|42   |\n");
}

class CursorTest : public DeviceTest {};

TEST_F(CursorTest, ParameterLanguage) {
  const struct {
    STR string;
    std::vector<long> p;
    std::string out;
  } cases[] = {
      {"%p1%c", {0}, "\x80"},
      {"%p1%02d|%p1%3d", {5}, "05|  5"},
      {"%i%p1%d;%p2%d", {0, 0}, "1;1"},
      {"%p1%p2%/%d %p1%p2%m%d", {7, 0}, "0 0"},
      {"%?%p1%{3}%>%tbig%e%p1%{1}%=%tone%esmall%;", {5}, "big"},
      {"%?%p1%{3}%>%tbig%e%p1%{1}%=%tone%esmall%;", {1}, "one"},
      {"%?%p1%{3}%>%tbig%e%p1%{1}%=%tone%esmall%;", {0}, "small"},
      {"%p1%Pa%ga%ga%+%d", {4}, "8"},
      {"%'A'%c%x%l", {}, "A"},
  };
  for (const auto& c : cases) EXPECT_EQ(terminfo_expand(c.string, c.p), c.out) << c.string;
  const TparmValue values[] = {{0L}, {std::string("txt")}};
  EXPECT_EQ(tparm_eval("%p1%c%p2%s", values), std::string("\0txt", 4));
  const TparmValue null_value[] = {{0L, true}};
  EXPECT_THROW((void)tparm_eval("%p1%d", null_value), FatalUnwind);
}

TEST_F(CursorTest, ScreenCodes) {
  term_init_type("console");
  EXPECT_EQ(expand_cursor(-1, 0), "\x1B[H\x1B[2J");
  EXPECT_EQ(expand_cursor(0, 0), "\x1B[1;1H");
  EXPECT_EQ(expand_cursor(4, -1), "\x1B[5G");
  EXPECT_EQ(expand_cursor(6, -2), "\x1B[7d");
  EXPECT_EQ(expand_cursor(-9, 3), "\x1B[3D");
  EXPECT_EQ(expand_cursor(-200, 0), "");
  Terminfo->strings[cap::column_address].reset();
  EXPECT_EQ(expand_cursor(3, -1), "\r\x1B[C\x1B[C\x1B[C");
  Terminfo->strings[444] = "qAxB";
  EXPECT_EQ(expand_cursor(-41, 1), "A");
  EXPECT_EQ(expand_cursor(-41, 2), "B");
  Terminfo->strings[371] = "D";  // a delete-character string without a parameter repeats
  EXPECT_EQ(expand_cursor(-22, 3), "DDD");
  // A cursor address that would hold a line feed steps around it.
  Terminfo->strings[cap::cursor_address] = "%p1%c%p2%c";
  terminal_settings.translate_newline_output = true;
  EXPECT_EQ(expand_cursor(5, 10), std::string("\x0B\x05") + "\x1B[A");
}

}  // namespace
}  // namespace kestrune::testing
