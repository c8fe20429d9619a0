// Key joins, sort/merge joins, the ordering of free tables and the plan's steps.

#include "exec/optimise/joins.h"

#include <algorithm>
#include <vector>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "exec/optimise/access.h"
#include "exec/optimise/table_plan.h"
#include "exec/plan/plan_step.h"
#include "file/descriptor.h"
#include "record/select/select.h"

namespace kestrune {

namespace {

inline constexpr std::size_t max_free_tables = 20;

bool is_free(const table_ref& table) {
  return find_plan(table) == nullptr || find_plan(table)->parent == nullptr;
}

bool driven_by_ids(const table_ref& table) {
  const TableAccessPlan* plan = find_plan(table);
  return table.inquire || !table.explicit_ids.empty() || table.input_list != nullptr ||
         (plan && (plan->generated_key || !plan->generated_parts.empty()));
}

// Whether `other` is `table` or one of its primaries.
bool joined_under(const table_ref* table, const table_ref* other) {
  for (const table_ref* t = table; t; t = find_plan(*t) ? find_plan(*t)->parent : nullptr)
    if (t == other) return true;
  return false;
}

void join_to(table_ref& primary, table_ref& secondary, char kind, ColumnPtr primary_column,
             ColumnPtr secondary_column, std::string index = {}) {
  plan_of(secondary).parent = &primary;
  plan_of(primary).secondaries.push_back(
      {&secondary, kind, std::move(primary_column), std::move(secondary_column), std::move(index)});
}

struct EquiJoin {
  table_ref* left = nullptr;
  table_ref* right = nullptr;
};

// An '=' leaf between plain columns of two different tables of the block.
std::optional<EquiJoin> equi_join_of(const query_block& block, const query_node* leaf) {
  if (!leaf || !leaf->is_leaf() || leaf->op != pred_op::equal || leaf->block_mode) return std::nullopt;
  table_ref* left = column_table(block, leaf->left_col.get());
  table_ref* right = column_table(block, leaf->right_col.get());
  if (!left || !right || left == right) return std::nullopt;
  return EquiJoin{left, right};
}

bool same_base(const table_ref& a, const table_ref& b) {
  return a.open_file && b.open_file && a.open_file->inode == b.open_file->inode &&
         a.open_file->device == b.open_file->device;
}

// Key joins: a table whose key equals a column of another is read by that value.
void try_primary_key_joins(query_block& block) {
  std::vector<QueryNodePtr*> slots;
  conjunct_slots(block.where, slots);
  for (QueryNodePtr* slot : slots) {
    const query_node* leaf = slot->get();
    const std::optional<EquiJoin> pair = equi_join_of(block, leaf);
    if (!pair) continue;
    table_ref* a = pair->left;
    table_ref* b = pair->right;
    // A key read finds the key of the same bytes only: a collating '=' is decided row by row.
    if (collation_decides(leaf->left_col.get(), leaf->right_col.get())) continue;
    const bool b_keyed = is_key_column(leaf->right_col.get());
    const bool a_keyed = is_key_column(leaf->left_col.get());
    const auto usable_secondary = [](const table_ref& t) {
      return is_free(t) && !driven_by_ids(t) && !t.outer_join;
    };
    if (b_keyed && usable_secondary(*b) && !joined_under(a, b)) {
      join_to(*a, *b, 'T', leaf->left_col, leaf->right_col);
    } else if (a_keyed && usable_secondary(*a) && !joined_under(b, a)) {
      join_to(*b, *a, 'T', leaf->right_col, leaf->left_col);
    } else {
      continue;
    }
    slot->reset();  // the key read decides the conjunct
  }
  tidy_conjuncts(block.where);
}

// Index joins: a free table whose column has an index is reached from the other table's row by
// looking that row's value up. The conjunct stays in the selection and decides as always. Of
// two indexed sides the larger table is the one looked up.
void classify_join_predicates(query_block& block) {
  std::vector<QueryNodePtr*> slots;
  conjunct_slots(block.where, slots);
  for (QueryNodePtr* slot : slots) {
    const query_node* leaf = slot->get();
    const std::optional<EquiJoin> pair = equi_join_of(block, leaf);
    if (!pair || (!is_free(*pair->left) && !is_free(*pair->right))) continue;
    if (driven_by_ids(*pair->left) && driven_by_ids(*pair->right)) continue;
    const auto usable = [&](table_ref& t, const query_column& c, const table_ref& other) -> const AKDESC* {
      if (!is_free(t) || driven_by_ids(t) || t.outer_join || joined_under(&other, &t)) return nullptr;
      const TableAccessPlan* plan = find_plan(t);
      if (plan && plan->letter == 'S') return nullptr;
      return index_for_any_value(block, t, c);
    };
    const AKDESC* right_index = usable(*pair->right, *leaf->right_col, *pair->left);
    const AKDESC* left_index = usable(*pair->left, *leaf->left_col, *pair->right);
    const std::int64_t left_rows = find_plan(*pair->left) ? find_plan(*pair->left)->estimate : 0;
    const std::int64_t right_rows = find_plan(*pair->right) ? find_plan(*pair->right)->estimate : 0;
    if (left_index && (!right_index || left_rows >= right_rows))
      join_to(*pair->right, *pair->left, 'I', leaf->right_col, leaf->left_col, left_index->name);
    else if (right_index)
      join_to(*pair->left, *pair->right, 'I', leaf->left_col, leaf->right_col, right_index->name);
  }
}

// Multi-part key joins: every part of a free table's key equals a single-valued column of one
// other table, so that table's row names the record. The conjuncts leave the selection.
void try_multipart_key_joins(query_block& block) {
  for (const std::unique_ptr<table_ref>& secondary : block.tables) {
    table_ref& s = *secondary;
    if (s.key_part_count < 2 || !is_free(s) || driven_by_ids(s) || s.outer_join) continue;
    for (const std::unique_ptr<table_ref>& candidate : block.tables) {
      table_ref& p = *candidate;
      if (&p == &s || joined_under(&p, &s)) continue;
      std::vector<QueryNodePtr*> slots;
      conjunct_slots(block.where, slots);
      std::vector<ColumnPtr> parts;
      std::vector<QueryNodePtr*> used;
      for (int part = 1; part <= s.key_part_count; ++part) {
        for (QueryNodePtr* slot : slots) {
          const query_node* leaf = slot->get();
          if (!leaf || std::find(used.begin(), used.end(), slot) != used.end()) continue;
          const std::optional<EquiJoin> pair = equi_join_of(block, leaf);
          if (!pair) continue;
          const bool left_is_part = pair->left == &s && pair->right == &p;
          const bool right_is_part = pair->right == &s && pair->left == &p;
          if (!left_is_part && !right_is_part) continue;
          const ColumnPtr& key_column = left_is_part ? leaf->left_col : leaf->right_col;
          const ColumnPtr& value = left_is_part ? leaf->right_col : leaf->left_col;
          if (key_column->binding->desc.key_part != part || key_column->is_number) continue;
          if (collation_decides(key_column.get(), value.get())) continue;
          if (value->binding->multivalued()) continue;
          parts.push_back(value);
          used.push_back(slot);
          break;
        }
        if (static_cast<int>(parts.size()) != part) break;
      }
      if (static_cast<int>(parts.size()) != s.key_part_count) continue;
      for (QueryNodePtr* slot : used) slot->reset();
      plan_of(s).generated_parts = std::move(parts);
      join_to(p, s, 'C', nullptr, nullptr);
      break;
    }
  }
  tidy_conjuncts(block.where);
}

bool merge_candidate(const table_ref& table) {
  if (table.inquire || !table.explicit_ids.empty() || table.outer_join || table.view) return false;
  if (!table.open_file || table.open_file->type == DBTYPE::VIEW) return false;
  const TableAccessPlan* plan = find_plan(table);
  return plan && plan->estimate > 10 && plan->letter != 'S';
}

// Both sides compare as the merge does: by number or as text with the same justification, and
// single-valued, so that the whole value is the value compared.
bool merge_comparable(const query_column& a, const query_column& b) {
  if (!a.binding || !b.binding || a.binding->multivalued() || b.binding->multivalued()) return false;
  if (a.is_number != b.is_number || a.data_class != b.data_class) return false;
  if (a.is_number) return true;
  return (a.binding->desc.justification == 'R') == (b.binding->desc.justification == 'R');
}

// Sort/merge joins between free tables with more than ten rows each. The conjunct stays in the
// selection: the merge finds the rows whose values are equal, the conjunct decides as always.
void plan_sort_merge_joins(query_block& block) {
  std::vector<QueryNodePtr*> slots;
  conjunct_slots(block.where, slots);
  for (QueryNodePtr* slot : slots) {
    const query_node* leaf = slot->get();
    const std::optional<EquiJoin> pair = equi_join_of(block, leaf);
    if (!pair || !merge_candidate(*pair->left) || !merge_candidate(*pair->right)) continue;
    if (!merge_comparable(*leaf->left_col, *leaf->right_col)) continue;
    table_ref* primary = pair->left;
    table_ref* secondary = pair->right;
    ColumnPtr primary_column = leaf->left_col, secondary_column = leaf->right_col;
    if (!is_free(*secondary) || joined_under(primary, secondary)) {
      std::swap(primary, secondary);
      std::swap(primary_column, secondary_column);
    }
    if (!is_free(*secondary) || joined_under(primary, secondary)) continue;
    join_to(*primary, *secondary, 'M', primary_column, secondary_column);
  }
}

bool join_order_before(const table_ref& a, const table_ref& b) {
  if (a.inquire != b.inquire) return a.inquire;
  if (driven_by_ids(a) != driven_by_ids(b)) return driven_by_ids(a);
  const TableAccessPlan* pa = find_plan(a);
  const TableAccessPlan* pb = find_plan(b);
  const bool la = pa && pa->letter == 'S', lb = pb && pb->letter == 'S';
  if (la != lb) return la;
  return (pa ? pa->estimate : 0) > (pb ? pb->estimate : 0);
}

int order_join_tables(query_block& block) {
  std::vector<table_ref*> free_tables;
  for (const std::unique_ptr<table_ref>& table : block.tables)
    if (is_free(*table)) free_tables.push_back(table.get());
  if (free_tables.size() > max_free_tables) {
    warning(msg::optimise_too_many_tables, static_cast<int>(max_free_tables));
    return -1;
  }
  std::stable_sort(free_tables.begin(), free_tables.end(),
                   [](const table_ref* a, const table_ref* b) { return join_order_before(*a, *b); });
  for (std::size_t i = 1; i < free_tables.size(); ++i)
    join_to(*free_tables[i - 1], *free_tables[i], 'C', nullptr, nullptr);
  return 0;
}

char written_letter(const table_ref& table) {
  const TableAccessPlan* plan = find_plan(table);
  // An INQUIRE table's keys are asked for; the front end's copy of @ID stays a copy.
  if (table.inquire) return access::inquire;
  if (table.access_method == access::key_only || table.access_method == access::trigger_new ||
      table.access_method == access::trigger_old)
    return table.access_method;
  if (!table.explicit_ids.empty()) return access::explicit_ids;
  if (table.input_list != nullptr) return access::select_list;
  if (plan && plan->index_served) return access::select_list;
  return access::file_scan;
}

std::shared_ptr<plan_step> step_for(table_ref& table, table_ref* primary) {
  auto step = std::make_shared<plan_step>();
  step->table = &table;
  step->primary = primary;
  step->letter = written_letter(table);
  step->outer_inner = table.outer_join;
  step->repeat_check = find_plan(table) && find_plan(table)->ids_from_where;
  if (const TableAccessPlan* plan = find_plan(table); plan && plan->index_served && !table.input_list)
    step->index_ids = plan->index_ids;
  if (const TableAccessPlan* plan = find_plan(table); plan && plan->run_lookup && !table.input_list) {
    step->letter = access::select_list;
    step->run_lookup = plan->run_lookup;
    step->index_name = plan->index_name;
  }
  if (const TableAccessPlan* plan = find_plan(table); plan && !plan->generated_parts.empty()) {
    step->letter = access::explicit_ids;
    step->key_parts = plan->generated_parts;
  }
  if (const TableAccessPlan* plan = find_plan(table);
      plan && plan->generated_key && table.explicit_ids.empty()) {
    step->letter = access::explicit_ids;
    step->join_column = plan->generated_key;
  }
  return step;
}

void append(query_block& block, plan_step*& last, std::shared_ptr<plan_step> step) {
  step->table->access_method = step->letter;
  plan_of(*step->table).letter = step->letter;
  plan_step* raw = step.get();
  if (last)
    last->next = std::move(step);
  else
    block.join_plan = std::move(step);
  last = raw;
}

// A key join's secondary may be held in memory for the statement when the estimates say that
// reading it whole costs no more than reading it for each row of its primary, and that it fits
// in the memory a select list may take.
bool worth_holding(const table_ref& primary, const table_ref& secondary) {
  const TableAccessPlan* inner = find_plan(secondary);
  const TableAccessPlan* outer = find_plan(primary);
  if (!inner || !outer || inner->estimate <= 0 || inner->estimate > outer->estimate) return false;
  return inner->estimate * file_row_size(secondary) <= selbuf_limit();
}

void keyed_step(plan_step& step, const TableAccessPlan::JoinedTable& join, table_ref& primary) {
  if (join.kind == 'T') {
    step.letter = access::primary_key;
    step.join_column = join.primary_column;
    step.hold_keyed = worth_holding(primary, *join.table);
    // The same file joined on its own key on both sides is the primary's row again.
    if (same_base(primary, *join.table) && is_key_column(join.primary_column.get()) &&
        is_key_column(join.secondary_column.get()) && !primary.view) {
      step.letter = access::copy_primary;
      plan_of(*join.table).estimate = 0;
      primary.read_record = true;  // the copy is the primary's whole row, not its key alone
    }
  } else if (join.kind == 'I') {
    step.letter = access::index_join;
    step.join_column = join.primary_column;
    step.index_name = join.index;
  } else if (join.kind == 'M') {
    step.letter = access::merge_probed;
    step.merge_column = join.secondary_column;
    step.primary_merge = join.primary_column;
  }
}

void build_join_plan(query_block& block, table_ref& primary, plan_step*& last) {
  for (const TableAccessPlan::JoinedTable& join : plan_of(primary).secondaries) {
    std::shared_ptr<plan_step> step = step_for(*join.table, &primary);
    keyed_step(*step, join, primary);
    append(block, last, std::move(step));
    build_join_plan(block, *join.table, last);
  }
}

// The earlier table whose column the ON condition or the selection equates with `table`'s key.
std::optional<TableAccessPlan::JoinedTable> key_source(query_block& block, table_ref& table,
                                                       const std::vector<table_ref*>& earlier) {
  std::vector<QueryNodePtr*> slots;
  conjunct_slots(table.on_condition, slots);
  if (!table.outer_join) conjunct_slots(block.where, slots);
  for (QueryNodePtr* slot : slots) {
    const query_node* leaf = slot->get();
    if (!leaf || !leaf->is_leaf() || leaf->op != pred_op::equal || leaf->block_mode) continue;
    for (int side = 0; side < 2; ++side) {
      const ColumnPtr& key = side == 0 ? leaf->right_col : leaf->left_col;
      const ColumnPtr& other = side == 0 ? leaf->left_col : leaf->right_col;
      table_ref* source = column_table(block, other.get());
      if (column_table(block, key.get()) != &table || !source) continue;
      if (std::find(earlier.begin(), earlier.end(), source) == earlier.end()) continue;
      if (is_key_column(key.get()) && !collation_decides(key.get(), other.get()))
        return TableAccessPlan::JoinedTable{&table, 'T', other, key, {}};
      if (const AKDESC* index = index_for_any_value(block, table, *key))
        return TableAccessPlan::JoinedTable{&table, 'I', other, key, index->name};
    }
  }
  return std::nullopt;
}

}  // namespace

void build_written_order_plan(query_block& block, bool optimise) {
  block.join_plan.reset();
  plan_step* last = nullptr;
  std::vector<table_ref*> earlier;
  for (const std::unique_ptr<table_ref>& table : block.tables) {
    std::shared_ptr<plan_step> step = step_for(*table, nullptr);
    if (optimise && !earlier.empty() && step->letter == access::file_scan) {
      // The key read or index lookup keeps the conditions where they are: they are decided at
      // this step.
      if (std::optional<TableAccessPlan::JoinedTable> join = key_source(block, *table, earlier)) {
        step->primary = join->primary_column->binding->table;
        keyed_step(*step, *join, *step->primary);
        if (step->letter == access::copy_primary) step->letter = access::primary_key;
      }
    }
    append(block, last, std::move(step));
    earlier.push_back(table.get());
  }
}

int plan_joins(query_block& block, bool optimise) {
  const bool named_joins = std::any_of(block.tables.begin(), block.tables.end(), [](const auto& t) {
    return t->join_parent || t->on_condition || t->outer_join || !t->join_partners.empty();
  });
  if (!optimise || named_joins || block.tables.size() < 2) {
    build_written_order_plan(block, optimise);
    return 0;
  }
  try_primary_key_joins(block);
  try_multipart_key_joins(block);
  classify_join_predicates(block);
  plan_sort_merge_joins(block);
  if (order_join_tables(block) != 0) return -1;
  table_ref* root = nullptr;
  for (const std::unique_ptr<table_ref>& table : block.tables)
    if (is_free(*table)) {
      root = table.get();
      break;
    }
  if (!root) {
    warning(msg::optimise_bad_block);
    return -1;
  }
  block.join_plan.reset();
  plan_step* last = nullptr;
  append(block, last, step_for(*root, nullptr));
  build_join_plan(block, *root, last);
  return 0;
}

}  // namespace kestrune
