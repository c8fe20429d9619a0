// Subquery predicates and their folding.

#include "exec/rows/run/subquery.h"

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/records/dynamic_array.h"
#include "conv/codes/conversion.h"
#include "conv/status.h"
#include "exec/expr/value_expr.h"
#include "exec/rows/column_value.h"
#include "exec/rows/mv_compare.h"
#include "exec/rows/run/engine.h"
#include "exec/rows/run/grouping.h"
#include "exec/rows/run/predicate.h"
#include "exec/rows/run/run_state.h"

namespace kestrune {

namespace {

const query_column* first_output(const query_block& block) {
  return block.output_columns.empty() ? nullptr : block.output_columns.front()->column.get();
}

bool numeric_values(const query_block& block) {
  const query_column* c = first_output(block);
  return c && c->is_number;
}

// The subquery's value for this row, in the form comparisons read.
std::string subquery_row_value(query_block& block, const std::string* row) {
  const query_column* column = first_output(block);
  std::string value;
  if (row) {
    value = dyn_extract(*row, 1, 0, 0);
  } else if (column) {
    value = column->is_leaf() && column->binding ? std::string(query_column_value(block, *column->binding))
                                                 : eval_value_expr(block, column, ExprPhase::accumulate);
  } else if (!block.output_columns.empty() && block.output_columns.front()->binding) {
    value = std::string(query_column_value(block, *block.output_columns.front()->binding));
  }
  if (!column || !column->is_number) return value;
  if (value.empty()) return std::string(sql_null());
  // Stored exact numbers are scaled integers: they are compared with their point, as the values
  // of the enclosing block are. A set function's result is one when its form says so.
  const bool internal =
      !has_set_function(column) || (row && column->set_function != 0 && column->current_acc().internal_form);
  if (column->data_class == ValueClass::number && !column->needs_conversion && column->sql_scale > 0 &&
      !column->is_float && !is_sql_null(value) && internal) {
    std::string out;
    if (oconv(value, "MD" + std::to_string(column->sql_scale), out) == ConvStatus::ok) return out;
  }
  return value;
}

bool has_null(STR value) { return value.find(sql_null()) != STR::npos; }

ValueComparer comparer_of(const query_block& block) {
  ValueComparer cmp;
  cmp.numeric = numeric_values(block);
  const query_column* c = first_output(block);
  cmp.right = !cmp.numeric && c && c->right_justified;
  return cmp;
}

void tree_insert(query_block& block, STR value) {
  BlockRun& run = run_of(block);
  if (!run.values) run.values = std::make_shared<ValueTree>(numeric_values(block));
  // Each value of a multivalued column is a value of the set, as comparisons take them.
  std::size_t start = 0;
  for (;;) {
    std::size_t end = start;
    while (end < value.size() && !is_mark_at_least(value[end], mark::subvalue)) ++end;
    const STR piece = value.substr(start, end - start);
    if (is_sql_null(piece))
      run.values->null_seen = true;
    else
      run.values->insert(piece);
    if (end >= value.size()) return;
    start = end + 1;
  }
}

// The smallest (or largest) element of `value`; `null` tells whether one was the null value.
std::string extreme_element(const ValueComparer& cmp, STR value, bool largest, bool& null) {
  std::string best;
  bool have = false;
  null = false;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = start;
    while (end < value.size() && !is_mark_at_least(value[end], mark::subvalue)) ++end;
    const STR element = value.substr(start, end - start);
    if (is_sql_null(element)) {
      null = true;
    } else if (!have || (largest ? cmp(element, best) > 0 : cmp(element, best) < 0)) {
      best = std::string(element);
      have = true;
    }
    if (end >= value.size()) break;
    start = end + 1;
  }
  return best;
}

void mark_null(query_block& block) {
  ((block.subquery_value += mark::value) += sql_null());
  block.subquery_state = 2;
}

// Keeps the running minimum or maximum; true when the value held a null.
bool running_min_max(query_block& block, STR value, bool largest) {
  const ValueComparer cmp = comparer_of(block);
  bool null = false;
  const std::string element = extreme_element(cmp, value, largest, null);
  if (block.subquery_state == 0) {
    block.subquery_value = null && element.empty() ? std::string(sql_null()) : element;
    block.subquery_state = 1;
    if (null && !element.empty()) mark_null(block);
  } else if (is_sql_null(block.subquery_value)) {
    // Only nulls came before: the first value is kept, and the null stays marked after it.
    if (!element.empty() || !null) {
      block.subquery_value = element;
      mark_null(block);
    }
  } else if (null) {
    if (block.subquery_state != 2) mark_null(block);
  } else {
    const std::string kept = dyn_extract(block.subquery_value, 1, 1, 0);
    if (largest ? cmp(element, kept) > 0 : cmp(element, kept) < 0) {
      block.subquery_value =
          block.subquery_state == 2 ? element + mark::value + std::string(sql_null()) : element;
    }
  }
  return null;
}

PairContext context_of(const query_block& block) {
  PairContext ctx;
  ctx.op = static_cast<pred_op>(block.subquery_type);
  ctx.every = block.every;
  return ctx;
}

// Appends a second value to the kept one: the folded leaf compares with both.
void keep_second(query_block& block, STR value) { (block.subquery_value += mark::value) += value; }

// = ALL keeps the first value, the first value that differs from it and whether a null came:
// two different values decide it (false, or unknown for a null on the left); a null alone leaves
// it false for a value that differs from the kept one and unknown for one that equals it.
int equal_all(query_block& block, const ValueComparer& cmp, STR value) {
  const bool null = has_null(value);
  const std::string element = null ? std::string() : std::string(value);
  if (block.subquery_state == 0) {
    block.subquery_value = null ? std::string(sql_null()) : element;
    block.subquery_state = null ? 2 : 1;
    return 0;
  }
  if (null) {
    if (block.subquery_state != 2) mark_null(block);
    return 0;
  }
  if (is_sql_null(block.subquery_value)) {
    block.subquery_value = element;
    mark_null(block);
    return 0;
  }
  PairContext ctx = context_of(block);
  if (mv_compare(cmp, dyn_extract(block.subquery_value, 1, 1, 0), element, {}, ctx, false) == Truth::true_)
    return 0;
  keep_second(block, element);
  block.subquery_state = -1;
  return 1;
}

int correlated_quantified(query_block& block, STR value) {
  if (block.subquery_type < 1 || block.subquery_type > 6) return 0;
  const bool all = block.quantifier == query_token::all;
  const Truth t = mv_compare(comparer_of(block), run_of(block).left_value, value, {}, context_of(block), all);
  if (!all) {
    if (t == Truth::true_) return block.subquery_state = 1, 1;
    if (t == Truth::unknown) block.subquery_state = 2;
    return 0;
  }
  // ALL: only a definite failure decides; an unknown comparison leaves the answer open.
  if (t == Truth::true_) return 0;
  if (t == Truth::unknown) return block.subquery_state = 2, 0;
  return block.subquery_state = 1, 1;
}

int uncorrelated_quantified(query_block& block, STR value) {
  const auto op = static_cast<pred_op>(block.subquery_type);
  const bool any = block.quantifier == query_token::any;
  if (!is_comparison(op)) {
    warning(msg::exec_quantified_not_comparison, static_cast<int>(block.number));
    return -1;
  }
  const ValueComparer cmp = comparer_of(block);
  if ((any && op == pred_op::equal) || (!any && op == pred_op::not_equal)) {
    tree_insert(block, value);
    block.subquery_state = 1;
    return 0;
  }
  if (any && op == pred_op::not_equal) {
    if (block.subquery_state == 0) {
      block.subquery_value = std::string(value);
      block.subquery_state = is_sql_null(value) ? 2 : 1;
      return 0;
    }
    if (is_sql_null(value)) {
      if (block.subquery_state != 2) mark_null(block);
      return 0;
    }
    // Only a null came before: this is the first value, and the null stays marked after it.
    if (is_sql_null(block.subquery_value)) {
      block.subquery_value = std::string(value) + mark::value + std::string(sql_null());
      return 0;
    }
    PairContext ctx = context_of(block);
    const Truth t = mv_compare(cmp, dyn_extract(block.subquery_value, 1, 1, 0), value, {}, ctx, false);
    // Two different values: every value but the null differs from one of them. The pair is
    // kept, so that a null on the left stays unknown.
    if (t == Truth::true_) return keep_second(block, value), block.subquery_state = -1, 1;
    if (t == Truth::unknown && block.subquery_state != 2) mark_null(block);
    return 0;
  }
  if (!any && op == pred_op::equal) return equal_all(block, cmp, value);
  const bool lower = op == pred_op::less || op == pred_op::less_equal;
  // ANY: x < ANY needs the largest value, x > ANY the smallest; ALL the other way round.
  const bool largest = any ? lower : !lower;
  // A null among the values of ALL leaves the answer open only for the values that pass the
  // extreme one: the extreme is still wanted, so the rows are read to their end.
  running_min_max(block, value, largest);
  return 0;
}

// Every leaf of `tree` whose subquery is `sub`.
void leaves_using(query_node* tree, const query_block* sub, std::vector<query_node*>& out) {
  if (!tree) return;
  if (!tree->is_leaf()) {
    leaves_using(tree->first.get(), sub, out);
    leaves_using(tree->next.get(), sub, out);
    return;
  }
  const bool exists = tree->op == pred_op::exists && tree->left_col && tree->left_col->subquery_block == sub;
  const bool right = tree->right_col && tree->right_col->subquery_block == sub;
  if (exists || right) out.push_back(tree);
}

std::vector<query_node*> users_of(query_block& sub) {
  std::vector<query_node*> out = sub.subquery_leaves;
  if (!out.empty() || !sub.parent) return out;
  query_block& parent = *sub.parent;
  leaves_using(parent.where.get(), &sub, out);
  leaves_using(parent.having.get(), &sub, out);
  for (const std::unique_ptr<table_ref>& t : parent.tables) {
    leaves_using(t->restriction.get(), &sub, out);
    leaves_using(t->on_condition.get(), &sub, out);
  }
  return out;
}

void make_constant(query_node& leaf, pred_op op) {
  leaf.op = op;
  leaf.left_col.reset();
  leaf.right_col.reset();
  leaf.upper_col.reset();
  leaf.binding = nullptr;
}

ColumnPtr value_literal(const query_block& sub, STR value) {
  auto c = std::make_shared<query_column>();
  c->kind = column_kind::text_literal;
  c->text = std::string(value);
  c->single_valued = value.find(mark::value) == STR::npos;
  if (const query_column* first = first_output(sub)) {
    c->data_class = first->data_class;
    c->is_number = first->is_number;
    c->is_float = first->is_float;
    c->right_justified = first->right_justified;
  }
  return c;
}

void fold_into(query_block& sub, query_node& leaf) {
  const bool any = sub.quantifier == query_token::any, all = sub.quantifier == query_token::all;
  const auto op = static_cast<pred_op>(sub.subquery_type);
  if (leaf.op == pred_op::exists)
    return make_constant(leaf, sub.subquery_state != 0 ? pred_op::true_ : pred_op::false_);
  if (sub.subquery_type == subquery_in ||
      ((any && op == pred_op::equal) || (all && op == pred_op::not_equal))) {
    if (sub.subquery_state == 0 && (any || all))
      return make_constant(leaf, any ? pred_op::false_ : pred_op::true_);
    leaf.op = (all && op == pred_op::not_equal) || leaf.op == pred_op::not_in_subquery
                  ? pred_op::not_in_subquery
                  : pred_op::in_subquery;
    BlockRun& run = run_of(sub);
    if (!run.values) run.values = std::make_shared<ValueTree>(numeric_values(sub));
    leaf.subquery_root = run.values;
    leaf.right_col.reset();
    return;
  }
  if (any || all) {
    if (sub.subquery_state == 0) return make_constant(leaf, any ? pred_op::false_ : pred_op::true_);
    if (is_sql_null(sub.subquery_value)) return make_constant(leaf, pred_op::unknown);
  } else if (sub.subquery_state == 0 || is_sql_null(sub.subquery_value)) {
    return make_constant(leaf, pred_op::unknown);
  }
  // The kept values stand for the subquery's: a null on the left, or a null among them, still
  // makes the comparison unknown rather than decided.
  leaf.right_col = value_literal(sub, sub.subquery_value);
  leaf.single_pair = false;
  leaf.all_values = all;
}

}  // namespace

