// The report layout: column widths and heading lines, spacing, columnar or vertical form, and
// the page heading and footing.

#include <algorithm>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "exec/report/state.h"

namespace kestrune {

namespace {

constexpr std::int32_t line_width_cap = 32766;
const std::string line_break = "'L'";

bool headings_shown(query_block& top) { return !report_has_option(top, stmt_option::column_headings_off); }
bool page_heading_shown(query_block& top) { return !report_has_option(top, stmt_option::page_heading_off); }
bool is_reformat(query_stmt_kind kind) {
  return kind == query_stmt_kind::reformat || kind == query_stmt_kind::sreformat;
}

std::string dot_fill(query_block& top, STR line, std::int32_t width) {
  return format_text(top, line, std::to_string(width) + ".L");
}

void format_headings(query_block& top, column_spec& column, std::int32_t width) {
  ColumnReport& c = column_state(column);
  c.heading_lines.clear();
  for (const std::string& line : split_lines(column.heading))
    c.heading_lines.push_back(dot_fill(top, line, width));
}

void set_enum_format(column_spec& column) {
  if (!column.qualifiers[3]) return;
  const char j = column_state(column).justification;
  column_state(column).enum_format = std::to_string(column.width) + (j == 'L' ? 'L' : j == 'U' ? 'U' : 'R');
}

void prepare_columns(query_block& top, std::int32_t& line_width, int& count) {
  stmt_block& stmt = *top.stmt;
  ReportState& state = report_state_of(top);
  auto& columns = top.output_columns;
  const std::size_t levels = static_cast<std::size_t>(stmt.break_levels) + 1;
  count = static_cast<int>(columns.size());
  state.columns_roll = false;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    column_spec& column = *columns[i];
    ColumnReport& c = column_state(column);
    if (column.binding) {
      c.justification = column.binding->desc.justification;
      c.multivalued = column.binding->multivalued();
      c.association = column.binding->association();
    }
    if (column.value_mode == 'M') c.multivalued = true;
    if (!column.association.empty()) c.association = column.association;
    if (!column.format.empty()) {
      for (char f : column.format)
        if (f == 'L' || f == 'R' || f == 'T' || f == 'U') {
          c.justification = f;
          break;
        }
    }
    c.levels.sums.assign(levels, 0);
    c.levels.counts.assign(levels, 0);
    c.levels.slots.assign(levels, std::nullopt);
    if (column.calc)
      c.levels.item_totals.assign(static_cast<std::size_t>(std::max(column.accumulators, 1)),
                                  std::vector<double>(levels, 0));
    c.rolls = c.has_totals(column);
    if (c.rolls) state.any_total_option = state.columns_roll = true;
    // Only a break line under DET.SUPP shows the value of the line before while the report runs.
    c.keeps_previous = !state.breaks.empty() && !report_shows_details(top);
    const auto& q = column.qualifiers;
    c.counted = column.total || column.average || column.percent || q[0] || q[1] || q[2] || q[3] || q[4];
    if (!column.hidden) {
      const std::int32_t widest = widest_line(top, column.heading);
      line_width += (headings_shown(top) && widest > column.width) ? widest : column.width;
    } else if (i + 1 == columns.size() && c.has_totals(column) &&
               (c.justification == 'L' || c.justification == 'U')) {
      line_width += column.width;
    } else {
      --count;
    }
    line_width = std::min(line_width, line_width_cap);
  }
}

void widen_sum_stat_column(query_block& top) {
  stmt_block& stmt = *top.stmt;
  if (stmt.kind != query_stmt_kind::sum_stat || top.output_columns.empty()) return;
  column_spec& first = *top.output_columns.front();
  if (first.width < stmt.sum_stat && !first.average && !first.percent && !first.total && !first.calc)
    rewrite_width(first, stmt.sum_stat);
}

ReportLineText blank_heading_line(query_block& top, std::int32_t line_width, std::size_t& at) {
  const stmt_block& stmt = *top.stmt;
  const ReportMeasure& measure = text_measure(top);
  if (page_heading_shown(top)) {
    at = 0;
    return {measure, static_cast<std::size_t>(std::max(0, line_width - stmt.margin))};
  }
  at = static_cast<std::size_t>(std::max<int>(0, stmt.margin));
  return {measure, static_cast<std::size_t>(std::max(0, line_width + stmt.margin))};
}

void drop_trailing_blanks(std::string& text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
}

// Heading lines of the columnar form, bottom first (top first under the PICK-syntax switch).
void build_column_headings(query_block& top, std::int32_t line_width) {
  ReportState& state = report_state_of(top);
  stmt_block& stmt = *top.stmt;
  const bool pick = state.settings.pick_syntax;
  const bool tree = stmt.record_tree_field >= 0;
  std::size_t most = 0;
  for (auto& column : top.output_columns)
    if (!column->hidden) most = std::max(most, column_state(*column).heading_lines.size());
  for (std::size_t pass = 0; pass < most; ++pass) {
    std::size_t at = 0;
    ReportLineText columns_line = blank_heading_line(top, line_width, at);
    if (tree) {
      if (pass == 0) columns_line.put(at, state.settings.depth_heading);
      at += 6 + static_cast<std::size_t>(stmt.column_spacing);
    }
    const auto& columns = top.output_columns;
    std::size_t last_visible = 0;
    for (std::size_t i = 0; i < columns.size(); ++i)
      if (!columns[i]->hidden) last_visible = i;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      column_spec& column = *columns[i];
      if (column.hidden) continue;
      const ColumnReport& c = column_state(column);
      const std::size_t n = c.heading_lines.size();
      // Pass k shows the k-th line from the bottom (from the top under the PICK-syntax switch),
      // so that shorter headings sit on the lowest rows.
      const std::size_t row = pick ? pass : most - 1 - pass;
      const std::size_t first = most - n;
      if (!pick && row >= first) columns_line.put(at, c.heading_lines[row - first]);
      if (pick && row < n) columns_line.put(at, c.heading_lines[row]);
      at += static_cast<std::size_t>(column.width);
      if (i != last_visible) at += static_cast<std::size_t>(stmt.column_spacing);
    }
    std::string line = columns_line.text();
    drop_trailing_blanks(line);
    std::string quoted;
    quote_append(text_measure(top), quoted, line);
    if (pick) {
      if (state.page_heading.size() > 3) state.page_heading += line_break;
      state.page_heading += quoted;
    } else {
      if (state.page_heading.size() > 3) state.page_heading.insert(0, line_break);
      state.page_heading.insert(0, quoted);
    }
  }
}

