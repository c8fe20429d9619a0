// The row loops and per-row processing.

#include "exec/rows/run/engine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/numbers/number.h"
#include "base/records/dynamic_array.h"
#include "base/text/strings.h"
#include "base/trace/trace_ring.h"
#include "base/values/at_variables.h"
#include "device/input.h"
#include "device/print_channel.h"
#include "exec/change/assoc_rows.h"
#include "exec/change/row_change.h"
#include "exec/change/view_rows.h"
#include "exec/expr/value_expr.h"
#include "exec/plan/plan_step.h"
#include "exec/report/report.h"
#include "exec/rows/column_value.h"
#include "exec/rows/row_list.h"
#include "exec/rows/run/fast_paths.h"
#include "exec/rows/run/group_replay.h"
#include "exec/rows/run/grouping.h"
#include "exec/rows/run/join.h"
#include "exec/rows/run/predicate.h"
#include "exec/rows/run/record_filter.h"
#include "exec/rows/run/run_state.h"
#include "exec/rows/run/subquery.h"
#include "exec/rows/run/union_rows.h"
#include "file/descriptor.h"
#include "record/select/select.h"
#include "txn/transaction.h"

namespace kestrune {

namespace {

bool sorted_output(const query_block& block) {
  return block.is_top() && block.stmt && (block.stmt->options & stmt_option::sorted) != 0;
}

query_stmt_kind kind_of(query_block& block) { return top_of(block).stmt->kind; }

bool selecting(query_stmt_kind k) { return k == query_stmt_kind::select || k == query_stmt_kind::sselect; }

// A report with PERCENT columns prints each value as a share of the column's grand total, so
// its rows are held back, in the order they came, until every row has been added up.
bool held_for_percent(query_block& block) {
  if (!block.is_top() || !block.stmt || !(block.stmt->options & stmt_option::percent)) return false;
  if (block.grouping != 0 || block.set_functions || block.union_tree) return false;
  return is_report_kind(kind_of(block));
}

std::string column_value(query_block& block, const column_spec& shown) {
  // A retrieval report runs a CALC item itself, on its detail pass, where the item's TOTALs
  // feed the column's accumulators; running it here as well would run it twice a row.
  if (shown.calc && shown.binding && !sql_mode(block) && is_report_kind(kind_of(block))) return {};
  if (shown.column) {
    if (leaf_reads_binding(*shown.column))
      return std::string(query_column_value(block, *shown.column->binding));
    return eval_value_expr(block, shown.column.get(), ExprPhase::accumulate);
  }
  return shown.binding ? std::string(query_column_value(block, *shown.binding)) : std::string();
}

namespace {

// The same into `out`, in place of what it held: a stored field is copied once, into room that
// `out` keeps from row to row.
void column_value_into(query_block& block, const column_spec& shown, std::string& out) {
  column_binding* leaf =
      shown.column ? (leaf_reads_binding(*shown.column) ? shown.column->binding : nullptr) : shown.binding;
  const bool calc_here = shown.calc && shown.binding && !sql_mode(block) && is_report_kind(kind_of(block));
  if (leaf && !calc_here)
    query_column_value_into(block, *leaf, out);
  else
    out = column_value(block, shown);
}

// The same added to the end of `out`: a stored field is copied once, straight from its record.
void column_value_append(query_block& block, const column_spec& shown, std::string& out) {
  column_binding* leaf =
      shown.column ? (leaf_reads_binding(*shown.column) ? shown.column->binding : nullptr) : shown.binding;
  const bool calc_here = shown.calc && shown.binding && !sql_mode(block) && is_report_kind(kind_of(block));
  if (leaf && !calc_here)
    out += query_column_view(block, *leaf);
  else
    out += column_value(block, shown);
}

}  // namespace

// Adds each piece between marks of `value` that reads as a number to `total`.
void value_total_add(STR value, double& total) {
  for (std::size_t start = 0; start <= value.size();) {
    std::size_t end = start;
    while (end < value.size() && !is_mark_at_least(value[end], mark::text)) ++end;
    const STR piece = value.substr(start, end - start);
    if (numform(piece)) total += stf(piece);
    start = end + 1;
  }
}

// Adds the current row's values of every PERCENT column to the column's running total.
void output_totals_add(query_block& block) {
  std::vector<double>& totals = run_of(block).running_totals;
  totals.resize(block.output_columns.size(), 0.0);
  for (std::size_t i = 0; i < block.output_columns.size(); ++i) {
    const column_spec& shown = *block.output_columns[i];
    if (shown.percent) value_total_add(column_value(block, shown), totals[i]);
  }
}

// The running totals become the grand totals the report divides by.
void grand_totals_set(query_block& block) {
  const std::vector<double>& totals = run_of(block).running_totals;
  for (std::size_t i = 0; i < block.output_columns.size(); ++i)
    if (block.output_columns[i]->percent)
      report_set_grand_total(*block.output_columns[i], i < totals.size() ? totals[i] : 0.0);
}

// The value a sort key orders the current row by.
std::string sort_key_value(query_block& block, const SortKey& key) {
  if (key.output_column) return column_value(block, *key.output_column);
  return key.binding ? std::string(query_column_value(block, *key.binding)) : std::string();
}

bool sort_key_right(const SortKey& key) {
  if (key.output_column) return output_column_numeric(*key.output_column);
  return key.binding && (key.binding->desc.is_number || key.binding->desc.justification == 'R');
}

RowSort& order_sort_of(query_block& block) {
  BlockRun& run = run_of(block);
  if (!run.order_sort) {
    std::vector<bool> right, descending;
    for (const SortKey& key : block.sort_keys) {
      right.push_back(sort_key_right(key));
      descending.push_back(key.descending);
    }
    run.order_sort =
        std::make_shared<RowSort>(std::move(right), std::move(descending), statement_of(block).unique_sort);
  }
  return *run.order_sort;
}

int count_of(STR value, char separator) {
  return value.empty() ? 0 : static_cast<int>(std::count(value.begin(), value.end(), separator)) + 1;
}

// BY.EXP and BY.EXP.DSC in a retrieval sentence: the record gives one sort row for each value
// (and each subvalue within it) of its exploded keys that passes the position restriction. The
// rows carry the position, so the report shows that value of the exploded association alone.
void exploded_sort_rows(query_block& block, std::vector<std::string>& keys) {
  table_ref* first = block.first_table();
  const SortKey* leading = nullptr;
  int values = 0;
  for (std::size_t i = 0; i < block.sort_keys.size(); ++i) {
    const SortKey& key = block.sort_keys[i];
    if (!key.association_sort) continue;
    if (!leading) leading = &key;
    values = std::max(values, count_of(keys[i], mark::value));
  }
  if (!leading || !first) {
    order_sort_of(block).add(keys, row_image(block));
    return;
  }
  if (first->association.empty() && leading->binding) first->association = leading->binding->desc.association;
  first->value_mode = 1;
  // The report then works one value at a time: dictionary items see it through @NV.
  block.expression_flag = true;
  const std::string lead = sort_key_value(block, *leading);
  // The positions are restricted by the tree the planner chose, else by the WHEN condition of
  // the exploded association.
  const query_node* restriction = block.exploding.get();
  if (!restriction)
    for (const RestrictionEntry& entry : block.restrictions)
      if (entry.condition && std::find(entry.references.begin(), entry.references.end(), leading->binding) !=
                                 entry.references.end())
        restriction = entry.condition.get();
  std::vector<std::string> row(keys.size());
  for (int v = 1; v <= std::max(values, 1); ++v) {
    const int subvalues = std::max(1, count_of(dyn_extract(lead, 1, v, 0), mark::subvalue));
    for (int s = 1; s <= subvalues; ++s) {
      if (restriction && eval_predicate(block, restriction, {1, v, s}) != Truth::true_) continue;
      for (std::size_t i = 0; i < keys.size(); ++i)
        row[i] = block.sort_keys[i].association_sort ? dyn_extract(keys[i], 1, v, s) : keys[i];
      first->value_position = v;
      first->subvalue_position = s;
      order_sort_of(block).add(row, row_image(block));
    }
  }
}

void sort_row_build(query_block& block) {
  BlockRun& run = run_of(block);
  std::vector<std::string>& keys = run.order_keys;
  keys.resize(block.sort_keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = sort_key_value(block, block.sort_keys[i]);
  if (block.exploded_sort && !sql_mode(block)) {
    exploded_sort_rows(block, keys);
    return;
  }
  row_image_into(block, run.order_image);
  order_sort_of(block).add(keys, run.order_image);
}

// A number as the DISTINCT image keeps it: equal numbers give equal images, and numbers that
// differ in any digit differ. A text that is no number stays as it is.
std::string number_image(STR value) {
  if (value.empty() || is_sql_null(value) || !numform(value)) return std::string(value);
  if (value.find_first_of("Ee") == STR::npos) {
    // Sign, digits and point as written, less the zeros that do not count.
    STR t = value;
    while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
    while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
    const bool negative = !t.empty() && t.front() == '-';
    if (!t.empty() && (t.front() == '-' || t.front() == '+')) t.remove_prefix(1);
    if (t.find('.') != STR::npos) {
      while (t.back() == '0') t.remove_suffix(1);
      if (t.back() == '.') t.remove_suffix(1);
    }
    while (t.size() > 1 && t.front() == '0' && t[1] != '.') t.remove_prefix(1);
    if (t.empty() || t == "0") return "0";
    const std::string digits = t.front() == '.' ? "0" + std::string(t) : std::string(t);
    return negative ? "-" + digits : digits;
  }
  const std::string text(value);
  char* end = nullptr;
  const double d = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return text;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.15g", d == 0 ? 0.0 : d);
  return buffer;
}

// The value a select list keeps of an output column. The key column of an association table
// keeps the row's own key, so that the list names the rows and not their records.
std::string list_value(query_block& block, const column_spec& shown) {
  const query_column* c = shown.column.get();
  const column_binding* b = c && c->is_leaf() ? c->binding : shown.binding;
  if (sql_mode(block) && b && b->table && b->desc.field_number == 0 && b->desc.key_part == 0 &&
      b->desc.correlative.empty() && !b->table->null_row) {
    std::string row_key = sql_row_key_text(block, *b->table, 'D');
    if (row_key != b->table->key) return row_key;
  }
  return column_value(block, shown);
}

int select_list_append(query_block& block) {
  StatementRun& run = statement_of(block);
  table_ref* first = block.first_table();
  if (block.output_columns.empty()) {
    if (run.output_list && first) SELappend(*run.output_list, first->key);
    return 0;
  }
  --run.row_count;
  const bool joined = sql_mode(block) && block.output_columns.size() > 1;
  std::string entry;
  for (const std::unique_ptr<column_spec>& shown : block.output_columns) {
    std::string value = list_value(block, *shown);
    // A row of a sort made value by value saves the value at its position.
    const column_binding* b = shown->binding;
    if (!sql_mode(block) && first && first->value_mode == 1 && first->value_position > 0 && b &&
        b->table == first && b->multivalued() && !b->pick)
      value = dyn_extract(value, 1, first->value_position, std::max(first->subvalue_position, 0));
    if (joined) {
      if (!entry.empty() || &shown != &block.output_columns.front()) entry += mark::text;
      entry += value;
      continue;
    }
    // NO.NULLS (the first qualifier) saves no empty value.
    const bool no_empty = shown->hidden || shown->qualifiers[0];
    if (value.empty() && no_empty) continue;
    // Each value, and each subvalue of it, is an entry of its own: a value mark after an id
    // begins the id's position numbers, so a whole multivalued value would be read back as its
    // first value.
    for (std::size_t start = 0;;) {
      std::size_t end = start;
      while (end < value.size() && !is_mark_at_least(value[end], mark::subvalue)) ++end;
      const STR piece = STR(value).substr(start, end - start);
      if (!piece.empty() || !no_empty) {
        if (run.output_list) SELappend(*run.output_list, piece);
        ++run.row_count;
      }
      if (end >= value.size()) break;
      start = end + 1;
    }
  }
  if (joined) {
    if (run.output_list) SELappend(*run.output_list, entry);
    ++run.row_count;
  }
  return 0;
}

int change_row(query_block& block, query_stmt_kind kind) {
  QueryRowChanges* changes = row_changes(block);
  if (!changes) fatal(msg::exec_no_row_changes);
  switch (kind) {
    case query_stmt_kind::insert_query: return changes->write_row(block, 'L', nullptr) == 0 ? 0 : -1;
    case query_stmt_kind::delete_: return changes->delete_current(block) == 0 ? 0 : -1;
    default: return changes->update_current(block) == 0 ? 0 : -1;
  }
}

// The checksum of a text followed by one field mark: each byte times its position, the mark
// counted as byte 254 at the position after the text.
std::uint32_t text_checksum(STR text, std::uint32_t& bits) {
  std::uint32_t sum = 0;
  bits = 7;  // the field mark's
  std::uint32_t position = 1;
  for (const unsigned char ch : text) {
    sum += position++ * ch;
    bits += static_cast<std::uint32_t>(__builtin_popcount(ch));
  }
  return sum + position * 254u;
}

// CHECK.SUM of the current record: the first shown output column's value, else the record image
// (its length in four hexadecimal digits, the key, a field mark and the record).
void record_checksum(query_block& block) {
  const table_ref* first = block.first_table();
  if (!first) return;
  std::string text;
  bool have_value = false;
  for (const std::unique_ptr<column_spec>& shown : block.output_columns) {
    if (shown->hidden) continue;
    text = column_value(block, *shown);
    have_value = true;
    break;
  }
  if (!have_value) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%04zX", first->key.size() + first->record.size() + 7);
    const STR length(digits);
    text.assign(length.substr(length.size() - 4));
    text += first->key;
    text += mark::field;
    text += first->record;
  }
  std::uint32_t bits = 0;
  const std::uint32_t sum = text_checksum(text, bits);
  const auto add = [](std::int32_t& total, std::uint32_t amount) {
    total = static_cast<std::int32_t>(static_cast<std::uint32_t>(total) + amount);
  };
  add(block.check_sums[0], static_cast<std::uint32_t>(text.size() + 1));
  add(block.check_sums[1], sum);
  add(block.check_sums[2], bits);
}

// SEARCH and ESEARCH: whether the current record is selected by the search strings. With
// EXPLODE the record's matching value positions go to the output list here, as one item.
bool record_search(query_block& block) {
  StatementRun& run = statement_of(block);
  const stmt_block& stmt = *block.stmt;
  const table_ref& first = *block.first_table();
  const STR record = first.record;
  const std::vector<std::string>& strings = run.search_strings;
  if (!stmt.modes.explode) {
    std::size_t found = 0;
    for (const std::string& text : strings)
      if (record.find(text) != STR::npos) ++found;
    if (stmt.modes.all_match && found < strings.size()) found = 0;
    const bool taken = stmt.modes.no_match ? found == 0 : found != 0;
    if (!taken) {
      --run.row_count;
      return false;
    }
    if (stmt.modes.no_select) {
      Pprint(stmt.print_channel, first.key);
      Pprint(stmt.print_channel, "\n");
    }
    return !stmt.modes.no_select;
  }
  --run.row_count;
  std::string entries;
  std::int64_t count = 0;
  int field = 1, value = 1;
  for (std::size_t start = 0;;) {
    std::size_t end = start;
    while (end < record.size() && !is_mark_at_least(record[end], mark::value)) ++end;
    const STR piece = record.substr(start, end - start);
    for (const std::string& text : strings) {
      if (piece.find(text) == STR::npos) continue;
      entries += first.key;
      entries += mark::value;
      entries += std::to_string(value);
      entries += mark::subvalue;
      entries += std::to_string(field);
      entries += mark::value;
      entries += "0\n";
      ++count;
    }
    if (end >= record.size()) break;
    if (record[end] == mark::field) {
      ++field;
      value = 1;
    } else if (record[end] == mark::value) {
      ++value;
    }
    start = end + 1;
  }
  if (count == 0) return false;
  if (stmt.modes.no_select) {
    // The key of a record that holds a text is printed, as without EXPLODE.
    Pprint(stmt.print_channel, first.key);
    Pprint(stmt.print_channel, "\n");
  } else {
    entries.pop_back();
    if (run.output_list) SELappend(*run.output_list, entries);
    run.row_count += count;
  }
  return false;
}

int route_row(query_block& block) {
  StatementRun& run = statement_of(block);
  const query_stmt_kind kind = kind_of(block);
  if (kind == query_stmt_kind::count) {
    ++run.row_count;
    return 0;
  }
  if (!sql_mode(block) || selecting(kind)) ++run.row_count;
  if (selecting(kind) && block.is_top()) {
    if (block.stmt->modes.search && !record_search(block)) return 0;
    return select_list_append(block);
  }
  if (!block.is_top()) return sqlsubq_accumulate(block, nullptr);
  if (const table_ref* first = block.first_table()) {
    ATvar[at::id].store_string(first->key);
    ATvar[at::record].store_string(first->record);
  }
  switch (kind) {
    case query_stmt_kind::insert_query:
    case query_stmt_kind::delete_:
    case query_stmt_kind::update: return change_row(block, kind);
    case query_stmt_kind::checksum: record_checksum(block); return 0;
    default: return row_deliver(block, nullptr);
  }
}

// The WHEN qualification of every association entry for the current row.
void eval_mv_positions(query_block& block) {
  for (RestrictionEntry& entry : block.restrictions) {
    entry.qualified.clear();
    if (!entry.condition) continue;
    const int count = qcols_max_values(block, entry.references);
    entry.value_count = count;
    for (int position = 1; position <= count; ++position) {
      if (position > 1) entry.qualified += mark::value;
      // A subquery of WHEN may read the value at this position.
      invalidate_subqueries(entry.condition.get());
      const Truth t = eval_predicate(block, entry.condition.get(), {1, position, 0});
      entry.qualified += t == Truth::true_ ? '1' : '0';
    }
  }
  block.value_positions = 1;
}

// An UPDATE or DELETE whose condition runs a subquery for each row decides every row before it
// changes one. Row by row, such a subquery would read the rows the statement has changed or
// deleted so far, and the statement would change other rows than its condition selects: those
// a SELECT of the same condition gives. Subqueries that do not depend on the row ran before the
// first row, and the views the statement reads ran their queries before it. A view the
// statement changes maps each change onto the base row under its current row: a kept row of a
// view keeps the keys of its base rows, from which the row is made again before its change. A
// view whose rows cannot be made so (one whose query works on finished rows) changes its rows
// as they come.
bool changes_after_rows(query_block& block) {
  if (!block.is_top() || !sql_mode(block)) return false;
  const query_stmt_kind kind = kind_of(block);
  if (kind != query_stmt_kind::update && kind != query_stmt_kind::delete_) return false;
  table_ref* first = block.first_table();
  if (!first || !first->open_file) return false;
  if (first->view || first->open_file->type == DBTYPE::VIEW) {
    ViewRows* views = view_rows();
    if (!first->view || !views || !views->rows_remade_by_key(*first)) return false;
  }
  return std::any_of(block.children.begin(), block.children.end(),
                     [](const query_block* child) { return child && child->correlated; });
}

void put_length(std::string& out, std::size_t n) {
  const auto v = static_cast<std::uint32_t>(n);
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

std::size_t get_length(STR in, std::size_t& at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4 && at < in.size(); ++i) v = (v << 8) | static_cast<unsigned char>(in[at++]);
  return v;
}

// A row the condition took, kept for its change: the current rows of the block's tables and
// the WHEN qualification of each association, as the condition decided them.
void decided_row_keep(query_block& block) {
  BlockRun& run = run_of(block);
  if (!run.decided_rows)
    run.decided_rows = std::make_shared<RowSort>(std::vector<bool>{}, std::vector<bool>{});
  std::string payload;
  for (const RestrictionEntry& entry : block.restrictions) {
    put_length(payload, static_cast<std::size_t>(entry.value_count));
    put_length(payload, entry.qualified.size());
    payload += entry.qualified;
  }
  table_ref* first = block.first_table();
  const std::string base_keys = first && first->view ? view_rows()->row_base_keys(*first) : std::string();
  put_length(payload, base_keys.size());
  payload += base_keys;
  payload += row_image(block);
  run.decided_rows->add({}, payload);
}

// Makes a kept row current again. The row to change is read again (not a row of an association,
// which the statement edits in its pending record): one that a change of this statement (a
// referential action, a trigger) has removed since is not changed, and one it has changed is
// changed as it now stands. 1 when the row is current, 0 when it is gone, -1 when the record
// the statement has edited could not be written.
int decided_row_load(query_block& block, STR payload) {
  std::size_t at = 0;
  for (RestrictionEntry& entry : block.restrictions) {
    entry.value_count = static_cast<std::int32_t>(get_length(payload, at));
    const std::size_t size = std::min(get_length(payload, at), payload.size() - std::min(at, payload.size()));
    entry.qualified.assign(payload.substr(at, size));
    at += size;
  }
  const std::size_t keys_size =
      std::min(get_length(payload, at), payload.size() - std::min(at, payload.size()));
  const std::string base_keys(payload.substr(at, keys_size));
  at += keys_size;
  row_image_load(block, payload.substr(std::min(at, payload.size())));
  if (!block.restrictions.empty()) block.value_positions = 1;
  table_ref* first = block.first_table();
  const bool association = first && (!first->association_positions.empty() || !first->association.empty());
  if (first && first->view) {
    // The record edited for the rows of a view's association is written before the view row
    // of another record is made, while its own base rows are still current.
    if (association && sql_assoc_row_flush(block, first->key) != 0) return -1;
    // The view row is made again from its base rows as they now stand.
    if (!view_rows()->row_remake(*first, base_keys)) return 0;
    block_release_values(block);
    return 1;
  }
  if (!first || association) return 1;
  int status = 0;
  std::string record = sql_read_row(block, *first, first->key, status, 0);
  if (status != 0) return 0;
  if (record != first->record) {
    first->record = std::move(record);
    table_release_values(*first);
    block_release_values(block);
  }
  return 1;
}

// The changes of the rows the condition took, once it has decided them all.
int decided_rows_change(query_block& block) {
  BlockRun& run = run_of(block);
  run.changes_after_rows = false;
  std::shared_ptr<RowSort> kept = std::move(run.decided_rows);
  if (!kept) return 0;
  SortedRows rows = kept->take();
  kept.reset();
  for (std::string payload; rows.next(payload);) {
    const int loaded = decided_row_load(block, payload);
    if (loaded < 0) return -1;
    if (loaded == 0) continue;
    if (const int result = route_row(block); result != 0) return result;
  }
  return 0;
}

int finish_sorted(query_block& block) {
  BlockRun& run = run_of(block);
  if (held_for_percent(block)) grand_totals_set(block);
  if (!run.order_sort) return 0;
  std::shared_ptr<RowSort> sort = std::move(run.order_sort);
  const bool group_rows = run.rows_are_group_rows;
  SortedRows rows = sort->take();
  sort.reset();
  for (std::string payload; rows.next(payload);) {
    int result = 0;
    if (group_rows) {
      result = row_deliver(block, &payload);
    } else {
      row_image_load(block, payload);
      // Each sorted row counts as it would have unsorted; a select list's entries are counted
      // as they are appended.
      const bool selects = selecting(kind_of(block));
      if (!sql_mode(block) || selects) ++statement_of(block).row_count;
      result = selects ? select_list_append(block) : row_deliver(block, nullptr);
    }
    if (result != 0) return result;
  }
  return 0;
}

// The block's aggregate row or its last group, once its rows are all read. A subquery whose
// predicate one of those rows decided has its answer.
int finish_rows(query_block& block) {
  int result = 0;
  if (block.set_functions && block.grouping == 0)
    result = aggregate_row_output(block);
  else if (block.grouping != 0)
    result = query_group_step(block, true);
  return !block.is_top() && result == 1 ? 0 : result;
}

// A plan that reads the rows in GROUP BY order lets the groups be cut where the key changes.
// Marked once: a cursor comes here at every fetch, and its rows so far are not undone.
void groups_in_plan_order(query_block& block) {
  BlockRun& run = run_of(block);
  if ((block.grouping & group_flag::in_order) && !(run.group_flags & group_flag::in_order))
    run.group_flags |= group_flag::in_order | group_flag::no_row;
}

// The block's rows one hash group at a time, each group in its own sub-transaction (see
// group_replay.h). An error that passes through rolls back the group it was in.
int run_groups(query_block& block, int mode) {
  int result = 0;
  try {
    result = group_replay_run(block, mode);
  } catch (...) {
    group_replay_abandon(block);
    scan_locks_unmark(block);
    table_scans_end(block);
    throw;
  }
  if (result != 0) group_replay_abandon(block);
  scan_locks_unmark(block);
  table_scans_end(block);
  return result;
}

// Groups by hash take the rows in any order: a table read in its index's order for the groups
// is scanned instead, which reads the same records. Given up, the block reads them again as
// planned.
void groups_scan_order(query_block& block, bool scan) {
  if (!block.join_plan || !(block.grouping & group_flag::in_order)) return;
  plan_step& first = *block.join_plan;
  const IndexRunLookup* lookup = first.run_lookup.get();
  const bool order_only = lookup && lookup->order_key && !lookup->has_run_values() &&
                          lookup->plan_conditions.empty() && lookup->plan_multiparts.empty();
  first.scan_for_groups =
      scan && first.letter == access::select_list && !first.table->input_list && order_only && !first.next;
}

bool groups_start(query_block& block) {
  const bool hashed = groups_by_hash_start(block);
  groups_scan_order(block, hashed);
  if (!hashed) {
    groups_ids_read(block);
    groups_in_plan_order(block);
  }
  return hashed;
}

int run_rows(query_block& block) {
  if (!block.join_plan) plan_in_written_order(block);
  // Groups by hash are made outside transactions only: inside one the rows may come group by
  // group under their locks.
  (void)groups_start(block);
  plan_rewind(block);
  // A subquery runs inside the row of its enclosing block, and so inside its group.
  if (const int mode = block.is_top() ? scan_locks_mark(block, false) : 0; mode != 0) {
    if (const int result = run_groups(block, mode); result != 0) return result;
    return finish_rows(block);
  }
  for (;;) {
    const int fetched = block.join_plan ? join_next_row(block, *block.join_plan) : fetch_result::end;
    if (fetched == fetch_result::end) break;
    if (fetched == fetch_result::group_end) continue;
    const int result = process_selected_row(block);
    if (run_of(block).hash_given_up) {
      // Nothing has left the block yet: its rows are read again, grouped as planned.
      table_scans_end(block);
      groups_by_hash_end(block);
      groups_scan_order(block, false);
      groups_ids_read(block);
      groups_in_plan_order(block);
      plan_rewind(block);
      continue;
    }
    if (result != 0) {
      table_scans_end(block);
      // A subquery whose predicate is decided needs no more rows.
      return !block.is_top() && result == 1 ? 0 : result;
    }
    if (block.first_limit != 0 && block.rows_taken == block.first_limit) break;
  }
  table_scans_end(block);
  if (srverrflg.lockabort) {
    // Without a group replay (no transaction, no isolation, OPTIMSCAN OFF) the statement ends
    // here; the rows already output stay output.
    srverrflg.lockabort = false;
    return msg::exec_lock_abort.number;
  }
  return finish_rows(block);
}

// The top block's rows: by a fast path where the statement needs only ids, else the row loop.
int run_statement_rows(query_block& top) {
  // A UNION's top block stands for its members: no shortcut of its own block applies.
  if (top.union_tree) return qengine(top);
  StatementRun& run = statement_of(top);
  const query_stmt_kind kind = kind_of(top);
  if (!sql_mode(top) && kind == query_stmt_kind::count && count_shortcut_allowed(top)) {
    run.row_count = query_count_ids(top);
    return 0;
  }
  if (!sql_mode(top) && selecting(kind) && select_shortcut_allowed(top)) {
    run.row_count = query_select_ids(top, *top.first_table());
    return 0;
  }
  if (sql_mode(top) && kind == query_stmt_kind::list && sql_count_star_allowed(top)) {
    const std::string row = std::to_string(query_count_ids(top));
    return row_deliver(top, &row);
  }
  return qengine(top);
}

// EXPLAIN shows the plan before the statement runs: a key goes on, Q stops it. A process that
// serves an SQL client with terminal paging off has nobody at the terminal to ask.
bool explain_goes_on(const QueryStatement& statement) {
  const stmt_block* stmt = statement.stmt();
  if (!stmt || !(stmt->options & stmt_option::explain)) return true;
  if ((output_switches.exec_mode_flags & exec_mode::no_terminal_paging) && output_switches.sql_depth > 0)
    return true;
  warning(msg::query_explain_continue);
  Pflush(0);
  const std::string key(input(0, 1, input_flag::echo_off | input_flag::end_at_maximum));
  Pcrlf(0);
  return key != "Q" && key != "q";
}

}  // namespace

namespace {

// Each value of a PERCENT column as the report prints it: its share of the column's grand total
// in percent, at the column's places; 0 when the total is 0. The null value stays null.
std::string percent_shares(STR value, double total, int places) {
  std::string out;
  for (std::size_t start = 0; start <= value.size();) {
    std::size_t end = start;
    while (end < value.size() && !is_mark_at_least(value[end], mark::text)) ++end;
    const STR piece = value.substr(start, end - start);
    if (piece.size() == 1 && piece[0] == sql_null_text()[0])
      out += piece;
    else
      out += total == 0 ? std::string("0") : dtoa(stf(piece) * 100 / total, places, true, false);
    if (end < value.size()) out += value[end];
    start = end + 1;
  }
  return out;
}

// The output positions whose PERCENT the UNION being gathered shares out over all its rows;
// null when no such UNION runs.
const std::vector<bool>* union_whole_columns = nullptr;

bool shared_by_union(std::size_t position) {
  return union_whole_columns && position < union_whole_columns->size() && (*union_whole_columns)[position];
}

}  // namespace

std::string output_column_value(query_block& block, const column_spec& shown) {
  return column_value(block, shown);
}

bool output_column_numeric(const column_spec& shown) {
  if (shown.column) return shown.column->is_number;
  return shown.binding && (shown.binding->desc.is_number || shown.binding->desc.justification == 'R');
}

bool union_shares_percent(query_block& block) {
  if (!block.is_top() || !block.stmt || !block.union_tree || !(block.stmt->options & stmt_option::percent))
    return false;
  return block.grouping == 0 && !block.set_functions && is_report_kind(kind_of(block));
}

UnionPercentScope::UnionPercentScope(query_block& block) : outer_(union_whole_columns) {
  for (const std::unique_ptr<column_spec>& shown : block.output_columns) whole_.push_back(shown->percent);
  union_whole_columns = &whole_;
}

UnionPercentScope::~UnionPercentScope() { union_whole_columns = outer_; }

void union_percent_rows(query_block& block, const std::vector<std::string>& rows) {
  std::vector<double> totals(block.output_columns.size(), 0.0);
  for (const std::string& row : rows)
    for (std::size_t i = 0; i < totals.size(); ++i)
      if (block.output_columns[i]->percent)
        value_total_add(dyn_extract(row, static_cast<int>(i) + 1, 0, 0), totals[i]);
  for (std::size_t i = 0; i < totals.size(); ++i)
    if (block.output_columns[i]->percent) report_set_grand_total(*block.output_columns[i], totals[i]);
}

std::string mv_numeric_image(STR value) {
  std::string out;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = start;
    while (end < value.size() && !is_mark_at_least(value[end], mark::subvalue)) ++end;
    if (start) out += mark::value;
    out += number_image(value.substr(start, end - start));
    if (end >= value.size()) break;
    start = end + 1;
  }
  return out;
}

