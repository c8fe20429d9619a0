#pragma once
// The report writer's working state: one `ReportState` for the statement (in the statement
// block's report slot) and one `ColumnReport` for each output column (in its report slot).

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/str.h"
#include "conv/codes/conversion.h"
#include "conv/numbers/format.h"
#include "exec/report/measure.h"
#include "exec/report/report.h"
#include "query/model/block.h"

namespace kestrune {

/// The accumulators of a column, by level: 0 the current record, 1 the innermost group, up to
/// the break levels (the grand total).
struct ColumnLevels {
  std::vector<double> sums;  // the first accumulator, which TOTAL, AVERAGE and PERCENT feed
  std::vector<std::int64_t> counts;
  std::vector<std::optional<std::string>> slots;  // MIN, MAX, TRANSPORT; unset apart from empty
  // CALC: one row for each TOTAL of the column's I-descriptor, indexed by level as above; the
  // layout TOTAL reads while the report evaluates the item.
  std::vector<std::vector<double>> item_totals;
};

/// What a column applies to each of its values, read from its codes once per statement: the
/// format, and the conversions it uses (its own and its type's, for an SQL column). Each is read
/// again only when the code it was read from changes, as the layout rewrites a format's width.
struct ColumnPlan {
  std::string format_code;
  FormatCode format;
  bool format_read = false;
  struct ReadConversion {
    std::string code;
    Conversion conversion;
    bool read = false;
  };
  std::array<ReadConversion, 2> conversions;
  std::size_t next_conversion = 0;
  // The texts a value passes through on its way into the cell, kept for their room.
  std::string piece, converted, internal, formatted;

  /// Whether two codes are the same bytes, compared one by one: a code is a few bytes, fewer
  /// than the call of the library's comparison would cost.
  static bool same_code(STR a, STR b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (a[i] != b[i]) return false;
    return true;
  }
  /// The format of `code`, parsed again only when the column's code changes.
  const FormatCode& format_of(STR code) {
    if (format_read && same_code(code, format_code)) return format;
    return read_format(code);
  }
  const FormatCode& read_format(STR code);
  const Conversion& conversion_of(STR code);
};

struct ColumnReport {
  bool multivalued = false;
  std::string association;
  char justification = 'L';
  std::int32_t display_width = 0;
  std::vector<std::string> heading_lines;  // formatted; top line first
  std::size_t heading_cursor = 0;          // heading lines still to be placed, from the bottom
  std::string enum_format;

  // The record's values and the position within them.
  std::string whole;
  bool whole_plain = false;      // the whole value holds no mark: it is its own first field
  bool whole_printable = false;  // every byte of the whole value is a printable ASCII character
  std::int32_t value_count = 0, value_position = 1, subvalue_count = 0, subvalue_position = 1;
  // The cell of the current position.
  std::string current, previous;
  std::string raw_break, raw_break_previous;
  std::string cell;
  bool cell_plain = false;  // the cell is one line whose every byte is a character of one column
  std::size_t cell_cursor = 0;
  bool cell_done = false;
  bool eject = false;
  bool repeated = false;  // a break column's unchanged value under option O
  bool single_field = false;
  std::string group_value;  // a break column's value for the current group  // a single-valued column: its
                            // cell is the whole field

  ColumnPlan plan;
  ColumnLevels levels;
  bool rolls = true;           // its accumulators are fed and roll up: false once the layout finds no totals
  bool keeps_previous = true;  // it keeps `previous`: false once the layout finds that nothing shows it
  bool counted = true;  // a total, count or qualifier reads its cells: false once the layout finds none
  double grand_total = 0;
  break_text* breaks = nullptr;  // the column's break text, when it is a break column
  std::string break_cell;        // the text of the column on a break line

  bool has_totals(const column_spec& shown) const;
};

struct LinePosition {
  int value = 1, subvalue = 1;
};

/// Columns that step together: one association's multivalued columns, another multivalued
/// column on its own, or a single-valued column (one position).
struct PositionGroup {
  std::vector<column_spec*> columns;
  std::string association;
  RestrictionEntry* entry = nullptr;
  bool single = false;
  std::vector<LinePosition> positions;  // those its WHEN condition accepts
};

/// A cell as it was before a break line put its own text there.
struct SavedCell {
  std::string cell;
  bool plain = false;
  std::size_t cursor = 0;
  bool done = false, repeated = false;
};

/// What a break line is made in, kept from one group to the next for its room.
struct BreakLineRoom {
  std::vector<std::vector<std::string>> values;  // each total column's values for the line
  std::vector<std::vector<std::string>> shown;   // the same as shown
  std::vector<std::size_t> heights;              // the lines each total takes
  std::vector<SavedCell> saved;                  // the cells the line replaced
  std::string text;
};

struct ReportState {
  ReportSink* sink = nullptr;
  ReportHooks* hooks = nullptr;
  ReportSettings settings;
  ReportMeasure measure;  // display columns under NLS, bytes otherwise
  std::vector<std::unique_ptr<break_text>> owned_breaks;
  std::vector<break_text*> breaks;  // innermost (newest) first
  break_text* grand_total = nullptr;
  break_text* heading_break = nullptr;
  std::string heading_break_value, heading_break_previous;
  int pending_ejects = 0;
  std::string page_first_key;
  int record_lines = 0;
  std::int32_t records_listed = 0;
  std::string page_heading;
  bool any_total_option = false;
  // Some column's accumulators roll up to its group: false once the layout finds none.
  bool columns_roll = true;
  // REFORMAT's output record.
  std::string out_key, out_record;
  int out_value = 0, out_subvalue = 0, out_last_value = -1;
  bool out_has_data = false;
  // Label rows being filled.
  std::vector<std::string> label_lines;
  int label_line = 0;
  // Record trees: the keys on the current path.
  std::vector<std::string> tree_path;
  // What every columnar line is laid out in and printed from, kept for their room; the
  // positions of the record's columns, kept while no column is multivalued.
  std::optional<ReportLineText> line;
  std::string printed;
  std::vector<std::string*> column_texts;  // each output column's whole value, for the hooks
  std::vector<PositionGroup> groups;
  bool groups_single = false;
  // The counters this report last set, while no code but the writer's runs between settings.
  bool counters_kept = false;
  std::array<std::optional<std::int32_t>, 5> counters;
  BreakLineRoom break_line;
};

/// While it lives, setting a counter to the value the report last gave it does nothing: for
/// the cells of one line, where no dictionary code, condition or other report runs in between.
class CountersKeptScope {
 public:
  explicit CountersKeptScope(ReportState& state);
  ~CountersKeptScope();
  CountersKeptScope(const CountersKeptScope&) = delete;
  CountersKeptScope& operator=(const CountersKeptScope&) = delete;

