// The join driver and row fetch.

#include "exec/rows/run/join.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/numbers/number.h"
#include "base/records/dynamic_array.h"
#include "base/text/collate.h"
#include "base/trace/trace_ring.h"
#include "conv/text/text_classes.h"
#include "device/input.h"
#include "device/print_channel.h"
#include "exec/change/assoc_rows.h"
#include "exec/change/row_change.h"
#include "exec/rows/column_value.h"
#include "exec/rows/run/predicate.h"
#include "exec/rows/run/record_filter.h"
#include "exec/rows/run/run_state.h"
#include "file/descriptor.h"
#include "file/open/records.h"
#include "platform/segments/process_segment.h"
#include "record/index/index_info.h"
#include "record/select/select.h"
#include "txn/transaction.h"

namespace kestrune {

namespace {

IndexRuns index_runs;
ViewRowFetch view_fetch = nullptr;

std::optional<std::vector<std::string>> plan_ids_again(query_block& block, table_ref& table,
                                                       const IndexRunLookup& lookup) {
  if (!index_runs.plan_ids) return std::nullopt;
  return index_runs.plan_ids(block, table, lookup);
}

std::optional<std::vector<std::string>> run_ids_now(query_block& block, table_ref& table,
                                                    const IndexRunLookup& run,
                                                    const std::vector<std::string>& plan_ids) {
  if (!index_runs.run_ids) return std::nullopt;
  return index_runs.run_ids(block, table, run, plan_ids);
}

int fetch_view_row(table_ref& table, bool first) {
  if (!view_fetch) {
    warning(msg::view_not_readable);
    return -1;
  }
  return view_fetch(table, first);
}

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(STR text) const { return std::hash<STR>{}(text); }
};

}  // namespace

void set_index_runs(IndexRuns runs) { index_runs = runs; }
void set_view_row_fetch(ViewRowFetch fetch) { view_fetch = fetch; }

/// What the join driver keeps of one step for a statement's execution. The conditions of the
/// selection that read this table alone: a row that fails one cannot be part of any row the
/// selection passes, so the step passes it over before the steps inside it run. An inner file
/// scan keeps the rows that pass them and gives them again for each later outer row; a key
/// join over a small table keeps the table's records by key. Both are made again for each
/// execution of the statement, since records come and go between executions, and are given up
/// for the execution (the file is read as usual) when they grow past the memory allowed.
struct StepHold {
  enum class RowsState : std::int8_t { none, building, complete, refused };
  std::uint64_t execution = 0;  // the execution the conditions and the rows were made for
  std::vector<const query_node*> conditions;
  bool rows_wanted = false;  // an inner scan whose rows are kept
  RowsState rows_state = RowsState::none;
  std::vector<std::pair<std::string, std::string>> rows;
  std::size_t next = 0;
  bool serving = false;  // the current row came from `rows`
  RowsState keyed_state = RowsState::none;
  std::uint64_t keyed_execution = 0;
  std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> by_key;
  std::size_t bytes = 0;
};

