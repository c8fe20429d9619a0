// Grouping, set functions and group rows.

#include "exec/rows/run/grouping.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "base/records/dynamic_array.h"
#include "base/text/collate.h"
#include "exec/rows/column_value.h"
#include "exec/rows/row_list.h"
#include "exec/rows/row_sort.h"
#include "exec/rows/run/engine.h"
#include "exec/rows/run/predicate.h"
#include "exec/rows/run/run_state.h"
#include "exec/rows/run/subquery.h"
#include "record/select/select.h"
#include "txn/transaction.h"

namespace kestrune {

/// GROUP BY by hash: each group's working state (the accumulators of every column that the
/// output and HAVING evaluate, and the values of the output columns without one) is kept under
/// its keys while the rows come in any order. While one of its rows is taken the columns step
/// the group's own accumulators in place (`query_column::group_acc`), and the values take turns
/// with the block's. At the end the groups leave in the order of their keys, as sorted groups do.
struct HashedGroups {
  std::vector<query_column*> nodes;
  std::vector<query_column::Accumulator> fresh;  // the accumulators as a group begins
  // What a row steps, in the order of `set_functions_step`: a value tree (`column`), or the value
  // of output column `shown` that has none. A stored field that is one of the GROUP BY keys holds
  // the same bytes at every row of its group, those of the group's key: it is taken at the
  // group's first row only (`key`).
  struct RowStep {
    query_column* column = nullptr;
    std::size_t shown = 0;
    bool key = false;
    bool field_operand = false;  // a set function of a stored field, stepped with the field's value
  };
  std::vector<RowStep> steps;
  struct OpenGroup {
    std::vector<std::string> keys;
    std::vector<query_column::Accumulator> acc;
    std::vector<std::string> remembered;
  };
  std::vector<OpenGroup> groups;
  std::unordered_map<std::string, std::size_t> by_key;  // the keys, each after its length
  std::size_t current = SIZE_MAX;                       // the group whose state the columns hold
  std::size_t bytes = 0;
  std::string probe;  // scratch of the key
};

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
  for (const ColumnPtr& c : {tree->left_col, tree->right_col, tree->upper_col})
    if (c && c->kind != column_kind::subquery) out.push_back(c.get());
}

// Whether the ORDER BY keys are the leading GROUP BY keys, ascending: the groups then leave
// in the order asked for.
bool grouping_serves_order(const query_block& block) {
  if (block.sort_keys.size() > block.group_by.size()) return false;
  for (std::size_t i = 0; i < block.sort_keys.size(); ++i) {
    const SortKey& key = block.sort_keys[i];
    column_binding* named = key.binding;
    if (!named && key.output_column)
      named = key.output_column->column && key.output_column->column->is_leaf()
                  ? key.output_column->column->binding
                  : key.output_column->binding;
    if (key.descending || named != block.group_by[i]) return false;
  }
  return true;
}

int output_position(const query_block& block, const SortKey& key) {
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

// While HAVING decides a group, the grouping columns read the group's own values. A group is
// decided once the row after it has been read, so without this a subquery of HAVING that names
// a grouping column of this block would compare with that next row. The row's values come back
// afterwards.
class GroupValuesScope {
 public:
  GroupValuesScope(query_block& block, const std::vector<std::string>& keys) {
    const std::size_t n = std::min(keys.size(), block.group_by.size());
    saved_.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      column_binding& b = *block.group_by[i];
      saved_.push_back({&b, std::move(b.value), b.value_current, std::move(b.picked), b.picked_at});
      b.value.store_string(keys[i]);
      b.value_current = true;
      b.picked = keys[i];
      b.picked_at = b.table ? b.table->value_position : 0;
    }
  }
  ~GroupValuesScope() {
    for (SavedColumn& s : saved_) {
      s.binding->value = std::move(s.value);
      s.binding->value_current = s.value_current;
      s.binding->picked = std::move(s.picked);
      s.binding->picked_at = s.picked_at;
    }
  }
  GroupValuesScope(const GroupValuesScope&) = delete;
  GroupValuesScope& operator=(const GroupValuesScope&) = delete;

 private:
  struct SavedColumn {
    column_binding* binding;
    VAR value;
    bool value_current;
    std::string picked;
    std::int32_t picked_at;
  };
  std::vector<SavedColumn> saved_;
};

