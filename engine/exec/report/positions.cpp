// The value positions of a record: which value and subvalue each column shows on each line.
// Columns of one association step together, through the positions that its WHEN condition
// accepts; other multivalued columns step on their own; single-valued columns show their whole
// field on the first line.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/records/dynamic_array.h"
#include "exec/report/positions.h"

namespace kestrune {

namespace {

int count_marks(STR text, char mark_byte) {
  return static_cast<int>(std::count(text.begin(), text.end(), mark_byte));
}

int values_in_field(STR whole, int field) {
  const std::optional<STR> f = dyn_xtract(whole, field, 0, 0);
  return f ? count_marks(*f, mark::value) + 1 : 1;
}

int subvalues_at(STR whole, int field, int value) {
  const std::optional<STR> v = dyn_xtract(whole, field, value, 0);
  return v ? count_marks(*v, mark::subvalue) + 1 : 1;
}

int fields_in(STR whole) { return count_marks(whole, mark::field) + 1; }

// Whether a text holds a byte of a mark (0xFB and up): eight bytes at a time, as most values
// hold none, nor any byte from 0x80.
bool holds_marks(STR text) {
  constexpr std::uint64_t highs = 0x8080808080808080ULL;
  std::size_t at = 0;
  for (std::uint64_t word; at + 8 <= text.size(); at += 8) {
    std::memcpy(&word, text.data() + at, 8);
    if (word & highs) break;
  }
  for (; at < text.size(); ++at)
    if (static_cast<unsigned char>(text[at]) >= 0xFB) return true;
  return false;
}

bool grouped(const query_block& block) { return block.grouping != 0 || block.set_functions; }

}  // namespace

RestrictionEntry* column_restriction(query_block& top, const column_spec& column) {
  const ColumnReport& c = column_state(column);
  if (!c.association.empty()) {
    for (RestrictionEntry& entry : top.restrictions)
      if (entry.name == c.association) return &entry;
    return nullptr;
  }
  // A multivalued field of no association is restricted by the WHEN phrases that name it.
  if (!column.binding) return nullptr;
  for (RestrictionEntry& entry : top.restrictions)
    if (entry.name.empty() && std::ranges::find(entry.references, column.binding) != entry.references.end())
      return &entry;
  return nullptr;
}

int load_record_values(query_block& top, const ReportRow& row) {
  ReportState& state = report_state_of(top);
  auto& columns = top.output_columns;
  const bool asked = !row.values && !row.fields;
  if (asked) {
    // The hooks write each value straight into its column's text, which keeps its room.
    state.column_texts.clear();
    for (auto& column : columns) state.column_texts.push_back(&column_state(*column).whole);
    state.hooks->column_values_into(top, state.column_texts);
  }
  const std::size_t given = asked ? columns.size() : row.values ? row.values->size() : row.fields->size();
  int largest = 1;
  const bool laid_out = report_shows_details(top);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    ColumnReport& c = column_state(*columns[i]);
    // Assigned in place: the column's text keeps its room from row to row.
    if (i >= given)
      c.whole.clear();
    else if (row.values)
      c.whole.assign((*row.values)[i]);
    else if (row.fields)
      c.whole.assign((*row.fields)[i]);
    // A CALC item runs again on the detail pass, where each of its TOTALs records its amount
    // for the group; a retrieval report shows that run's value.
    if (columns[i]->calc && columns[i]->binding) {
      std::string detail = report_calc_value(top, *columns[i], 1);
      if (!report_is_sql(top)) c.whole = std::move(detail);
    }
    // Only a laid out cell reads that its value is printable ASCII (DET.SUPP lays out none).
    c.whole_printable = laid_out && printable_ascii(c.whole);
    c.whole_plain = c.whole_printable || !holds_marks(c.whole);
    if (!c.whole_plain) largest = std::max(largest, fields_in(c.whole));
  }
  return largest;
}

// The binding of the BY.EXP key that explodes the records, or null.
const column_binding* exploding_binding(const query_block& top) {
  for (const SortKey& key : top.sort_keys)
    if (key.association_sort) return key.binding;
  return nullptr;
}

// Whether the group steps through the exploded field: the columns of the exploded association,
// or, for a multivalued field of no association, which is exploded on its own, the columns of
// that field.
bool on_exploded_field(const PositionGroup& g, const table_ref& first, const column_binding* exploding) {
  if (!g.association.empty()) return g.association == first.association;
  return exploding && std::any_of(g.columns.begin(), g.columns.end(),
                                  [&](const column_spec* column) { return column->binding == exploding; });
}