namespace {

void set_current(table_ref& table, STR key, STR record) {
  table.key.assign(key);
  table.record.assign(record);
  table.null_row = false;
}

// A table whose rows are the rows of an association: an id beyond the record's own key parts
// names one of its rows.
bool is_association_table(const table_ref& table) {
  return table.value_mode == 1 && !table.explode_columns.empty() && !table.qualifier.empty();
}

// Splits the id of a row of an association table into the record's key and the association key.
STR base_key_of(table_ref& table, STR key) {
  table.association_key.clear();
  if (!is_association_table(table)) return key;
  const std::size_t parts = static_cast<std::size_t>(std::max<int>(1, table.key_part_count));
  std::size_t at = 0;
  for (std::size_t n = 0; n < parts; ++n) {
    at = key.find(mark::text, at);
    if (at == STR::npos) return key;
    if (n + 1 < parts) ++at;
  }
  table.association_key = std::string(key.substr(at + 1));
  return key.substr(0, at);
}

// The record of `id`, when the table has it; a row of an association table by its record's key.
bool read_row(table_ref& table, STR id) {
  if (!table.open_file) return false;
  const STR key = base_key_of(table, id);
  int status = 0;
  const int said_before = last_message;
  last_message = 0;
  std::string record = table.reader ? std::string() : DBread(*table.open_file, key, status);
  if (table.reader) status = table.reader(table, key, record);
  if (status == read_status::latch) srverrflg.lockabort = true;
  // A record that could not be read may be there: taking it as absent would drop the row.
  if (status != read_status::found && status != read_status::not_found && status != read_status::latch)
    sql_row_unreadable(table, key, said_before);
  if (last_message == 0) last_message = said_before;
  if (status != read_status::found) return false;
  set_current(table, key, record);
  return true;
}

int end_of(plan_step& step) { return outer_null_row(step) == 0 ? fetch_result::row : fetch_result::end; }

// The selection of a block of one table, compiled for the scan of `step`: the records it
// refuses are passed over where they lie, and those it lets through meet the selection again
// in the row engine, unless the row is only counted (`process_selected_row`). Only where nothing
// else happens to a row before the selection decides it.
const RecordFilter* scan_filter(query_block& block, plan_step& step) {
  if (step.filter_tried) return step.filter.get();
  step.filter_tried = true;
  const table_ref& table = *step.table;
  const bool alone = block.tables.size() == 1 && block.tables.front().get() == &table && !step.next &&
                     block.join_plan.get() == &step && !block.union_tree;
  if (alone && !table.on_condition && !table.restriction && table.value_mode == 0 && !table.view &&
      !block.exploding)
    step.filter = RecordFilter::compile(block, table, block.where.get());
  return step.filter.get();
}

bool filter_passes(const void* filter, STR key, STR record) {
  return static_cast<const RecordFilter*>(filter)->passes(key, record);
}

// The executions of statements: a top block's plan rewound begins the next one.
std::uint64_t statement_executions = 1;

// F of an inner step whose rows are kept: the kept rows once they are whole, else nothing (the
// file is scanned, and at the first row of an execution the keeping starts again).
std::optional<int> held_scan_next(plan_step& step, bool first) {
  StepHold& hold = *step.hold;
  hold.serving = false;
  if (!hold.rows_wanted || hold.rows_state == StepHold::RowsState::refused) return std::nullopt;
  if (first) {
    if (hold.rows_state == StepHold::RowsState::complete && hold.execution == statement_executions) {
      hold.next = 0;
    } else {
      hold.rows_state = StepHold::RowsState::building;
      hold.rows.clear();
      hold.bytes = 0;
      return std::nullopt;
    }
  }
  if (hold.rows_state != StepHold::RowsState::complete) return std::nullopt;
  hold.serving = true;
  if (hold.next >= hold.rows.size()) return end_of(step);
  const auto& [key, record] = hold.rows[hold.next++];
  set_current(*step.table, key, record);
  return fetch_result::row;
}

int scan_next(query_block& block, plan_step& step, bool first) {
  table_ref& table = *step.table;
  step.filter_passed = false;
  if (!table.open_file) return end_of(step);
  if (step.hold)
    if (const std::optional<int> held = held_scan_next(step, first)) return *held;
  if (table.view) {
    // A view's rows come from its own query.
    if (fetch_view_row(table, first) != 0) return end_of(step);
    table.null_row = false;
    return fetch_result::row;
  }
  if (!step.scan) step.scan = std::make_unique<ScanState>();
  const RecordFilter* filter = scan_filter(block, step);
  STR key, record;
  std::int64_t count = 0;
  // A scan stopped inside a group that was rolled back begins that group again.
  int mode = first                                                    ? scan_mode::start
             : table.open_file->flags & scan_file_flag::restart_group ? scan_mode::next_restart
                                                                      : scan_mode::next;
  int result = scan_result::key;
  // The records of a hashed or dynamic file are decided where they lie in the group; the scan
  // hands out the others (of other organisations, or changed by the transaction) for the test
  // below.
  if (filter) filter->ask_collation();
  step.scan->set_filter(filter ? &filter_passes : nullptr, filter);
  for (;;) {
    result = DBscan(*table.open_file, mode, key, record, 0, !table.read_record, count, step.scan.get());
    // A group begun again that has no rows left ends at once; its latch is let go with it.
    if (mode == scan_mode::next_restart && result == scan_result::group_end && step.scan->holds_latch())
      result = DBscan(*table.open_file, scan_mode::next, key, record, 0, !table.read_record, count,
                      step.scan.get());
    if (result != scan_result::key || !filter || step.scan->filtered() || filter->passes(key, record)) break;
    mode = scan_mode::next;
  }
  if (result == scan_result::key) {
    step.filter_passed = filter != nullptr;
    // The record the scan assembled becomes the row's by trading buffers with it, rather than
    // by a copy: the scan fills its buffer afresh at its next call.
    std::string& assembled = step.scan->record;
    if (record.data() == assembled.data() && record.size() == assembled.size()) {
      table.key.assign(key);
      table.record.swap(assembled);
      table.null_row = false;
    } else {
      set_current(table, key, record);
    }
    return fetch_result::row;
  }
  if (result == scan_result::busy || result == 950251) {
    if (first) optimscan_trace("    GetNextRow set lockabort");
    srverrflg.lockabort = true;
    return fetch_result::end;
  }
  if (result == scan_result::group_end) return fetch_result::group_end;
  step.scan->end();
  return end_of(step);
}

// E: the next explicit id that has a record.
int explicit_next(plan_step& step, query_block& block) {
  table_ref& table = *step.table;
  while (step.id_cursor < table.explicit_ids.size()) {
    const query_column* id = table.explicit_ids[step.id_cursor].get();
    const std::string key = id ? id->text : std::string();
    if (step.repeat_check &&
        std::find(step.used_ids.begin(), step.used_ids.end(), key) != step.used_ids.end()) {
      ++step.id_cursor;
      continue;
    }
    if (read_row(table, key)) {
      // Ids the selection named stay, and so do those of a cursor, which may run its plan again.
      const bool first_of_top =
          block.is_top() && block.join_plan.get() == &step && !step.repeat_check && !block.sql_statement;
      if (first_of_top) {
        // An id found is taken off the list: those left at the end are the ones not on file.
        table.explicit_ids.erase(table.explicit_ids.begin() + static_cast<std::ptrdiff_t>(step.id_cursor));
      } else {
        ++step.id_cursor;
      }
      step.used_ids.push_back(key);
      return fetch_result::row;
    }
    if (srverrflg.lockabort) return fetch_result::end;
    ++step.id_cursor;
  }
  return end_of(step);
}

// A: the prompt for the key of the next record, by the kind of table.
void inquire_prompt(query_block& block, const table_ref& table) {
  if (!sql_mode(block))
    warning(msg::query_inquire_record, table.display_name);
  else if (table.open_file && table.open_file->sql)
    warning(msg::query_inquire_sql_table, table.display_name);
  else
    warning(msg::query_inquire_sql_file, table.display_name);
}

// The answer starts the report's page afresh: a row follows every question.
void inquire_page_restart(int channel) {
  PrintUnit* unit = channel >= 0 && channel < channel_count ? Pctrl[channel].unit.get() : nullptr;
  if (!unit) return;
  unit->line = 0;
  const std::uint32_t paging = unit->flags & pu::paging;
  unit->flags &= ~pu::paging;
  Peject(channel);
  unit->flags |= paging;
}

// A: one row for each key the user types, asked again while a key is not on file; an empty
// line ends the rows.
int inquire_next(query_block& block, plan_step& step) {
  table_ref& table = *step.table;
  if (!table.open_file) return fetch_result::end;
  const int longest = table.open_file->max_key > 0 ? table.open_file->max_key + 1 : 0;
  for (;;) {
    inquire_prompt(block, table);
    Pflush(0);
    const std::string key(input(0, longest, 0));
    if (key.empty()) return fetch_result::end;
    inquire_page_restart(top_of(block).stmt->print_channel);
    // A row of an association table is named by its record's key parts and the row's own.
    if (is_association_table(table) &&
        static_cast<std::size_t>(std::count(key.begin(), key.end(), mark::text)) + 1 <=
            static_cast<std::size_t>(std::max<int>(1, table.key_part_count))) {
      warning(msg::sql_assoc_id_parts, key);
      continue;
    }
    if (read_row(table, key)) return fetch_result::row;
    if (srverrflg.lockabort) return fetch_result::end;
    warning(msg::query_inquire_not_found, key);
  }
}

// S whose index lookups are made again. The plan's own ids are read again once for each later
// execution of the statement, since records may have come and gone since; those that take the
// values of this run are made now, or leave the table to a scan when they cannot serve them.
// An index's order that cannot be read again (the transaction has written its file since, or it
// cannot be opened) would leave out what was written since: the table is scanned, and its rows
// are sorted by the keys that the order stood for.
void order_without_index(query_block& block, const IndexRunLookup& lookup) {
  if (lookup.replaced_order.empty() || !block.stmt) return;
  block.sort_keys = lookup.replaced_order;
  block.stmt->options |= stmt_option::sorted;
}

void index_run_start(query_block& block, plan_step& step) {
  const IndexRunLookup& lookup = *step.run_lookup;
  if (step.plan_ids_execution == 0) {
    step.plan_ids_execution = statement_executions;  // the plan was made for this execution
  } else if (step.plan_ids_execution != statement_executions && lookup.has_plan_lookups()) {
    step.plan_ids_execution = statement_executions;
    std::optional<std::vector<std::string>> ids = plan_ids_again(block, *step.table, lookup);
    if (!ids && lookup.order_key) order_without_index(block, lookup);
    step.plan_scan = !ids;
    if (ids) step.index_ids = std::move(*ids);
  }
  step.run_scan = step.plan_scan;
  step.run_ids.clear();
  if (step.run_scan || !lookup.has_run_values()) return;
  std::optional<std::vector<std::string>> ids = run_ids_now(block, *step.table, lookup, step.index_ids);
  step.run_scan = !ids;
  if (ids) step.run_ids = std::move(*ids);
}

// An id of the select list that no record has joins the explicit ids, which the statement
// reports as not on file when it ends: 301 of them, and then one entry that counts the rest.
void missing_id_keep(table_ref& table, STR id) {
  constexpr std::size_t kept = 301;
  std::vector<ColumnPtr>& ids = table.explicit_ids;
  if (ids.size() > kept) {
    ids.back()->text = std::to_string(std::stoll(ids.back()->text) + 1) + " more records";
    return;
  }
  auto entry = std::make_shared<query_column>();
  entry->kind = column_kind::explicit_id;
  entry->text = ids.size() < kept ? std::string(id) : std::string("1 more records");
  ids.push_back(std::move(entry));
}

// An id of an exploded select list comes with the value position and the field where it was
// found: the block's first table then shows that value alone, of the association the field
// belongs to (the WHEN entry that names the field, else the output column of the field).
void explode_from_list(query_block& block, table_ref& table, const IdNumbers& at) {
  const std::int32_t field = at.second;
  if (field == 0 || block.first_table() != &table) return;
  std::string name;
  for (const RestrictionEntry& entry : block.restrictions) {
    const bool names_field =
        std::any_of(entry.references.begin(), entry.references.end(),
                    [&](const column_binding* b) { return b && b->desc.field_number == field; });
    if (!names_field) continue;
    name = entry.name;
    block.exploding = entry.condition;
    break;
  }
  if (name.empty())
    for (const std::unique_ptr<column_spec>& shown : block.output_columns) {
      const column_binding* b =
          shown->column && shown->column->is_leaf() ? shown->column->binding : shown->binding;
      if (!b || b->desc.field_number != field) continue;
      name = std::string(b->association());
      break;
    }
  if (table.association.empty()) table.association = name;
  table.value_mode = 1;
  table.value_position = at.first;
  table.subvalue_position = std::max<std::int32_t>(at.third, 0);
}

// S: the next id of the table's select list that has a record. A step that starts again for
// each outer row, for each run of its subquery, or when its cursor is rewound, reads the whole
// list each time: its ids are taken from the list once and kept on the step.
int list_next(query_block& block, plan_step& step, bool first) {
  table_ref& table = *step.table;
  if (step.scan_for_groups) return scan_next(block, step, first);
  const bool outermost = block.is_top() && block.join_plan.get() == &step;
  if (table.input_list && (!outermost || block.sql_statement) && !step.list_read) {
    step.index_ids.clear();
    for (std::string id; readnext(*table.input_list, id) == 0;) step.index_ids.push_back(id);
    step.list_read = true;
  }
  if (!table.input_list || step.list_read) {
    if (first) {
      step.index_next = 0;
      if (step.run_lookup) index_run_start(block, step);
    }
    if (step.run_lookup && step.run_scan) return scan_next(block, step, first);
    const bool this_run = step.run_lookup && step.run_lookup->has_run_values();
    const std::vector<std::string>& ids = this_run ? step.run_ids : step.index_ids;
    while (step.index_next < ids.size())
      if (read_row(table, ids[step.index_next++]))
        return fetch_result::row;
      else if (srverrflg.lockabort)
        return fetch_result::end;
    return end_of(step);
  }
  std::string id;
  IdNumbers at;
  while (readnext(*table.input_list, id, at) == 0) {
    if (read_row(table, id)) {
      explode_from_list(block, table, at);
      return fetch_result::row;
    }
    if (srverrflg.lockabort) return fetch_result::end;
    if (outermost) missing_id_keep(table, id);
  }
  return end_of(step);
}

// K: each explicit id, or else each id of the select list, is a row that no file holds: its
// record is the id with every mark raised three levels, so that the id's parts are its fields.
int key_only_next(plan_step& step, bool first) {
  table_ref& table = *step.table;
  std::string id;
  if (!table.explicit_ids.empty()) {
    if (first) step.id_cursor = 0;
    if (step.id_cursor >= table.explicit_ids.size()) return end_of(step);
    const query_column* given = table.explicit_ids[step.id_cursor++].get();
    if (given) id = given->text;
  } else if (!table.input_list || readnext(*table.input_list, id) != 0) {
    return end_of(step);
  }
  std::string record = id;
  for (int level = 0; level < 3; ++level) ZEraise(record);
  set_current(table, id, record);
  return fetch_result::row;
}

// The key of whole numbers that a parameter's value equals, written as such keys are stored: no
// sign for 0 and positive numbers, no leading zeros, no fraction; the empty value compares as 0.
// None when no such key can equal it: a value that is no number, or that has a fraction.
std::optional<std::string> whole_number_key(STR value) {
  if (value.empty()) return "0";
  if (const IntForm whole = intform(value); whole.is_integer && whole.stop == value.size()) {
    STR digits = value;
    const bool negative = digits.front() == '-';
    if (digits.front() == '-' || digits.front() == '+') digits.remove_prefix(1);
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    return (negative && digits != "0" ? "-" : "") + std::string(digits);
  }
  if (!numform(value)) return std::nullopt;
  // Beyond 15 digits a double no longer tells whole numbers apart.
  const double number = STRparse_number2(value).real;
  if (number != std::trunc(number) || std::fabs(number) >= 1e15) return std::nullopt;
  return std::string(numbertoa(static_cast<std::int64_t>(number)).view());
}

// T: the primary's join column gives this table's key (or keys, when multivalued). A parameter
// of a key of whole numbers names the key its value equals, or none.
int primary_key_first(query_block& block, plan_step& step) {
  step.key_names.clear();
  if (!step.join_column || !step.join_column->binding) return end_of(step);
  const std::string value(query_column_value(block, *step.join_column->binding));
  if (is_sql_null(value)) return end_of(step);
  const bool whole_numbers = step.join_column->kind == column_kind::marker && step.join_column->is_number;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = start;
    while (end < value.size() && !is_mark_at_least(value[end], mark::subvalue)) ++end;
    if (!whole_numbers)
      step.key_names.emplace_back(value.substr(start, end - start));
    else if (std::optional<std::string> key = whole_number_key(STR(value).substr(start, end - start));
             key && (!step.table->open_file || step.table->open_file->max_key <= 0 ||
                     key->size() <= static_cast<std::size_t>(step.table->open_file->max_key)))
      // A key longer than the file takes names no record.
      step.key_names.push_back(std::move(*key));
    if (end >= value.size()) break;
    start = end + 1;
  }
  std::sort(step.key_names.begin(), step.key_names.end(),
            [](const std::string& a, const std::string& b) { return comp(a, b, Justify::left) < 0; });
  step.key_names.erase(std::unique(step.key_names.begin(), step.key_names.end()), step.key_names.end());
  return fetch_result::end + 2;  // go on with the names
}