 private:
  ReportState& state_;
};

// The states hang in the statement and column slots, made at the first call: the row loop asks
// for them at every cell, so they are found inline.
inline ReportState& report_state_of(query_block& top) {
  stmt_block& stmt = *top.stmt;
  if (!stmt.report) [[unlikely]]
    stmt.report = std::make_shared<ReportState>();
  return *static_cast<ReportState*>(stmt.report.get());
}
inline ColumnReport& column_state(column_spec& column) {
  if (!column.report) [[unlikely]]
    column.report = std::make_shared<ColumnReport>();
  return *static_cast<ColumnReport*>(column.report.get());
}
inline const ColumnReport& column_state(const column_spec& column) {
  return column_state(const_cast<column_spec&>(column));
}

/// The output columns of the top block in order, with their states.
inline std::vector<std::unique_ptr<column_spec>>& report_columns(query_block& top) {
  return top.output_columns;
}

// Shared steps of the writer's parts.
inline bool report_is_sql(query_block& top) { return top.stmt->sql(); }
inline bool report_has_option(query_block& top, std::uint32_t option) {
  return (top.stmt->options & option) != 0;
}
inline bool report_shows_details(query_block& top) {
  return !report_has_option(top, stmt_option::detail_suppressed);
}
/// Cuts a leading decimal width off a format and puts `width` in its place.
void rewrite_width(column_spec& column, std::int32_t width);
/// The widest line of a text split at marks, in display columns.
std::int32_t widest_line(query_block& top, STR text);
/// Splits a text at every byte from the text mark up.
std::vector<std::string> split_lines(STR text);
/// Formats `text` with `code` (padding and folding by display columns under NLS), falling back to
/// the text itself when the code is bad.
std::string format_text(query_block& top, STR text, STR code);
/// The report's measure of text.
const ReportMeasure& text_measure(query_block& top);
/// Escapes a heading line for the page heading: from its fourth character each ', \, ] and ^
/// gets a ' in front.
void quote_append(const ReportMeasure& measure, std::string& out, STR line);

// Cell values (one column at one position).
/// The value converted goes to the column's `current`; with `formatted` the cell is also laid
/// out in the column's format, which only a printed line and a format that XML output keeps need.
void report_column_value(query_block& top, column_spec& column, int field, bool& detail, bool& more,
                         bool vertical, bool no_accumulate, bool formatted = true);
RestrictionEntry* column_restriction(query_block& top, const column_spec& column);
// Lines.
/// Prints the lines of the current position's cells, one part of each cell a line. Detail
/// lines print only when details are shown and feed the break totals; break lines always print.
int report_build_line(query_block& top, bool first_line, bool detail = true);
void report_accumulate_all(query_block& top);
void report_column_accumulate(column_spec& column);
/// A CALC column's I-descriptor evaluated with its accumulators offered to TOTAL: pass 1 for a
/// detail line (each TOTAL records its amount at level 0), pass n for the totals of level n - 1.
std::string report_calc_value(query_block& top, column_spec& column, int pass);
/// Prints one line of detail or break text with the page rules (ejects, first key).
void report_print_line(query_block& top, std::string line);
/// The same for a line the caller keeps: its trailing blanks are dropped in place.
void report_print_text(query_block& top, std::string& line);
// Breaks.
void report_check_breaks(query_block& top);
void report_break_line(query_block& top, int level, break_text* text);
void set_counter_of(ReportState& state, int index, std::int32_t value);
/// Sets an @-counter through the hooks; within a `CountersKeptScope` only when it changes.
/// The cells of a line set the same counters again and again: that case is decided inline.
inline void set_counter(query_block& top, int index, std::int32_t value) {
  ReportState& state = report_state_of(top);
  if (state.counters_kept && index >= 0 && index < static_cast<int>(state.counters.size()) &&
      state.counters[static_cast<std::size_t>(index)] == value)
    return;
  set_counter_of(state, index, value);
}
// REFORMAT.
void reformat_begin(query_block& top);
void reformat_add(query_block& top);
void reformat_write(query_block& top);
// Vertical and label mode.
void report_print_label_row(query_block& top);
/// Fills the next label with `lines` (as many as it holds) and prints the row once it is full.
void report_label_lines(query_block& top, const std::vector<std::string>& lines);

namespace at_counter {
inline constexpr int ni = 0, nv = 1, ns = 2, nb = 3, nd = 4;
}

}  // namespace kestrune