int sqlsubq_accumulate(query_block& block, const std::string* row) {
  if (block.subquery_type == query_token::exists) {
    block.subquery_state = 1;
    return 1;
  }
  const std::string value = subquery_row_value(block, row);
  if (block.distinct &&
      !run_of(block).distinct_images.insert(numeric_values(block) ? mv_numeric_image(value) : value).second)
    return 0;
  if (block.subquery_type == subquery_in) {
    tree_insert(block, value);
    block.subquery_state = 1;
    return 0;
  }
  if (block.quantifier != query_token::any && block.quantifier != query_token::all) {
    if (block.subquery_state != 0) {
      warning(msg::exec_subquery_rows, static_cast<int>(block.number));
      return -1;
    }
    block.subquery_value = value;
    block.subquery_state = 1;
    return 0;
  }
  return block.correlated ? correlated_quantified(block, value) : uncorrelated_quantified(block, value);
}

void run_subquery(query_block& block, STR left) {
  BlockRun& run = run_of(block);
  run.left_value = std::string(left);
  run.values.reset();
  // A run cut short when its predicate was decided leaves its groups half made.
  grouping_release(block);
  block.subquery_state = 0;
  block.subquery_value.clear();
  block.rows_taken = 0;
  const int result = qengine(block);
  if (result != 0) throw RowEngineFailure{result};
}

