// The shape of a report: columns, headings, spacing, folding, the page heading and the vertical
// form.

#include <gtest/gtest.h>

#include "exec/report/report.h"
#include "report_fixture.h"

namespace kestrune::test {
namespace {

using Lines = std::vector<std::string>;

TEST(ReportLayout, ColumnsWidenToHeadingsAndSpacingGrowsWhileTheLineFits) {
  ReportFixture f;
  f.add("Name", "8L");
  f.add("Balance", "6R", 'S', "", "MD2");
  EXPECT_EQ(f.run({{"1", "Ann", "1250"}, {"2", "Bob", "-300"}}), (Lines{
                                                                     "Ann           12.50",
                                                                     "Bob           -3.00",
                                                                 }));
  EXPECT_EQ(f.sink.heading, "LIST CUST'P''L'Name....    Balance'L'");
  EXPECT_EQ(f.top.output_columns[1]->format, "7R");
}

TEST(ReportLayout, GivenSpacingStaysAndHeaderReplacesTheDefaultHeading) {
  ReportFixture f;
  f.top.stmt->column_spacing = 2;
  f.top.stmt->column_spacing_given = true;
  f.top.stmt->options |= stmt_option::heading_given;
  f.top.stmt->heading = "Customers";
  f.add("Name", "4L");
  f.add("City", "4L");
  EXPECT_EQ(f.run({{"1", "Ann", "Oslo"}}), (Lines{"Ann   Oslo"}));
  EXPECT_EQ(f.sink.heading, "Customers'L'Name  City'L'");
}

TEST(ReportLayout, MultiLineHeadingsSitOnTheLowestRows) {
  ReportFixture f;
  f.top.stmt->column_spacing_given = true;
  f.add("Customer\xFDName", "8L");
  f.add("City", "4L");
  f.run({});
  EXPECT_EQ(f.sink.heading, "LIST CUST'P''L'Customer'L'Name.... City'L'");
}

TEST(ReportLayout, HeadingOrderFollowsThePickSyntaxSwitchAndTreesGetADepthColumn) {
  struct Case {
    const char* name;
    bool pick;
    bool tree;
    const char* heading;
  };
  const Case cases[] = {
      {"bottom line first", false, false, "LIST CUST'P''L'A....... C'L'B....... D'L'"},
      {"top line first", true, false, "LIST CUST'P''L''L'A....... C'L'B....... D"},
      {"depth column", false, true, "LIST CUST'P''L'       A....... C'L'Level  B....... D'L'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReportFixture f;
    f.settings.pick_syntax = c.pick;
    f.top.stmt->column_spacing_given = true;
    if (c.tree) f.top.stmt->record_tree_field = 2;
    f.add(
        "A\xFD"
        "B",
        "8L");
    f.add(
        "C\xFD"
        "D",
        "1L");
    f.run({});
    EXPECT_EQ(f.sink.heading, c.heading);
  }
}

TEST(ReportLayout, HeadingQuotesAreEscapedFromTheFourthCharacterOn) {
  ReportFixture f;
  f.top.stmt->column_spacing_given = true;
  f.top.stmt->text_copy = "L'ST C'ST";
  f.add("O'N'S", "5L");
  f.run({});
  EXPECT_EQ(f.sink.heading, "L'ST C''ST'P''L'O'N''S'L'");
}

TEST(ReportLayout, SuppressedHeadingsKeepTheWidthsAndShowNoHeadingLines) {
  ReportFixture f;
  f.top.stmt->options |= stmt_option::column_headings_off | stmt_option::page_heading_off;
  f.add("Customer", "3L");
  f.add("City", "4L");
  EXPECT_EQ(f.run({{"1", "Ann", "Oslo"}}), (Lines{"Ann    Oslo"}));
  EXPECT_EQ(f.top.output_columns[0]->width, 3);
}

TEST(ReportLayout, LongValuesFoldAndJustificationDecidesWhereTextGoes) {
  struct Case {
    const char* name;
    const char* format;
    bool whole_right;
    const char* value;
    Lines expected;
  };
  const Case cases[] = {
      {"fold at the width", "4L", false, "abcdefghij", {"abcd   x", "efgh", "ij"}},
      {"U runs on until the next column's text", "4U", false, "abcdefgh", {"abcdefgx"}},
      {"R placed whole keeps its rightmost characters", "4R", true, "abcdefghij", {"  ij   x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReportFixture f;
    f.top.stmt->options |= stmt_option::column_headings_off | stmt_option::page_heading_off;
    f.top.stmt->column_spacing_given = true;
    f.top.stmt->column_spacing = 3;
    f.settings.right_justify_whole = c.whole_right;
    f.add("", c.format);
    f.add("", "1L");
    EXPECT_EQ(f.run({{"1", c.value, "x"}}), c.expected);
  }
}

TEST(ReportLayout, AReportWiderThanThePageIsPrintedVertically) {
  ReportFixture f;
  f.sink.width = 30;
  f.add("Name", "12L");
  f.add("City", "20L");
  EXPECT_EQ(f.run({{"1", "Ann", "Oslo"}, {"2", "Bob", "Rome"}}), (Lines{
                                                                     "Name. Ann",
                                                                     "City. Oslo",
                                                                     "",
                                                                     "Name. Bob",
                                                                     "City. Rome",
                                                                     "",
                                                                 }));
  EXPECT_TRUE(f.top.stmt->options & stmt_option::vertical);
  EXPECT_TRUE(f.top.stmt->options & stmt_option::double_space);
}

TEST(ReportLayout, VerticalValuesAfterTheFirstAreMarkedWithADot) {
  ReportFixture f;
  f.top.stmt->options |= stmt_option::vertical;
  f.add("Phone", "8L", 'M');
  EXPECT_EQ(f.run({{"1",
                    "111\xFD"
                    "222"}}),
            (Lines{"Phone. 111", "     . 222", ""}));
}

TEST(ReportLayout, AnAssociationSharesAVerticalLineUnderItsHeadings) {
  ReportFixture f;
  f.top.stmt->options |= stmt_option::vertical;
  f.top.stmt->column_spacing_given = true;
  f.add("Name", "4L");
  f.add("Phone", "5L", 'M', "TEL");
  f.add("Kind", "4L", 'M', "TEL");
  EXPECT_EQ(f.run({{"1", "Ann",
                    "111\xFD"
                    "222",
                    "home\xFDwork"}}),
            (Lines{"Name. Ann", "Phone Kind", "111   home", "222   work", ""}));
}

TEST(ReportLayout, FootingLosesTrailingBlanksAndTakesTheMargin) {
  ReportFixture f;
  f.top.stmt->options |= stmt_option::footing_given;
  f.top.stmt->footing = "End   ";
  f.top.stmt->margin_given = true;
  f.top.stmt->margin = 2;
  f.add("Name", "4L");
  EXPECT_EQ(f.run({{"1", "Ann"}}), (Lines{"  Ann"}));
  EXPECT_EQ(f.sink.footing, "  End");
  EXPECT_EQ(f.sink.heading, "  LIST CUST'P''L'Name'L'");
}

}  // namespace
}  // namespace kestrune::test
