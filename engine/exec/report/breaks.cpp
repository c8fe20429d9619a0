// Breaks and totals: which BREAK.ON columns change before a detail line, the break and total
// lines of a group, the grand total line, and the end of a report.

#include <algorithm>

#include "base/numbers/number.h"
#include "base/records/dynamic_array.h"
#include "base/text/collate.h"
#include "base/values/at_variables.h"
#include "conv/codes/conversion.h"
#include "exec/report/state.h"

namespace kestrune {

namespace {

bool has_value(const ColumnReport& c) {
  return c.value_position <= c.value_count && c.subvalue_position <= c.subvalue_count + 1;
}

bool changed(const break_text& b) {
  const ColumnReport& c = column_state(*b.column);
  return has_value(c) && (!b.started || c.current != c.group_value);
}

int print_level(query_block& top, const break_text& b) { return top.stmt->break_levels - b.level + 2; }

bool collates(const column_spec& column, STR candidate, STR held, int sign) {
  const Justify justify = column_state(column).justification == 'R' ? Justify::right : Justify::left;
  return comp(candidate, held, justify) * sign > 0;
}

void move_slot(const column_spec& column, std::optional<std::string>& from, std::optional<std::string>& to) {
  if (!from) return;
  const auto& q = column.qualifiers;
  if (q[4] ? !from->empty()
           : (q[1] && (!to || collates(column, *from, *to, -1))) ||
                 (q[2] && (!to || collates(column, *from, *to, 1))))
    to = std::move(from);
  from.reset();
}

std::string number_text(double value, int places) { return dtoa(value, places, true, places == 9); }

// The value of a total column at level `a`, as text before conversion.
std::string total_value(query_block& top, column_spec& column, int a, int stat_line) {
  ColumnReport& c = column_state(column);
  ColumnLevels& l = c.levels;
  const std::size_t k = static_cast<std::size_t>(a - 1);
  const double sum = l.sums[k];
  const double average = l.counts[k] == 0 ? 0 : sum / static_cast<double>(l.counts[k]);
  const auto& q = column.qualifiers;
  if (column.calc) return report_calc_value(top, column, a);
  if (column.average && top.stmt->kind == query_stmt_kind::sum_stat) {
    if (stat_line <= 1) return number_text(sum, 9);
    if (stat_line >= 3) return std::to_string(l.counts[k]);
    return number_text(average, 9);
  }
  if (column.total) return number_text(sum, 9);
  if (q[3]) return std::to_string(l.counts[k]);
  if (column.average) return number_text(average, 9);
  if (column.percent)
    return c.grand_total == 0 ? "0" : number_text(sum * 100 / c.grand_total, column.percent_places);
  if (l.slots[k]) return *l.slots[k];
  return {};
}

// A total as the line shows it: converted and formatted as the column's values are. The count
// line of STAT is a count of values: it takes neither the column's conversion nor its decimals.
std::string shown_total(query_block& top, column_spec& column, const std::string& value, bool count_line) {
  if (count_line) return format_text(top, value, std::to_string(std::max(column.width, 0)) + "R");
  std::string converted = value;
  if (!column.conversion.empty() && !column.qualifiers[3]) {
    converted.clear();
    if (oconv(value, column.conversion, converted) != ConvStatus::ok && converted.empty()) converted = value;
  }
  if (converted.size() == 1 && converted[0] == '\x80') converted = " ";
  const std::string& code = column.qualifiers[3] ? column_state(column).enum_format : column.format;
  return format_text(top, converted, code.empty() ? column.format : code);
}

std::size_t column_index(query_block& top, const column_spec* column) {
  for (std::size_t i = 0; i < top.output_columns.size(); ++i)
    if (top.output_columns[i].get() == column) return i;
  return top.output_columns.size();
}

// A break text as its line shows it: each 'V the group's value. The grand total has no group
// value: its 'V stands for nothing.
std::string break_text_shown(const break_text* b) {
  if (!b) return {};
  if (!b->opt_v) return b->text;
  return report_subst_value(b->text, b->column ? STR(column_state(*b->column).group_value) : STR());
}

// The line of dashes (or of '=' for the grand total) with the break text in the break column.
void print_underline(query_block& top, break_text* b, bool grand) {
  ReportState& state = report_state_of(top);
  const stmt_block& stmt = *top.stmt;
  const column_spec* text_column = grand ? top.output_columns.front().get() : b->column;
  std::string line(stmt.margin_given ? static_cast<std::size_t>(stmt.margin) : 0, ' ');
  // A record tree's depth column stands before the others, blank on this line.
  if (stmt.record_tree_field >= 0) line.append(6 + static_cast<std::size_t>(stmt.column_spacing), ' ');
  std::size_t last = 0;
  for (std::size_t i = 0; i < top.output_columns.size(); ++i)
    if (!top.output_columns[i]->hidden) last = i;
  for (std::size_t i = 0; i < top.output_columns.size(); ++i) {
    column_spec& column = *top.output_columns[i];
    if (column.hidden) continue;
    const std::size_t width = static_cast<std::size_t>(std::max(column.width, 0));
    const ColumnReport& c = column_state(column);
    std::string cell;
    if (c.has_totals(column)) {
      cell.assign(width, grand ? '=' : '-');
    } else if (&column == text_column && !state.settings.pick_syntax) {
      std::string text = break_text_shown(b);
      if (!b || text.empty()) text = "**";
      const bool overflow = grand && state.settings.grand_total_overflows && i != last;
      const ReportMeasure& measure = state.measure;
      const auto columns = static_cast<std::int32_t>(width);
      cell = overflow && measure.width(text) > columns ? text : measure.pad(text, columns);
    } else {
      cell.assign(width, ' ');
    }
    line += cell;
    if (i != last) line.append(static_cast<std::size_t>(stmt.column_spacing), ' ');
  }
  report_print_line(top, line);
}

// Under the PICK-syntax switch the break column of a total line (the first column of the grand
// total line) shows the break text, with the group's value for 'V, or "***" when it has none,
// in place of the group's value.
constexpr std::string_view pick_break_marker = "***";

std::string pick_break_cell(query_block& top, const column_spec& column, const break_text* b) {
  std::string text = break_text_shown(b);
  if (text.empty()) text = pick_break_marker;
  const ReportMeasure& measure = report_state_of(top).measure;
  return measure.pad(text, std::max(column.width, 0));
}

// The lines of `text` as `split_lines` parts it, counted without making them.
std::size_t lines_in(STR text) {
  return 1 + static_cast<std::size_t>(std::count_if(
                 text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0xFB; }));
}

std::string stat_label(const ReportState& state, int line) {
  if (line <= 1) return state.settings.total_label;
  if (line == 2) return state.settings.average_label;
  return state.settings.count_label;
}

// SUM and STAT: each total line of the first column starts with its label, the column's own text
// taking the rest of its width. `heights` holds the lines that each total takes (one that its
// format folds takes more than one); the label stands on the first of them.
std::string with_stat_labels(const ReportState& state, const column_spec& column, const std::string& text,
                             const std::vector<std::size_t>& heights) {
  const std::vector<std::string> own = split_lines(text);
  const std::int32_t width = std::max(column.width, 0);
  const ReportMeasure& measure = state.measure;
  std::vector<int> labels;
  for (std::size_t total = 0; total < heights.size(); ++total)
    for (std::size_t n = 0; n < heights[total]; ++n)
      labels.push_back(n == 0 ? static_cast<int>(total) + 1 : 0);
  std::string out;
  for (std::size_t line = 0; line < labels.size(); ++line) {
    std::string cell = labels[line] != 0 ? stat_label(state, labels[line]) : std::string();
    std::string rest = line < own.size() ? own[line] : std::string();
    rest.erase(0, std::min(rest.find_first_not_of(' '), rest.size()));
    while (!rest.empty() && rest.back() == ' ') rest.pop_back();
    const std::int32_t used = measure.width(cell) + measure.width(rest);
    if (used < width)
      cell.append(static_cast<std::size_t>(width - used), ' ');
    else if (!rest.empty())
      cell += ' ';  // a column narrower than its label still keeps the two apart
    cell += rest;
    if (line > 0) out += static_cast<char>(mark::text);
    out += cell;
  }
  return out;
}

}  // namespace