void columnar_layout(query_block& top, std::int32_t& line_width, int count, int page_width) {
  ReportState& state = report_state_of(top);
  stmt_block& stmt = *top.stmt;
  const bool pick = state.settings.pick_syntax;
  for (auto& column : top.output_columns) {
    if (column->hidden) continue;
    column_state(*column).display_width = column->width;
    if (!headings_shown(top)) continue;
    const std::int32_t widest = widest_line(top, column->heading);
    if (widest > column->width) rewrite_width(*column, widest);
    column_state(*column).display_width = column->width;
    set_enum_format(*column);
    format_headings(top, *column, column->width);
  }
  if (!stmt.column_spacing_given && !pick) {
    while (stmt.column_spacing < 4 && line_width - 1 + count <= page_width) {
      ++stmt.column_spacing;
      line_width += count - 1;
    }
  }
  line_width += stmt.column_spacing;
  if (headings_shown(top)) build_column_headings(top, line_width);
  if (page_heading_shown(top)) state.page_heading.insert(0, line_break);
}

// A heading that stands before its values in vertical form takes one line: its lines are
// joined by blanks.
std::string one_line(STR heading) {
  std::string joined;
  for (const std::string& line : split_lines(heading)) {
    if (!joined.empty()) joined += ' ';
    joined += line;
  }
  return joined;
}

bool same_association(const column_spec& a, const column_spec& b) {
  const ColumnReport& x = column_state(a);
  const ColumnReport& y = column_state(b);
  return x.multivalued && y.multivalued && !x.association.empty() && x.association == y.association;
}

