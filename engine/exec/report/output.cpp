// Record output: the detail lines of one record in columns, in vertical form or on labels, and
// the page rules around each printed line.

#include <algorithm>

#include "base/text/collate.h"
#include "device/print_channel.h"
#include "exec/report/positions.h"
#include "exec/report/xml_rows.h"
#include "platform/segments/process_segment.h"

namespace kestrune {

namespace {

bool is_reformat(query_stmt_kind kind) {
  return kind == query_stmt_kind::reformat || kind == query_stmt_kind::sreformat;
}

void drop_trailing_blanks(std::string& text) {
  const std::size_t last = text.find_last_not_of(' ');
  text.resize(last == std::string::npos ? 0 : last + 1);
}

// The next line's part of a cell: up to the next text mark. A view into the cell, which stays
// as it is until the column's next value. Inlined: every cell of every line takes its part.
[[gnu::always_inline]] inline STR take_part(ColumnReport& c) {
  if (c.cell_plain) {
    // One line of one-column characters: no mark in it.
    const STR part = STR(c.cell).substr(std::min(c.cell_cursor, c.cell.size()));
    c.cell_done = true;
    c.cell_cursor = c.cell.size();
    return part;
  }
  const std::size_t end = c.cell.find(static_cast<char>(mark::text), c.cell_cursor);
  const STR part =
      STR(c.cell).substr(c.cell_cursor, end == std::string::npos ? std::string::npos : end - c.cell_cursor);
  if (end == std::string::npos) {
    c.cell_done = true;
    c.cell_cursor = c.cell.size();
  } else {
    c.cell_cursor = end + 1;
  }
  return part;
}

std::string take_rest(ColumnReport& c) {
  std::string rest;
  for (std::size_t i = c.cell_cursor; i < c.cell.size(); ++i)
    if (c.cell[i] != static_cast<char>(mark::text)) rest += c.cell[i];
  c.cell_done = true;
  c.cell_cursor = c.cell.size();
  return rest;
}

// A detail line that is not shown (DET.SUPP) still takes its cells' parts, line by line, and
// feeds the totals, but is not laid out: no line is made for it.
int feed_unshown_lines(query_block& top) {
  const ReportSettings& settings = report_state_of(top).settings;
  for (;;) {
    bool placed = false;
    for (auto& owned : top.output_columns) {
      ColumnReport& c = column_state(*owned);
      if (owned->hidden) continue;
      if (c.eject) report_eject_request = 1;
      if (c.cell_done || c.repeated) continue;
      placed = true;
      if (c.justification == 'U' || (c.justification == 'R' && settings.right_justify_whole)) {
        c.cell_done = true;
        c.cell_cursor = c.cell.size();
      } else {
        (void)take_part(c);
      }
    }
    if (!placed) return 0;
    report_accumulate_all(top);
  }
}

std::size_t last_visible(const query_block& top) {
  std::size_t last = 0;
  for (std::size_t i = 0; i < top.output_columns.size(); ++i)
    if (!top.output_columns[i]->hidden) last = i;
  return last;
}

bool collates(const column_spec& column, STR candidate, STR held, int sign) {
  const Justify justify = column_state(column).justification == 'R' ? Justify::right : Justify::left;
  return comp(candidate, held, justify) * sign > 0;
}

void roll_slot(const column_spec& column, std::optional<std::string>& from, std::optional<std::string>& to) {
  if (!from) return;
  const auto& q = column.qualifiers;
  if (q[4] || (q[1] && (!to || collates(column, *from, *to, -1))) ||
      (q[2] && (!to || collates(column, *from, *to, 1))))
    to = std::move(from);
  from.reset();
}

}  // namespace

void report_column_accumulate(column_spec& column) {
  ColumnReport& c = column_state(column);
  ColumnLevels& l = c.levels;
  if (!c.rolls || l.sums.size() < 2) return;
  l.sums[1] += l.sums[0];
  l.sums[0] = 0;
  l.counts[1] += l.counts[0];
  l.counts[0] = 0;
  roll_slot(column, l.slots[0], l.slots[1]);
  for (std::vector<double>& row : l.item_totals) {
    row[1] += row[0];
    row[0] = 0;
  }
}

void report_accumulate_all(query_block& top) {
  if (!report_state_of(top).columns_roll) return;
  for (auto& column : top.output_columns) report_column_accumulate(*column);
}

void report_print_line(query_block& top, std::string line) { report_print_text(top, line); }

void report_print_text(query_block& top, std::string& line) {
  ReportState& state = report_state_of(top);
  stmt_block& stmt = *top.stmt;
  ReportSink& sink = *state.sink;
  if (stmt.options & stmt_option::eject_pending) {
    stmt.options &= ~stmt_option::eject_pending;
    sink.eject();
  }
  drop_trailing_blanks(line);
  if ((stmt.options & stmt_option::keep_two_lines) && sink.lines_left() <= 2) sink.eject();
  if (sink.at_top()) {
    const table_ref* first = top.first_table();
    const bool grouped = top.grouping != 0 || top.set_functions || top.sql_statement;
    state.page_first_key = (first && !grouped) ? first->key : std::string();
    sink.heading_values(state.heading_break_value, state.page_first_key);
  }
  if (termEuroOn) mapEuroString(line, static_cast<char>(systemEuro), static_cast<char>(terminalEuro));
  sink.print(line);
  if (report_eject_request) stmt.options |= stmt_option::eject_pending;
  sink.end_line();
  stmt.options |= stmt_option::line_printed;
}

int report_build_line(query_block& top, bool first_line, bool detail) {
  if (detail && !report_shows_details(top)) return feed_unshown_lines(top);
  ReportState& state = report_state_of(top);
  stmt_block& stmt = *top.stmt;
  const ReportMeasure& measure = state.measure;
  const int page_width = state.sink->page_width();
  const std::size_t page = static_cast<std::size_t>(std::max(page_width, 0));
  // Positions and limits are display columns (bytes with NLS off).
  const std::size_t line_width = static_cast<std::size_t>(std::max<int>(stmt.line_width, 0));
  const std::size_t spacing = static_cast<std::size_t>(stmt.column_spacing);
  const std::size_t last = last_visible(top);
  int printed = 0;
  if (!state.line) state.line.emplace(measure, page);
  for (bool first = first_line;; first = false) {
    ReportLineText& line = *state.line;
    // The line is started once a cell has a part for it: the pass that finds none makes none.
    bool started = false;
    const auto start = [&] {
      if (!started) line.reset(page);
      started = true;
    };
    const std::size_t line_start = stmt.margin_given ? static_cast<std::size_t>(stmt.margin) : 0;
    std::size_t at = line_start;
    if (stmt.record_tree_field >= 0) {
      // The depth belongs to a record's lines: break and total lines leave its column blank.
      if (first && detail) {
        start();
        line.put(at, std::to_string(stmt.tree_depth));
      }
      at = std::min(at + 6 + spacing, line_width);
    }
    bool placed = false;
    for (std::size_t i = 0; i < top.output_columns.size(); ++i) {
      column_spec& column = *top.output_columns[i];
      ColumnReport& c = column_state(column);
      if (column.hidden) continue;
      const std::size_t width = static_cast<std::size_t>(std::max(column.width, 0));
      const std::size_t limit = c.justification == 'U' ? page : line_width;
      if (c.eject) report_eject_request = 1;
      if (!c.cell_done && !c.repeated) {
        placed = true;
        start();
        const bool whole =
            c.justification == 'U' || (c.justification == 'R' && state.settings.right_justify_whole);
        if (!whole) {
          const STR part = take_part(c);
          std::size_t from = at;
          std::size_t lead = 0;
          if (c.justification == 'R')
            while (lead < part.size() && part[lead] == ' ') ++lead, ++from;
          if (from < limit) {
            if (c.cell_plain)
              line.put_one_column(from, part.substr(lead), limit);
            else
              line.put(from, part.substr(lead), limit);
          }
        } else {
          std::string rest = take_rest(c);
          if (c.justification == 'U') {
            if (at < limit) line.put(at, rest, limit);
          } else {
            const std::size_t columns = static_cast<std::size_t>(measure.width(rest));
            if (columns > width) drop_trailing_blanks(rest);
            const std::size_t right = at + width;
            const std::size_t used = static_cast<std::size_t>(measure.width(rest));
            if (used <= right - line_start) {
              line.put(right - used, rest);
            } else {
              // Too long to start within the line: its leading characters are dropped.
              const std::size_t drop =
                  measure.drop_to_fit(rest, static_cast<std::int32_t>(right - line_start));
              const STR kept = STR(rest).substr(drop);
              line.put(right - static_cast<std::size_t>(measure.width(kept)), kept);
            }
          }
        }
      }
      at += width;
      if (i != last) at += spacing;
    }
    if (!placed) return printed;
    line.cut(page);
    // The printed line drops its trailing blanks: the blanks after its last text are not taken.
    line.laid_text_into(state.printed);
    report_print_text(top, state.printed);
    ++printed;
    if (detail) report_accumulate_all(top);
  }
}

namespace {

// Vertical form: each column (or group of one association's columns) on lines of its own.
struct VerticalGroup {
  std::vector<column_spec*> columns;
};

std::vector<VerticalGroup> vertical_groups(query_block& top) {
  const stmt_block& stmt = *top.stmt;
  const bool label = report_has_option(top, stmt_option::label);
  const int page_width = report_state_of(top).sink->page_width();
  std::vector<VerticalGroup> groups;
  int width = 0;
  for (auto& owned : top.output_columns) {
    column_spec* column = owned.get();
    if (column->hidden) continue;
    const ColumnReport& c = column_state(*column);
    if (!label && !groups.empty()) {
      const ColumnReport& prev = column_state(*groups.back().columns.back());
      if (c.multivalued && prev.multivalued && !c.association.empty() && c.association == prev.association &&
          width + stmt.column_spacing + c.display_width <= page_width) {
        groups.back().columns.push_back(column);
        width += stmt.column_spacing + c.display_width;
        continue;
      }
    }
    groups.push_back({{column}});
    width = stmt.margin + c.display_width;
  }
  return groups;
}

// A row of labels starts each line with its heading, blanks when none was given.
std::string label_line_start(const stmt_block& stmt, std::size_t row) {
  if (row < stmt.label_lines.size() && !stmt.label_lines[row].empty()) return stmt.label_lines[row];
  return std::string(static_cast<std::size_t>(std::max<int>(stmt.labels.indent, 0)), ' ');
}

void label_append(query_block& top, std::string line) {
  ReportState& state = report_state_of(top);
  const stmt_block& stmt = *top.stmt;
  const auto& labels = stmt.labels;
  if (labels.compress_blank && line.find_first_not_of(' ') == std::string::npos) return;
  line = state.measure.pad(line, std::max<int>(labels.size, 0));
  if (stmt.label_position + 1 < labels.count)
    line.append(static_cast<std::size_t>(std::max<int>(labels.space, 0)), ' ');
  state.label_lines[static_cast<std::size_t>(state.label_line)] += line;
  ++state.label_line;
}

void ensure_label_lines(query_block& top) {
  ReportState& state = report_state_of(top);
  const auto& labels = top.stmt->labels;
  const std::size_t rows = static_cast<std::size_t>(std::max<int>(labels.rows, 1));
  if (state.label_lines.size() == rows) return;
  state.label_lines.resize(rows);
  for (std::size_t row = 0; row < rows; ++row) state.label_lines[row] = label_line_start(*top.stmt, row);
}

bool label_full(query_block& top) {
  ReportState& state = report_state_of(top);
  return state.label_line >= static_cast<int>(state.label_lines.size());
}

// The label is complete: its lines left empty are padded, and a full row of labels is printed.
void label_finish(query_block& top) {
  ReportState& state = report_state_of(top);
  const auto& labels = top.stmt->labels;
  for (std::size_t i = static_cast<std::size_t>(state.label_line); i < state.label_lines.size(); ++i) {
    state.label_lines[i].append(static_cast<std::size_t>(std::max<int>(labels.size, 0)), ' ');
    if (top.stmt->label_position + 1 < labels.count)
      state.label_lines[i].append(static_cast<std::size_t>(std::max<int>(labels.space, 0)), ' ');
  }
  state.label_line = 0;
  if (++top.stmt->label_position >= labels.count) report_print_label_row(top);
}

// Prints one group's cells at the current position; returns true when a label is full.
bool vertical_block(query_block& top, VerticalGroup& group, bool first_value, bool& heading_done) {
  ReportState& state = report_state_of(top);
  stmt_block& stmt = *top.stmt;
  const bool label = report_has_option(top, stmt_option::label);
  const std::size_t margin = stmt.margin_given ? static_cast<std::size_t>(stmt.margin) : 0;
  const std::size_t spacing = static_cast<std::size_t>(stmt.column_spacing);
  if (!label && stmt.record_tree_field >= 0 && !heading_done) {
    report_print_line(
        top, std::string(margin, ' ') + state.settings.depth_heading + std::to_string(stmt.tree_depth));
    state.sink->end_line();
    heading_done = true;
  }
  if (label) {
    ColumnReport& c = column_state(*group.columns.front());
    label_append(top, std::string(take_part(c)));
    report_column_accumulate(*group.columns.front());
    return label_full(top);
  }
  if (group.columns.size() == 1) {
    column_spec& column = *group.columns.front();
    ColumnReport& c = column_state(column);
    const table_ref* first = top.first_table();
    const bool exploded = first && first->value_mode == 1;
    if (state.settings.pick_syntax && !report_is_sql(top) &&
        c.cell.find_first_not_of(' ') == std::string::npos &&
        (!c.multivalued || exploded || c.value_count <= 1))
      return false;
    const std::string heading = c.heading_lines.empty() ? std::string() : c.heading_lines.front();
    const std::size_t heading_columns = static_cast<std::size_t>(state.measure.width(heading));
    const std::size_t value_at = margin + (heading.empty() ? 0 : heading_columns + spacing);
    bool first_line = true;
    while (!c.cell_done) {
      ReportLineText line(state.measure, value_at);
      if (first_line && first_value) {
        line.put(margin, heading);
      } else if (first_line && !report_has_option(top, stmt_option::column_headings_off) &&
                 value_at >= margin + 2) {
        line.put(value_at - 2, ".");
      }
      line.put(value_at, take_part(c));
      if (report_shows_details(top)) report_print_line(top, line.text());
      first_line = false;
    }
    report_column_accumulate(column);
    return false;
  }
  if (first_value && report_shows_details(top)) {
    // The group's headings side by side, each at its column's place.
    std::size_t rows = 0;
    for (column_spec* column : group.columns)
      rows = std::max(rows, column_state(*column).heading_lines.size());
    for (std::size_t row = 0; row < rows; ++row) {
      std::string line(margin, ' ');
      for (std::size_t i = 0; i < group.columns.size(); ++i) {
        const ColumnReport& c = column_state(*group.columns[i]);
        const std::string part = row < c.heading_lines.size() ? c.heading_lines[row] : std::string();
        line += state.measure.pad(part, std::max(group.columns[i]->width, 0));
        if (i + 1 < group.columns.size()) line.append(spacing, ' ');
      }
      report_print_line(top, line);
    }
  }
  for (;;) {
    std::string line(margin, ' ');
    bool placed = false;
    for (std::size_t i = 0; i < group.columns.size(); ++i) {
      ColumnReport& c = column_state(*group.columns[i]);
      const STR part = c.cell_done ? STR() : (placed = true, take_part(c));
      line += state.measure.pad(part, std::max(group.columns[i]->width, 0));
      if (i + 1 < group.columns.size()) line.append(spacing, ' ');
    }
    if (!placed) break;
    if (report_shows_details(top)) report_print_line(top, line);
  }
  for (column_spec* column : group.columns) report_column_accumulate(*column);
  return false;
}

// `computed_field` is the field whose first position the record's columnar pass has already
// computed, and added to the accumulators: printing it again must not add it twice.
void vertical_record(query_block& top, int largest_fields, int computed_field) {
  const bool label = report_has_option(top, stmt_option::label);
  if (label) ensure_label_lines(top);
  ++top.running_total;
  bool heading_done = false;
  // The record's value positions, each counted once however many groups show it; the first was
  // counted with the record's columnar pass.
  std::vector<std::pair<int, std::size_t>> detail_positions{{computed_field, 0}};
  bool full = false;
  for (VerticalGroup& group : vertical_groups(top)) {
    bool first_value = true;
    for (int field = 1; field <= largest_fields && !full; ++field) {
      bool none = false;
      std::vector<PositionGroup> positions = record_positions(top, field, none);
      const PositionGroup* own = nullptr;
      for (const PositionGroup& g : positions)
        if (std::find(g.columns.begin(), g.columns.end(), group.columns.front()) != g.columns.end()) own = &g;
      const std::size_t count = own ? std::max<std::size_t>(own->positions.size(), own->single ? 1 : 0) : 0;
      for (std::size_t k = 0; k < count && !full; ++k) {
        set_line_position(top, positions, field, k);
        bool detail = false, more = false;
        const bool counted = field == computed_field && k == 0;
        for (column_spec* column : group.columns)
          report_column_value(top, *column, field, detail, more, true, counted);
        if (std::ranges::find(detail_positions, std::pair{field, k}) == detail_positions.end())
          detail_positions.emplace_back(field, k);
        full = vertical_block(top, group, first_value, heading_done);
        first_value = false;
      }
    }
    report_eject_request = 0;
    if (full) break;
  }
  if (label) label_finish(top);
  top.output_count += static_cast<std::int32_t>(detail_positions.size() - 1);
}

}  // namespace

void report_label_lines(query_block& top, const std::vector<std::string>& lines) {
  ensure_label_lines(top);
  for (const std::string& line : lines) {
    if (label_full(top)) break;
    label_append(top, line);
  }
  label_finish(top);
}

void report_print_label_row(query_block& top) {
  ReportState& state = report_state_of(top);
  stmt_block& stmt = *top.stmt;
  if (stmt.label_position == 0) return;
  for (std::size_t row = 0; row < state.label_lines.size(); ++row) {
    report_print_line(top, state.label_lines[row]);
    state.label_lines[row] = label_line_start(stmt, row);
  }
  for (int i = 0; i < stmt.labels.skip; ++i) state.sink->end_line();
  stmt.label_position = 0;
  state.label_line = 0;
}

namespace {

// The lines the record needs, for the rule that keeps a record on one page: in columns the
// most any column needs at each position; in vertical form every column's lines, and the empty
// line that ends the record.
int record_lines(query_block& top, int largest_fields, bool vertical) {
  // Counting computes the record's cells ahead: what the cells leave for the breaks and the
  // extremes is put back afterwards.
  struct KeptCells {
    std::string current, previous, raw_break;
    std::optional<std::string> slot;
    bool eject = false;
  };
  std::vector<KeptCells> before;
  for (auto& column : top.output_columns) {
    const ColumnReport& c = column_state(*column);
    before.push_back({c.current, c.previous, c.raw_break,
                      c.levels.slots.empty() ? std::nullopt : c.levels.slots[0], c.eject});
  }
  int lines = vertical ? 1 : 0;
  for (int field = 1; field <= largest_fields; ++field) {
    bool none = false;
    const std::vector<PositionGroup> groups = record_positions(top, field, none);
    if (none) continue;
    for (std::size_t k = 0; k < line_count(groups); ++k) {
      set_line_position(top, groups, field, k);
      int most = 1;
      for (auto& column : top.output_columns) {
        bool detail = false, more = false;
        report_column_value(top, *column, field, detail, more, false, true);
        const ColumnReport& c = column_state(*column);
        const int needed = 1 + static_cast<int>(std::count(c.cell.begin(), c.cell.end(), mark::text));
        if (!vertical)
          most = std::max(most, needed);
        else if (!column->hidden && (detail || k == 0))
          lines += needed;
      }
      if (!vertical) lines += most;
    }
  }
  for (std::size_t i = 0; i < top.output_columns.size(); ++i) {
    ColumnReport& c = column_state(*top.output_columns[i]);
    c.current = std::move(before[i].current);
    c.previous = std::move(before[i].previous);
    c.raw_break = std::move(before[i].raw_break);
    if (!c.levels.slots.empty()) c.levels.slots[0] = std::move(before[i].slot);
    c.eject = before[i].eject;
  }
  return lines;
}

}  // namespace

void report_output_record(query_block& top, const ReportRow& row) {
  if (top.xml_options & xml_option::output) return report_output_record_xml(top, row);
  ReportState& state = report_state_of(top);
  stmt_block& stmt = *top.stmt;
  const query_stmt_kind kind = stmt.kind;
  if (stmt.form_feed) state.sink->eject();
  stmt.options &= ~stmt_option::line_printed;
  if (table_ref* first = top.first_table()) {
    // A row of the table's own key and record (the row engine's current one) is already there.
    if (row.key.data() != first->key.data() || row.key.size() != first->key.size())
      first->key.assign(row.key);
    if (row.record.data() != first->record.data() || row.record.size() != first->record.size())
      first->record.assign(row.record);
  }
  const table_ref* first = top.first_table();
  const bool exploded = !report_is_sql(top) && first && first->value_mode == 1;
  set_counter(top, at_counter::nv, exploded ? first->value_position : 1);
  set_counter(top, at_counter::ns, 1);
  set_counter(top, at_counter::ni, ++top.record_counter);
  ++state.records_listed;
  if (is_reformat(kind)) reformat_begin(top);
  const int largest = load_record_values(top, row);
  const bool vertical =
      report_has_option(top, stmt_option::vertical) || report_has_option(top, stmt_option::label);
  if (report_has_option(top, stmt_option::no_split))
    state.record_lines = record_lines(top, largest, vertical);
  // A detail line that DET.SUPP leaves out is never laid out, so its cells need no format: a
  // cell's parts only make the lines that feed the totals, and every part feeds them alike.
  const bool cells_formatted =
      report_shows_details(top) || vertical || kind == query_stmt_kind::sum_stat || is_reformat(kind);
  bool first_line = true;
  bool done = false;
  for (int field = 1; field <= largest && !done; ++field) {
    bool none = false;
    const std::vector<PositionGroup>& groups = kept_positions(top, field, none);
    if (none) {
      const bool printed = (stmt.options & stmt_option::line_printed) != 0;
      if (field == largest && !printed && (!state.any_total_option || report_shows_details(top))) {
        --state.records_listed;
        if (is_reformat(kind)) reformat_write(top);
        return;
      }
      continue;
    }
    const std::size_t lines = line_count(groups);
    for (std::size_t k = 0; k < lines; ++k) {
      set_line_position(top, groups, field, k);
      bool detail = false;
      {
        const CountersKeptScope kept(state);
        for (auto& column : top.output_columns) {
          bool more = false;
          report_column_value(top, *column, field, detail, more, false, false, cells_formatted);
        }
      }
      if (detail) ++top.output_count;
      if (kind == query_stmt_kind::sum_stat) {
        report_accumulate_all(top);
        report_eject_request = 0;
      } else if (is_reformat(kind)) {
        reformat_add(top);
      } else {
        if (detail) report_check_breaks(top);
        if (report_has_option(top, stmt_option::no_split) && first_line &&
            state.sink->lines_left() < state.record_lines)
          state.sink->eject();
        if (vertical) {
          vertical_record(top, largest, field);
          done = true;
          break;
        }
        report_build_line(top, first_line);
        first_line = false;
        report_eject_request = 0;
      }
      ++top.running_total;
    }
  }
  if (is_reformat(kind)) {
    reformat_write(top);
    return;
  }
  const bool details = report_shows_details(top);
  // Labels keep the record in their row buffers, so it needs no line of its own.
  const bool label = report_has_option(top, stmt_option::label);
  if (!(stmt.options & stmt_option::line_printed) && kind != query_stmt_kind::sum_stat && details && !label) {
    state.sink->end_line();
  }
  if (report_has_option(top, stmt_option::double_space) && details && !state.sink->at_top())
    state.sink->end_line();
}

}  // namespace kestrune