namespace {

// The value of output column `i` for the current row. A cursor's rows of a PERCENT report come
// once every row has been added up.
std::string output_value(query_block& block, std::size_t i, bool shares) {
  const column_spec& shown = *block.output_columns[i];
  if (!shares || !shown.percent || shared_by_union(i)) return column_value(block, shown);
  const std::vector<double>& totals = run_of(block).running_totals;
  return percent_shares(column_value(block, shown), i < totals.size() ? totals[i] : 0.0,
                        shown.percent_places);
}

bool shares_of_percent(query_block& block) { return block.sql_statement && held_for_percent(block); }

}  // namespace

std::string output_row(query_block& block) {
  std::string row;
  output_row_into(block, row);
  return row;
}

void output_row_into(query_block& block, std::string& row) {
  const bool shares = shares_of_percent(block);
  row.clear();
  for (std::size_t i = 0; i < block.output_columns.size(); ++i) {
    if (i > 0) row += mark::field;
    const column_spec& shown = *block.output_columns[i];
    if (!shares || !shown.percent || shared_by_union(i))
      column_value_append(block, shown, row);
    else
      row += output_value(block, i, shares);
  }
}

namespace {

void output_value_into(query_block& block, std::size_t i, bool shares, std::string& out) {
  const column_spec& shown = *block.output_columns[i];
  if (!shares || !shown.percent || shared_by_union(i))
    column_value_into(block, shown, out);
  else
    out = output_value(block, i, shares);
}

}  // namespace