// I: the ids the secondary's index holds for each value of the primary's join column.
int index_join_first(query_block& block, plan_step& step) {
  step.index_ids.clear();
  step.index_next = 0;
  if (!step.join_column || !step.join_column->binding || !step.table->open_file) return end_of(step);
  const std::string value(query_column_value(block, *step.join_column->binding));
  if (is_sql_null(value)) return end_of(step);
  std::size_t start = 0;
  for (;;) {
    std::size_t end = start;
    while (end < value.size() && !is_mark_at_least(value[end], mark::subvalue)) ++end;
    SELLIST list;
    std::string description;
    index_info_select(*step.table->open_file, description, STR(value).substr(start, end - start),
                      step.index_name, &list, index_request::distinct_ids);
    std::string id;
    while (readnext(list, id) == 0) step.index_ids.push_back(id);
    SELclose(list);
    if (end >= value.size()) break;
    start = end + 1;
  }
  std::sort(step.index_ids.begin(), step.index_ids.end());
  step.index_ids.erase(std::unique(step.index_ids.begin(), step.index_ids.end()), step.index_ids.end());
  return fetch_result::end + 2;
}

int index_join_next(plan_step& step) {
  while (step.index_next < step.index_ids.size()) {
    if (read_row(*step.table, step.index_ids[step.index_next++])) return fetch_result::row;
    if (srverrflg.lockabort) return fetch_result::end;
  }
  return end_of(step);
}

