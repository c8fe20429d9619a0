// Reports that do not print columns: LIST.ITEM (a record field by field), REFORMAT (output
// columns written as new records) and record trees (WITHIN).

#include <algorithm>

#include "base/messages/catalogue.h"
#include "base/msg.h"
#include "base/records/dynamic_array.h"
#include "exec/report/state.h"
#include "nls/text.h"

namespace kestrune {

namespace {

// "R%3", "R%4" or "R%5" and a blank: 4, 5 or 6 columns.
std::string field_number_text(query_block& top, int number) {
  const char* code = number < 1000 ? "R%3" : number < 10000 ? "R%4" : "R%5";
  return format_text(top, std::to_string(number), code) + ' ';
}

void end_item_line(query_block& top) {
  ReportState& state = report_state_of(top);
  state.sink->end_line();
  if (report_has_option(top, stmt_option::double_space) && !state.sink->at_top()) state.sink->end_line();
}

}  // namespace

void report_list_item(query_block& top, STR key, STR record) {
  ReportState& state = report_state_of(top);
  const stmt_block& stmt = *top.stmt;
  ReportSink& sink = *state.sink;
  const std::size_t margin = stmt.margin_given ? static_cast<std::size_t>(std::max<int>(stmt.margin, 0)) : 0;
  if (stmt.form_feed) sink.eject();
  if (!state.settings.ids_suppressed) {
    std::string line = std::string(margin + 4, ' ') + std::string(key);
    const std::size_t width =
        static_cast<std::size_t>(stmt.line_width > 0 ? stmt.line_width : sink.page_width());
    line.resize(state.measure.fit(line, static_cast<std::int32_t>(width)));
    sink.print(line);
    end_item_line(top);
  }
  const bool numbers = !stmt.no_warnings;
  std::size_t field = 1;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = record.find(mark::field, start);
    const STR text = record.substr(start, end == STR::npos ? STR::npos : end - start);
    const std::string number = numbers ? field_number_text(top, static_cast<int>(field)) : std::string();
    const int room_left = sink.page_width() - static_cast<int>(margin) - static_cast<int>(number.size());
    // A page too narrow for any text still shows one character a line, so the field ends.
    const std::size_t room = static_cast<std::size_t>(std::max(room_left, 1));
    // Pieces of at most that many characters (bytes with NLS off), cut between characters.
    for (std::size_t at = 0; at < text.size();) {
      const STR rest = text.substr(at);
      const std::size_t piece = state.measure.nls() ? NLSSTRskip(rest, static_cast<long>(room)).position
                                                    : std::min(room, rest.size());
      std::string line(margin, ' ');
      line += at == 0 ? number : std::string(number.size(), ' ');
      line += rest.substr(0, piece);
      at += std::max<std::size_t>(piece, 1);
      sink.print(line);
      end_item_line(top);
    }
    if (end == STR::npos) break;
    start = end + 1;
    ++field;
  }
  if (!sink.at_top()) sink.end_line();
}

void reformat_begin(query_block& top) {
  ReportState& state = report_state_of(top);
  state.out_key.clear();
  state.out_record.clear();
  state.out_value = state.out_subvalue = 0;
  state.out_last_value = -1;
  state.out_has_data = false;
}

void reformat_add(query_block& top) {
  ReportState& state = report_state_of(top);
  state.out_has_data = true;
  for (auto& column : top.output_columns) {
    const ColumnReport& c = column_state(*column);
    if (!c.multivalued || c.current.empty()) continue;
    if (c.value_position == state.out_last_value) {
      ++state.out_subvalue;
    } else {
      ++state.out_value;
      state.out_subvalue = 1;
      state.out_last_value = c.value_position;
    }
    break;
  }
  int visible = 0;
  for (auto& column : top.output_columns) {
    if (column->hidden) continue;
    const ColumnReport& c = column_state(*column);
    std::string& target = visible == 0 ? state.out_key : state.out_record;
    const int field = visible == 0 ? 1 : visible;
    ++visible;
    if (c.current.empty()) continue;
    if (c.subvalue_position <= c.subvalue_count + 1)
      dyn_replace(target, field, state.out_value, state.out_subvalue, c.current);
    else if (c.value_position <= c.value_count)
      dyn_replace(target, field, state.out_value, 0, c.current);
  }
}

void reformat_write(query_block& top) {
  ReportState& state = report_state_of(top);
  if (!state.out_has_data) return;
  bool written = false;
  if (report_has_option(top, stmt_option::reformat_to_tape)) {
    std::string block = state.out_key;
    for (char ch : state.out_record)
      if (ch != mark::field) block += ch;
    block += mark::segment;
    written = state.hooks->write_tape_block(top, block);
  } else {
    written = state.hooks->write_record(top, state.out_key, state.out_record);
  }
  if (!written) Pprintmsg(top.stmt->print_channel, msg::record_unwritable.number, state.out_key);
  state.out_key.clear();
  state.out_record.clear();
}

void report_record_tree(query_block& top, int field, STR key) {
  ReportState& state = report_state_of(top);
  stmt_block& stmt = *top.stmt;
  // Depth first with a stack of our own, so that a deep tree cannot exhaust the machine's.
  struct PendingNode {
    std::string key;
    std::size_t depth;
  };
  std::vector<PendingNode> stack{{std::string(key), 1}};
  std::vector<std::string>& path = state.tree_path;
  const std::size_t base = path.size();
  const std::int16_t depth_before = stmt.tree_depth;
  while (!stack.empty()) {
    PendingNode next = std::move(stack.back());
    stack.pop_back();
    path.resize(base + next.depth - 1);
    // A record that lists itself or an ancestor is not shown again below it.
    if (std::find(path.begin(), path.end(), next.key) != path.end()) continue;
    const std::optional<std::string> record = state.hooks->read_record(top, next.key);
    if (!record) continue;
    path.push_back(next.key);
    stmt.tree_depth = static_cast<std::int16_t>(depth_before + static_cast<std::int16_t>(next.depth));
    if (table_ref* first = top.first_table()) {
      first->key = next.key;
      first->record = *record;
      for (auto& binding : first->columns) binding->value_current = false;
    }
    // The writer asks for the record's values once it has set @NI, @NV and @NS.
    report_output_record(top, {next.key, *record, nullptr});
    const std::string children = dyn_extract(*record, field, 0, 0);
    std::vector<std::string> keys;
    std::size_t start = 0;
    for (;;) {
      const std::size_t end = children.find(mark::value, start);
      std::string child = children.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (!child.empty()) keys.push_back(std::move(child));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) stack.push_back({std::move(*it), next.depth + 1});
  }
  path.resize(base);
  stmt.tree_depth = depth_before;
}

}  // namespace kestrune