void output_values(query_block& block, std::vector<std::string>& values) {
  const bool shares = shares_of_percent(block);
  values.resize(block.output_columns.size());
  for (std::size_t i = 0; i < block.output_columns.size(); ++i)
    output_value_into(block, i, shares, values[i]);
}

void output_values(query_block& block, const std::vector<std::string*>& texts) {
  const bool shares = shares_of_percent(block);
  const std::size_t count = std::min(texts.size(), block.output_columns.size());
  for (std::size_t i = 0; i < count; ++i) output_value_into(block, i, shares, *texts[i]);
  for (std::size_t i = count; i < texts.size(); ++i) texts[i]->clear();
}

bool row_image_build(query_block& block, const std::string& row) {
  std::string image;
  std::size_t start = 0;
  for (const std::unique_ptr<column_spec>& shown : block.output_columns) {
    std::size_t end = row.find(mark::field, start);
    const STR value = STR(row).substr(start, end == std::string::npos ? std::string::npos : end - start);
    image += mark::field;
    if (output_column_numeric(*shown)) {
      const std::string n = mv_numeric_image(value);
      if (!n.empty() && n[0] == '-' && n != "-0") {
        image += '-';
        image += STR(n).substr(1);
      } else {
        image += n == "-0" ? std::string("0") : n;
      }
    } else {
      image += value;
    }
    start = end == std::string::npos ? row.size() + 1 : end + 1;
  }
  return run_of(block).distinct_images.insert(image).second;
}