std::vector<PositionGroup> record_positions(query_block& top, int field, bool& none_qualify) {
  ReportState& state = report_state_of(top);
  none_qualify = false;
  std::vector<PositionGroup> groups;
  groups.reserve(top.output_columns.size());
  const bool associations = !report_is_sql(top) && !grouped(top);
  const table_ref* first = top.first_table();
  const bool exploded = !report_is_sql(top) && first && first->value_mode == 1;
  auto& columns = top.output_columns;
  // The single-valued columns share one group: each shows its whole field on the first line.
  std::size_t singles = columns.size();
  for (std::size_t i = 0; i < columns.size(); ++i) {
    column_spec& column = *columns[i];
    ColumnReport& c = column_state(column);
    if (!c.multivalued) {
      if (singles == columns.size()) {
        singles = groups.size();
        PositionGroup g;
        g.single = true;
        g.columns.reserve(columns.size() - i);
        g.positions.push_back({1, 1});
        groups.push_back(std::move(g));
      }
      groups[singles].columns.push_back(&column);
      continue;
    }
    // SQL rows do not step through associations, but WHEN still decides the values they show.
    RestrictionEntry* entry =
        associations || (report_is_sql(top) && !grouped(top)) ? column_restriction(top, column) : nullptr;
    PositionGroup* shared = nullptr;
    if (!c.association.empty() && associations)
      for (PositionGroup& g : groups)
        if (!g.single && g.association == c.association) shared = &g;
    if (shared) {
      shared->columns.push_back(&column);
      continue;
    }
    PositionGroup g;
    g.columns.push_back(&column);
    g.association = associations ? c.association : std::string();
    g.entry = entry;
    groups.push_back(std::move(g));
  }
  for (PositionGroup& g : groups) {
    if (g.single) continue;
    int values = 0;
    for (column_spec* column : g.columns)
      values = std::max(values, values_in_field(column_state(*column).whole, field));
    const bool on_exploded = exploded && on_exploded_field(g, *first, exploding_binding(top));
    // Under the PICK-syntax switch every column of an exploded record shows the exploded value.
    const bool pinned = on_exploded || (exploded && state.settings.pick_syntax && values > 1);
    for (int v = 1; v <= values; ++v) {
      if (pinned && v != first->value_position) continue;
      int subvalues = 1;
      for (column_spec* column : g.columns)
        subvalues = std::max(subvalues, subvalues_at(column_state(*column).whole, field, v));
      for (int s = 1; s <= subvalues; ++s) {
        if (on_exploded && first->subvalue_position > 0 && s != first->subvalue_position) continue;
        if (g.entry && g.entry->condition && !state.hooks->when_true(top, *g.entry, field, v, s)) continue;
        g.positions.push_back({v, s});
      }
    }
    if (g.entry && g.entry->condition && g.positions.empty()) none_qualify = true;
  }
  return groups;
}

const std::vector<PositionGroup>& kept_positions(query_block& top, int field, bool& none_qualify) {
  ReportState& state = report_state_of(top);
  if (state.groups_single) {
    none_qualify = false;
    return state.groups;
  }
  state.groups = record_positions(top, field, none_qualify);
  state.groups_single = std::ranges::none_of(
      top.output_columns,
      [](const std::unique_ptr<column_spec>& column) { return column_state(*column).multivalued; });
  return state.groups;
}

void set_line_position(query_block& top, const std::vector<PositionGroup>& groups, int field,
                       std::size_t line) {
  const table_ref* first = top.first_table();
  const bool pinned =
      report_state_of(top).settings.pick_syntax && !report_is_sql(top) && first && first->value_mode == 1;
  for (const PositionGroup& g : groups) {
    for (column_spec* column : g.columns) {
      ColumnReport& c = column_state(*column);
      if (g.single && pinned && values_in_field(c.whole, field) > 1) {
        // Under the PICK-syntax switch a single-valued column of an exploded record shows the
        // exploded value of its field, not the whole field.
        c.single_field = false;
        c.value_position = line == 0 ? first->value_position : values_in_field(c.whole, field) + 1;
        c.value_count = values_in_field(c.whole, field);
        c.subvalue_position = 1;
        c.subvalue_count = subvalues_at(c.whole, field, c.value_position);
        continue;
      }
      if (g.single) {
        // A single-valued column shows its whole field, once.
        c.value_count = line == 0 ? 1 : 0;
        c.value_position = line == 0 ? 1 : 2;
        c.subvalue_count = 1;
        c.subvalue_position = 1;
        c.single_field = true;
        continue;
      }
      c.single_field = false;
      if (line < g.positions.size()) {
        const LinePosition p = g.positions[line];
        c.value_position = p.value;
        c.value_count = values_in_field(c.whole, field);
        c.subvalue_position = p.subvalue;
        c.subvalue_count = subvalues_at(c.whole, field, p.value);
      } else {
        c.value_count = 0;
        c.value_position = 1;
        c.subvalue_count = 0;
        c.subvalue_position = 1;
      }
    }
  }
}

std::size_t line_count(const std::vector<PositionGroup>& groups) {
  std::size_t lines = 1;
  for (const PositionGroup& g : groups) lines = std::max(lines, g.positions.size());
  return lines;
}

}  // namespace kestrune