// Whether the group now closing passes HAVING; `keys` are its values of the grouping columns.
bool having_passes(query_block& block, const std::vector<std::string>& keys) {
  if (!block.having) return true;
  invalidate_subqueries(block.having.get());
  const GroupValuesScope group(block, keys);
  return eval_predicate(block, block.having.get(), {}, true, true) == Truth::true_;
}

// The grouping values of the group that the sorted rows are closing.
std::vector<std::string> closing_keys(const BlockRun& run) {
  std::vector<std::string> keys;
  keys.reserve(run.group_keys.size());
  for (const GroupKeyState& k : run.group_keys) keys.push_back(k.previous);
  return keys;
}

int group_row_emit(query_block& block, const std::vector<std::string>& keys) {
  const std::string row = group_row_build(block);
  int result = 0;
  if (having_passes(block, keys)) {
    if (sorted_statement(block) && !grouping_serves_order(block)) {
      BlockRun& run = run_of(block);
      if (!run.order_sort) {
        std::vector<bool> right, descending;
        for (const SortKey& key : block.sort_keys) {
          const int at = output_position(block, key);
          const column_spec* shown =
              at > 0 ? block.output_columns[static_cast<std::size_t>(at - 1)].get() : nullptr;
          right.push_back(shown && shown->column ? shown->column->is_number
                                                 : shown && shown->binding && key_right(*shown->binding));
          descending.push_back(key.descending);
        }
        run.order_sort = std::make_shared<RowSort>(std::move(right), std::move(descending));
        run.rows_are_group_rows = true;
      }
      std::vector<std::string> keys;
      for (const SortKey& key : block.sort_keys)
        keys.push_back(dyn_extract(row, output_position(block, key), 0, 0));
      run.order_sort->add(keys, row);
    } else {
      result = row_deliver(block, &row);
    }
  }
  set_functions_step(block, ExprPhase::reset);
  return result;
}

// Takes the current row into the groups: a key change first closes the group before it.
int cut_groups(query_block& block) {
  BlockRun& run = run_of(block);
  const std::vector<std::string> keys = group_key_values(block);
  if (run.group_keys.size() != keys.size()) {
    run.group_keys.assign(keys.size(), {});
    for (std::size_t i = 0; i < keys.size(); ++i) run.group_keys[i].right = key_right(*block.group_by[i]);
  }
  bool changed = false;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    GroupKeyState& k = run.group_keys[i];
    k.current = keys[i];
    // Two empty values are one group, wherever they are held.
    if (run.group_started &&
        (k.right ? compare(k.previous, k.current, 0) : comp(k.previous, k.current, Justify::left)) != 0)
      changed = true;
  }
  int result = 0;
  if (changed) result = group_row_emit(block, closing_keys(run));
  for (GroupKeyState& k : run.group_keys) k.previous = k.current;
  set_functions_step(block, ExprPhase::accumulate);
  run.group_started = true;
  return result;
}

}  // namespace

void set_functions_step(query_block& block, ExprPhase phase) {
  BlockRun& run = run_of(block);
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
    } else if (shown.binding && phase == ExprPhase::accumulate) {
      run.remembered[i] = std::string(query_column_value(block, *shown.binding));
    }
  }
  std::vector<query_column*> operands;
  having_operands(block.having.get(), operands);
  for (query_column* c : operands) apply(c);
}

std::string group_row_build(query_block& block) {
  BlockRun& run = run_of(block);
  run.remembered.resize(block.output_columns.size());
  std::string row;
  for (std::size_t i = 0; i < block.output_columns.size(); ++i) {
    const column_spec& shown = *block.output_columns[i];
    if (i) row += mark::field;
    row += shown.column ? eval_value_expr(block, shown.column.get(), ExprPhase::final) : run.remembered[i];
  }
  return row;
}