void report_check_breaks(query_block& top) {
  ReportState& state = report_state_of(top);
  stmt_block& stmt = *top.stmt;
  state.pending_ejects = 0;
  bool fired = false;
  for (break_text* b : state.breaks) {
    ColumnReport& c = column_state(*b->column);
    if (!changed(*b) || !b->started) {
      if (b->started && b->opt_o) c.repeated = has_value(c);
      continue;
    }
    fired = true;
    if (b->opt_p) ++state.pending_ejects;
    if (b->opt_o) c.repeated = false;
  }
  std::vector<break_text*> printed;
  const auto was_printed = [&](break_text* b) {
    return std::find(printed.begin(), printed.end(), b) != printed.end();
  };
  for (std::size_t i = 0; i < state.breaks.size(); ++i) {
    break_text* b = state.breaks[i];
    ColumnReport& c = column_state(*b->column);
    // The group counts records: the further lines of a record count once with it.
    const bool counted = b->counted_record == top.record_counter;
    b->counted_record = top.record_counter;
    if (!changed(*b)) {
      if (!counted) ++b->group_count;
      continue;
    }
    state.heading_break_previous = state.heading_break_value;
    if ((stmt.options & stmt_option::started) && b == state.heading_break) {
      stmt.options &= ~stmt_option::started;
      state.heading_break_value = c.current;
    }
    if (b->started) {
      for (std::size_t j = 0; j < i; ++j) {
        break_text* inner = state.breaks[j];
        if (was_printed(inner)) continue;
        const bool unchanged = !changed(*inner);
        if (inner->opt_p && unchanged) ++state.pending_ejects;
        if (inner->group_count > 0) --inner->group_count;
        report_break_line(top, print_level(top, *inner), inner);
        printed.push_back(inner);
        if (inner->opt_p && unchanged) {
          --state.pending_ejects;
          if (inner->opt_n) state.sink->set_page_number(0);
        }
      }
      report_break_line(top, print_level(top, *b), b);
      printed.push_back(b);
      if (b->opt_p) {
        --state.pending_ejects;
        if (b->opt_n) state.sink->set_page_number(0);
      }
      if (b == state.heading_break) state.heading_break_value = state.heading_break_previous = c.current;
      set_counter(top, at_counter::nb, 0);
    }
    c.group_value = c.current;
    if (state.settings.pick_syntax) c.raw_break_previous = c.raw_break;
    b->started = true;
  }
  if (fired && state.settings.pick_syntax &&
      (report_shows_details(top) || state.breaks.empty() || !state.breaks.front()->opt_l))
    state.sink->newline_once();
}