// A table read from its file as it stands: no view, no reader of its own, no change of the
// active transaction (and none at all: rows read at different times may then differ).
bool reads_plain_file(const table_ref& table) {
  return !table.view && (!table.reader || table.reader == read_with_dbread) && !table.has_updates &&
         !TX_active;
}

// Whether a key join's secondary may be held: a plain file of records read by key, in a
// statement that changes nothing, outside an isolation level (whose reads take locks).
bool keyed_hold_allowed(query_block& block, const plan_step& step) {
  const table_ref& table = *step.table;
  if (!step.hold_keyed || !sql_mode(block) || !reads_plain_file(table)) return false;
  // An id map may make two ids one: the file is then asked for each.
  if (is_association_table(table) || !table.open_file || table.open_file->key_map) return false;
  const int type = table.open_file->type;
  if (!is_grouped_type(type) && type != DBTYPE::BTREE) return false;
  const query_stmt_kind kind = top_of(block).stmt->kind;
  return kind != query_stmt_kind::insert_query && kind != query_stmt_kind::update &&
         kind != query_stmt_kind::delete_;
}

// The records of a key join's secondary, read by one scan for this execution. A scan that
// meets a lock it would wait for, or a table larger than the memory allowed, gives it up: the
// records are then read by key.
void keyed_hold_build(plan_step& step, StepHold& hold) {
  hold.keyed_execution = statement_executions;
  hold.by_key.clear();
  hold.bytes = 0;
  FDESC& file = *step.table->open_file;
  const std::size_t limit = static_cast<std::size_t>(2 * selbuf_limit());
  ScanState state;
  STR key, record;
  std::int64_t count = 0;
  int result = DBscan(file, scan_mode::start, key, record, 0, false, count, &state);
  for (; result == scan_result::key;
       result = DBscan(file, scan_mode::next, key, record, 0, false, count, &state)) {
    hold.bytes += key.size() + record.size() + 64;
    if (hold.bytes > limit) break;
    hold.by_key.emplace(std::string(key), std::string(record));
  }
  state.end();
  hold.keyed_state =
      result == scan_result::end ? StepHold::RowsState::complete : StepHold::RowsState::refused;
  if (hold.keyed_state == StepHold::RowsState::refused) hold.by_key = {};
}