int query_prepare_tree(query_block& block) {
  for (query_block* child : block.children)
    if (const int r = query_prepare_tree(*child); r != 0) return r;
  if (block.is_top() || block.correlated) return 0;
  if (top_of(block).stmt->options & stmt_option::explain)
    warning(msg::exec_subquery_run_ahead, static_cast<int>(block.number));
  try {
    run_subquery(block, {});
  } catch (const RowEngineFailure& failure) {
    return failure.code;
  }
  top_of(block).stmt->options |= stmt_option::subquery_run_ahead;
  std::vector<FoldedLeaf>& folded = run_of(block).folded;
  folded.clear();
  for (query_node* leaf : users_of(block)) {
    folded.push_back({leaf, leaf->op, leaf->left_col, leaf->right_col, leaf->upper_col, leaf->binding,
                      leaf->subquery_root, leaf->single_pair, leaf->all_values});
    fold_into(block, *leaf);
  }
  return 0;
}

void query_unprepare_tree(query_block& block) {
  for (query_block* child : block.children) query_unprepare_tree(*child);
  std::vector<FoldedLeaf>& folded = run_of(block).folded;
  for (FoldedLeaf& f : folded) {
    f.leaf->op = f.op;
    f.leaf->left_col = std::move(f.left);
    f.leaf->right_col = std::move(f.right);
    f.leaf->upper_col = std::move(f.upper);
    f.leaf->binding = f.binding;
    f.leaf->subquery_root = std::move(f.subquery_root);
    f.leaf->single_pair = f.single_pair;
    f.leaf->all_values = f.all_values;
    f.leaf->result_cache = 0;
  }
  folded.clear();
}

}  // namespace kestrune