namespace {

// @NB on the grand total line.
constexpr int grand_total_level = 255;

/// Under the PICK-syntax switch a CALC item reads the group's totals as a record: each TOTAL
/// column's sum at `level` stands at the column's field position, unconverted; on a break line
/// each break column's field holds its group's value, as stored (before its conversion).
std::string totals_record(query_block& top, std::size_t level, bool grand) {
  std::string record;
  for (const auto& column : top.output_columns) {
    if (!column->binding) continue;
    const int field = column->binding->field_number();
    if (field <= 0) continue;
    const ColumnReport& c = column_state(*column);
    if (column->total) {
      dyn_replace(record, field, 0, 0, number_text(c.levels.sums[level], 9));
    } else if (!grand && c.breaks && c.breaks->started) {
      dyn_replace(record, field, 0, 0, column->conversion.empty() ? c.group_value : c.raw_break_previous);
    }
  }
  return record;
}

/// Rolls the levels inside level `a` up into it and takes each total column's values for the
/// line (three for an average of SUM and STAT) into `values`, then passes the counts on to the
/// next level.
void roll_up_totals(query_block& top, int a, bool grand, std::vector<std::vector<std::string>>& values) {
  const std::size_t k = static_cast<std::size_t>(a - 1);
  const bool sum_stat = top.stmt->kind == query_stmt_kind::sum_stat;
  for (const auto& column : top.output_columns) {
    ColumnReport& c = column_state(*column);
    if (!c.has_totals(*column)) continue;
    ColumnLevels& l = c.levels;
    for (std::size_t lower = 1; lower < k; ++lower) {
      l.sums[k] += l.sums[lower];
      l.sums[lower] = 0;
      l.counts[k] += l.counts[lower];
      l.counts[lower] = 0;
      move_slot(*column, l.slots[lower], l.slots[k]);
      for (std::vector<double>& row : l.item_totals) {
        row[k] += row[lower];
        row[lower] = 0;
      }
    }
  }
  // The group's record stands in for the first table's while the CALC items run.
  table_ref* first = top.first_table();
  struct RecordSwap {
    table_ref* table = nullptr;
    std::string held;
    ~RecordSwap() {
      if (table) table->record.swap(held);
    }
  } swap;
  if (report_state_of(top).settings.pick_syntax && first) {
    swap.held = totals_record(top, k, grand);
    first->record.swap(swap.held);
    swap.table = first;
  }
  values.resize(top.output_columns.size());
  for (std::vector<std::string>& column_values : values) column_values.clear();
  for (std::size_t i = 0; i < top.output_columns.size(); ++i) {
    column_spec& column = *top.output_columns[i];
    ColumnReport& c = column_state(column);
    if (!c.has_totals(column)) continue;
    ColumnLevels& l = c.levels;
    // STAT prints its total, average and count lines; SUM has its total line alone.
    const int lines = (sum_stat && column.average && top.stmt->modes.stat) ? 3 : 1;
    for (int line = 1; line <= lines; ++line) values[i].push_back(total_value(top, column, a, line));
    if (!grand && k + 1 < l.sums.size()) {
      l.counts[k + 1] += l.counts[k];
      l.counts[k] = 0;
      move_slot(column, l.slots[k], l.slots[k + 1]);
      for (std::vector<double>& row : l.item_totals) {
        row[k + 1] += row[k];
        row[k] = 0;
      }
    }
  }
}

/// Puts the text of every column of the total line of level `a` in its cell: the totals, the
/// break values up to the breaking column, or blanks. The cells as they were go into the
/// state's `break_line.saved`.
void fill_total_cells(query_block& top, int a, const break_text* b, bool grand) {
  ReportState& state = report_state_of(top);
  BreakLineRoom& room = state.break_line;
  const std::vector<std::vector<std::string>>& values = room.values;
  const std::size_t k = static_cast<std::size_t>(a - 1);
  const bool sum_stat = top.stmt->kind == query_stmt_kind::sum_stat;
  // The shown lines of each total; a total line is as tall as its tallest total.
  std::vector<std::vector<std::string>>& shown = room.shown;
  shown.resize(top.output_columns.size());
  for (std::vector<std::string>& column_shown : shown) column_shown.clear();
  std::vector<std::size_t>& heights = room.heights;
  heights.clear();
  for (std::size_t i = 0; i < top.output_columns.size(); ++i) {
    column_spec& column = *top.output_columns[i];
    if (!column_state(column).has_totals(column)) continue;
    for (std::size_t line = 0; line < values[i].size(); ++line) {
      shown[i].push_back(shown_total(top, column, values[i][line], sum_stat && column.average && line >= 2));
      if (heights.size() <= line) heights.push_back(1);
      heights[line] = std::max(heights[line], lines_in(shown[i].back()));
    }
  }
  if (heights.empty()) heights.push_back(1);
  std::vector<SavedCell>& saved = room.saved;
  saved.resize(top.output_columns.size());
  const std::size_t break_index = b && b->column ? column_index(top, b->column) : 0;
  const bool pick = state.settings.pick_syntax;
  for (std::size_t i = 0; i < top.output_columns.size(); ++i) {
    column_spec& column = *top.output_columns[i];
    ColumnReport& c = column_state(column);
    SavedCell& kept = saved[i];
    kept.cell.swap(c.cell);
    kept.plain = c.cell_plain;
    kept.cursor = c.cell_cursor;
    kept.done = c.cell_done;
    kept.repeated = c.repeated;
    std::string& text = room.text;
    text.clear();
    if (pick && i == break_index && !c.has_totals(column) && !sum_stat) {
      text = pick_break_cell(top, column, b);
    } else if (c.has_totals(column)) {
      for (std::size_t line = 0; line < shown[i].size(); ++line) {
        if (line > 0) text += static_cast<char>(mark::text);
        text += shown[i][line];
        // Under SUM and STAT a shorter total leaves blank lines, so the next starts on its label's.
        if (sum_stat)
          for (std::size_t n = lines_in(shown[i][line]); n < heights[line]; ++n)
            text += static_cast<char>(mark::text);
      }
    } else if (c.breaks && i <= break_index && !grand) {
      text = format_text(top, c.group_value, column.format);
    } else if (!report_shows_details(top) && a == 2) {
      text = format_text(top, c.previous, column.format);
    } else {
      text.assign(static_cast<std::size_t>(std::max(column.width, 0)), ' ');
    }
    if (sum_stat && i == 0) text = with_stat_labels(state, column, text, heights);
    c.cell.swap(text);
    c.cell_plain = false;
    c.cell_cursor = 0;
    c.cell_done = false;
    c.repeated = false;
    if (!grand && c.has_totals(column) && k + 1 < c.levels.sums.size()) {
      c.levels.sums[k + 1] += c.levels.sums[k];
      c.levels.sums[k] = 0;
    }
  }
}

void restore_cells(query_block& top, std::vector<SavedCell>& saved) {
  for (std::size_t i = 0; i < top.output_columns.size(); ++i) {
    ColumnReport& c = column_state(*top.output_columns[i]);
    c.cell.swap(saved[i].cell);
    c.cell_plain = saved[i].plain;
    c.cell_cursor = saved[i].cursor;
    c.cell_done = saved[i].done;
    c.repeated = saved[i].repeated;
  }
}

/// Prints the total line from the cells: across the page, underlined where asked, or in a
/// vertical or label report one line for each total column. True when anything was printed.
bool print_total_line(query_block& top, break_text* b, bool grand) {
  ReportState& state = report_state_of(top);
  const stmt_block& stmt = *top.stmt;
  const bool sum_stat = stmt.kind == query_stmt_kind::sum_stat;
  const bool vertical =
      report_has_option(top, stmt_option::vertical) || report_has_option(top, stmt_option::label);
  // Under the PICK-syntax switch only U asks for the underline, the grand total's too.
  const bool underline = sum_stat || (!b && !state.settings.pick_syntax) ||
                         (b && b->opt_u && (report_shows_details(top) || grand));
  bool printed = false;
  if (!vertical) {
    if (underline) print_underline(top, b, grand);
    if (state.any_total_option || !report_shows_details(top) || state.settings.pick_syntax)
      printed = report_build_line(top, true, false) > 0;
    return printed || underline;
  }
  if (!state.any_total_option) return false;
  // Each total column as a vertical detail block shows it: its heading, then its text, a folded
  // text going on below the first part; on labels the lines make a label of their own.
  const std::size_t margin = stmt.margin_given ? static_cast<std::size_t>(stmt.margin) : 0;
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < top.output_columns.size(); ++i) {
    column_spec& column = *top.output_columns[i];
    if (!column_state(column).has_totals(column)) continue;
    const ColumnReport& c = column_state(column);
    const std::string heading = c.heading_lines.empty() ? std::string() : c.heading_lines.front();
    const std::size_t value_at =
        margin + (heading.empty() ? 0
                                  : static_cast<std::size_t>(state.measure.width(heading)) +
                                        static_cast<std::size_t>(stmt.column_spacing));
    const std::vector<std::string> parts = split_lines(c.cell);
    for (std::size_t k = 0; k < parts.size(); ++k) {
      std::string line(margin, ' ');
      if (k == 0 && !heading.empty())
        line += heading + std::string(static_cast<std::size_t>(stmt.column_spacing), ' ');
      else
        line.assign(value_at, ' ');
      lines.push_back(line + parts[k]);
    }
  }
  if (lines.empty()) return false;
  if (report_has_option(top, stmt_option::label)) {
    report_label_lines(top, lines);
  } else {
    for (std::string& line : lines) report_print_line(top, std::move(line));
  }
  return true;
}