void vertical_layout(query_block& top, std::int32_t& line_width, int page_width) {
  stmt_block& stmt = *top.stmt;
  const bool label = report_has_option(top, stmt_option::label);
  line_width = page_width;
  stmt.options |= stmt_option::vertical;
  if (!label) stmt.options |= stmt_option::double_space;
  auto& columns = top.output_columns;
  if (!headings_shown(top) && !label) {
    for (auto& column : columns) {
      ColumnReport& c = column_state(*column);
      c.display_width = std::max(column->width, widest_line(top, column->heading));
      c.heading_lines.clear();
    }
    return;
  }
  std::int32_t heading_width = 1;
  if (label) {
    heading_width = stmt.labels.size;
  } else {
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const bool paired = (i > 0 && same_association(*columns[i - 1], *columns[i])) ||
                          (i + 1 < columns.size() && same_association(*columns[i], *columns[i + 1]));
      if (!paired) heading_width = std::max(heading_width, widest_line(top, one_line(columns[i]->heading)));
    }
  }
  for (auto& column : columns)
    column_state(*column).display_width = std::max(column->width, widest_line(top, column->heading));
  std::int32_t position = stmt.margin;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    column_spec& column = *columns[i];
    ColumnReport& c = column_state(column);
    // The running position stands where the next column of a shared line would start.
    const bool joins =
        i > 0 && same_association(*columns[i - 1], column) && position + c.display_width <= page_width;
    const bool opens =
        !joins && i + 1 < columns.size() && same_association(column, *columns[i + 1]) &&
        stmt.margin + stmt.column_spacing + c.display_width + column_state(*columns[i + 1]).display_width <=
            page_width;
    if (label || joins || opens) {
      if (opens) position = stmt.margin;
      const std::int32_t width = label ? stmt.labels.size : c.display_width;
      if (label)
        rewrite_width(column, width);
      else
        column.width = width;
      c.display_width = width;
      if (!label)
        format_headings(top, column, width);
      else
        c.heading_lines.clear();
      position += stmt.column_spacing + width;
    } else {
      std::int32_t fill = heading_width + 1;
      const bool paired = (i > 0 && same_association(*columns[i - 1], column)) ||
                          (i + 1 < columns.size() && same_association(column, *columns[i + 1]));
      const std::string heading = one_line(column.heading);
      const std::int32_t own = widest_line(top, heading);
      if (paired && own > heading_width) fill = own;
      c.heading_lines.clear();
      c.heading_lines.push_back(dot_fill(top, heading, fill));
      position = stmt.margin;
    }
    set_enum_format(column);
  }
}

void set_page_heading(query_block& top) {
  ReportState& state = report_state_of(top);
  stmt_block& stmt = *top.stmt;
  const bool given = report_has_option(top, stmt_option::heading_given);
  if (!given && page_heading_shown(top)) {
    std::string heading;
    quote_append(text_measure(top), heading, stmt.text_copy);
    heading += state.settings.heading_tail;
    state.page_heading.insert(0, heading);
    stmt.options |= stmt_option::heading_given;
    if (!stmt.sql()) state.sink->mark_page_started();
  } else if (!given && state.settings.pick_syntax) {
    state.page_heading += line_break;
  } else if (given) {
    state.page_heading.insert(0, stmt.heading);
  }
  if (stmt.margin_given && stmt.margin > 0 && page_heading_shown(top))
    state.page_heading.insert(0, std::string(static_cast<std::size_t>(stmt.margin), ' '));
  state.sink->set_heading(true, state.page_heading, state.settings.flavour, stmt.margin);
  std::string footing = stmt.footing;
  while (footing.size() > 1 && footing.back() == ' ') footing.pop_back();
  if (report_has_option(top, stmt_option::footing_given)) {
    if (stmt.margin_given && stmt.margin > 0)
      footing.insert(0, std::string(static_cast<std::size_t>(stmt.margin), ' '));
    state.sink->set_heading(false, footing, state.settings.flavour, 0);
  }
}

}  // namespace

bool report_format(query_block& top) {
  ReportState& state = report_state_of(top);
  stmt_block& stmt = *top.stmt;
  if (top.output_columns.empty() && !state.settings.item_mode) {
    warning(msg::report_no_columns);
    return false;
  }
  widen_sum_stat_column(top);
  std::int32_t line_width = 0;
  int count = 0;
  prepare_columns(top, line_width, count);
  if (is_reformat(stmt.kind)) {
    stmt.line_width = static_cast<std::int16_t>(line_width);
    return true;
  }
  line_width += (count - 1) * stmt.column_spacing + stmt.margin;
  if (stmt.record_tree_field >= 0) {
    line_width += stmt.column_spacing + 6;
    ++count;
  }
  const bool given = report_has_option(top, stmt_option::heading_given);
  if (given || page_heading_shown(top) || !state.settings.pick_syntax) state.page_heading = line_break;
  const int page_width = state.sink->page_width();
  if (!report_has_option(top, stmt_option::vertical) && line_width <= page_width)
    columnar_layout(top, line_width, count, page_width);
  else
    vertical_layout(top, line_width, page_width);
  if (report_has_option(top, stmt_option::no_page)) state.sink->pause_off(false);
  set_page_heading(top);
  if (!page_heading_shown(top) && !headings_shown(top) && report_has_option(top, stmt_option::label))
    state.sink->pause_off(true);
  if (state.settings.item_mode) line_width = page_width;
  stmt.line_width = static_cast<std::int16_t>(std::min(line_width, line_width_cap));
  return true;
}

}  // namespace kestrune
