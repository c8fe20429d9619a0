// Record output: multivalued lines, WHEN, counters, spacing and page rules; breaks and totals.

#include <gtest/gtest.h>

#include <sstream>

#include "builtins/report_totals.h"
#include "exec/report/report.h"
#include "report_fixture.h"

namespace kestrune::test {
namespace {

using Lines = std::vector<std::string>;

void plain(ReportFixture& f) {
  f.top.stmt->options |= stmt_option::page_heading_off | stmt_option::column_headings_off;
  f.top.stmt->column_spacing_given = true;
}

TEST(ReportLines, AnAssociationPrintsALineForEachValue) {
  ReportFixture f;
  plain(f);
  f.add("", "4L");
  f.add("", "4L", 'M', "TEL");
  f.add("", "5L", 'M', "TEL");
  f.add("", "3L", 'M');
  EXPECT_EQ(f.run({{"1", "Ann",
                    "111\xFD"
                    "222\xFD"
                    "333",
                    "home\xFDwork",
                    "a\xFD"
                    "b"}}),
            (Lines{
                "Ann  111  home  a",
                "     222  work  b",
                "     333",
            }));
  EXPECT_EQ(f.hooks.counters[0], (std::vector<int>{1}));  // @NI counts records
  EXPECT_EQ(f.top.running_total, 3);                      // and the running total lines
}

TEST(ReportLines, ASingleValuedColumnShowsItsMarksOnLinesOfItsOwn) {
  ReportFixture f;
  plain(f);
  f.add("", "4L");
  f.add("", "2L");
  EXPECT_EQ(f.run({{"1",
                    "a\xFD"
                    "b\xFC"
                    "c",
                    "x"}}),
            (Lines{"a    x", "b", "c"}));
}

TEST(ReportLines, WhenShowsOnlyTheQualifyingPositions) {
  ReportFixture f;
  plain(f);
  f.add("", "4L");
  f.add("", "4L", 'M', "TEL");
  f.when_on("TEL");
  f.hooks.when = [](int, int value, int) { return value == 2; };
  EXPECT_EQ(f.run({{"1", "Ann",
                    "111\xFD"
                    "222"}}),
            (Lines{"Ann  222"}));
  EXPECT_EQ(f.hooks.counters[1].back(), 2);  // @NV of the line shown
  EXPECT_EQ(report_totals(f.top).records_listed, 1);
}

TEST(ReportLines, AnExplodedRecordPrintsOnlyItsValue) {
  ReportFixture f;
  plain(f);
  table_ref& table = *f.top.tables.front();
  table.value_mode = 1;
  table.association = "TEL";
  table.value_position = 2;
  f.add("", "4L");
  f.add("", "4L", 'M', "TEL");
  EXPECT_EQ(f.run({{"1", "Ann",
                    "111\xFD"
                    "222\xFD"
                    "333"}}),
            (Lines{"Ann  222"}));
  EXPECT_EQ(f.hooks.counters[1].front(), 2);  // @NV starts at the exploded value
}

TEST(ReportLines, ARecordWithoutAQualifyingValueIsNotListed) {
  ReportFixture f;
  plain(f);
  f.add("", "4L");
  f.add("", "4L", 'M', "TEL");
  f.when_on("TEL");
  f.hooks.when = [](int, int, int) { return false; };
  EXPECT_EQ(f.run({{"1", "Ann", "111"}, {"2", "Bob", "222"}}), Lines{});
  EXPECT_EQ(report_totals(f.top).records_listed, 0);
}

TEST(ReportLines, DoubleSpacingNeverAtThePageTopAndEmptyRecordsTakeALine) {
  ReportFixture f;
  plain(f);
  f.sink.body_lines = 3;
  f.top.stmt->options |= stmt_option::double_space;
  f.add("", "4L");
  EXPECT_EQ(f.run({{"1", "a"}, {"2", "b"}, {"3", ""}}), (Lines{"a", "", "b", "<page>", "", ""}));
}

TEST(ReportLines, NoSplitMovesARecordThatDoesNotFitToTheNextPage) {
  ReportFixture f;
  plain(f);
  f.sink.body_lines = 4;
  f.top.stmt->options |= stmt_option::no_split;
  f.add("", "4L", 'M');
  EXPECT_EQ(f.run({{"1",
                    "a\xFD"
                    "b"},
                   {"2",
                    "c\xFD"
                    "d\xFD"
                    "e"},
                   {"3", "f"}}),
            (Lines{"a", "b", "<page>", "c", "d", "e", "f", "<page>"}));
}

TEST(ReportLines, NoSplitCountingLeavesTheLastRecordsValuesForTheBreakLine) {
  for (const bool no_split : {false, true}) {
    ReportFixture f;
    plain(f);
    f.top.stmt->options |= stmt_option::detail_suppressed;
    if (no_split) f.top.stmt->options |= stmt_option::no_split;
    column_spec& group = f.add("", "2L");
    f.add("", "2L", 'M');
    column_spec& amount = f.add("", "3R");
    amount.total = true;
    break_text_new(f.top, &group, 0, "", false, false);
    EXPECT_EQ(f.run({{"1", "A",
                      "p\xFD"
                      "q",
                      "1"},
                     {"2", "B",
                      "r\xFD"
                      "s",
                      "2"}}),
              (Lines{"A  q    1", "B  s    2", "**    ===", "        3"}))
        << no_split;
  }
}

// Each group's total line is made afresh: a total folded over two lines in one group leaves no
// line behind in the next, and the detail cells come back after each total line.
TEST(ReportLines, EachGroupsTotalLineStandsOnItsOwn) {
  ReportFixture f;
  plain(f);
  column_spec& group = f.add("", "2L");
  column_spec& amount = f.add("", "3R");
  amount.total = true;
  break_text_new(f.top, &group, 0, "", false, false);
  EXPECT_EQ(f.run({{"1", "A", "600"}, {"2", "A", "700"}, {"3", "B", "2"}, {"4", "C", "5"}}),
            (Lines{"A  600", "A  700", "** ---", "A  130", "     0", "", "B    2", "** ---", "B    2", "",
                   "C    5", "** ---", "C    5", "", "** ===", "   130", "     7", ""}));
}

TEST(ReportLines, NoSplitCountsEveryLineOfAVerticalRecord) {
  ReportFixture f;
  f.sink.body_lines = 6;
  f.top.stmt->options |= stmt_option::vertical | stmt_option::no_split | stmt_option::page_heading_off;
  f.add("Name", "4L");
  f.add("Tel", "4L", 'M');
  EXPECT_EQ(f.run({{"1", "Ann",
                    "11\xFD"
                    "22"},
                   {"2", "Bob", "33"}}),
            (Lines{"Name. Ann", "Tel.. 11", "    . 22", "", "<page>", "Name. Bob", "Tel.. 33", ""}));
}

TEST(ReportLines, AnEjectRequestStartsANewPageBeforeTheNextLine) {
  ReportFixture f;
  plain(f);
  f.add("", "4L");
  f.start();
  report_eject_request = 1;  // as an I-descriptor asks through SYSTEM(1000)
  f.output({"1", "a"});
  f.output({"2", "b"});
  EXPECT_EQ(f.sink.lines, (Lines{"a", "<page>", "b"}));
  EXPECT_EQ(report_eject_request, 0);
}

TEST(ReportLines, FormFeedStartsEveryRecordOnANewPage) {
  ReportFixture f;
  plain(f);
  f.top.stmt->form_feed = true;
  f.add("", "4L");
  EXPECT_EQ(f.run({{"1", "a"}, {"2", "b"}}), (Lines{"a", "<page>", "b"}));
}

TEST(ReportLines, CellsShowPercentagesAndSqlNullsAsOneBlank) {
  ReportFixture f;
  plain(f);
  f.top.stmt->sql_operation = query_token::op_query;
  column_spec& share = f.add("", "5R");
  share.percent = true;
  share.percent_places = 1;
  report_set_grand_total(share, 8);
  column_spec& name = f.add("", "3L");
  name.column = std::make_shared<query_column>();
  f.add("", "1L");
  EXPECT_EQ(f.run({{"1", "2", "\x80", "x"}, {"2", "6", "Bo", "y"}}), (Lines{
                                                                         " 25.0     x",
                                                                         " 75.0 Bo  y",
                                                                         "=====",
                                                                         "100.0",
                                                                         "",
                                                                     }));
}

// BREAK.ON CITY TOTAL BAL over Oslo, Oslo, Rome.
ReportFixture& city_report(ReportFixture& f, const std::string& break_text) {
  f.top.stmt->options |= stmt_option::page_heading_off;
  f.top.stmt->column_spacing_given = true;
  column_spec& city = f.add("City", "5L");
  column_spec& balance = f.add("Bal", "6R", 'S', "", "MD2");
  balance.total = true;
  break_text_new(f.top, &city, 0, break_text, false, false);
  return f;
}

const std::vector<std::vector<std::string>> city_rows = {
    {"1", "Oslo", "1250"}, {"2", "Oslo", "300"}, {"3", "Rome", "-100"}};

TEST(ReportBreaks, ABreakPrintsTheGroupTotalBeforeTheNextGroup) {
  ReportFixture f;
  EXPECT_EQ(city_report(f, "").run(city_rows), (Lines{
                                                   "Oslo   12.50",
                                                   "Oslo    3.00",
                                                   "**    ------",
                                                   "Oslo   15.50",
                                                   "",
                                                   "Rome   -1.00",
                                                   "**    ------",
                                                   "Rome   -1.00",
                                                   "",
                                                   "**    ======",
                                                   "       14.50",
                                                   "",
                                               }));
}

TEST(ReportBreaks, ContinuationLinesLeaveTransportAndMinimumAsTheRecordSetThem) {
  ReportFixture f;
  plain(f);
  column_spec& group = f.add("", "2L");
  f.add("", "2L", 'M');
  column_spec& last = f.add("", "2R");
  last.qualifiers[4] = true;  // TRANSPORT
  column_spec& least = f.add("", "2R");
  least.qualifiers[1] = true;  // MIN
  break_text_new(f.top, &group, 0, "", false, false);
  EXPECT_EQ(f.run({{"1", "A", "p", "7", "7"},
                   {"2", "A",
                    "q\xFD"
                    "r",
                    "5", "5"},
                   {"3", "B", "s", "9", "9"}}),
            (Lines{"A  p   7  7", "A  q   5  5", "   r", "**    -- --", "A      5  5", "", "B  s   9  9",
                   "**    -- --", "B      9  9", "", "**    == ==", "       9  5", ""}));
}

TEST(ReportBreaks, OptionDCountsRecordsNotLines) {
  ReportFixture f;
  plain(f);
  column_spec& group = f.add("", "2L");
  f.add("", "2L", 'M');
  column_spec& amount = f.add("", "2R");
  amount.total = true;
  break_text_new(f.top, &group, 0, "'D'", false, false);
  // A's one record takes two lines and gets no break line; B's two records get one.
  EXPECT_EQ(f.run({{"1", "A",
                    "p\xFD"
                    "q",
                    "1"},
                   {"2", "B", "r", "2"},
                   {"3", "B", "s", "3"}}),
            (Lines{"A  p   1", "   q", "", "B  r   2", "B  s   3", "**    --", "B      5", "",
                   "**    ==", "       6", ""}));
}

TEST(ReportBreaks, CountsAreOfValuesNotOfLines) {
  ReportFixture f;
  plain(f);
  f.add("", "2L", 'M');
  column_spec& count = f.add("", "2R");
  count.qualifiers[3] = true;  // ENUM
  column_spec& average = f.add("", "3R");
  average.average = true;
  EXPECT_EQ(f.run({{"1",
                    "p\xFD"
                    "q\xFD"
                    "r",
                    "4", "4"},
                   {"2", "s", "2", "2"}}),
            (Lines{"p   4   4", "q", "r", "s   2   2", "** == ===", "    2   3", ""}));
}

TEST(ReportBreaks, AValueThatIsNotANumberAddsNothing) {
  ReportFixture f;
  plain(f);
  f.add("", "2L");
  column_spec& amount = f.add("", "5R");
  amount.total = true;
  EXPECT_EQ(f.run({{"1", "a", "12abc"}, {"2", "b", "3"}}),
            (Lines{"a  12abc", "b      3", "** =====", "       3", ""}));
}

TEST(ReportBreaks, BreakTextOptionsShapeTheBreakLine) {
  struct Case {
    const char* text;
    Lines expected;
  };
  const Case cases[] = {
      {"In 'V'",
       {"Oslo   12.50", "Oslo    3.00", "In Os ------", "Oslo   15.50", "", "Rome   -1.00", "In Ro ------",
        "Rome   -1.00", "", "**    ======", "       14.50", ""}},
      {"'D'",
       {"Oslo   12.50", "Oslo    3.00", "**    ------", "Oslo   15.50", "", "Rome   -1.00", "",
        "**    ======", "       14.50", ""}},
      {"'O'",
       {"Oslo   12.50", "        3.00", "**    ------", "Oslo   15.50", "", "Rome   -1.00", "**    ------",
        "Rome   -1.00", "", "**    ======", "       14.50", ""}},
      {"'L'", {"Oslo   12.50", "Oslo    3.00", "Rome   -1.00", "**    ======", "       14.50", ""}},
      {"'P'",
       {"Oslo   12.50", "Oslo    3.00", "**    ------", "Oslo   15.50", "<page>", "Rome   -1.00",
        "**    ------", "Rome   -1.00", "", "**    ======", "       14.50", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ReportFixture f;
    EXPECT_EQ(city_report(f, c.text).run(city_rows), c.expected);
  }
}

TEST(ReportBreaks, TheInnerBreakPrintsFirstWhenTheOuterValueChanges) {
  ReportFixture f;
  f.top.stmt->options |= stmt_option::page_heading_off | stmt_option::column_headings_off;
  f.top.stmt->column_spacing_given = true;
  column_spec& country = f.add("", "2L");
  column_spec& city = f.add("", "4L");
  column_spec& amount = f.add("", "3R");
  amount.total = true;
  break_text_new(f.top, &country, 0, "C", false, false);
  break_text_new(f.top, &city, 0, "T", false, false);
  EXPECT_EQ(f.run({{"1", "NO", "Oslo", "1"}, {"2", "NO", "Oslo", "2"}, {"3", "SE", "Lund", "4"}}),
            (Lines{
                "NO Oslo   1",
                "NO Oslo   2",
                "   T    ---",
                "NO Oslo   3",
                "",
                "C       ---",
                "NO        3",
                "",
                "SE Lund   4",
                "   T    ---",
                "SE Lund   4",
                "",
                "C       ---",
                "SE        4",
                "",
                "**      ===",
                "          7",
                "",
            }));
}

TEST(ReportBreaks, AveragesPercentagesCountsAndExtremes) {
  ReportFixture f;
  f.top.stmt->options |=
      stmt_option::page_heading_off | stmt_option::column_headings_off | stmt_option::detail_suppressed;
  f.top.stmt->column_spacing_given = true;
  column_spec& group = f.add("", "2L");
  column_spec& average = f.add("", "4R");
  average.average = true;
  average.qualifiers[0] = true;  // NONULLS
  column_spec& percent = f.add("", "6R");
  percent.percent = true;
  percent.percent_places = 1;
  report_set_grand_total(percent, 8);
  column_spec& count = f.add("", "2R");
  count.qualifiers[3] = true;  // ENUM
  column_spec& lowest = f.add("", "3R");
  lowest.qualifiers[1] = true;  // MIN
  break_text_new(f.top, &group, 0, "", false, false);
  EXPECT_EQ(
      f.run(
          {{"1", "A", "", "2", "x", "10"}, {"2", "A", "", "4", "y", "9"}, {"3", "B", "6", "2", "z", "100"}}),
      (Lines{
          "A     0   75.0  2   9",
          "B     6   25.0  1 100",
          "** ==== ====== == ===",
          "      6  100.0  3   9",
      }));
}

TEST(ReportBreaks, CalcColumnsFeedTheirItemsTotalsAndReadThemByLevel) {
  // The item stands for TOTAL(A) / TOTAL(B): on the detail pass each TOTAL records its amount,
  // on a break line it answers the group's sum at the level below the pass.
  ReportFixture f;
  f.top.stmt->options |= stmt_option::page_heading_off | stmt_option::column_headings_off;
  f.top.stmt->column_spacing_given = true;
  column_spec& group = f.add("", "2L");
  column_spec& calc = f.add("", "4R");
  calc.calc = true;
  calc.accumulators = 2;
  const std::vector<std::pair<double, double>> amounts{{12, 3}, {18, 2}, {9, 1}};
  std::size_t row = 0;
  std::vector<int> passes;
  f.hooks.calc = [&](int pass) {
    passes.push_back(pass);
    std::vector<std::vector<double>>& totals = *total_accumulators;
    std::ostringstream text;
    if (pass == 1) {
      const auto [a, b] = amounts.at(row++);
      totals.at(0).at(0) = a;
      totals.at(1).at(0) = b;
      text << a / b;
    } else {
      const auto level = static_cast<std::size_t>(pass - 1);
      text << totals.at(0).at(level) / totals.at(1).at(level);
    }
    return text.str();
  };
  break_text_new(f.top, &group, 0, "", false, false);
  EXPECT_EQ(f.run({{"1", "A", "?"}, {"2", "A", "?"}, {"3", "B", "?"}}), (Lines{
                                                                            "A     4",
                                                                            "A     9",
                                                                            "** ----",
                                                                            "A     6",
                                                                            "",
                                                                            "B     9",
                                                                            "** ----",
                                                                            "B     9",
                                                                            "",
                                                                            "** ====",
                                                                            "    6.5",
                                                                            "",
                                                                        }));
  // The third record's detail pass comes before the break it ends, whose sums leave it out.
  EXPECT_EQ(passes, (std::vector<int>{1, 1, 1, 2, 2, 3}));
  EXPECT_EQ(total_accumulators, nullptr);
}

TEST(ReportBreaks, PickSyntaxCalcItemsReadTheGroupsTotalsAsTheirRecord) {
  ReportFixture f;
  f.settings.pick_syntax = true;
  f.top.stmt->options |= stmt_option::page_heading_off | stmt_option::column_headings_off;
  column_spec& group = f.add("", "2L", 'S', "", "MCU");
  column_spec& amount = f.add("", "4R");
  amount.total = true;
  f.bindings[0]->desc.field_number = 1;  // the break column's group value, as stored
  f.bindings[1]->desc.field_number = 2;
  column_spec& calc = f.add("", "4R");
  calc.calc = true;
  std::vector<std::string> seen;
  f.hooks.calc = [&](int pass) {
    if (pass >= 2) seen.push_back(f.top.first_table()->record);
    return std::string("c");
  };
  break_text_new(f.top, &group, 0, "", false, false);
  f.start();
  for (const auto& row : std::vector<std::vector<std::string>>{
           {"1", "a", "10", ""}, {"2", "a", "2.5", ""}, {"3", "b", "4", ""}}) {
    std::vector<std::string> values(row.begin() + 1, row.end());
    report_output_record(f.top, {row.front(), "rec" + row.front(), &values});
  }
  report_finish(f.top);
  const std::string fm(1, '\xFE');
  EXPECT_EQ(seen, (std::vector<std::string>{"a" + fm + "12.5", "b" + fm + "4", fm + "16.5"}));
  EXPECT_EQ(f.top.first_table()->record, "rec3");
}

TEST(ReportBreaks, AGrandTotalTextWithPStartsItsLineOnANewPage) {
  ReportFixture f;
  plain(f);
  f.add("", "2L");
  column_spec& amount = f.add("", "3R");
  amount.total = true;
  break_text_new(f.top, nullptr, 0, "All'P'", true, false);
  EXPECT_EQ(f.run({{"1", "a", "4"}, {"2", "b", "5"}}),
            (Lines{"a    4", "b    5", "<page>", "All ===", "     9", ""}));
}

TEST(ReportBreaks, AGrandTotalTextsVStandsForNothing) {
  for (const bool pick : {false, true}) {
    ReportFixture f;
    f.settings.pick_syntax = pick;
    plain(f);
    f.add("", "6L");
    column_spec& amount = f.add("", "3R");
    amount.total = true;
    break_text_new(f.top, nullptr, 0, "All 'V'", true, pick);
    const Lines expected =
        pick ? Lines{"a        4", "All      4"} : Lines{"a        4", "All    ===", "         4", ""};
    EXPECT_EQ(f.run({{"1", "a", "4"}}), expected) << pick;
  }
}

TEST(ReportBreaks, BreakTextsKeepTheirOptions) {
  ReportFixture f;
  column_spec& a = f.add("", "4L");
  column_spec& b = f.add("", "4L");
  break_text* first = break_text_new(f.top, &a, 0, "By 'VB'", false, false);
  break_text* second = break_text_new(f.top, &b, 0, "'BNu'x", false, false);
  break_text* total = break_text_new(f.top, nullptr, 0, "'L'", true, false);
  EXPECT_EQ(first->text, "By 'V");
  EXPECT_TRUE(first->opt_v && first->opt_b && first->opt_p);
  EXPECT_EQ(first->level, 2);
  EXPECT_EQ(second->level, 3);
  EXPECT_FALSE(second->opt_b);  // only the first B counts
  EXPECT_TRUE(second->opt_n && second->opt_p && second->opt_u);
  EXPECT_EQ(second->text, "x");
  EXPECT_EQ(total->text, "");
  EXPECT_TRUE(total->opt_l);
  EXPECT_EQ(report_breaks(f.top).front(), second);  // innermost first
  EXPECT_EQ(report_grand_total(f.top), total);
  EXPECT_EQ(report_subst_value("a'Vb'c'V", "X"), "aXb'cX");
}

}  // namespace
}  // namespace kestrune::test
