// Grouping, set functions and group rows.

#include "exec/rows/grouping.h"

#include <algorithm>

#include "base/collate.h"
#include "base/dynamic_array.h"
#include "exec/rows/column_value.h"
#include "exec/rows/engine.h"
#include "exec/rows/predicate.h"
#include "exec/rows/row_list.h"
#include "exec/rows/run_state.h"
#include "exec/rows/subquery.h"

namespace kestrune {

namespace {

bool key_right(const column_binding& b) { return b.desc.is_number || b.desc.justification == 'R'; }

std::vector<std::string> group_key_values(query_block& block) {
  std::vector<std::string> keys;
  for (column_binding* b : block.group_by) keys.emplace_back(query_column_value(block, *b));
  return keys;
}

// The operands of HAVING that are no subqueries.
void having_operands(const query_node* tree, std::vector<query_column*>& out) {
  if (!tree) return;
  if (!tree->is_leaf()) {
    having_operands(tree->first.get(), out);
    having_operands(tree->next.get(), out);
    return;
  }
  for (const column_ptr& c : {tree->left_col, tree->right_col, tree->upper_col})
    if (c && c->kind != column_kind::subquery) out.push_back(c.get());
}

// Whether the ORDER BY keys are the leading GROUP BY keys, ascending: the groups then leave
// in the order asked for.
bool grouping_serves_order(const query_block& block) {
  if (block.sort_keys.size() > block.group_by.size()) return false;
  for (std::size_t i = 0; i < block.sort_keys.size(); ++i) {
    const sort_key& key = block.sort_keys[i];
    column_binding* named = key.binding;
    if (!named && key.output_column)
      named = key.output_column->column && key.output_column->column->is_leaf()
                  ? key.output_column->column->binding
                  : key.output_column->binding;
    if (key.descending || named != block.group_by[i]) return false;
  }
  return true;
}

int output_position(const query_block& block, const sort_key& key) {
  for (std::size_t i = 0; i < block.output_columns.size(); ++i) {
    const column_spec* shown = block.output_columns[i].get();
    if (key.output_column == shown) return static_cast<int>(i) + 1;
    const column_binding* b =
        shown->column && shown->column->is_leaf() ? shown->column->binding : shown->binding;
    if (key.binding && b == key.binding) return static_cast<int>(i) + 1;
  }
  return -1;
}

bool sorted_statement(const query_block& block) {
  return block.is_top() && block.stmt && (block.stmt->options & stmt_option::sorted) != 0 &&
         !block.sort_keys.empty();
}

int group_row_emit(query_block& block) {
  const std::string row = group_row_build(block);
  invalidate_subqueries(block.having.get());
  int result = 0;
  if (!block.having || eval_predicate(block, block.having.get(), {}, true, true) == truth::true_) {
    if (sorted_statement(block) && !grouping_serves_order(block)) {
      block_run& run = run_of(block);
      if (!run.order_sort) {
        std::vector<bool> right, descending;
        for (const sort_key& key : block.sort_keys) {
          const int at = output_position(block, key);
          const column_spec* shown =
              at > 0 ? block.output_columns[static_cast<std::size_t>(at - 1)].get() : nullptr;
          right.push_back(shown && shown->column ? shown->column->is_number
                                                 : shown && shown->binding && key_right(*shown->binding));
          descending.push_back(key.descending);
        }
        run.order_sort = std::make_shared<row_sort>(std::move(right), std::move(descending));
        run.rows_are_group_rows = true;
      }
      std::vector<std::string> keys;
      for (const sort_key& key : block.sort_keys)
        keys.push_back(dyn_extract(row, output_position(block, key), 0, 0));
      run.order_sort->add(keys, row);
    } else {
      result = row_deliver(block, &row);
    }
  }
  set_functions_step(block, expr_phase::reset);
  return result;
}

// Takes the current row into the groups: a key change first closes the group before it.
int cut_groups(query_block& block) {
  block_run& run = run_of(block);
  const std::vector<std::string> keys = group_key_values(block);
  if (run.group_keys.size() != keys.size()) {
    run.group_keys.assign(keys.size(), {});
    for (std::size_t i = 0; i < keys.size(); ++i) run.group_keys[i].right = key_right(*block.group_by[i]);
  }
  bool changed = false;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    group_key_state& k = run.group_keys[i];
    k.current = keys[i];
    // Two empty values are one group, wherever they are held.
    if (run.group_started &&
        (k.right ? compare(k.previous, k.current, 0) : comp(k.previous, k.current, Justify::left)) != 0)
      changed = true;
  }
  int result = 0;
  if (changed) result = group_row_emit(block);
  for (group_key_state& k : run.group_keys) k.previous = k.current;
  set_functions_step(block, expr_phase::accumulate);
  run.group_started = true;
  return result;
}

}  // namespace

