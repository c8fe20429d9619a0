// The optimiser's per-table data and the conjunct helpers its planners share.

#include "exec/optimise/table_plan.h"

#include <algorithm>

namespace kestrune {

TableAccessPlan& plan_of(table_ref& table) {
  if (!table.join) table.join = std::make_shared<TableAccessPlan>();
  return *static_cast<TableAccessPlan*>(table.join.get());
}

const TableAccessPlan* find_plan(const table_ref& table) {
  return static_cast<const TableAccessPlan*>(table.join.get());
}

table_ref* column_table(const query_block& block, const query_column* column) {
  if (!column || !column->is_leaf() || column->kind != column_kind::field || !column->binding) return nullptr;
  // The table the column reads decides, not the block its name was resolved from: a subquery's
  // names are resolved from the top of the statement, but most read the subquery's own tables.
  table_ref* table = column->binding->table;
  const bool own = std::any_of(block.tables.begin(), block.tables.end(),
                               [&](const std::unique_ptr<table_ref>& t) { return t.get() == table; });
  return own ? table : nullptr;
}

bool is_key_column(const query_column* column) {
  if (!column || !column->binding) return false;
  const dict_item_desc& desc = column->binding->desc;
  return desc.field_number == 0 && desc.conversion.empty() && desc.correlative.empty() &&
         desc.justification != 'R' && desc.item_type != 'I';
}

void conjunct_slots(QueryNodePtr& tree, std::vector<QueryNodePtr*>& slots) {
  if (!tree) return;
  if (tree->is_and()) {
    conjunct_slots(tree->first, slots);
    conjunct_slots(tree->next, slots);
    return;
  }
  slots.push_back(&tree);
}

void tidy_conjuncts(QueryNodePtr& tree) {
  if (!tree || !tree->is_and()) return;
  tidy_conjuncts(tree->first);
  tidy_conjuncts(tree->next);
  if (!tree->first) {
    QueryNodePtr rest = tree->next;
    tree = std::move(rest);
  } else if (!tree->next) {
    QueryNodePtr rest = tree->first;
    tree = std::move(rest);
  }
}

}  // namespace kestrune
