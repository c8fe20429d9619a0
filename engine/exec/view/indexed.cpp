// The rows of a view readable by key found through an index of its base table: a condition of
// the naming block that compares a view column with literals, where the column is a base
// column as the base table compares it, is looked up in the base table's index (through views
// below this one as well). The keys found name the view's rows; each is read by its key and
// tested against the view's condition, and the view's query does not run whole. The condition
// stays in the naming block's selection and decides each row, so the index only narrows what
// is read.

#include <algorithm>

#include "exec/optimise/access.h"
#include "exec/optimise/explain.h"
#include "exec/optimise/table_plan.h"
#include "exec/view/view_internal.h"

namespace kestrune {

namespace {

// The position in the view's map of a view column, or 0 for a column it has no place for.
int view_position_of(const column_binding& column) {
  if (column.desc.key_part > 0) return view_position::key + column.desc.key_part;
  if (column.field_number() == 0) return view_position::key;
  return column.field_number() > 0 ? column.field_number() : 0;
}

// A conversion whose values compare as they are stored, whichever form the view gives them in:
// none, whole numbers, dates and times (which a view hands on unconverted).
bool plain_values(const dict_item_desc& desc) {
  if (desc.conversion.empty()) return true;
  if (desc.data_class == ValueClass::date || desc.data_class == ValueClass::time) return true;
  return desc.conversion == "MD0";
}

// Whether the view's column compares its values as the base column compares them: the same
// conversion, justification, numbers and values, and no correlative on either.
bool same_comparison(const dict_item_desc& view_column, const dict_item_desc& base_column) {
  return view_column.conversion == base_column.conversion && view_column.correlative.empty() &&
         base_column.correlative.empty() && view_column.justification == base_column.justification &&
         view_column.is_number == base_column.is_number && view_column.is_float == base_column.is_float &&
         view_column.data_class == base_column.data_class &&
         view_column.value_mode == base_column.value_mode && view_column.sql_scale == base_column.sql_scale &&
         plain_values(base_column);
}

// The binding of a plain field of the view's base table that gives output column `i`.
const column_binding* base_field_of(const view_state& view, int i) {
  const query_block* block = view.block();
  if (!block || i < 0 || static_cast<std::size_t>(i) >= block->output_columns.size()) return nullptr;
  const column_spec& shown = *block->output_columns[static_cast<std::size_t>(i)];
  const column_binding* b = shown.binding;
  if (!b && shown.column && shown.column->is_leaf() && shown.column->kind == column_kind::field)
    b = shown.column->binding;
  if (shown.column && !(shown.column->is_leaf() && shown.column->kind == column_kind::field)) return nullptr;
  if (!b || b->ref_kind == ref_kind::expression || b->table != view.base() ||
      (b->desc.item_type == 'I' && b->desc.key_part == 0))
    return nullptr;
  return b;
}

// The base column that view column `column` is: its map entry names the base position of the
// plain base field its query gives it.
const column_binding* base_column_of(const view_state& view, const column_binding& column) {
  const int position = view_position_of(column);
  if (position == 0) return nullptr;
  const int entry = view_find_column(view, position);
  if (entry < 0) return nullptr;
  const ViewColumnMap& map = view.map[static_cast<std::size_t>(entry)];
  if (map.base_table != 0 || map.base_position == 0) return nullptr;
  const column_binding* base = base_field_of(view, map.mapped_column);
  if (!base || view_position_of(*base) != map.base_position) return nullptr;
  return same_comparison(column.desc, base->desc) ? base : nullptr;
}

// Whether the keys of the view's rows are the keys of their base rows: its key columns are the
// base key, or its parts in their order, each given as the base stores it.
bool keys_are_base_keys(const view_state& view) {
  const table_ref& base = *view.base();
  if (view.key_columns < 1 || static_cast<int>(view.map.size()) < view.key_columns) return false;
  for (int k = 0; k < view.key_columns; ++k) {
    const ViewColumnMap& entry = view.map[static_cast<std::size_t>(k)];
    const int position = entry.base_position;
    const bool whole =
        view.key_columns == 1 && (position == view_position::key ||
                                  (position == view_position::first_key && base.key_part_count <= 1));
    const bool part = view.key_columns > 1 && position == view_position::first_key + k;
    if (!(whole || part) || entry.base_table != 0 || !entry.links.empty()) return false;
    const column_binding* given = base_field_of(view, entry.mapped_column);
    if (!given || !plain_values(given->desc)) return false;
    const int at = view_position_of(*given);
    if (at != position && !(whole && (at == view_position::key || at == view_position::first_key)))
      return false;
  }
  if (view.key_columns == 1) return true;
  return base.key_part_count == view.key_columns && base.key_separator == view.table->key_separator;
}

bool has_subquery(const query_node* node) {
  if (!node) return false;
  if (!node->is_leaf()) return has_subquery(node->first.get()) || has_subquery(node->next.get());
  if (node->op == pred_op::in_subquery || node->op == pred_op::not_in_subquery ||
      node->op == pred_op::exists || node->subquery_root)
    return true;
  for (const query_column* c : {node->left_col.get(), node->right_col.get(), node->upper_col.get()})
    if (c && c->subquery_block) return true;
  return false;
}

// A view whose rows can be read one by one by their keys, each giving the row its query gives:
// readable by key, over one table, without grouping, DISTINCT, order or limit, a condition
// without subqueries, and keys that are its base table's.
bool readable_by_keys(const view_state& view) {
  const query_block* block = view.block();
  const table_ref* table = view.table;
  if (!view.key_readable || view.not_updatable || view.keep_aside || !block || !table || !view.base())
    return false;
  if (!table->association.empty() || table->association_state.has_value()) return false;
  if (table->outer_join || table->inquire || table->no_index || !table->explicit_ids.empty() ||
      table->input_list)
    return false;
  if (block->tables.size() != 1 || block->tables.front().get() != view.base() || block->union_tree ||
      block->grouping != 0 || block->distinct || block->set_functions || block->having ||
      !block->sort_keys.empty() || block->first_limit != 0 || block->sample_interval > 1)
    return false;
  if (!view.base()->open_file || has_subquery(view.condition.get())) return false;
  return keys_are_base_keys(view);
}

// A column on the base binding that compares as `column` does.
ColumnPtr base_column(const query_column& column, const column_binding& base) {
  auto out = std::make_shared<query_column>();
  out->node_class = column.node_class;
  out->kind = column_kind::field;
  out->binding = const_cast<column_binding*>(&base);
  out->field_number = column.field_number;
  out->data_class = column.data_class;
  out->is_float = column.is_float;
  out->is_number = column.is_number;
  out->single_valued = column.single_valued;
  out->right_justified = column.right_justified;
  out->sql_scale = column.sql_scale;
  out->conversion = column.conversion;
  out->text = column.text;
  return out;
}

// The same comparison with the column of `view_table` replaced by `column`.
QueryNodePtr leaf_on(const query_node& leaf, const query_column* view_column, const ColumnPtr& column) {
  auto out = std::make_shared<query_node>();
  out->op = leaf.op;
  out->value_multi = leaf.value_multi;
  out->right_justified = leaf.right_justified;
  out->single_pair = leaf.single_pair;
  out->clause = leaf.clause;
  out->value = leaf.value;
  out->conversion = leaf.conversion;
  out->binding = column->binding;
  const auto swap = [&](const ColumnPtr& c) { return c.get() == view_column ? column : c; };
  out->left_col = swap(leaf.left_col);
  out->right_col = swap(leaf.right_col);
  out->upper_col = leaf.upper_col;
  out->list_col = leaf.list_col;
  return out;
}

// The column of `table` that a comparison compares: its left operand, or for '=' and an order
// its right one.
const query_column* compared_column(const query_node& leaf, const table_ref& table) {
  const auto own = [&](const query_column* c) {
    return c && c->is_leaf() && c->kind == column_kind::field && c->binding && c->binding->table == &table;
  };
  if (own(leaf.left_col.get())) return leaf.left_col.get();
  const bool either_side = leaf.op == pred_op::equal || leaf.op == pred_op::greater ||
                           leaf.op == pred_op::greater_equal || leaf.op == pred_op::less ||
                           leaf.op == pred_op::less_equal;
  return either_side && own(leaf.right_col.get()) ? leaf.right_col.get() : nullptr;
}

// Whether the rows read by key are those the view's query would have given before the naming
// statement ran: a statement that changes rows reads them as it goes, so only the table it
// changes may be read so (as any table it changes is read), not a view its subqueries or its
// source rows read, whose rows must be those from before its changes.
bool read_as_before(const view_state& view) {
  const QueryStatement* naming = view.query ? view.query->outer : nullptr;
  if (!naming) return true;
  const query_stmt_kind kind = naming->kind();
  if (kind == query_stmt_kind::insert_query || kind == query_stmt_kind::insert_values) return false;
  if (kind != query_stmt_kind::update && kind != query_stmt_kind::delete_) return true;
  const query_block* top = naming->top();
  if (!top || view.outer_block != top) return false;
  return (top->target ? top->target : top->first_table()) == view.table;
}

bool no_index_anywhere(const QueryStatement* statement) {
  for (; statement; statement = statement->outer)
    if (statement->no_index) return true;
  return false;
}

// The keys that the base table's index gives for `leaf`, a comparison of a column of the view's
// table with literals: the base table's own, or those of the view below.
std::optional<std::vector<std::string>> keys_for(view_state& view, const query_node& leaf,
                                                 std::string& index_name) {
  if (!readable_by_keys(view)) return std::nullopt;
  const query_column* compared = compared_column(leaf, *view.table);
  if (!compared) return std::nullopt;
  const column_binding* base_binding = base_column_of(view, *compared->binding);
  if (!base_binding) return std::nullopt;
  const QueryNodePtr on_base = leaf_on(leaf, compared, base_column(*compared, *base_binding));
  table_ref& base = *view.base();
  if (base.view) return keys_for(*base.view, *on_base, index_name);
  if (table_is_view(base)) return std::nullopt;
  return literal_index_ids(*view.query, *view.block(), base, *on_base, index_name);
}

std::vector<std::string> common_keys(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<std::string> out;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

}  // namespace

void view_find_index_keys(view_state& view) {
  if (!view.table) return;
  view.table->view_keys.reset();
  if (!view.outer_block || !view.outer_block->where || !view.query || no_index_anywhere(view.query.get()) ||
      !read_as_before(view) || !readable_by_keys(view))
    return;
  // Blocks that name their joins decide their ON conditions at the step that reads the table.
  for (const std::unique_ptr<table_ref>& t : view.outer_block->tables)
    if (t->outer_join || !t->join_partners.empty()) return;
  std::vector<QueryNodePtr*> conjuncts;
  conjunct_slots(view.outer_block->where, conjuncts);
  std::optional<table_ref::IndexedViewRows> found;
  std::vector<const query_node*> served;
  for (QueryNodePtr* slot : conjuncts) {
    if (!*slot || !(*slot)->is_leaf()) continue;
    std::string index_name;
    std::optional<std::vector<std::string>> keys = keys_for(view, **slot, index_name);
    if (!keys) continue;
    std::sort(keys->begin(), keys->end());
    keys->erase(std::unique(keys->begin(), keys->end()), keys->end());
    if (!found) {
      found = table_ref::IndexedViewRows{std::move(*keys), index_name, {}};
    } else {
      found->keys = common_keys(found->keys, *keys);
    }
    served.push_back(slot->get());
  }
  if (!found) return;
  for (const query_node* conjunct : served) {
    if (!found->conditions.empty()) found->conditions += " AND ";
    found->conditions += format_predicate(conjunct, served.size() > 1 ? 1 : 0, false);
  }
  view.table->view_keys = std::move(found);
}

}  // namespace kestrune