void set_functions_step(query_block& block, expr_phase phase) {
  block_run& run = run_of(block);
  run.remembered.resize(block.output_columns.size());
  // Runs for every row: a column met twice is stepped once, and the columns are few.
  std::vector<const query_column*>& done = run.stepped_columns;
  done.clear();
  const auto apply = [&](query_column* c) {
    if (!c || std::find(done.begin(), done.end(), c) != done.end()) return;
    done.push_back(c);
    step_value_expr(block, c, phase);
  };
  for (std::size_t i = 0; i < block.output_columns.size(); ++i) {
    column_spec& shown = *block.output_columns[i];
    if (shown.column) {
      apply(shown.column.get());
    } else if (shown.binding && phase == expr_phase::accumulate) {
      run.remembered[i] = std::string(query_column_value(block, *shown.binding));
    }
  }
  std::vector<query_column*> operands;
  having_operands(block.having.get(), operands);
  for (query_column* c : operands) apply(c);
}

std::string group_row_build(query_block& block) {
  block_run& run = run_of(block);
  run.remembered.resize(block.output_columns.size());
  std::string row;
  for (std::size_t i = 0; i < block.output_columns.size(); ++i) {
    const column_spec& shown = *block.output_columns[i];
    if (i) row += mark::field;
    row += shown.column ? eval_value_expr(block, shown.column.get(), expr_phase::final) : run.remembered[i];
  }
  return row;
}

int query_group_row(query_block& block) {
  block_run& run = run_of(block);
  if (run.group_flags & group_flag::in_order) {
    run.group_flags &= static_cast<std::uint16_t>(~group_flag::no_row);
    // A group row that decides a subquery's predicate ends its rows, as a plain row does.
    const int result = cut_groups(block);
    return result == 0 || (result == 1 && !block.is_top()) ? result : -1;
  }
  if (!run.group_sort) {
    std::vector<bool> right, descending;
    for (column_binding* b : block.group_by) {
      right.push_back(key_right(*b));
      descending.push_back(false);
    }
    run.group_sort = std::make_shared<row_sort>(std::move(right), std::move(descending));
    run.group_flags |= group_flag::sorting;
    run.group_started = false;
  }
  run.group_sort->add(group_key_values(block), row_image(block));
  return 0;
}

int query_group_step(query_block& block, bool final) {
  block_run& run = run_of(block);
  if (!final) return cut_groups(block);
  if (!(run.group_flags & group_flag::in_order)) {
    if (!run.group_sort) return 0;
    std::shared_ptr<row_sort> sort = std::move(run.group_sort);
    run.group_flags &= static_cast<std::uint16_t>(~group_flag::sorting);
    run.group_started = false;
    for (const std::string& image : sort->finish()) {
      row_image_load(block, image);
      if (const int r = cut_groups(block); r != 0) return set_functions_step(block, expr_phase::reset), r;
    }
  } else if (run.group_flags & group_flag::no_row) {
    return 0;
  }
  if (!run.group_started) return 0;
  run.group_started = false;
  return group_row_emit(block);
}

int aggregate_row_output(query_block& block) { return group_row_emit(block); }

void grouping_release(query_block& block) {
  block_run& run = run_of(block);
  run.distinct_images.clear();
  run.group_keys.clear();
  run.group_started = false;
  run.group_sort.reset();
  run.order_sort.reset();
  run.rows_are_group_rows = false;
  run.running_totals.clear();
  run.group_flags &= static_cast<std::uint16_t>(~(group_flag::sorting | group_flag::no_row));
  if (block.set_functions || block.grouping != 0) set_functions_step(block, expr_phase::reset);
}

}  // namespace kestrune