/// After the total line: the page eject of a break with P (or a blank line when other ejects
/// are pending), and the blank line that follows a total line between details.
void space_after_total_line(query_block& top, const break_text* b, bool printed) {
  ReportState& state = report_state_of(top);
  const bool label = report_has_option(top, stmt_option::label);
  if (b && b->opt_p) {
    if (label) report_print_label_row(top);
    if (state.pending_ejects == 1) {
      if (!state.sink->at_top()) state.sink->eject();
    } else {
      state.sink->newline_once();
    }
  }
  if (printed && !label && (report_shows_details(top) || report_has_option(top, stmt_option::double_space)) &&
      (!state.settings.pick_syntax || top.stmt->kind == query_stmt_kind::sum_stat))
    state.sink->newline_once();
}

}  // namespace

void report_break_line(query_block& top, int a, break_text* b) {
  ReportState& state = report_state_of(top);
  const bool grand = a > top.stmt->break_levels;
  report_inside_break_line = true;
  // CALC columns may read and change @RECORD and @ID; the record's own come back afterwards.
  const VAR saved_record = ATvar[at::record];
  const VAR saved_id = ATvar[at::id];
  set_counter(top, at_counter::nd, grand ? state.records_listed : top.running_total);
  set_counter(top, at_counter::nb, grand ? grand_total_level : a - 1);
  const bool single_group = b && b->opt_d && b->group_count == 0;
  if (b && b->opt_d) b->group_count = 0;
  roll_up_totals(top, a, grand, state.break_line.values);
  fill_total_cells(top, a, b, grand);
  if (single_group) {
    state.sink->newline_once();
    if (b->opt_p) space_after_total_line(top, b, false);
  } else {
    const bool printed = !b || !b->opt_l ? print_total_line(top, b, grand) : false;
    space_after_total_line(top, b, printed);
  }
  restore_cells(top, state.break_line.saved);
  set_counter(top, at_counter::nd, 1);
  top.running_total = 0;
  ATvar[at::record] = saved_record;
  ATvar[at::id] = saved_id;
  report_inside_break_line = false;
}