namespace {

// The nodes of a value tree whose accumulators hold a group's state: its set functions, and the
// fields outside them, whose value the group row shows; each once. False when the tree holds a
// subquery or a DISTINCT set function, whose state a group cannot keep apart.
bool value_nodes(query_column* column, std::vector<query_column*>& nodes) {
  std::vector<std::pair<query_column*, bool>> pending{{column, false}};  // (node, under a set function)
  while (!pending.empty()) {
    const auto [c, inside] = pending.back();
    pending.pop_back();
    if (!c) continue;
    if ((c->is_leaf() && c->kind == column_kind::subquery) || c->subquery_block ||
        (c->set_flags & set_function_distinct))
      return false;
    const bool kept = !inside && (c->set_function != 0 || (c->is_leaf() && c->kind == column_kind::field));
    if (kept && std::find(nodes.begin(), nodes.end(), c) == nodes.end()) nodes.push_back(c);
    const bool below = inside || c->set_function != 0;
    for (query_column* next : {c->left.get(), c->right.get(), c->arg_a.get(), c->arg_b.get()})
      pending.emplace_back(next, below);
  }
  return true;
}

bool having_has_subquery(const query_node* tree) {
  if (!tree) return false;
  if (!tree->is_leaf())
    return having_has_subquery(tree->first.get()) || having_has_subquery(tree->next.get());
  const int op = static_cast<int>(tree->op);
  return tree->subquery_root || (op & subquery_op_flag) || tree->op == pred_op::in_subquery ||
         tree->op == pred_op::not_in_subquery || tree->op == pred_op::exists;
}

// The memory the groups may take before the block gives the hash up and reads its rows again
// in group order: four times a select list's.
std::size_t hashed_groups_limit() { return static_cast<std::size_t>(4 * selbuf_limit()); }

// The columns step the accumulators of group `at`, or their own again for SIZE_MAX. A group's
// accumulators stay where they are: the groups' list is only added to while a row is taken,
// which is followed by pointing the columns at the new group.
void group_state_point(HashedGroups& hash, std::size_t at) {
  for (std::size_t i = 0; i < hash.nodes.size(); ++i)
    hash.nodes[i]->group_acc = at == SIZE_MAX ? nullptr : &hash.groups[at].acc[i];
}

// The block's values of the output columns without a set function take turns with those of
// group `at`.
void group_values_swap(query_block& block, HashedGroups& hash, std::size_t at) {
  if (at != SIZE_MAX) std::swap(run_of(block).remembered, hash.groups[at].remembered);
}

// Points the columns back at their own accumulators when the groups go, however they go: no
// column may keep a pointer into groups that no longer exist.
class GroupStatePointed {
 public:
  explicit GroupStatePointed(HashedGroups& hash) : hash_(hash) {}
  ~GroupStatePointed() { group_state_point(hash_, SIZE_MAX); }
  GroupStatePointed(const GroupStatePointed&) = delete;
  GroupStatePointed& operator=(const GroupStatePointed&) = delete;

