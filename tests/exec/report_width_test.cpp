// Display widths: under NLS a report measures, pads, folds and cuts its text by display columns,
// so that names with accents and wide characters line up; with NLS off every byte is a column.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "exec/report/measure.h"
#include "exec/report/report.h"
#include "nls/map.h"
#include "nls/session/session.h"
#include "platform/segments/process_segment.h"
#include "report_fixture.h"

namespace kestrune::test {
namespace {

using Lines = std::vector<std::string>;

// "Zoë" and "café" take one column a character; 山田 two columns a character.
const std::string zoe = "Zo\xC3\xAB";
const std::string cafe = "caf\xC3\xA9";
const std::string yamada = "\xE5\xB1\xB1\xE7\x94\xB0";                // 山田
const std::string yamada_taro = yamada + "\xE5\xA4\xAA\xE9\x83\x8E";  // 山田太郎
const std::string taro = "\xE5\xA4\xAA\xE9\x83\x8E";                  // 太郎
const std::string strasse =
    "Stra\xC3\x9F"
    "e";  // Straße

class ReportWidth : public ::testing::Test {
 protected:
  void TearDown() override { NLSon = was_; }
  // NLS on shows the report through the built-in UTF-8 map.
  void nls(ReportFixture& f, bool on) {
    NLSon = on ? 1 : 0;
    if (on) f.sink.map = builtin_map("UTF8")->output;
  }
  int was_ = NLSon;
};

// Text written at a column overwrites what stood there and stops before the limit; a line grows
// with blanks to reach a column past its end.
TEST_F(ReportWidth, ALineTakesTextAtAColumnUpToItsLimit) {
  struct PutCase {
    std::size_t column;
    std::string text;
    std::size_t limit;
    std::size_t next;
    std::string line;
  };
  const std::size_t none = static_cast<std::size_t>(-1);
  const struct {
    bool nls;
    std::vector<PutCase> puts;
  } cases[] = {
      {false,
       {{1, "xy", none, 3, " xy  "},
        {4, "pqrs", 6, 6, " xy pq"},
        {8, "z", none, 9, " xy pq  z"},
        {2, "abc", 2, 2, " xy pq  z"},
        {0, "\xC3\xAB", none, 2, "\xC3\xABy pq  z"}}},
      {true,
       {{0, "ab" + yamada, none, 6, "ab" + yamada},
        {1, "x", none, 2, "ax" + yamada},
        {3, "y", none, 4, "ax y\xE7\x94\xB0"},
        {5, "cd", 6, 6, "ax y c"},
        {6, zoe, none, 9, "ax y c" + zoe}}},
  };
  for (const auto& c : cases) {
    NLSon = c.nls ? 1 : 0;
    const ReportMeasure measure(c.nls, c.nls ? builtin_map("UTF8")->output : nullptr);
    ReportLineText line(measure, 5);
    for (const PutCase& p : c.puts) {
      EXPECT_EQ(line.put(p.column, p.text, p.limit), p.next) << p.text << " at " << p.column;
      EXPECT_EQ(line.text(), p.line) << p.text << " at " << p.column << (c.nls ? " with NLS" : "");
    }
  }
}

TEST_F(ReportWidth, ColumnsLineUpByDisplayColumns) {
  struct Case {
    bool nls;
    Lines expected;
  };
  const Case cases[] = {
      {true,
       {
           zoe + "    Oslo",
           cafe + "   Rome",
           yamada + "   Kyoto",
       }},
      // Without NLS the same bytes count one column each: the names take more room than they
      // show.
      {false,
       {
           zoe + "   Oslo",
           cafe + "  Rome",
           yamada + " Kyoto",
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nls ? "NLS on" : "NLS off");
    ReportFixture f;
    nls(f, c.nls);
    f.top.stmt->options |= stmt_option::page_heading_off;
    f.top.stmt->column_spacing_given = true;
    f.add("Name", "6L");
    f.add("City", "5L");
    f.start();
    for (const auto& row : std::vector<std::vector<std::string>>{
             {"1", zoe, "Oslo"}, {"2", cafe, "Rome"}, {"3", yamada, "Kyoto"}})
      f.output(row);
    report_finish(f.top);
    EXPECT_EQ(f.sink.lines, c.expected);
  }
}

// A cell is its value laid out by the column's format: padded with the format's fill on the side
// its justification leaves, or folded into further lines when it is wider than the column.
TEST_F(ReportWidth, ACellIsItsValueLaidOutByTheFormat) {
  const struct {
    bool nls;
    std::string format, value;
    Lines expected;
  } cases[] = {
      {false, "6L", "abc", {"abc    |"}},
      {false, "6R", "abc", {"   abc |"}},
      {false, "6*R", "abc", {"***abc |"}},
      {false, "6*L", "abc", {"abc*** |"}},
      {false, "6L", "abcdef", {"abcdef |"}},
      {false, "6L", "", {"       |"}},
      {false, "6L", "abcdefgh", {"abcdef |", "gh"}},
      {false, "6T", "ab cd efgh", {"ab cd  |", "efgh"}},
      {false, "5R", zoe, {" " + zoe + " |"}},
      {true, "5R", zoe, {"  " + zoe + " |"}},
      {true, "6L", "ab" + yamada, {"ab" + yamada + " |"}},
      {true, "6*L", "abc", {"abc*** |"}},
      // A fill of text marks folds the cell at each of them.
      {false, "6\xFBL", "abc", {"abc    |", "", "", ""}},
      {true, "6\xFBR", "abc", {"       |", "", "", "abc"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format + " " + c.value + (c.nls ? " with NLS" : ""));
    ReportFixture f;
    nls(f, c.nls);
    f.top.stmt->options |= stmt_option::page_heading_off;
    f.top.stmt->column_spacing_given = true;
    f.add("X", c.format);
    f.add("Y", "1L");
    EXPECT_EQ(f.run({{"1", c.value, "|"}}), c.expected);
  }
}

// Printable ASCII is found several bytes at a time: any other byte at any place of a text of any
// length up to a few words makes it something else.
TEST(PrintableAscii, EveryOtherByteAtEveryPlaceIsFound) {
  for (std::size_t length = 0; length <= 20; ++length) {
    std::string text(length, 'a');
    if (length > 0) {
      text.front() = ' ';
      text.back() = '~';
    }
    EXPECT_TRUE(printable_ascii(text)) << length;
    for (std::size_t at = 0; at < length; ++at)
      for (const char other : {'\x00', '\x1F', '\x7F', '\x80', '\xFB', '\xFF'}) {
        std::string changed = text;
        changed[at] = other;
        EXPECT_FALSE(printable_ascii(changed)) << length << " at " << at << " byte " << int(other & 0xFF);
      }
  }
}

// A value of printable ASCII is laid out as one column a byte only where the map shows every
// printable ASCII character so: under a map that shows a letter two columns wide the same value
// is measured and padded by its columns.
TEST_F(ReportWidth, APrintableValueIsMeasuredByTheMapThatShowsIt) {
  const auto ascii = [](MapBuffer& map, unsigned wide) {
    set_map_kind(map, 0, 0);
    ASSERT_EQ(NLSaddmap(map, "", "3F", 1, EntryType::plain), 0);
    for (unsigned b = 0; b < 0x80; ++b) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02X", b);
      ASSERT_EQ(NLSaddmap(map, hex, hex, b < 32 ? 0 : b == wide ? 2 : 1, EntryType::plain), 0);
    }
  };
  MapBuffer narrow, wide;
  ascii(narrow, 0);
  ascii(wide, 'W');
  const struct {
    const MapBuffer* map;
    std::string format;
    Lines expected;
  } cases[] = {
      {&narrow, "6L", {"aWb    |"}}, {&wide, "6L", {"aWb   |"}},   {&narrow, "6R", {"   aWb |"}},
      {&wide, "6R", {"  aWb |"}},    {&wide, "3L", {"aW |", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format + (c.map == &wide ? " with W two columns wide" : ""));
    ReportFixture f;
    NLSon = 1;
    f.sink.map = &c.map->map();
    f.top.stmt->options |= stmt_option::page_heading_off;
    f.top.stmt->column_spacing_given = true;
    f.add("X", c.format);
    f.add("Y", "1L");
    EXPECT_EQ(f.run({{"1", "aWb", "|"}}), c.expected);
  }
}

TEST_F(ReportWidth, HeadingsWidenTheirColumnsByDisplayColumns) {
  struct Case {
    bool nls;
    std::int32_t width;
  };
  // Straße is six columns under NLS, seven bytes without it; either way the heading line and the
  // value below it fill the column exactly.
  const Case cases[] = {{true, 6}, {false, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nls ? "NLS on" : "NLS off");
    ReportFixture f;
    nls(f, c.nls);
    f.top.stmt->options |= stmt_option::page_heading_off;
    f.top.stmt->column_spacing_given = true;
    column_spec& street = f.add(strasse, "4L");
    f.add("Name", "4L");
    EXPECT_EQ(f.run({{"1", zoe, "Ann"}}), (Lines{zoe + "    Ann"}));
    EXPECT_EQ(street.width, c.width);
    EXPECT_EQ(street.format, std::to_string(c.width) + "L");
    EXPECT_EQ(f.sink.heading, strasse + " Name'L'");
  }
}

TEST_F(ReportWidth, FoldingAndCuttingKeepCharactersWhole) {
  struct Case {
    const char* name;
    bool nls;
    const char* format;
    bool whole_right;
    std::string value;
    Lines expected;
  };
  const Case cases[] = {
      {"a wide value folds between characters", true, "5L", false, yamada_taro, {yamada + "    x", taro}},
      {"text marks fold", true, "5L", false, zoe + "\xFB" + cafe, {zoe + "     x", cafe}},
      {"T folds at blanks", true, "5T", false, zoe + " " + cafe, {zoe + "     x", cafe}},
      {"R pads by columns", true, "5R", false, zoe, {"  " + zoe + "   x"}},
      // The next column's text overwrites the second half of a wide character: a blank stays.
      {"U runs on over the next column", true, "4U", false, yamada_taro, {yamada + "\xE5\xA4\xAA x"}},
      {"R placed whole keeps its rightmost characters", true, "4R", true, yamada_taro, {taro + "   x"}},
      {"bytes without NLS", false, "5L", false, zoe + "\xFB" + cafe, {zoe + "    x", cafe}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReportFixture f;
    nls(f, c.nls);
    f.top.stmt->options |= stmt_option::column_headings_off | stmt_option::page_heading_off;
    f.top.stmt->column_spacing_given = true;
    f.top.stmt->column_spacing = 3;
    f.settings.right_justify_whole = c.whole_right;
    f.add("", c.format);
    f.add("", "1L");
    EXPECT_EQ(f.run({{"1", c.value, "x"}}), c.expected);
  }
}

TEST_F(ReportWidth, TheLineIsCutAtThePageWidthBetweenCharacters) {
  ReportFixture f;
  nls(f, true);
  f.sink.width = 7;
  f.top.stmt->options |= stmt_option::column_headings_off | stmt_option::page_heading_off;
  f.add("", "2U");
  EXPECT_EQ(f.run({{"1", yamada_taro}}), (Lines{yamada + "\xE5\xA4\xAA"}));
}

TEST_F(ReportWidth, VerticalHeadingsAndLabelsPadByDisplayColumns) {
  struct Case {
    bool nls;
    Lines expected;
  };
  // The heading width is the widest heading, Straße: six columns under NLS, seven bytes without.
  const Case cases[] = {
      {true, {"Name... " + zoe, strasse + ". " + cafe, "      . " + yamada, ""}},
      {false, {"Name.... " + zoe, strasse + ". " + cafe, "       . " + yamada, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nls ? "NLS on" : "NLS off");
    ReportFixture f;
    nls(f, c.nls);
    f.sink.width = 20;
    f.top.stmt->options |= stmt_option::page_heading_off;
    f.add("Name", "12L");
    f.add(strasse, "20L", 'M');
    EXPECT_EQ(f.run({{"1", zoe, cafe + "\xFD" + yamada}}), c.expected);
  }

  // An association shares a line; its headings and values are padded to the column widths.
  ReportFixture shared;
  nls(shared, true);
  shared.top.stmt->options |= stmt_option::vertical | stmt_option::page_heading_off;
  shared.top.stmt->column_spacing_given = true;
  shared.add(strasse, "5L", 'M', "TEL");
  shared.add("Kind", "4L", 'M', "TEL");
  EXPECT_EQ(shared.run({{"1", zoe + "\xFD" + yamada, "home\xFDwork"}}),
            (Lines{strasse + " Kind", zoe + "    home", yamada + "   work", ""}));

  // Labels: each label is its width in columns, a wide value cut between characters.
  ReportFixture labels;
  nls(labels, true);
  labels.top.stmt->options |=
      stmt_option::label | stmt_option::page_heading_off | stmt_option::column_headings_off;
  labels.top.stmt->labels = {2, 2, 1, 1, 5, 2, false};
  labels.add("", "10L");
  labels.add("", "10L");
  EXPECT_EQ(labels.run({{"1", zoe, cafe}, {"2", yamada_taro, "Ann"}}),
            (Lines{" " + zoe + "    " + yamada, " " + cafe + "   Ann", ""}));
}

TEST_F(ReportWidth, BreakTextsAreCutToTheColumnByDisplayColumns) {
  struct Case {
    const char* name;
    bool nls;
    std::string text;
    std::string city;
    std::string break_line;
  };
  const Case cases[] = {
      {"text", true, zoe + " total", zoe, zoe + " t ------"},
      {"group value", true, "'V'", yamada_taro, yamada + "  ------"},
      {"bytes without NLS", false, zoe + " total", zoe, zoe + "  ------"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReportFixture f;
    nls(f, c.nls);
    f.top.stmt->options |= stmt_option::page_heading_off | stmt_option::column_headings_off;
    f.top.stmt->column_spacing_given = true;
    column_spec& city = f.add("", "5L");
    column_spec& balance = f.add("", "6R", 'S', "", "MD2");
    balance.total = true;
    break_text_new(f.top, &city, 0, c.text, false, false);
    const Lines printed = f.run({{"1", c.city, "1250"}});
    const auto underline = std::find_if(printed.begin(), printed.end(), [](const std::string& line) {
      return line.find("------") != std::string::npos;
    });
    ASSERT_NE(underline, printed.end());
    EXPECT_EQ(*underline, c.break_line);
  }
}

TEST_F(ReportWidth, TheTerminalEuroMappingAppliesToReportLines) {
  const int on = termEuroOn, from = systemEuro, to = terminalEuro;
  termEuroOn = 1;
  systemEuro = '$';
  terminalEuro = 'E';
  ReportFixture f;
  nls(f, false);
  f.top.stmt->options |= stmt_option::page_heading_off | stmt_option::column_headings_off;
  f.add("", "4L");
  const Lines printed = f.run({{"1", "5$"}});
  termEuroOn = on;
  systemEuro = from;
  terminalEuro = to;
  EXPECT_EQ(printed, (Lines{"5E"}));
}

TEST_F(ReportWidth, ListItemCutsFieldsBetweenCharacters) {
  ReportFixture f;
  nls(f, true);
  f.sink.width = 8;
  f.settings.item_mode = true;
  f.start();
  // Four characters a piece after the field number.
  report_list_item(f.top, "K1", zoe + cafe + "\xFE" + yamada_taro + "!");
  EXPECT_EQ(f.sink.lines,
            (Lines{"    K1", "001 " + zoe + "c", "    af\xC3\xA9", "002 " + yamada_taro, "    !", ""}));
}

// The widths of a map that cannot change are kept from one report to the next; a map of its
// holder's own is measured as it stands when each report begins.
TEST_F(ReportWidth, EachReportMeasuresAMapOfItsOwnAsItNowStands) {
  const auto map_of = [](int width_of_a) {
    MapBuffer map;
    EXPECT_EQ(NLSaddmap(map, "41", "41", width_of_a, EntryType::plain), 0);
    EXPECT_EQ(NLSaddmap(map, "42", "42", 1, EntryType::plain), 0);
    EXPECT_EQ(NLSaddmap(map, "", "3F", 1, EntryType::plain), 0);
    return map;
  };
  MapBuffer map = map_of(1);
  const MapBuffer wide = map_of(2);
  ASSERT_EQ(map.size(), wide.size());
  EXPECT_EQ(ReportMeasure(true, &map.map()).width("AB"), 2);
  std::memcpy(&map.map(), &wide.map(), wide.size());
  EXPECT_EQ(ReportMeasure(true, &map.map()).width("AB"), 3);

  const nls_map* utf8 = builtin_map("UTF8")->output;
  for (int report = 0; report < 2; ++report) {
    const ReportMeasure measure(true, utf8);
    EXPECT_EQ(measure.width("ab" + yamada), 6) << report;
    EXPECT_EQ(measure.one_column_run("ab\x01c"), 2u) << report;
  }
}

}  // namespace
}  // namespace kestrune::test
