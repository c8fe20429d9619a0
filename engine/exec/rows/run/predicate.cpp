// Predicate evaluation.

#include "exec/rows/run/predicate.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/records/dynamic_array.h"
#include "conv/codes/conversion.h"
#include "conv/status.h"
#include "exec/expr/value_expr.h"
#include "exec/rows/column_value.h"
#include "exec/rows/run/subquery.h"

namespace kestrune {

namespace {

Truth leaf_truth(std::int16_t cache) {
  return (cache & 2) ? Truth::unknown : (cache & 1) ? Truth::true_ : Truth::false_;
}

std::int16_t cache_of(Truth t) { return t == Truth::true_ ? 5 : t == Truth::unknown ? 6 : 4; }

void clear_shared_leaves(query_block& block) {
  StatementRun& run = statement_of(block);
  if (!run.statement) return;
  for (query_node* leaf : run.statement->shared_leaves) leaf->result_cache = 0;
}

bool is_subquery(const query_column* c) { return c && c->kind == column_kind::subquery && c->subquery_block; }

// The value of an operand column for the current row (or the group's).
std::string operand_value(query_block& block, const query_column* column, bool group_phase) {
  if (!column) return {};
  if (group_phase) return eval_value_expr(block, column, ExprPhase::final);
  if (leaf_reads_binding(*column)) return std::string(query_column_value(block, *column->binding));
  return eval_value_expr(block, column, ExprPhase::accumulate);
}

// Stored decimals are scaled integers: compared as numbers they are first given their point.
// Both sides keep every digit, so that an integer and a decimal compare unrounded.
std::string comparable_number(std::string value, const query_column* column) {
  if (!column || column->needs_conversion || column->data_class != ValueClass::number ||
      column->sql_scale <= 0 || column->is_float || is_sql_null(value) || value.empty())
    return value;
  std::string out;
  if (oconv(value, "MD" + std::to_string(column->sql_scale), out) == ConvStatus::ok) return out;
  return value;
}

std::string at_position(std::string value, ValuePosition at, bool single) {
  if (at.whole() || single) return value;
  return dyn_extract(value, at.field, at.value, at.subvalue);
}

// A comparison with ANY, ALL or a scalar subquery on the right.
Truth subquery_comparison(const query_node& leaf, const ValueComparer& cmp, std::string left,
                          const PairContext& ctx) {
  query_block& sub = *leaf.right_col->subquery_block;
  sub.subquery_value.clear();
  sub.subquery_state = 0;
  sub.every = leaf.block_mode;
  if (sub.cached_truth != 'U')
    return sub.cached_truth == 'N' ? Truth::unknown : sub.cached_truth == 'T' ? Truth::true_ : Truth::false_;
  run_subquery(sub, left);
  Truth t = Truth::false_;
  if (sub.quantifier == query_token::any) {
    t = sub.subquery_state == 1 ? Truth::true_ : sub.subquery_state == 2 ? Truth::unknown : Truth::false_;
  } else if (sub.quantifier == query_token::all) {
    t = sub.subquery_state == 1 ? Truth::false_ : sub.subquery_state == 2 ? Truth::unknown : Truth::true_;
  } else {
    // The subquery's value is already in the form comparisons read.
    std::string right = sub.subquery_state == 0 ? std::string(sql_null()) : std::move(sub.subquery_value);
    sub.subquery_value.clear();
    if (cmp.numeric && right.empty()) right = "0";
    t = mv_compare_single(cmp, left, right, {}, ctx);
  }
  sub.cached_truth = t == Truth::true_ ? 'T' : t == Truth::unknown ? 'N' : 'F';
  return t;
}

Truth exists_comparison(const query_node& leaf) {
  query_block& sub = *leaf.left_col->subquery_block;
  sub.subquery_state = 0;
  sub.every = leaf.block_mode;
  if (sub.cached_truth == 'U') {
    run_subquery(sub, {});
    sub.cached_truth = sub.subquery_state != 0 ? 'T' : 'F';
  }
  return sub.cached_truth == 'T' ? Truth::true_ : Truth::false_;
}

// An operand that a comparison can read where it lies, without a copy: this row's value of a
// stored field, or a literal outside grouping, when neither a decimal point, an input
// conversion, a position nor an empty number changes it. Nothing when it must be made.
std::optional<STR> operand_in_place(query_block& block, const query_column* column, bool group_phase,
                                    bool numeric, ValuePosition at) {
  if (!column || group_phase || !column->is_leaf() || column->set_function != 0) return std::nullopt;
  if (!at.whole() && !column->single_valued) return std::nullopt;
  STR value;
  if (leaf_reads_binding(*column))
    value = query_column_value(block, *column->binding);
  else if (column->kind == column_kind::literal && (block.grouping & 0x3) == 0)
    value = column->text;
  else
    return std::nullopt;
  if (is_sql_null(value)) return value;
  if (numeric) {
    if (value.empty()) return std::nullopt;
    const bool scaled = !column->needs_conversion && column->data_class == ValueClass::number &&
                        column->sql_scale > 0 && !column->is_float;
    if (scaled) return std::nullopt;
  } else if (column->needs_conversion && !column->conversion.empty()) {
    return std::nullopt;
  }
  return value;
}

// The rows of the association of an SQL table that `column` is a member of, in the current
// record: as many as its widest member has values. Nothing when the column is no such member.
std::optional<int> association_rows(query_block& block, const query_column* column, bool group_phase) {
  if (group_phase) return std::nullopt;
  const RestrictionEntry* entry = association_of_member(block, column);
  if (!entry || column->binding->table->null_row) return std::nullopt;
  return qcols_max_values(block, entry->members.empty() ? entry->references : entry->members);
}

Truth sql_comparison(query_block& block, const query_node& leaf, ValuePosition at, bool group_phase) {
  switch (leaf.op) {
    case pred_op::true_: return Truth::true_;
    case pred_op::false_: return Truth::false_;
    case pred_op::unknown: return Truth::unknown;
    case pred_op::exists: return exists_comparison(leaf);
    default: break;
  }
  const query_column* left_col = leaf.left_col.get();
  const query_column* right_col = leaf.right_col.get();
  const query_column* right_type = right_col;
  if (is_subquery(right_col) && !right_col->subquery_block->output_columns.empty())
    right_type = right_col->subquery_block->output_columns.front()->column.get();
  ValueComparer cmp;
  cmp.numeric = (left_col && left_col->is_number) || (right_col && right_col->is_number) ||
                (right_type && right_type->is_number);
  cmp.right = !cmp.numeric && leaf.binding && leaf.binding->desc.justification == 'R';

  std::string left_copy;
  std::optional<STR> left_view = operand_in_place(block, left_col, group_phase, cmp.numeric, at);
  if (!left_view) {
    left_copy = operand_value(block, left_col, group_phase);
    left_copy = cmp.numeric ? comparable_number(std::move(left_copy), left_col)
                            : comparable_text(std::move(left_copy), left_col);
    left_copy = at_position(std::move(left_copy), at, left_col && left_col->single_valued);
    if (cmp.numeric && left_copy.empty()) left_copy = "0";
  }
  STR left = left_view ? *left_view : STR(left_copy);
  // A member with fewer values than its association has rows is empty in the rows past its last
  // value; a record without rows has no value that could compare.
  if (at.whole())
    if (const std::optional<int> rows = association_rows(block, left_col, group_phase)) {
      if (*rows == 0 && !leaf.block_mode) return Truth::false_;
      const int values =
          left.empty() ? 0 : static_cast<int>(std::count(left.begin(), left.end(), mark::value)) + 1;
      if (values < *rows) {
        if (left_view) left_copy = std::string(*left_view);
        left_copy += mark::value;
        left = left_copy;
      }
    }

  PairContext ctx;
  ctx.op = leaf.op;
  ctx.every = leaf.block_mode;
  if (left_col) ctx.conversion = left_col->conversion;
  ctx.list = &leaf;

  if (leaf.op == pred_op::in_subquery || leaf.op == pred_op::not_in_subquery) {
    const ValueTree* values = static_cast<const ValueTree*>(leaf.subquery_root.get());
    if (is_subquery(right_col)) {
      // A correlated IN: its values are gathered again for each outer row.
      query_block& sub = *right_col->subquery_block;
      if (sub.cached_truth == 'U') run_subquery(sub, left);
      sub.cached_truth = 'T';
      values = run_of(sub).values.get();
    }
    const Truth t = values ? in_subquery_compare(*values, left, leaf.block_mode) : Truth::false_;
    if (leaf.op == pred_op::in_subquery) return t;
    return t == Truth::unknown ? t : t == Truth::true_ ? Truth::false_ : Truth::true_;
  }
  if (is_subquery(right_col)) return subquery_comparison(leaf, cmp, std::string(left), ctx);

  const auto side = [&](const query_column* column, bool zero_when_empty) {
    if (!column) return std::string();
    std::string v = operand_value(block, column, group_phase);
    if (cmp.numeric && v.empty()) v = "0";
    v = cmp.numeric ? comparable_number(std::move(v), column) : comparable_text(std::move(v), column);
    v = at_position(std::move(v), at, column->single_valued);
    if (cmp.numeric && zero_when_empty && v.empty()) v = "0";
    return v;
  };
  const bool list_op = leaf.op == pred_op::in_list || leaf.op == pred_op::not_in_list;
  std::string right_copy;
  std::optional<STR> right_view;
  if (!list_op) right_view = operand_in_place(block, right_col, group_phase, cmp.numeric, at);
  if (!list_op && !right_view) right_copy = side(right_col, false);
  const STR right = right_view ? *right_view : STR(right_copy);
  const std::string upper = side(leaf.upper_col.get(), true);

  if (!leaf.single_pair && at.whole()) {
    if (leaf.leaf_flag) return mv_compare_remove(cmp, left, right, ctx);
    return mv_compare(cmp, left, right, upper, ctx, leaf.all_values);
  }
  if (is_comparison(leaf.op)) return compare_pair(cmp, left, right, leaf.op);
  return mv_compare_single(cmp, left, right, upper, ctx);
}

Truth retrieval_comparison(query_block& block, const query_node& leaf, ValuePosition at) {
  switch (leaf.op) {
    case pred_op::true_: return Truth::true_;
    case pred_op::false_: return Truth::false_;
    case pred_op::unknown: return Truth::unknown;
    default: break;
  }
  if (!leaf.binding) return Truth::false_;
  ValueComparer cmp;
  cmp.right = leaf.right_justified;
  // The values are read where they lie; only a value at a position is taken out as a copy.
  const auto value_at = [&](column_binding& binding, bool single, std::string& copy) -> STR {
    const STR whole = query_column_value(block, binding);
    if (at.whole() || single) return whole;
    copy = at_position(std::string(whole), at, false);
    return copy;
  };
  std::string left_copy, right_copy;
  const STR left = value_at(*leaf.binding, leaf.value_multi == 'S', left_copy);
  STR right = leaf.value;
  if (right.empty() && leaf.first && leaf.first->binding) {
    const query_node& second = *leaf.first;
    right = value_at(*second.binding, second.value_multi == 'S', right_copy);
    cmp.right = leaf.right_justified && second.right_justified;
  }
  PairContext ctx;
  ctx.op = leaf.op;
  ctx.every = leaf.block_mode;
  ctx.sql = false;
  ctx.conversion = leaf.conversion;
  ctx.list = &leaf;
  if (at.whole()) return mv_compare(cmp, left, right, {}, ctx, false);
  return mv_compare_single(cmp, left, right, {}, ctx);
}

}  // namespace

std::string comparable_text(std::string value, const query_column* column) {
  if (!column || !column->needs_conversion || column->conversion.empty() || is_sql_null(value)) return value;
  std::string out;
  if (iconv(value, column->conversion, out) == ConvStatus::ok) return out;
  return value;
}

Truth eval_comparison(query_block& block, const query_node* leaf, ValuePosition at, bool group_phase) {
  if (!leaf) return Truth::true_;
  if (leaf == false_node().get()) return Truth::false_;
  return sql_mode(block) ? sql_comparison(block, *leaf, at, group_phase)
                         : retrieval_comparison(block, *leaf, at);
}

namespace {

bool is_and_node(const query_node* n) {
  return n->is_and() || (n->connective != 0 && n->op == pred_op::bounds);
}

// Hands the operands of a chain of one connective to `each` in the order written, until it
// returns true. The grammar joins from left to right, so long chains nest in `first` and are
// walked here without recursion; their right operands are gathered from the chain's end, those
// of the short chains of most conditions on the stack, as this runs for every row.
template <class Each>
bool each_chain_operand(const query_node* tree, bool is_or, Each each) {
  constexpr std::size_t kept_on_stack = 16;
  const query_node* on_stack[kept_on_stack];
  std::vector<const query_node*> beyond;
  std::size_t count = 0;
  const query_node* node = tree;
  while (node && (is_or ? node->is_or() : is_and_node(node))) {
    if (count < kept_on_stack) {
      on_stack[count] = node->next.get();
    } else {
      if (beyond.empty()) beyond.assign(on_stack, on_stack + kept_on_stack);
      beyond.push_back(node->next.get());
    }
    ++count;
    node = node->first.get();
  }
  if (each(node)) return true;
  const query_node* const* nexts = count <= kept_on_stack ? on_stack : beyond.data();
  for (std::size_t i = count; i-- > 0;)
    if (each(nexts[i])) return true;
  return false;
}

}  // namespace

Truth eval_predicate(query_block& block, const query_node* tree, ValuePosition at, bool group_phase,
                     bool reset) {
  if (reset) clear_shared_leaves(block);
  if (!tree) return Truth::true_;
  if (tree->is_or() || is_and_node(tree)) {
    // OR: true at the first true operand; AND: false at the first false one. Otherwise an
    // unknown operand makes the chain unknown.
    const bool is_or = tree->is_or();
    const Truth decisive = is_or ? Truth::true_ : Truth::false_;
    bool unknown = false;
    const bool decided = each_chain_operand(tree, is_or, [&](const query_node* operand) {
      const Truth t = eval_predicate(block, operand, at, group_phase);
      unknown = unknown || t == Truth::unknown;
      return t == decisive;
    });
    if (decided) return decisive;
    return unknown ? Truth::unknown : is_or ? Truth::false_ : Truth::true_;
  }
  if (tree->is_not()) {
    const Truth inner = eval_predicate(block, tree->first.get(), at, group_phase);
    return inner == Truth::unknown ? inner : inner == Truth::true_ ? Truth::false_ : Truth::true_;
  }
  if (tree->result_cache != 0) return leaf_truth(tree->result_cache);
  const Truth t = eval_comparison(block, tree, at, group_phase);
  if (tree->shared_leaf) const_cast<query_node*>(tree)->result_cache = cache_of(t);
  return t;
}

Truth in_subquery_compare(const ValueTree& values, STR left, bool every) {
  // An empty set holds nothing, not even an unknown value: IN is false and NOT IN true.
  if (values.size() == 0 && !values.null_seen) return Truth::false_;
  bool found = false;
  bool any = false;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = start;
    while (end < left.size() && !is_mark_at_least(left[end], mark::subvalue)) ++end;
    const STR element = left.substr(start, end - start);
    if (is_sql_null(element)) return Truth::unknown;
    found = values.contains(element);
    any = true;
    if (found && !every) return Truth::true_;
    if (!found && every) break;
    if (end >= left.size()) break;
    start = end + 1;
  }
  if (any && !found && values.null_seen) return Truth::unknown;
  return found ? Truth::true_ : Truth::false_;
}

void invalidate_subqueries(const query_node* tree) {
  // Runs for every row. Chains nest in `first` and are walked in a loop; the other operand
  // nests only as deep as the condition was written, as `eval_predicate` also recurses there.
  for (const query_node* node = tree; node;) {
    if (!node->is_leaf()) {
      invalidate_subqueries(node->next.get());
      node = node->first.get();
      continue;
    }
    if (node->op == pred_op::exists && node->left_col && node->left_col->subquery_block)
      node->left_col->subquery_block->cached_truth = 'U';
    if (is_subquery(node->right_col.get())) node->right_col->subquery_block->cached_truth = 'U';
    return;
  }
}

const RestrictionEntry* association_of_member(const query_block& block, const query_column* column) {
  if (!column || column->kind != column_kind::field || !column->binding) return nullptr;
  const column_binding& binding = *column->binding;
  if (!binding.multivalued() || binding.association().empty() || !binding.table || !binding.table->catalog())
    return nullptr;
  for (const RestrictionEntry& entry : block.restrictions)
    if (entry.table == binding.table && entry.name == binding.association()) return &entry;
  return nullptr;
}

}  // namespace kestrune