int row_deliver(query_block& block, const std::string* row) {
  if (!block.is_top()) return sqlsubq_accumulate(block, row);
  if (block.distinct) {
    const std::string values = row ? *row : output_row(block);
    if (!row_image_build(block, values)) return 0;
  }
  if (kind_of(block) == query_stmt_kind::insert_query && row) {
    QueryRowChanges* changes = row_changes(block);
    if (!changes) fatal(msg::exec_no_row_changes);
    return changes->write_row(block, 'O', row) == 0 ? 0 : -1;
  }
  // Retrieval rows were counted as they qualified; SQL rows and finished rows count here.
  if (kind_of(block) != query_stmt_kind::count && (row || sql_mode(block))) ++statement_of(block).row_count;
  QueryRowSink* sink = row_sink(block);
  if (!sink) fatal(msg::exec_no_row_output);
  if (!block.sql_statement) return sink->output_record(block, row);
  statement_of(block).delivered = true;
  return sink->put_row(block, row);
}

namespace {

// Whether the rows of `block` are only counted: a retrieval COUNT, or an SQL SELECT whose one
// output is COUNT(*), of one group.
bool rows_only_counted(query_block& block) {
  if (block.grouping != 0 || !block.restrictions.empty() || block.distinct) return false;
  if (!sql_mode(block)) return kind_of(block) == query_stmt_kind::count && block.output_columns.empty();
  if (!block.set_functions || block.output_columns.size() != 1) return false;
  const column_spec& only = *block.output_columns.front();
  return only.column && only.column->set_function == query_token::count_star;
}

// Whether the scan already decided the selection of the row just fetched: the compiled form of
// the whole selection let it through (exec/rows/run/record_filter.h), and the row is only
// counted. The mark is the fetched row's alone, taken as it is read.
bool selection_decided_by_scan(query_block& block) {
  plan_step* step = block.join_plan.get();
  if (!step || step->next) return false;
  const bool passed = std::exchange(step->filter_passed, false);
  return passed && step->filter && step->filter->decides(block.where.get()) && rows_only_counted(block);
}

}  // namespace