 private:
  HashedGroups& hash_;
};

void hashed_groups_drop(BlockRun& run) {
  if (run.hashed) group_state_point(*run.hashed, SIZE_MAX);
  run.hashed.reset();
}

// Whether `column` is a stored field read through one of the GROUP BY keys' bindings: its value
// is then the key's own, as the probe of the hash took it.
bool is_group_key_field(const query_block& block, const query_column& column) {
  return column.is_leaf() && column.kind == column_kind::field && column.value_ref.empty() &&
         column.binding &&
         std::find(block.group_by.begin(), block.group_by.end(), column.binding) != block.group_by.end();
}

// Whether `column` is a set function whose operand is a stored field, read through its binding
// as the evaluator reads it.
bool is_field_set_function(const query_column& column) {
  return column.set_function != 0 && column.set_function != query_token::count_star && column.is_leaf() &&
         column.kind == column_kind::field && column.value_ref.empty() && column.binding;
}

// The steps of a row, as `set_functions_step` makes them: each value tree once, output columns
// first and then the operands of HAVING.
std::vector<HashedGroups::RowStep> hashed_row_steps(query_block& block) {
  std::vector<HashedGroups::RowStep> steps;
  const auto apply = [&](query_column* c) {
    if (!c || std::any_of(steps.begin(), steps.end(), [c](const auto& s) { return s.column == c; })) return;
    steps.push_back({c, 0, is_group_key_field(block, *c), is_field_set_function(*c)});
  };
  for (std::size_t i = 0; i < block.output_columns.size(); ++i) {
    column_spec& shown = *block.output_columns[i];
    if (shown.column) {
      apply(shown.column.get());
    } else if (shown.binding) {
      const bool key =
          std::find(block.group_by.begin(), block.group_by.end(), shown.binding) != block.group_by.end();
      steps.push_back({nullptr, i, key});
    }
  }
  std::vector<query_column*> operands;
  having_operands(block.having.get(), operands);
  for (query_column* c : operands) apply(c);
  return steps;
}

// Steps the set functions of the current row's group, as `set_functions_step` does; the values
// of the group's keys only at its first row.
void hashed_row_step(query_block& block, HashedGroups& hash, bool first_row) {
  BlockRun& run = run_of(block);
  for (const HashedGroups::RowStep& step : hash.steps) {
    if (step.key && !first_row) continue;
    if (step.field_operand)
      step_set_function(*step.column, query_column_view(block, *step.column->binding));
    else if (step.column)
      step_value_expr(block, step.column, ExprPhase::accumulate);
    else
      query_column_value_into(block, *block.output_columns[step.shown]->binding, run.remembered[step.shown]);
  }
}

// Takes the current row into its group; false when the groups have outgrown their memory.
bool hashed_group_take(query_block& block, HashedGroups& hash) {
  BlockRun& run = run_of(block);
  run.remembered.resize(block.output_columns.size());
  hash.probe.clear();
  // The key values are seen where the row holds them: only a new group keeps copies of them.
  for (column_binding* b : block.group_by) {
    const STR key = query_column_view(block, *b);
    const std::uint32_t length = static_cast<std::uint32_t>(key.size());
    char bytes[sizeof length];
    std::memcpy(bytes, &length, sizeof length);
    hash.probe.append(bytes, sizeof length).append(key);
  }
  auto found = hash.by_key.find(hash.probe);
  const bool is_new = found == hash.by_key.end();
  if (is_new) {
    hash.bytes += 2 * hash.probe.size() + 96 + hash.nodes.size() * sizeof(query_column::Accumulator) +
                  block.output_columns.size() * sizeof(std::string);
    if (hash.bytes > hashed_groups_limit()) return false;
    found = hash.by_key.emplace(hash.probe, hash.groups.size()).first;
    hash.groups.push_back(
        {group_key_values(block), hash.fresh, std::vector<std::string>(block.output_columns.size())});
  }
  if (found->second != hash.current) {
    group_values_swap(block, hash, hash.current);
    group_values_swap(block, hash, found->second);
    group_state_point(hash, found->second);
    hash.current = found->second;
  }
  hashed_row_step(block, hash, is_new);
  return true;
}

// The groups in the order of their keys, each emitted as a sorted group would be.
int hashed_groups_emit(query_block& block, HashedGroups& hash) {
  const GroupStatePointed pointed(hash);
  group_values_swap(block, hash, hash.current);
  group_state_point(hash, SIZE_MAX);
  hash.current = SIZE_MAX;
  if (hash.groups.empty()) return 0;
  std::vector<bool> right(block.group_by.size(), false), descending(block.group_by.size(), false);
  RowSort order(std::move(right), std::move(descending));
  for (std::size_t i = 0; i < hash.groups.size(); ++i) {
    char index[sizeof i];
    std::memcpy(index, &i, sizeof i);
    order.add(hash.groups[i].keys, STR(index, sizeof index));
  }
  const std::vector<std::string> sorted = order.finish();
  for (const std::string& entry : sorted) {
    std::size_t at = 0;
    std::memcpy(&at, entry.data(), std::min(entry.size(), sizeof at));
    // The emit resets the group's accumulators; its values' slot takes the group's before.
    group_values_swap(block, hash, at);
    group_state_point(hash, at);
    if (const int result = group_row_emit(block, hash.groups[at].keys); result != 0) return result;
  }
  return 0;
}

}  // namespace