// T: the record of `key`, from the held records when the secondary is held.
bool keyed_read(query_block& block, plan_step& step, const std::string& key) {
  if (!keyed_hold_allowed(block, step)) return read_row(*step.table, key);
  if (!step.hold) step.hold = std::make_shared<StepHold>();
  StepHold& hold = *step.hold;
  if (hold.keyed_state == StepHold::RowsState::none || hold.keyed_execution != statement_executions)
    keyed_hold_build(step, hold);
  if (hold.keyed_state != StepHold::RowsState::complete) return read_row(*step.table, key);
  const auto found = hold.by_key.find(STR(key));
  if (found == hold.by_key.end()) return false;
  set_current(*step.table, found->first, found->second);
  return true;
}

int primary_key_next(query_block& block, plan_step& step) {
  while (!step.key_names.empty()) {
    const std::string key = std::move(step.key_names.back());
    step.key_names.pop_back();
    if (keyed_read(block, step, key)) return fetch_result::row;
    if (srverrflg.lockabort) return fetch_result::end;
  }
  return end_of(step);
}

// The comparison of merge values: numbers by value, text as text.
ValueComparer merge_comparer(const plan_step& step) {
  ValueComparer cmp;
  cmp.numeric = step.merge_column && step.merge_column->is_number;
  cmp.right = !cmp.numeric && step.merge_column && step.merge_column->right_justified;
  return cmp;
}

// A stable merge sort: the comparison of numbers mixed with text is no strict order.
void merge_sort(std::vector<plan_step::MergeEntry>& rows, const ValueComparer& cmp) {
  std::vector<plan_step::MergeEntry> work(rows.size());
  for (std::size_t width = 1; width < rows.size(); width *= 2) {
    for (std::size_t lo = 0; lo < rows.size(); lo += 2 * width) {
      const std::size_t mid = std::min(lo + width, rows.size()), hi = std::min(lo + 2 * width, rows.size());
      std::size_t a = lo, b = mid, out = lo;
      while (a < mid && b < hi)
        work[out++] = std::move(cmp(rows[b].value, rows[a].value) < 0 ? rows[b++] : rows[a++]);
      while (a < mid) work[out++] = std::move(rows[a++]);
      while (b < hi) work[out++] = std::move(rows[b++]);
    }
    rows.swap(work);
  }
}

// The probed side's (value, key) list, made by one scan. Null values join nothing and are
// left out.
void merge_rows_build(query_block& block, plan_step& step) {
  step.merge_rows.clear();
  table_ref& table = *step.table;
  if (table.open_file && step.merge_column && step.merge_column->binding) {
    ScanState state;
    STR key, record;
    std::int64_t count = 0;
    for (int r = DBscan(*table.open_file, scan_mode::start, key, record, 0, false, count, &state);
         r == scan_result::key;
         r = DBscan(*table.open_file, scan_mode::next, key, record, 0, false, count, &state)) {
      set_current(table, key, record);
      table_release_values(table);
      const std::string value(query_column_value(block, *step.merge_column->binding));
      if (!is_sql_null(value)) step.merge_rows.push_back({value, std::string(key)});
    }
    state.end();
  }
  merge_sort(step.merge_rows, merge_comparer(step));
  step.merge_built = true;
}