int process_selected_row(query_block& block) {
  const bool sql = sql_mode(block);
  if (sql) invalidate_subqueries(block.where.get());
  if (block.where && !selection_decided_by_scan(block) &&
      eval_predicate(block, block.where.get(), {}, false, true) != Truth::true_)
    return 0;
  const std::int32_t sample_counter = block.sample_counter;
  if (block.sample_interval > 1) {
    if (++block.sample_counter >= block.sample_interval) block.sample_counter = 0;
    if (block.sample_counter != 0) return 0;
  }
  if (sql && TX_active && row_locks_take(block) != 0) {
    // A lock met without waiting ends the statement as a lock abort does; any other refusal of
    // the isolation check cannot be gone past.
    if (!srverrflg.lockabort) fatal(msg::lock_failed);
    srverrflg.lockabort = false;
    return msg::exec_lock_abort.number;
  }
  // The row is decided again as it stands under its lock.
  if (sql && TX_active) {
    // A row that no longer qualifies was never sampled.
    const int refreshed = scan_rows_refresh(block);
    if (refreshed > 0) invalidate_subqueries(block.where.get());
    if (refreshed < 0 || (refreshed > 0 && block.where &&
                          eval_predicate(block, block.where.get(), {}, false, true) != Truth::true_)) {
      block.sample_counter = sample_counter;
      return 0;
    }
  }
  if (block.grouping != 0 || !block.sort_keys.empty())
    block.value_positions = 2;
  else if (!block.restrictions.empty())
    eval_mv_positions(block);
  int result = 0;
  if (block.set_functions && block.grouping == 0) {
    set_functions_step(block, ExprPhase::accumulate);
  } else if (block.grouping != 0) {
    result = query_group_row(block);
  } else if (sorted_output(block)) {
    if (block.stmt->modes.search && selecting(kind_of(block))) {
      // The search decides as for unsorted rows; a taken record is counted when it leaves the sort.
      StatementRun& run = statement_of(block);
      ++run.row_count;
      const bool taken = record_search(block);
      if (taken) --run.row_count;
      if (taken) sort_row_build(block);
    } else {
      sort_row_build(block);
    }
    if (held_for_percent(block)) output_totals_add(block);
  } else if (held_for_percent(block)) {
    output_totals_add(block);
    order_sort_of(block).add({}, row_image(block));
  } else if (run_of(block).changes_after_rows) {
    decided_row_keep(block);
  } else {
    result = route_row(block);
  }
  ++block.rows_taken;
  return result;
}

