// LIST.ITEM, REFORMAT, record trees, labels, SUM and STAT, and the reports refused for now.

#include <gtest/gtest.h>

#include "base/records/dynamic_array.h"
#include "exec/report/report.h"
#include "report_fixture.h"

namespace kestrune::test {
namespace {

using Lines = std::vector<std::string>;

TEST(ReportItems, ListItemNumbersFieldsAndFoldsUnderTheText) {
  ReportFixture f;
  f.sink.width = 12;
  f.settings.item_mode = true;
  f.start();
  report_list_item(f.top, "K1",
                   "abc\xFE\xFE"
                   "abcdefghijk");
  EXPECT_EQ(f.sink.lines, (Lines{"    K1", "001 abc", "003 abcdefgh", "    ijk", ""}));
}

TEST(ReportItems, FieldNumbersWidenAtAThousandAndTenThousand) {
  ReportFixture f;
  f.sink.width = 20;
  f.settings.ids_suppressed = true;
  f.start();
  std::string record(9999, '\xFE');
  record += "x";
  report_list_item(f.top, "K", record);
  ASSERT_EQ(f.sink.lines.size(), 2u);
  EXPECT_EQ(f.sink.lines[0], "10000 x");
  record.assign(999, '\xFE');
  record += "y";
  f.sink.lines.clear();
  report_list_item(f.top, "K", record);
  EXPECT_EQ(f.sink.lines[0], "1000 y");
}

TEST(ReportItems, APageWithNoRoomForTextStillEndsTheField) {
  ReportFixture f;
  f.sink.width = 3;
  f.settings.ids_suppressed = true;
  f.start();
  report_list_item(f.top, "K", "ab");
  EXPECT_EQ(f.sink.lines, (Lines{"001 a", "    b", ""}));
}

TEST(ReportItems, ReformatWritesOneRecordWithTheAssociationsValues) {
  ReportFixture f;
  f.top.stmt->kind = query_stmt_kind::reformat;
  f.add("", "4L");
  f.add("", "4L", 'M', "TEL");
  f.add("", "4L", 'M', "TEL");
  f.add("", "0L");  // hidden columns write nothing
  f.run({{"1", "K1",
          "111\xFD"
          "222\xFD"
          "333",
          "a\xFD"
          "b\xFD"
          "c",
          "zz"},
         {"2", "K2", "", "", ""}});
  ASSERT_EQ(f.hooks.written.size(), 2u);
  EXPECT_EQ(f.hooks.written[0].first, "K1");
  EXPECT_EQ(f.hooks.written[0].second,
            "111\xFD"
            "222\xFD"
            "333\xFE"
            "a\xFD"
            "b\xFD"
            "c");
  EXPECT_EQ(f.hooks.written[1].first, "K2");
  EXPECT_EQ(f.sink.lines, Lines{});
}

TEST(ReportItems, ReformatToTapeDropsFieldMarksAndEndsTheBlock) {
  ReportFixture f;
  f.top.stmt->kind = query_stmt_kind::reformat;
  f.top.stmt->options |= stmt_option::reformat_to_tape;
  f.add("", "4L");
  f.add("", "4L");
  f.add("", "4L");
  f.run({{"1", "K", "a", "b"}});
  EXPECT_EQ(f.hooks.tape, (Lines{"Kab\xFF"}));
}

TEST(ReportItems, ARecordTreeListsChildrenAfterTheirParentOnceEach) {
  ReportFixture f;
  f.top.stmt->options |= stmt_option::page_heading_off | stmt_option::column_headings_off;
  f.top.stmt->column_spacing_given = true;
  f.top.stmt->record_tree_field = 2;
  f.add("", "3L");
  f.hooks.records = {{"A",
                      "a\xFE"
                      "B\xFD"
                      "C"},
                     {"B",
                      "b\xFE"
                      "D\xFD"
                      "A"},
                     {"C", "c"},
                     {"D",
                      "d\xFE"
                      "B"}};
  f.hooks.values = [](const table_ref& t) {
    return std::vector<std::string>{dyn_extract(t.record, 1, 0, 0)};
  };
  f.start();
  report_record_tree(f.top, 2, "A");
  EXPECT_EQ(f.sink.lines, (Lines{"1      a", "2      b", "3      d", "2      c"}));
  EXPECT_EQ(report_totals(f.top).records_listed, 4);
}

TEST(ReportItems, LabelsFillARowBeforeItIsPrinted) {
  ReportFixture f;
  f.top.stmt->options |=
      stmt_option::label | stmt_option::page_heading_off | stmt_option::column_headings_off;
  f.top.stmt->labels = {2, 2, 1, 1, 5, 2, false};
  f.add("", "10L");
  f.add("", "10L");
  f.start();
  f.output({"1", "Ann", "Oslo"});
  EXPECT_EQ(f.sink.lines, Lines{});
  f.output({"2", "Bob", "Rome"});
  f.output({"3", "Cy", "Lund"});
  report_finish(f.top);
  EXPECT_EQ(f.sink.lines, (Lines{" Ann    Bob", " Oslo   Rome", "", " Cy", " Lund", ""}));
}

// Each value counts once in the totals, though a vertical record computes its first position
// for the columnar pass and again for its lines. The last row of records is printed before the
// totals that end the report, which make a row of their own.
TEST(ReportItems, OnLabelsABreaksTotalsMakeALabelOfTheirOwn) {
  ReportFixture f;
  // The label prompts leave the report vertical.
  f.top.stmt->options |= stmt_option::label | stmt_option::vertical | stmt_option::page_heading_off |
                         stmt_option::column_headings_off;
  f.top.stmt->labels = {3, 2, 1, 1, 5, 2, false};
  column_spec& city = f.add("", "10L");
  column_spec& amount = f.add("", "10R");
  amount.total = true;
  break_text_new(f.top, &city, 0, "", false, false);
  EXPECT_EQ(
      f.run({{"1", "Oslo", "4"}, {"2", "Oslo", "5"}, {"3", "Rome", "1"}}),
      (Lines{" Oslo   Oslo       9", "     4      5", "", " Rome", "     1", "", "     1     10", "", ""}));
}

TEST(ReportItems, StatPrintsTotalAverageAndCountWithTheirLabels) {
  ReportFixture f;
  f.top.stmt->kind = query_stmt_kind::sum_stat;
  f.top.stmt->sum_stat = 8;
  f.top.stmt->modes.stat = true;
  f.top.stmt->options |= stmt_option::page_heading_off | stmt_option::column_headings_off;
  f.top.stmt->column_spacing_given = true;
  f.add("", "4L");
  column_spec& amount = f.add("", "4R");
  amount.average = true;
  EXPECT_EQ(f.run({{"1", "a", "2"}, {"2", "b", "4"}}),
            (Lines{"**       ====", "Total       6", "Avg         3", "Count       2", ""}));
  EXPECT_EQ(f.top.output_columns[0]->format, "8L");
}

TEST(ReportItems, StatCountsValuesWithoutTheColumnsConversionOrDecimals) {
  ReportFixture f;
  f.top.stmt->kind = query_stmt_kind::sum_stat;
  f.top.stmt->sum_stat = 8;
  f.top.stmt->modes.stat = true;
  f.top.stmt->options |= stmt_option::page_heading_off | stmt_option::column_headings_off;
  f.top.stmt->column_spacing_given = true;
  f.add("", "4L");
  column_spec& price = f.add("", "6R", 'S', "", "MD2");
  price.average = true;
  EXPECT_EQ(f.run({{"1", "a", "450"}, {"2", "b", "1890"}, {"3", "c", "700"}}),
            (Lines{"**       ======", "Total     30.40", "Avg       10.13", "Count         3", ""}));
}

TEST(ReportItems, SumPrintsItsTotalLineAloneForAnAverageToo) {
  ReportFixture f;
  f.top.stmt->kind = query_stmt_kind::sum_stat;
  f.top.stmt->sum_stat = 6;
  f.top.stmt->options |= stmt_option::page_heading_off | stmt_option::column_headings_off;
  f.top.stmt->column_spacing_given = true;
  f.add("", "4L");
  column_spec& amount = f.add("", "4R");
  amount.average = true;
  EXPECT_EQ(f.run({{"1", "a", "2"}, {"2", "b", "4"}}), (Lines{"**     ====", "Total     6", ""}));
}

TEST(ReportItems, ReportsWithoutColumnsAreRefused) {
  ReportFixture f;
  report_begin(f.top, f.sink, f.hooks, f.settings);
  EXPECT_FALSE(report_format(f.top));
}

}  // namespace
}  // namespace kestrune::test