// M: the rows whose merge value equals the driving row's.
int merge_next(query_block& block, plan_step& step, bool first) {
  if (first) {
    if (!step.merge_built) merge_rows_build(block, step);
    step.merge_next = step.merge_end = 0;
    if (!step.primary_merge || !step.primary_merge->binding) return end_of(step);
    const std::string value(query_column_value(block, *step.primary_merge->binding));
    if (is_sql_null(value)) return end_of(step);
    const ValueComparer cmp = merge_comparer(step);
    const auto below = [&](const plan_step::MergeEntry& e, const std::string& v) {
      return cmp(e.value, v) < 0;
    };
    const auto lo = std::lower_bound(step.merge_rows.begin(), step.merge_rows.end(), value, below);
    auto hi = lo;
    while (hi != step.merge_rows.end() && cmp(hi->value, value) == 0) ++hi;
    step.merge_next = static_cast<std::size_t>(lo - step.merge_rows.begin());
    step.merge_end = static_cast<std::size_t>(hi - step.merge_rows.begin());
  }
  while (step.merge_next < step.merge_end) {
    if (read_row(*step.table, step.merge_rows[step.merge_next++].key)) return fetch_result::row;
    if (srverrflg.lockabort) return fetch_result::end;
  }
  return end_of(step);
}

// E over a multi-part key: the primary row's values of the key parts make up the one key.
int key_from_parts_read(query_block& block, plan_step& step) {
  std::string key;
  for (const ColumnPtr& part : step.key_parts) {
    if (!part || !part->binding) return end_of(step);
    const std::string value(query_column_value(block, *part->binding));
    if (is_sql_null(value)) return end_of(step);
    if (&part != &step.key_parts.front()) key += step.table->key_separator;
    key += value;
  }
  if (read_row(*step.table, key)) return fetch_result::row;
  return srverrflg.lockabort ? fetch_result::end : end_of(step);
}

// N and O: the one row of the running trigger, @NEW or @OLD; none when the trigger has no such
// row (the old row of an insert, the new row of a delete).
int trigger_row_next(plan_step& step, bool first) {
  const TriggerContext::Frame* trigger = running_trigger();
  if (!first || !trigger) return end_of(step);
  const bool new_row = step.letter == access::trigger_new;
  const STR key = new_row ? trigger->new_key : trigger->old_key;
  if (key.empty()) return end_of(step);
  set_current(*step.table, key, new_row ? trigger->new_record : trigger->old_record);
  return fetch_result::row;
}

int fetch_by_letter(query_block& block, plan_step& step, bool first) {
  table_ref& table = *step.table;
  switch (step.letter) {
    case access::copy_primary:
      if (!first || !step.primary) return end_of(step);
      set_current(table, step.primary->key, step.primary->record);
      return fetch_result::row;
    case access::explicit_ids:
      if (!step.key_parts.empty()) return first ? key_from_parts_read(block, step) : end_of(step);
      if (step.join_column && table.explicit_ids.empty()) {
        // The key comes from the enclosing row, read as a key join reads it.
        if (first) {
          if (const int started = primary_key_first(block, step); started != fetch_result::end + 2)
            return started;
        }
        return primary_key_next(block, step);
      }
      if (first) {
        // Each run of a subquery block reads its ids afresh.
        step.id_cursor = 0;
        step.used_ids.clear();
      }
      return explicit_next(step, block);
    case access::select_list: return list_next(block, step, first);
    case access::primary_key:
      if (first) {
        // Without keys the outer join's null row may still be due.
        if (const int started = primary_key_first(block, step); started != fetch_result::end + 2)
          return started;
      }
      return primary_key_next(block, step);
    case access::key_only: return key_only_next(step, first);
    case access::trigger_new:
    case access::trigger_old: return trigger_row_next(step, first);
    case access::index_join:
      if (first) {
        if (const int started = index_join_first(block, step); started != fetch_result::end + 2)
          return started;
      }
      return index_join_next(step);
    case access::merge_probed: return merge_next(block, step, first);
    case access::inquire: return first ? inquire_next(block, step) : fetch_result::end;
    default: return scan_next(block, step, first);
  }
}

}  // namespace

int outer_null_row(plan_step& step) {
  if (!step.outer_inner || step.outer != OuterState::no_match) return -1;
  step.outer = OuterState::null_row_given;
  table_ref& table = *step.table;
  table.key.assign(sql_null());
  table.record.assign(sql_null());
  table.null_row = true;
  return 0;
}

namespace {

// An exploding table delivers its record once for each value position of its member columns.
bool explodes(const table_ref& table) { return table.value_mode == 1 && !table.explode_columns.empty(); }

// Sets the value count of an exploding table's new row from its members' values, and its first
// position.
void explode_start(query_block& block, table_ref& table) {
  table.value_mode = 0;  // the members' whole values while they are counted
  table.association_depth = 0;
  table.value_count = table.null_row ? 1 : qcols_max_values(block, table.explode_columns);
  table.association_depth = table.value_count;
  table.value_mode = 1;
  table.value_position = 1;
  table.subvalue_position = 0;
}

// An INQUIRE table of the top block asks for its next key once the row of this one is done.
bool asks_again(const query_block& block, const plan_step& step) {
  const table_ref& table = *step.table;
  if (step.letter != access::inquire || !block.is_top()) return false;
  return !explodes(table) || table.value_position >= table.value_count;
}

}  // namespace