void report_finish(query_block& top) {
  ReportState& state = report_state_of(top);
  stmt_block& stmt = *top.stmt;
  const query_stmt_kind kind = stmt.kind;
  // REFORMAT writes records; LIST.ITEM prints records whole, with no columns to total.
  if (kind == query_stmt_kind::reformat || kind == query_stmt_kind::sreformat || state.settings.item_mode ||
      top.output_columns.empty())
    return;
  for (auto& column : top.output_columns) column_state(*column).previous = column_state(*column).current;
  // The last row of labels comes before the totals that follow it.
  if (report_has_option(top, stmt_option::label)) report_print_label_row(top);
  if (state.records_listed == 0) return;
  for (break_text* b : state.breaks)
    if (b->started) report_break_line(top, print_level(top, *b), b);
  // The grand total follows the report functions; under the PICK-syntax switch a grand-total
  // text over breaks asks for it too.
  break_text* grand = state.grand_total;
  if (stmt.modes.report_functions || state.any_total_option ||
      (state.settings.pick_syntax && grand && !state.breaks.empty())) {
    if (grand && grand->opt_p && !state.sink->at_top()) state.sink->eject();
    report_break_line(top, stmt.break_levels + 1, grand);
  }
  if (report_has_option(top, stmt_option::label)) report_print_label_row(top);
}

}  // namespace kestrune
