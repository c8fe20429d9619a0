// Column values of the current row.

#include "exec/rows/column_value.h"

#include <algorithm>
#include <optional>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/records/dynamic_array.h"
#include "base/text/strings.h"
#include "exec/expr/value_expr.h"

namespace kestrune {

namespace {

QueryItemCode* item_code = nullptr;
bool left_justified_flag = false;

QueryItemCode& item_code_or_fail(const column_binding& binding) {
  if (!item_code)
    fatal(msg::exec_no_item_code, binding.desc.record.empty() ? STR("?") : STR(binding.desc.heading));
  return *item_code;
}

// An empty value of a table whose empty values read as null.
std::string empty_as_null(std::string value, const table_ref& table, bool empty_allowed) {
  if (!table.empty_is_null) return value;
  if (value.empty() && (table.value_mode == 3 || (table.value_mode == 0 && empty_allowed))) return value;
  // No value at all is null at every position of the row's association.
  return qcol_pad_values(value, table.association_depth);
}

std::string stored_value(query_block& block, const column_binding& binding, const table_ref& table) {
  const dict_item_desc& d = binding.desc;
  const bool allow_empty = false;
  if (d.field_number == column_location::record_counter) return std::to_string(block.record_counter);
  if (d.field_number == column_location::record_length) return std::to_string(table.record.size());
  if (d.key_part > 0) {
    std::string part(piece_at(table.key, table.key_separator, d.key_part));
    return part.empty() && table.empty_is_null ? std::string(sql_null()) : part;
  }
  if (d.field_number == column_location::key)
    return table.key.empty() && table.empty_is_null ? std::string(sql_null()) : table.key;
  if (d.field_number < 0)
    return empty_as_null(
        item_code_or_fail(binding).eval_itype(binding, table.key, table.record, block.expression_flag), table,
        allow_empty);
  return empty_as_null(dyn_extract(table.record, d.field_number, 0, 0), table, allow_empty);
}

// A stored field or the key that is taken as it lies in the row: a view into the table's own
// record or key, which the binding's value copies into its room. Nothing when the value must be
// made (a counter, a key part, an I-descriptor, a correlative, or a table whose empty values
// read as null). It runs for every value of every row, inlined into both readers of a binding.
[[gnu::always_inline]] inline std::optional<STR> stored_value_in_place(const column_binding& binding,
                                                                       const table_ref& table) {
  const dict_item_desc& d = binding.desc;
  if (table.empty_is_null || !d.correlative.empty() || d.key_part > 0) return std::nullopt;
  if (d.field_number == column_location::key) return STR(table.key);
  if (d.field_number <= 0 || d.field_number == column_location::record_counter ||
      d.field_number == column_location::record_length)
    return std::nullopt;
  return dyn_xtract(table.record, d.field_number, 0, 0).value_or(STR{});
}

}  // namespace

void set_query_item_code(QueryItemCode* code) { item_code = code; }

STR sql_null() { return sql_null_text(); }

bool is_sql_null(STR value) { return value.size() == 1 && value == sql_null(); }

bool last_value_left_justified() { return left_justified_flag; }

bool leaf_reads_binding(const query_column& leaf) {
  return leaf.is_leaf() && leaf.binding && leaf.value_ref.empty() && leaf.kind != column_kind::runtime;
}

namespace {

// Whether the binding's value for this row is its own stored field or key, not an expression,
// a constant or the null row.
bool reads_own_field(const column_binding& binding, const query_column* expr) {
  const table_ref* table = binding.table;
  return table && !table->null_row && (!expr || (expr->is_leaf() && expr->binding == &binding)) &&
         binding.ref_kind != ref_kind::constant && binding.ref_kind != ref_kind::marker;
}

std::string made_value(query_block& block, column_binding& binding, const query_column* expr) {
  table_ref* table = binding.table;
  if (table && table->null_row) return std::string(sql_null());
  if (expr && !(expr->is_leaf() && expr->binding == &binding))
    return eval_value_expr(block, expr, ExprPhase::accumulate);
  if (binding.ref_kind == ref_kind::constant || binding.ref_kind == ref_kind::marker) {
    // A parameter marker holds the value bound to it as a constant does.
    return binding.desc.constant;
  }
  if (!table) return expr ? eval_value_expr(block, expr, ExprPhase::accumulate) : "";
  std::string value = stored_value(block, binding, *table);
  if (!binding.desc.correlative.empty()) {
    value = item_code_or_fail(binding).apply_correlatives(binding, table->key, table->record, value);
    if (value.empty() && table->empty_is_null) value = std::string(sql_null());
  }
  return value;
}

}  // namespace

STR query_column_value(query_block& block, column_binding& binding, const query_column* expr) {
  left_justified_flag = binding.desc.justification == 'L' || binding.desc.justification == 'U';
  if (!binding.value_current) {
    std::optional<STR> in_place;
    if (reads_own_field(binding, expr)) in_place = stored_value_in_place(binding, *binding.table);
    if (in_place)
      binding.value.store_string(*in_place);
    else
      binding.value.store_string(made_value(block, binding, expr));
    binding.value_current = true;
    binding.picked_at = 0;
  }
  const table_ref* table = binding.table;
  if (binding.pick && table && table->value_mode == 1 && !table->null_row) {
    // One value of the exploded row: the value at the table's position.
    if (binding.picked_at != table->value_position) {
      binding.picked = dyn_extract(binding.value.string(), 1, table->value_position, 0);
      binding.picked_at = table->value_position;
    }
    return binding.picked;
  }
  return binding.value.string();
}

void query_column_value_into(query_block& block, column_binding& binding, std::string& out) {
  if (!binding.value_current && !binding.pick && reads_own_field(binding, nullptr)) {
    if (const std::optional<STR> in_place = stored_value_in_place(binding, *binding.table)) {
      left_justified_flag = binding.desc.justification == 'L' || binding.desc.justification == 'U';
      out.assign(*in_place);
      return;
    }
  }
  out.assign(query_column_value(block, binding));
}

STR query_column_view(query_block& block, column_binding& binding) {
  if (!binding.value_current && !binding.pick && reads_own_field(binding, nullptr)) {
    if (const std::optional<STR> in_place = stored_value_in_place(binding, *binding.table)) {
      left_justified_flag = binding.desc.justification == 'L' || binding.desc.justification == 'U';
      return *in_place;
    }
  }
  return query_column_value(block, binding);
}

void qcol_release_value(column_binding& binding) {
  if (binding.ref_kind == ref_kind::constant) return;
  binding.value_current = false;
  binding.picked_at = 0;
}

void table_release_values(table_ref& table) {
  for (const std::unique_ptr<column_binding>& b : table.columns) qcol_release_value(*b);
}

void block_release_values(query_block& block) {
  for (const std::unique_ptr<column_binding>& b : block.bindings) qcol_release_value(*b);
}

int qcols_max_values(query_block& block, const std::vector<column_binding*>& bindings) {
  int most = 0;
  std::vector<std::pair<column_binding*, int>> counts;
  for (column_binding* b : bindings) {
    const STR value = query_column_value(block, *b);
    const int count =
        value.empty() ? 0 : static_cast<int>(std::count(value.begin(), value.end(), mark::value)) + 1;
    counts.emplace_back(b, count);
    most = std::max(most, count);
  }
  // A table whose empty values read as null pads its values to the depth of the row: a value
  // shorter than the deepest is worked out again once the caller has set that depth.
  for (const auto& [b, count] : counts)
    if (count < most && b->table && b->table->empty_is_null) qcol_release_value(*b);
  return most;
}

std::string qcol_pad_values(STR value, int depth) {
  std::string out;
  int values = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = value.find(mark::value, start);
    const STR element = value.substr(start, end == STR::npos ? STR::npos : end - start);
    if (values++) out += mark::value;
    out += element.empty() ? sql_null() : element;
    if (end == STR::npos) break;
    start = end + 1;
  }
  for (; values < depth; ++values) (out += mark::value) += sql_null();
  return out;
}

}  // namespace kestrune

namespace kestrune {
namespace {

// The value expressions read a field leaf through the row engine's column cache.
class RowFieldValues final : public ExprFieldValues {
 public:
  RowFieldValues() { set_expr_field_values(this); }
  std::string value(query_block& block, column_binding& binding) override {
    return std::string(query_column_value(block, binding));
  }
  STR view(query_block& block, column_binding& binding) override { return query_column_view(block, binding); }
};
const RowFieldValues row_field_values;

}  // namespace
}  // namespace kestrune