namespace {

// Whether the row at `position` of an association table is the one its id named: the values
// of the association key columns, or, for an association without key columns, the row number.
bool addressed_row(const table_ref& table, std::int32_t position) {
  std::vector<STR> parts;
  for (std::size_t from = 0;;) {
    const std::size_t to = table.association_key.find(mark::text, from);
    parts.push_back(STR(table.association_key).substr(from, to == std::string::npos ? to : to - from));
    if (to == std::string::npos) break;
    from = to + 1;
  }
  const std::vector<std::int16_t>& fields = table.association_key_positions;
  if (fields.empty()) return parts.size() == 1 && numform(parts[0]) && stf(parts[0]) == position;
  if (parts.size() != fields.size()) return false;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::int16_t field = fields[fields.size() - 1 - i];
    const std::optional<STR> value = dyn_xtract(table.record, field, position, 0);
    if (!same_assoc_key_value(table, field, value ? *value : STR(), parts[i])) return false;
  }
  return true;
}

}  // namespace

void mv_explode_next(query_block& block, plan_step& step) {
  table_ref& table = *step.table;
  ++table.value_position;
  // A row addressed by its association key is the one position that holds the key.
  if (!table.association_key.empty())
    while (table.value_position <= table.value_count && !addressed_row(table, table.value_position))
      ++table.value_position;
  table_release_values(table);
  block_release_values(block);
}

int GetNextRow(query_block& block, plan_step& step) {
  block.value_positions = 2;
  // The lock the isolation level took on the row before is lowered as the table moves on; a
  // lock that cannot be lowered is only held longer.
  if (sql_mode(block) && !step.table->key.empty() && !step.table->null_row)
    (void)sql_demote_row_lock(block, *step.table);
  if (step.outer == OuterState::null_row_given) {
    step.outer = OuterState::no_match;
    step.table->null_row = false;
    return fetch_result::end;
  }
  table_ref& exploding = *step.table;
  if (step.status == StepStatus::positioned && explodes(exploding) &&
      exploding.value_position < exploding.value_count) {
    mv_explode_next(block, step);
    if (exploding.value_position <= exploding.value_count) {
      if (asks_again(block, step)) step.status = StepStatus::unpositioned;
      return fetch_result::row;
    }
  }
  const bool first = step.status == StepStatus::unpositioned;
  if (first) {
    step.outer = OuterState::no_match;
    step.table->key.clear();
    step.table->record.clear();
  }
  for (bool again = first;; again = false) {
    const int result = fetch_by_letter(block, step, again);
    if (result != fetch_result::row) return result;
    table_release_values(*step.table);
    block_release_values(block);
    if (!explodes(*step.table)) break;
    explode_start(block, *step.table);
    if (step.table->association_key.empty() || step.table->null_row) break;
    // The record of an id that names an association row: deliver only that row; a record
    // without it is taken as not found.
    step.table->value_position = 0;
    mv_explode_next(block, step);
    if (step.table->value_position <= step.table->value_count) break;
  }
  step.status = asks_again(block, step) ? StepStatus::unpositioned : StepStatus::positioned;
  return fetch_result::row;
}

namespace {

// An operand that reads nothing but `table`'s current row and the statement's constants.
bool own_operand(const table_ref& table, const query_column* column) {
  if (!column) return true;
  if (column->set_function != 0 || column->resolved_outer) return false;
  if (!column->is_leaf())
    return own_operand(table, column->left.get()) && own_operand(table, column->right.get()) &&
           own_operand(table, column->arg_a.get()) && own_operand(table, column->arg_b.get());
  switch (column->kind) {
    case column_kind::field: return column->binding && column->binding->table == &table;
    case column_kind::text_literal:
    case column_kind::literal:
    case column_kind::marker:
    case column_kind::user: return true;
    default: return false;
  }
}

// Whether `column` reads a field of `table`.
bool reads_table(const table_ref& table, const query_column* column) {
  if (!column) return false;
  if (!column->is_leaf())
    return reads_table(table, column->left.get()) || reads_table(table, column->right.get()) ||
           reads_table(table, column->arg_a.get()) || reads_table(table, column->arg_b.get());
  return column->kind == column_kind::field && column->binding && column->binding->table == &table;
}

// A condition decided by `table`'s row alone: no subquery, no other table, no enclosing row.
// `named` is set when it reads the table at all.
bool own_condition(const table_ref& table, const query_node* node, bool& named) {
  if (!node) return false;
  if (!node->is_leaf())
    return own_condition(table, node->first.get(), named) &&
           (node->is_not() || own_condition(table, node->next.get(), named));
  const int op = static_cast<int>(node->op);
  if (node->subquery_root || (op & subquery_op_flag) || node->op == pred_op::in_subquery ||
      node->op == pred_op::not_in_subquery || node->op == pred_op::exists)
    return false;
  if (node->binding && node->binding->table != &table) return false;
  if (!own_operand(table, node->left_col.get()) || !own_operand(table, node->right_col.get()) ||
      !own_operand(table, node->upper_col.get()))
    return false;
  // An IN list's literals, chained through `right`.
  for (const query_column* item = node->list_col.get(); item; item = item->right.get())
    if (!item->is_leaf() || item->arg_b || !own_operand(table, item)) return false;
  named = named || node->binding || reads_table(table, node->left_col.get()) ||
          reads_table(table, node->right_col.get()) || reads_table(table, node->upper_col.get());
  return true;
}

// The top-level conditions of the selection that `step`'s table decides alone, kept for this
// execution, and whether the step's rows are kept. Only for SQL joins, and not for the inner
// side of an outer join, whose rows decide whether its null row comes.
StepHold* step_hold_of(query_block& block, plan_step& step) {
  if (step.hold && step.hold->execution == statement_executions) return step.hold.get();
  table_ref& table = *step.table;
  if (!block.is_join() || step.outer_inner || explodes(table) || table.value_mode != 0 || block.exploding)
    return nullptr;
  if (!step.hold) step.hold = std::make_shared<StepHold>();
  StepHold& hold = *step.hold;
  hold.execution = statement_executions;
  hold.conditions.clear();
  std::vector<const query_node*> pending{block.where.get()};
  while (!pending.empty()) {
    const query_node* node = pending.back();
    pending.pop_back();
    if (!node) continue;
    if (node->is_and()) {
      pending.push_back(node->next.get());
      pending.push_back(node->first.get());
      continue;
    }
    bool named = false;
    if (own_condition(table, node, named) && named) hold.conditions.push_back(node);
  }
  const query_stmt_kind kind = top_of(block).stmt->kind;
  hold.rows_wanted = !hold.conditions.empty() && step.letter == access::file_scan &&
                     block.join_plan.get() != &step && reads_plain_file(table) &&
                     kind != query_stmt_kind::insert_query && kind != query_stmt_kind::update &&
                     kind != query_stmt_kind::delete_;
  hold.rows_state = StepHold::RowsState::none;  // the rows of an earlier execution are not these
  hold.rows.clear();
  return &hold;
}

bool passes_own_conditions(query_block& block, const StepHold& hold) {
  for (const query_node* condition : hold.conditions)
    if (eval_predicate(block, condition, {}, false, true) != Truth::true_) return false;
  return true;
}

// A row of an inner scan that passed the table's own conditions joins the kept rows.
void rows_keep(const plan_step& step, StepHold& hold) {
  if (!hold.rows_wanted || hold.rows_state != StepHold::RowsState::building) return;
  const table_ref& table = *step.table;
  hold.bytes += table.key.size() + table.record.size() + 64;
  if (hold.bytes > static_cast<std::size_t>(JOINBUF_MAX > 0 ? JOINBUF_MAX : 32363)) {
    hold.rows_state = StepHold::RowsState::refused;
    hold.rows = {};
    return;
  }
  hold.rows.emplace_back(table.key, table.record);
}

}  // namespace

