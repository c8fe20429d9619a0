// The optimiser's entry and its work on each block.

#include "exec/optimise/optimise.h"

#include <algorithm>
#include <string>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "exec/optimise/access.h"
#include "exec/optimise/explain.h"
#include "exec/optimise/joins.h"
#include "exec/optimise/rewrite.h"
#include "exec/optimise/table_plan.h"
#include "exec/plan/plan_step.h"
#include "exec/rows/run/run_state.h"

namespace kestrune {

namespace {

inline constexpr std::uint32_t rewrite_dropped_distinct = 0x10;
inline constexpr std::uint32_t rewrite_group_by_ordered = 0x01;
// Grouping bits: rows arrive in GROUP BY order; no group has started yet.
inline constexpr std::uint16_t rows_in_group_order = 4, no_group_yet = 8;
// The ordering pass converges in a few rounds; the bound only guards against a cycle.
inline constexpr int max_ordering_passes = 64;

bool no_optimize(const QueryStatement& statement) {
  const stmt_block* stmt = statement.stmt();
  return stmt && (stmt->options & stmt_option::no_optimize);
}

bool explaining(const QueryStatement& statement) {
  const stmt_block* stmt = statement.stmt();
  return stmt && (stmt->options & stmt_option::explain);
}

void rewrite_selection(QueryStatement& statement, query_block& block) {
  block.where = qtree_fold_constants(block.where);
  if (no_optimize(statement)) return;
  simplify_predicates(statement, block.where, optimiser_node_limit());
  if (no_optimize(statement)) return;
  for (int pass = 0; pass < max_ordering_passes && order_predicate_terms(block.where); ++pass) {
  }
}

// Gives the block's single table the ids of `key`'s index in the order of its values, in place
// of a scan and a sort. Only for a table read whole, by nothing but a scan: no explicit ids, no
// select list or index ids already, no restriction, not INQUIRE and not outer-joined.
// With `at_run` the ids are left for the rows to read when they first need them. `replaced` are
// the ORDER BY keys the order stands for: a later execution that cannot read it sorts by them.
bool read_in_index_order(QueryStatement& statement, table_ref& table, const column_binding& key,
                         bool descending, bool at_run = false, const std::vector<SortKey>& replaced = {}) {
  if (statement.no_index || key.table != &table || table.restriction) return false;
  if (!table.explicit_ids.empty() || table.input_list || table.inquire || table.outer_join) return false;
  if (const TableAccessPlan* plan = find_plan(table);
      plan && (plan->index_served || plan->run_lookup || plan->letter == 'E'))
    return false;
  std::optional<std::vector<std::string>> ids;
  if (at_run ? !index_order_readable(table, key) : !(ids = ids_in_index_order(table, key, descending)))
    return false;
  TableAccessPlan& plan = plan_of(table);
  plan.index_served = true;
  if (ids) plan.index_ids = std::move(*ids);
  plan.letter = 'S';
  plan.estimate = static_cast<std::int64_t>(plan.index_ids.size());
  auto again = std::make_shared<IndexRunLookup>();
  again->order_key = &key;
  again->descending = descending;
  again->ids_at_run = at_run;
  again->replaced_order = replaced;
  plan.run_lookup = std::move(again);
  return true;
}

// The record key itself as the last sort key: it orders the records of one value as the index
// lists them, by their keys' bytes.
bool is_record_key_order(const SortKey& key) {
  if (!key.binding || key.descending || key.output_column) return false;
  const dict_item_desc& desc = key.binding->desc;
  return desc.field_number == 0 && desc.item_type != 'I' && desc.correlative.empty() &&
         desc.justification != 'R';
}

// The sort's unique switch (SAVING UNIQUE, DISTINCT into a list): the sort decides the output.
bool unique_sorting(query_block& block) {
  return block.stmt->modes.unique_saving || statement_of(block).unique_sort;
}

// A retrieval SELECT or SSELECT that saves the ids themselves, with nothing that drops a record
// from its output: the index's list is its whole output list.
bool index_list_is_output(const QueryStatement& statement, const query_block& block) {
  const query_stmt_kind kind = block.stmt->kind;
  return !statement.sql && (kind == query_stmt_kind::select || kind == query_stmt_kind::sselect) &&
         !block.stmt->modes.search && block.output_columns.empty() && !block.where;
}

// ORDER BY (or BY) served by an index: the single table is read in the order of the key's
// values, and the sort is not run. Only where nothing else changes which rows come out or in
// what order: no selection, grouping, DISTINCT, FIRST or SAMPLD, a key on a single-valued field,
// and after it at most the record key. Returns -2 when the ids are the statement's output list,
// which then holds them: the rows need not be read.
int order_by_index_order(QueryStatement& statement, query_block& block) {
  stmt_block* stmt = block.stmt.get();
  if (!block.is_top() || !stmt || !(stmt->options & stmt_option::sorted) || block.tables.size() != 1)
    return 0;
  if (block.where || block.grouping != 0 || block.distinct || block.set_functions || block.having) return 0;
  if (block.first_limit != 0 || block.sample_interval > 1 || block.exploded_sort) return 0;
  if (block.sort_keys.empty() || block.sort_keys.size() > 2) return 0;
  if (block.sort_keys.size() == 2 && !is_record_key_order(block.sort_keys.back())) return 0;
  const SortKey& key = block.sort_keys.front();
  if (key.output_column || !key.binding) return 0;
  table_ref& table = *block.tables.front();
  if (!read_in_index_order(statement, table, *key.binding, key.descending, false, block.sort_keys)) return 0;
  block.sort_keys.clear();
  stmt->options &= ~stmt_option::sorted;
  if (!index_list_is_output(statement, block)) return 0;
  return index_ids_as_output(block, table);
}

// GROUP BY served by an index: the single table is read in the order of the key's values, so
// groups are cut where the key changes and no group sort runs (grouping bits 4 and 8).
void group_by_index_order(QueryStatement& statement, query_block& block) {
  const stmt_block* stmt = block.stmt.get();
  if (!block.is_top() || !stmt || (stmt->options & stmt_option::sorted) || block.tables.size() != 1) return;
  if (block.grouping == 0 || block.group_by.size() != 1 || block.where) return;
  if (block.first_limit != 0 || block.sample_interval > 1 || block.union_tree) return;
  // Groups by hash scan the table instead, so the ids are read only where the groups come
  // in their order, or where EXPLAIN shows their count.
  const column_binding* key = block.group_by.front();
  if (!key || !read_in_index_order(statement, *block.tables.front(), *key, false, !explaining(statement)))
    return;
  block.grouping |= rows_in_group_order | no_group_yet;
}

}  // namespace

void merge_order_into_group_by(query_block& block) {
  stmt_block* stmt = block.stmt.get();
  if (!block.is_top() || !stmt || block.group_by.empty() || block.sort_keys.empty()) return;
  if (block.sort_keys.size() > block.group_by.size()) return;
  std::vector<column_binding*> keys = block.group_by;
  for (std::size_t i = 0; i < block.sort_keys.size(); ++i) {
    const SortKey& key = block.sort_keys[i];
    if (key.descending || key.output_column || !key.binding) return;
    const auto found = std::find(keys.begin() + static_cast<std::ptrdiff_t>(i), keys.end(), key.binding);
    if (found == keys.end()) return;  // the groups cannot leave in that order
    std::rotate(keys.begin() + static_cast<std::ptrdiff_t>(i), found, found + 1);
  }
  block.group_by = std::move(keys);
  block.sort_keys.clear();
  stmt->options &= ~stmt_option::sorted;
  block.rewrite_flags |= rewrite_group_by_ordered;
}

void drop_distinct(query_block& block) {
  if (!block.distinct) return;
  const bool one_row = block.set_functions && block.group_by.empty();
  if (!one_row) {
    if (block.grouping == 0 || block.group_by.empty()) return;
    for (const column_binding* key : block.group_by) {
      const bool shown = std::any_of(block.output_columns.begin(), block.output_columns.end(),
                                     [&](const std::unique_ptr<column_spec>& column) {
                                       return column->binding == key && column->column &&
                                              column->column->is_leaf() && column->column->set_function == 0;
                                     });
      if (!shown) return;
    }
  }
  block.distinct = false;
  block.rewrite_flags |= rewrite_dropped_distinct;
}

int optimize_query_block(QueryStatement& statement, query_block& block) {
  block.rewrite_flags = 0;
  std::string report;
  const bool sql = statement.sql;
  if (sql) {
    rewrite_selection(statement, block);
    if (!no_optimize(statement)) plan_explicit_ids(block);
  } else {
    // The retrieval selection keeps its shape (its leaves are decided at value positions); only
    // the TRUE and FALSE operands the phrases leave are folded away.
    block.where = qtree_fold_constants(block.where);
  }
  estimate_tables(block);
  const bool optimise = !no_optimize(statement);
  int result = 0;
  if (optimise)
    for (const std::unique_ptr<table_ref>& table : block.tables) {
      const int chosen = choose_index_access(statement, block, *table, report);
      if (chosen == -1) return -1;
      if (chosen == -2) result = -2;
    }
  if (optimise && sql && (block.grouping != 0 || block.set_functions)) {
    drop_distinct(block);
    merge_order_into_group_by(block);
    group_by_index_order(statement, block);
  }
  if (result == 0 && optimise && (sql || (block.stmt && !block.stmt->modes.search && !unique_sorting(block))))
    result = order_by_index_order(statement, block);
  if (plan_joins(block, optimise && sql) != 0) return -1;
  if (explaining(statement)) explain_query_block(block, report, 0);
  return result;
}

namespace {

// Whether the rows of the planned top block come straight from the base table of its driver.
bool reads_rows_directly(const query_block& top) {
  if (!top.sort_keys.empty() || !top.join_plan) return false;
  const char driver = top.join_plan->letter;
  return driver != access::select_list && driver != access::key_only;
}

}  // namespace

int optimize_query(QueryStatement& statement) {
  query_block* top = statement.top();
  if (!top) {
    warning(msg::optimise_bad_block);
    return -1;
  }
  if (statement.kind() == query_stmt_kind::insert_values) {
    for (const std::unique_ptr<query_block>& block : statement.blocks)
      if (!block->join_plan) plan_in_written_order(*block);
    if (top->stmt) top->stmt->direct_rows = true;
    return 0;
  }
  int result = 0;
  for (const std::unique_ptr<query_block>& block : statement.blocks) {
    if (block->join_plan || block->union_tree) continue;
    const int planned = optimize_query_block(statement, *block);
    if (planned == -1) return -1;
    if (planned == -2) result = -2;
  }
  if (top->stmt && statement.sql) top->stmt->direct_rows = reads_rows_directly(*top);
  return result;
}

}  // namespace kestrune