int qengine(query_block& block) {
  if (block.union_tree) return union_cursor_rows(block);
  int result = 0;
  run_of(block).changes_after_rows = changes_after_rows(block);
  try {
    result = run_rows(block);
    if (result == 0 && (sorted_output(block) || held_for_percent(block))) result = finish_sorted(block);
    if (result == 0 && run_of(block).changes_after_rows) result = decided_rows_change(block);
  } catch (const RowEngineFailure& failure) {
    table_scans_end(block);
    if (!block.is_top()) throw;
    result = failure.code;
  }
  run_of(block).order_sort.reset();
  run_of(block).group_sort.reset();
  run_of(block).decided_rows.reset();
  run_of(block).changes_after_rows = false;
  if (result != 0 && result != 1) optimscan_trace("    qengine " + std::to_string(result) + " error exit");
  return result;
}

namespace {

// The rest of a gathered group, one row a call; the group commits after its last row. 0 when a
// row went to the cursor, -8 after the group when its scan stopped at group ends before it was
// marked, -1 when the group is done, else the failure.
int cursor_pending_rows(query_block& block) {
  GroupReplayState& groups = replay_of(block);
  StatementRun& run = statement_of(block);
  while (groups.next_row < groups.rows.size()) {
    run.delivered = false;
    if (const int failed = group_replay_row(block, groups.mode); failed != 0) return failed;
    if (run.delivered) return 0;
  }
  groups.rows_pending = false;
  if (const int failed = subtx_end(block, groups.mode, true); failed != 0) return failed;
  return groups.stop_seen ? fetch_result::group_end : fetch_result::end;
}

// The next row of a cursor over a block read group by group: -1 once every group is done (the
// caller then finishes the block), else as `cursor_qengine`.
int cursor_groups_next(query_block& block) {
  GroupReplayState& groups = replay_of(block);
  StatementRun& run = statement_of(block);
  for (;;) {
    if (groups.rows_pending) {
      if (const int result = cursor_pending_rows(block); result != fetch_result::end) return result;
    }
    if (groups.finished || (block.first_limit != 0 && block.rows_taken >= block.first_limit)) {
      scan_locks_unmark(block);
      groups.mode = 0;
      return fetch_result::end;
    }
    run.delivered = false;
    const int restart = std::exchange(groups.restart, 0);
    if (const int failed = onegroup(block, groups.mode, restart, true); failed != 0) {
      group_replay_abandon(block);
      scan_locks_unmark(block);
      table_scans_end(block);
      optimscan_trace("    cursor_qengine " + std::to_string(failed) + " error exit");
      return failed;
    }
    if (run.delivered) return 0;
  }
}

}  // namespace