int join_step_next(query_block& block, plan_step& step) {
  StepHold* hold = step_hold_of(block, step);
  for (;;) {
    const int result = GetNextRow(block, step);
    if (result == fetch_result::group_end) return result;
    if (result != fetch_result::row || srverrflg.lockabort) {
      if (hold && hold->rows_state == StepHold::RowsState::building && result == fetch_result::end &&
          !srverrflg.lockabort)
        hold->rows_state = StepHold::RowsState::complete;
      return fetch_result::end;
    }
    table_ref& table = *step.table;
    if (table.null_row) return fetch_result::row;             // the null row passes its conditions
    if (explodes(table) && table.value_count == 0) continue;  // no values: no rows
    if (hold && !hold->serving) {
      if (!passes_own_conditions(block, *hold)) continue;
      rows_keep(step, *hold);
    }
    // A subquery in these conditions is decided again for each row, as in WHERE.
    invalidate_subqueries(table.on_condition.get());
    invalidate_subqueries(table.restriction.get());
    if (!table.on_condition) {
      step.outer = OuterState::matched;
    } else {
      if (eval_predicate(block, table.on_condition.get(), {}, false, true) != Truth::true_) continue;
      step.outer = OuterState::matched;
    }
    if (!table.restriction || eval_predicate(block, table.restriction.get(), {}, false, true) == Truth::true_)
      return fetch_result::row;
  }
}

namespace {

int advance(query_block& block, plan_step& step, bool sql) {
  const int result = sql ? join_step_next(block, step) : GetNextRow(block, step);
  if (result == fetch_result::end) {
    step.status = srverrflg.lockabort ? StepStatus::stopped : StepStatus::unpositioned;
    return result;
  }
  if (result == fetch_result::group_end) step.status = StepStatus::stopped;
  return result;
}

}  // namespace

int join_next_row(query_block& block, plan_step& step) {
  const bool sql = sql_mode(block);
  if (!step.next) return advance(block, step, sql);
  if (step.status != StepStatus::positioned) {
    if (const int r = advance(block, step, sql); r != fetch_result::row) return r;
  }
  for (;;) {
    const int inner = join_next_row(block, *step.next);
    if (inner == fetch_result::row) return inner;
    if (inner == fetch_result::group_end || srverrflg.lockabort) return inner;
    if (const int r = advance(block, step, sql); r != fetch_result::row) return r;
  }
}

void groups_ids_read(query_block& block) {
  if (!block.join_plan) return;
  plan_step& first = *block.join_plan;
  const IndexRunLookup* lookup = first.run_lookup.get();
  if (!lookup || !lookup->order_key || !(block.grouping & group_flag::in_order)) return;
  // Read for this execution already, or by the plan made for it.
  if (first.plan_ids_execution == statement_executions) return;
  if (first.plan_ids_execution == 0 && !lookup->ids_at_run) {
    first.plan_ids_execution = statement_executions;
    return;
  }
  // Read now, and again for each later execution: records may have come and gone since.
  first.plan_ids_execution = statement_executions;
  std::optional<std::vector<std::string>> ids = plan_ids_again(block, *first.table, *lookup);
  if (ids) {
    first.index_ids = std::move(*ids);
    return;
  }
  first.index_ids.clear();
  first.plan_scan = true;
  block.grouping &= static_cast<std::uint16_t>(~(group_flag::in_order | group_flag::no_row));
}

void plan_rewind(query_block& block) {
  if (block.is_top()) ++statement_executions;
  for (plan_step* step : plan_steps(block)) {
    step->status = StepStatus::unpositioned;
    step->outer = OuterState::no_match;
  }
}

void table_scans_end(query_block& block) {
  for (plan_step* step : plan_steps(block))
    if (step->scan) step->scan->end();
}

}  // namespace kestrune