bool groups_by_hash_start(query_block& block) {
  BlockRun& run = run_of(block);
  hashed_groups_drop(run);
  if (!(block.grouping & 1) || block.group_by.empty() || !block.is_top() || !sql_mode(block) ||
      block.sql_statement || block.union_tree || TX_active || block.first_limit != 0 ||
      block.sample_interval > 1)
    return false;
  if (top_of(block).stmt->kind != query_stmt_kind::list) return false;
  for (const column_binding* key : block.group_by)
    if (key_right(*key)) return false;
  auto hash = std::make_shared<HashedGroups>();
  for (const std::unique_ptr<column_spec>& shown : block.output_columns)
    if (shown->column && !value_nodes(shown->column.get(), hash->nodes)) return false;
  if (having_has_subquery(block.having.get())) return false;
  std::vector<query_column*> operands;
  having_operands(block.having.get(), operands);
  for (query_column* operand : operands)
    if (!value_nodes(operand, hash->nodes)) return false;
  for (const query_column* node : hash->nodes) hash->fresh.push_back(node->acc);
  hash->steps = hashed_row_steps(block);
  run.hashed = std::move(hash);
  run.hash_given_up = false;
  return true;
}

void groups_by_hash_end(query_block& block) {
  BlockRun& run = run_of(block);
  // The columns take back the state they had before the first row.
  if (const std::shared_ptr<HashedGroups> hash = std::move(run.hashed)) {
    group_state_point(*hash, SIZE_MAX);
    for (std::size_t i = 0; i < hash->nodes.size(); ++i) hash->nodes[i]->acc = hash->fresh[i];
  }
  run.remembered.clear();
  run.hash_given_up = false;
}

int query_group_row(query_block& block) {
  BlockRun& run = run_of(block);
  if (run.hashed) {
    if (!hashed_group_take(block, *run.hashed)) run.hash_given_up = true;
    return 0;
  }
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
    run.group_sort = std::make_shared<RowSort>(std::move(right), std::move(descending));
    run.group_flags |= group_flag::sorting;
    run.group_started = false;
  }
  run.group_sort->add(group_key_values(block), row_image(block));
  return 0;
}

int query_group_step(query_block& block, bool final) {
  BlockRun& run = run_of(block);
  if (!final) return cut_groups(block);
  if (run.hashed) {
    const std::shared_ptr<HashedGroups> hash = std::move(run.hashed);
    const int result = hashed_groups_emit(block, *hash);
    if (result != 0) set_functions_step(block, ExprPhase::reset);
    return result;
  }
  if (!(run.group_flags & group_flag::in_order)) {
    if (!run.group_sort) return 0;
    std::shared_ptr<RowSort> sort = std::move(run.group_sort);
    run.group_flags &= static_cast<std::uint16_t>(~group_flag::sorting);
    run.group_started = false;
    SortedRows rows = sort->take();
    sort.reset();
    for (std::string image; rows.next(image);) {
      row_image_load(block, image);
      if (const int r = cut_groups(block); r != 0) return set_functions_step(block, ExprPhase::reset), r;
    }
  } else if (run.group_flags & group_flag::no_row) {
    return 0;
  }
  if (!run.group_started) return 0;
  run.group_started = false;
  return group_row_emit(block, closing_keys(run));
}

int aggregate_row_output(query_block& block) { return group_row_emit(block, {}); }

void grouping_release(query_block& block) {
  BlockRun& run = run_of(block);
  run.distinct_images.clear();
  run.group_keys.clear();
  run.group_started = false;
  run.group_sort.reset();
  run.order_sort.reset();
  hashed_groups_drop(run);
  run.rows_are_group_rows = false;
  run.running_totals.clear();
  run.group_flags &= static_cast<std::uint16_t>(~(group_flag::sorting | group_flag::no_row));
  if (block.set_functions || block.grouping != 0) set_functions_step(block, ExprPhase::reset);
}

}  // namespace kestrune