int cursor_qengine(query_block& block, int mode_flags) {
  StatementRun& run = statement_of(block);
  if (mode_flags & cursor_rewind) {
    group_replay_abandon(block);
    scan_locks_unmark(block);
    replay_of(block).mode = 0;
    if (!block.union_tree) plan_rewind(block);
    run.cursor_done = false;
    run.delivered_any = false;
    // The rows start again: none is taken yet, no DISTINCT row seen, no group begun.
    block.rows_taken = 0;
    block.sample_counter = 0;
    grouping_release(block);
    return 0;
  }
  if (run.cursor_done) return fetch_result::end;
  if (block.union_tree) return union_cursor_next(block);
  if (!block.join_plan) plan_in_written_order(block);
  groups_ids_read(block);
  groups_in_plan_order(block);
  run.delivered = false;
  GroupReplayState& groups = replay_of(block);
  if (block.rows_taken == 0 && !groups.rows_pending && !groups.list_open && groups.mode == 0 &&
      groups.marks.empty()) {
    groups.mode = scan_locks_mark(block, false);
    groups.finished = false;
    groups.restart = 1;
  }
  try {
    if (groups.mode != 0) {
      if (const int result = cursor_groups_next(block); result != fetch_result::end) return result;
    } else {
      for (;;) {
        // The FIRST limit counts the rows taken by the calls before too.
        if (block.first_limit != 0 && block.rows_taken >= block.first_limit) break;
        const int fetched = block.join_plan ? join_next_row(block, *block.join_plan) : fetch_result::end;
        if (fetched == fetch_result::group_end) return fetched;
        if (fetched == fetch_result::end) break;
        if (const int result = process_selected_row(block); result != 0) {
          table_scans_end(block);
          return result;
        }
        if (run.delivered) return 0;
        if (block.first_limit != 0 && block.rows_taken == block.first_limit) break;
      }
    }
    table_scans_end(block);
    run.cursor_done = true;
    if (srverrflg.lockabort) {
      srverrflg.lockabort = false;
      return msg::exec_lock_abort.number;
    }
    int result = 0;
    if (block.set_functions && block.grouping == 0)
      result = aggregate_row_output(block);
    else if (block.grouping != 0)
      result = query_group_step(block, true);
    if (result == 0 && (sorted_output(block) || held_for_percent(block))) result = finish_sorted(block);
    if (result != 0) return result;
  } catch (const RowEngineFailure& failure) {
    group_replay_abandon(block);
    table_scans_end(block);
    return failure.code;
  } catch (...) {
    group_replay_abandon(block);
    throw;
  }
  return run.delivered ? 0 : fetch_result::end;
}

