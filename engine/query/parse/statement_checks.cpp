#include "query/parse/statement_checks.h"

#include "base/messages/fatal.h"
#include "base/msg.h"

namespace kestrune {

namespace {

// A column's table name, a dot and its name, as the warnings name it.
std::string qualified_name(const query_column& column) {
  std::string table;
  if (column.binding && column.binding->table) table = std::string(table_ref_name(*column.binding->table));
  const std::string& name = column.field_id_text.empty() ? column.text : column.field_id_text;
  return table.empty() ? name : table + "." + name;
}

bool in_group(const query_block& block, const column_binding* binding) {
  if (!binding) return false;
  for (const column_binding* g : block.group_by)
    if (g == binding || same_column(*g, *binding)) return true;
  return false;
}

bool not_grouped(const query_column& column) {
  const std::string name = qualified_name(column);
  if (name.empty())
    warning(msg::query_eval_in_group);
  else
    warning(msg::query_not_grouped, name);
  return false;
}

// Set functions and constants may stand anywhere; every field elsewhere must be grouped.
bool grouped_expression(const query_block& block, const query_column* column) {
  std::vector<const query_column*> pending{column};
  while (!pending.empty()) {
    const query_column* c = pending.back();
    pending.pop_back();
    if (!c || c->set_function != 0) continue;
    if (!c->is_leaf()) {
      pending.push_back(c->left.get());
      pending.push_back(c->right.get());
      continue;
    }
    if (c->kind == column_kind::field && !in_group(block, c->binding)) return not_grouped(*c);
  }
  return true;
}

}  // namespace

bool same_column(const column_binding& a, const column_binding& b) {
  if (a.table != b.table) return false;
  if (a.field_number() >= 0 && b.field_number() >= 0)
    return a.field_number() == b.field_number() && a.desc.correlative == b.desc.correlative;
  return a.desc.record == b.desc.record;
}

bool group_by_add_column(QueryStatement& statement, query_block& block, const field_ref& ref) {
  if (block.all_columns) {
    warning(msg::query_group_by_star);
    return false;
  }
  dict_item_desc desc = dict_item_describe({statement, ref.scope}, ref, nullptr);
  desc.ref_kind = ref_kind::field;
  const char justification = desc.justification;
  const ValueClass data_class = desc.data_class;
  bool created = false;
  column_binding* binding = qcol_scope(block, ref.scope, std::move(desc), created);
  block.group_by.push_back(binding);
  block.sort.directions.push_back(1);
  block.sort.justifications.push_back(justification == 'L' || justification == 'U' ? 1 : 0);
  block.sort.compare_types.push_back(static_cast<std::int32_t>(data_class));
  if (binding->multivalued()) {
    warning(msg::query_group_by_multivalued, ref.name);
    return false;
  }
  return true;
}

bool group_check_select_list(query_block& block) {
  for (const auto& shown : block.output_columns) {
    if (shown->column) {
      if (!grouped_expression(block, shown->column.get())) return false;
    } else if (shown->kind == 'F' && !in_group(block, shown->binding)) {
      warning(msg::query_not_grouped, shown->field_id_text);
      return false;
    }
  }
  return true;
}

bool order_by_check_columns(query_block& block) {
  for (const SortKey& key : block.sort_keys) {
    if (key.output_column) {
      if (!block.output_columns.empty()) continue;
    } else {
      bool found = false;
      for (const auto& shown : block.output_columns) {
        const column_binding* binding = shown->binding  ? shown->binding
                                        : shown->column ? shown->column->binding
                                                        : nullptr;
        const bool set_function = shown->column && shown->column->set_function != 0;
        if (binding && key.binding && !set_function &&
            (binding == key.binding || same_column(*binding, *key.binding)))
          found = true;
      }
      if (found) continue;
    }
    if (key.binding && key.binding->field_number() < 0)
      warning(msg::query_order_by_expression);
    else
      warning(msg::query_not_grouped, key.name);
    return false;
  }
  return true;
}

bool column_of_enclosing_block(const query_block& block, const query_column& column) {
  const table_ref* table = column.binding ? column.binding->table : nullptr;
  if (!table || table == block.target) return false;
  for (const auto& own : block.tables)
    if (own.get() == table) return false;
  return true;
}

bool group_check_column_ref(QueryStatement& /*statement*/, query_block& block, query_column& column,
                            bool inside_set_function, bool outer_having_open) {
  const int which = (column_of_enclosing_block(block, column) ? 2 : 0) + (inside_set_function ? 1 : 0) +
                    (!block.is_top() && outer_having_open ? 4 : 0);
  switch (which) {
    case 0:
      if (!(block.grouping & 1) || !in_group(block, column.binding)) return not_grouped(column);
      return true;
    case 3: warning(msg::query_outer_in_set_function); return false;
    case 6: {
      // The enclosing block whose table the column reads.
      query_block* own = block.parent;
      while (own && own->parent && column_of_enclosing_block(*own, column)) own = own->parent;
      if (!own) own = &block;
      if (!(own->grouping & 1) || !in_group(*own, column.binding)) return not_grouped(column);
      return true;
    }
    case 7: warning(msg::query_outer_in_having_set_function); return false;
    default: return true;
  }
}

bool union_check_columns(QueryStatement& statement, const query_block& left, const query_block& right) {
  const std::size_t n = std::min(left.output_columns.size(), right.output_columns.size());
  auto class_of = [](const column_spec& shown) {
    if (shown.column) return shown.column->data_class;
    return shown.binding ? shown.binding->desc.data_class : ValueClass::text;
  };
  constexpr int union_token = 603;
  for (std::size_t i = 0; i < n; ++i)
    if (!sql_type_compatible(statement, class_of(*left.output_columns[i]), static_cast<pred_op>(union_token),
                             class_of(*right.output_columns[i])))
      return false;
  if (left.output_columns.size() != right.output_columns.size()) {
    warning(msg::query_union_column_count);
    return false;
  }
  return true;
}

std::string stmt_text_slice(STR echo, std::size_t from_at, STR current_word) {
  if (from_at > echo.size()) return ";";
  std::string slice(echo.substr(from_at));
  if (current_word.size() == 1) {
    if (current_word == ")") {
      // The parenthesis before the trailing blank becomes the statement's end.
      std::size_t end = slice.size();
      while (end > 0 && slice[end - 1] == ' ') --end;
      if (end > 0) slice[end - 1] = ';';
      slice.resize(end);
    }
    return slice;
  }
  const std::size_t cut = slice.size() >= current_word.size() ? slice.size() - current_word.size() : 0;
  slice.resize(cut);
  if (!slice.empty())
    slice.back() = ';';
  else
    slice = ";";
  return slice;
}

bool slist_column_check(const query_column& column) {
  std::vector<const query_column*> pending{&column};
  while (!pending.empty()) {
    const query_column* c = pending.back();
    pending.pop_back();
    if (!c) continue;
    if (c->set_function != 0) {
      warning(msg::query_list_set_function);
      return false;
    }
    if (c->is_leaf()) {
      if (c->binding && c->binding->multivalued()) {
        warning(msg::query_list_multivalued);
        return false;
      }
      continue;
    }
    pending.push_back(c->left.get());
    pending.push_back(c->right.get());
  }
  return true;
}

bool query_for_update_check(QueryStatement& statement, const table_ref* table, bool no_update) {
  if (statement.kind() == query_stmt_kind::create_view) {
    warning(msg::query_for_update_in_view);
    return false;
  }
  query_block* block = statement.building ? statement.building : statement.top();
  if (!block) return true;
  if (block->set_functions || (block->grouping & 1) || no_update) {
    warning(msg::query_for_update_aggregate);
    return false;
  }
  for (const auto& shown : block->output_columns) {
    const query_column* c = shown->column.get();
    if (!c) continue;
    if (c->set_function != 0 && (!table || (c->binding && c->binding->table == table))) {
      warning(msg::query_for_update_set_function);
      return false;
    }
    if (!slist_column_check(*c)) return false;
  }
  return true;
}

}  // namespace kestrune
