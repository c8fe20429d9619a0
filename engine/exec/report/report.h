#pragma once
// The report writer: the printed form of LIST, SORT, SUM, STAT, the LABEL and ITEM forms,
// REFORMAT and SREFORMAT, and of SQL SELECT at the shell. The executor hands it the statement's
// top block once its output columns are known (`report_begin`, `report_format`), then one row at
// a time (`report_output_record`), then the end (`report_finish`). engine/exec/report/README.md
// describes the shape of a report.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/str.h"
#include "query/model/block.h"

namespace kestrune {

struct nls_map;

/// Where a report's lines go: a print channel (`channel_sink`) or, in tests, a recorder. Paging,
/// headings and footings belong to the sink; the writer asks it where the page stands.
class ReportSink {
 public:
  virtual ~ReportSink() = default;
  virtual int page_width() const = 0;
  /// The output map through which the lines are shown, for their display widths under NLS;
  /// none counts characters.
  virtual const nls_map* output_map() const { return nullptr; }
  /// Body lines left on the current page; a large number when the sink does not page.
  virtual int lines_left() const = 0;
  /// Whether nothing has been printed on the current page yet.
  virtual bool at_top() const = 0;
  virtual void print(STR text) = 0;
  /// Ends the current line; a full page ends there too.
  virtual void end_line() = 0;
  /// Ends the current line unless the sink stands at the start of one.
  virtual void newline_once() = 0;
  virtual void eject() = 0;
  /// Sets the page heading (true) or footing, coded as headings are (quoted option letters).
  virtual void set_heading(bool heading, STR text, int flavour, int margin) = 0;
  virtual void set_page_number(int page) = 0;
  /// Turns off the page pause (`NOPAGE`); with `paging` also paging itself.
  virtual void pause_off(bool paging) = 0;
  /// The break value and the first key of the page, for headings that show them.
  virtual void heading_values(STR break_value, STR first_key) = 0;
  /// The default page heading of a retrieval report is in place: the first page starts as a
  /// new page.
  virtual void mark_page_started() {}
};

/// A sink over the engine's print channel `channel` (0 the terminal).
std::unique_ptr<ReportSink> channel_sink(int channel);

/// What the writer needs of the executor for rows it does not get handed: WHEN conditions, CALC
/// columns, record trees and REFORMAT targets. Every answer has a plain default.
class ReportHooks {
 public:
  virtual ~ReportHooks() = default;
  /// Whether the WHEN condition of `entry` holds at (field, value, subvalue) of the current row.
  virtual bool when_true(query_block& block, RestrictionEntry& entry, int field, int value, int subvalue);
  /// The value of a CALC column's I-descriptor at evaluation pass `pass`: 1 on a detail line,
  /// n on the break line of level n (its TOTAL function reads the column's accumulators, which
  /// the writer offers around the call, at level n - 1). The default runs the item's code on its
  /// table's current key and record.
  virtual std::string calc_value(query_block& block, column_spec& column, int pass);
  /// A record of the first table's file, for record trees; nothing when it is missing.
  virtual std::optional<std::string> read_record(query_block& block, STR key);
  /// The whole values of the output columns for the first table's current key and record.
  virtual std::vector<std::string> column_values(query_block& block);
  /// The same into `texts`, one for each output column in column order (a column without a
  /// value is emptied), whose texts keep their room from row to row.
  virtual void column_values_into(query_block& block, const std::vector<std::string*>& texts) {
    const std::vector<std::string> values = column_values(block);
    for (std::size_t i = 0; i < texts.size(); ++i)
      if (i < values.size())
        texts[i]->assign(values[i]);
      else
        texts[i]->clear();
  }
  /// Writes a REFORMAT record; false when it could not be written.
  virtual bool write_record(query_block& block, STR key, STR record);
  /// Writes one tape block of REFORMAT to the statement's tape unit; false when it failed.
  virtual bool write_tape_block(query_block& block, STR bytes);
  /// Sets the report's @-variables (@NI, @NV, @NS, @NB, @ND); the default sets the process's.
  virtual void set_counter(int at_index, std::int32_t value);
};

/// The switches of the account and the verb that shape a report.
struct ReportSettings {
  bool pick_syntax = false;           // the verb's PICK-syntax switch
  int flavour = 0;                    // heading flavour: 4 PI/Open, 1 INFORMATION, 0 otherwise
  bool in2 = false;                   // flavour bit 0x10: positions advance although no column moved
  bool right_justify_whole = false;   // R-justified text is placed whole, like U
  bool grand_total_overflows = true;  // SYSTEM(9002): a grand total text may pass its column
  bool item_mode = false;             // LIST.ITEM and SORT.ITEM
  bool ids_suppressed = false;        // ID.SUP
  std::string heading_tail;           // defaults from the message catalogue when left empty
  std::string depth_heading;
  std::string total_label, average_label, count_label;
};

/// A row handed to the report: the first table's key and record, and the whole value of each
/// output column (in column order), as texts of their own (`values`) or as views of the
/// columns of a row held elsewhere (`fields`), which must stay put while the row is output.
/// With neither the writer asks the hooks for the values.
struct ReportRow {
  STR key;
  STR record;
  const std::vector<std::string>* values = nullptr;
  const std::vector<STR>* fields = nullptr;
};

/// One break column's text and options (BREAK.ON 'text', BREAK.SUP) or the grand-total text.
struct break_text {
  std::int32_t level = 0;            // 2 for the first BREAK.ON of a sentence, upward; 0 grand total
  std::int32_t group_count = 0;      // records of the current group after its first
  std::int64_t counted_record = -1;  // the record last counted in the group (its record counter)
  std::string text;                  // without option letters; option V leaves ' and V in place
  column_spec* column = nullptr;
  bool opt_b = false, opt_d = false, opt_l = false, opt_n = false, opt_o = false, opt_p = false,
       opt_v = false, opt_u = false;
  bool started = false;
};

/// Makes a break text for `column` (or the grand total) and registers it with the statement.
/// `kind` is 0 for BREAK.ON, 1 for BREAK.SUP.
break_text* break_text_new(query_block& top, column_spec* column, int kind, STR text, bool grand_total,
                           bool pick_syntax);
/// The text with each ' followed by V replaced by `value`.
std::string report_subst_value(STR text, STR value);
/// The break texts of a statement, innermost first, and its grand-total text (null when none).
const std::vector<break_text*>& report_breaks(query_block& top);
break_text* report_grand_total(query_block& top);

/// Attaches the sink, hooks and settings to the statement. The writer keeps the references for
/// the statement's life.
void report_begin(query_block& top, ReportSink& sink, ReportHooks& hooks, ReportSettings settings);
/// Lays the report out: widths, headings, spacing and the page heading and footing. False, after
/// warning 20199, when the statement has no output columns (LIST.ITEM and SORT.ITEM need none).
bool report_format(query_block& top);
/// The grand total of a PERCENT column, known before output (computed by a first pass).
void report_set_grand_total(column_spec& column, double total);
/// Outputs one record or row.
void report_output_record(query_block& top, const ReportRow& row);
/// At the end: pending break lines, the grand total line and a partly filled row of labels.
void report_finish(query_block& top);

/// LIST.ITEM and SORT.ITEM: the record field by field with field numbers.
void report_list_item(query_block& top, STR key, STR record);
/// WITHIN: the record with `key`, then each record whose key field `field` lists, depth first.
void report_record_tree(query_block& top, int field, STR key);

/// SYSTEM(1000): nonzero asks for a new page before the next report line. A column keeps the
/// request its evaluation made and raises it again when its value is placed.
extern int report_eject_request;
/// True while a break or total line is being made; page headings read it.
extern bool report_inside_break_line;
/// While a cell is made: whether its column is justified L or U (comparisons of multivalued
/// values read it), and whether its conversion is running (correlatives read it).
extern bool report_left_justified;
extern bool report_converting;

/// What the report counted: records listed (the statement's count) and lines printed.
struct ReportCounts {
  std::int32_t records_listed = 0;
};
ReportCounts report_totals(query_block& top);

}  // namespace kestrune