int query_plan(QueryStatement& statement) {
  query_block* top = statement.top();
  if (!top) return -1;
  StatementRun& run = statement_of(*top);
  run.statement = &statement;
  run.row_count = 0;
  // A UNION's top block reads its source cursor, whose members are planned by themselves.
  int planned = top->union_tree ? 0 : optimize_query(statement);
  if (planned == 0 && !top->union_tree && !explain_goes_on(statement)) planned = -1;
  run.planned = planned;
  return planned;
}

std::int64_t query_run(QueryStatement& statement, QueryRowSink* sink) {
  query_block* top = statement.top();
  if (!top) return -1;
  StatementRun& run = statement_of(*top);
  const std::optional<int> ahead = std::exchange(run.planned, std::nullopt);
  const int planned = ahead ? *ahead : query_plan(statement);
  run.planned.reset();
  run.sink = sink;
  std::int64_t count = -1;
  if (planned == -2) {
    count = run.row_count;  // an index gave the whole output list
  } else if (planned == 0) {
    int result = top->union_tree ? 0 : query_prepare_tree(*top);
    if (result == 0) result = run_statement_rows(*top);
    if (result == 0) count = run.row_count;
    if (result == 950251) warning(msg::exec_lock_abort);
  }
  ATvar[at::selected].store_integer(static_cast<std::int32_t>(count));
  return count;
}

}  // namespace kestrune
