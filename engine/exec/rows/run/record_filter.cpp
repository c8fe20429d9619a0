#include "exec/rows/run/record_filter.h"

#include <algorithm>
#include <optional>

#include "base/records/dynamic_array.h"
#include "exec/rows/column_value.h"
#include "exec/rows/run/predicate.h"
#include "exec/rows/run/run_state.h"
#include "query/model/block.h"
#include "query/model/condition.h"

namespace kestrune {

namespace {

// A selection with more parts than this is left to the row engine: its compiled form would
// gain little over walking it.
constexpr std::size_t most_nodes = 64;

bool is_and_node(const query_node& n) { return n.is_and() || (n.connective != 0 && n.op == pred_op::bounds); }

// The stored field of `table` that `binding` reads as it lies in the record, as the row engine
// reads it without a copy: its number (0 the key), or nothing.
std::optional<int> field_in_place(const column_binding* binding, const table_ref& table) {
  if (!binding || binding->table != &table) return std::nullopt;
  if (binding->ref_kind == ref_kind::constant || binding->ref_kind == ref_kind::marker) return std::nullopt;
  const dict_item_desc& d = binding->desc;
  if (table.empty_is_null || !d.correlative.empty() || d.key_part > 0 || binding->pick) return std::nullopt;
  if (d.field_number < 0 || d.field_number == column_location::record_counter ||
      d.field_number == column_location::record_length)
    return std::nullopt;
  return d.field_number;
}

// An SQL operand whose value the comparison takes unchanged: no decimal point to give a scaled
// number, no input conversion of a text.
bool compared_unchanged(const query_column& column, bool numeric) {
  if (numeric)
    return !(!column.needs_conversion && column.data_class == ValueClass::number && column.sql_scale > 0 &&
             !column.is_float);
  return !(column.needs_conversion && !column.conversion.empty());
}

bool is_constant_op(pred_op op) {
  return op == pred_op::true_ || op == pred_op::false_ || op == pred_op::unknown;
}

Truth constant_of(pred_op op) {
  return op == pred_op::true_ ? Truth::true_ : op == pred_op::false_ ? Truth::false_ : Truth::unknown;
}

}  // namespace

class FilterCompiler {
 public:
  FilterCompiler(query_block& block, const table_ref& table, RecordFilter& out)
      : block_(block), table_(table), out_(out), sql_(sql_mode(block)) {}

  std::optional<std::size_t> node(const query_node* tree) {
    if (out_.nodes_.size() >= most_nodes) return std::nullopt;
    if (!tree) return constant(Truth::true_);
    if (tree == false_node().get()) return constant(Truth::false_);
    if (tree->is_or() || is_and_node(*tree)) return chain(*tree, tree->is_or());
    if (tree->is_not()) {
      const std::optional<std::size_t> inner = node(tree->first.get());
      if (!inner) return std::nullopt;
      RecordFilter::Node n;
      n.kind = RecordFilter::Kind::negation;
      n.operands.push_back(*inner);
      return add(std::move(n));
    }
    if (tree->connective != 0) return std::nullopt;
    if (is_constant_op(tree->op)) return constant(constant_of(tree->op));
    std::optional<RecordFilter::Leaf> leaf = sql_ ? sql_leaf(*tree) : retrieval_leaf(*tree);
    if (!leaf) return std::nullopt;
    if (leaf->field != 0 && !table_.read_record) return std::nullopt;
    out_.leaves_.push_back(std::move(*leaf));
    RecordFilter::Node n;
    n.kind = RecordFilter::Kind::leaf;
    n.leaf = out_.leaves_.size() - 1;
    return add(std::move(n));
  }

 private:
  std::size_t add(RecordFilter::Node n) {
    out_.nodes_.push_back(std::move(n));
    return out_.nodes_.size() - 1;
  }
  std::size_t constant(Truth t) {
    RecordFilter::Node n;
    n.kind = RecordFilter::Kind::constant;
    n.constant = t;
    return add(std::move(n));
  }

  // A chain of one connective, its operands in the order written: the grammar nests long
  // chains in `first`.
  std::optional<std::size_t> chain(const query_node& tree, bool is_or) {
    std::vector<const query_node*> operands;
    const query_node* at = &tree;
    while (at && (is_or ? at->is_or() : is_and_node(*at))) {
      operands.push_back(at->next.get());
      at = at->first.get();
    }
    operands.push_back(at);
    RecordFilter::Node n;
    n.kind = is_or ? RecordFilter::Kind::any : RecordFilter::Kind::all;
    for (auto it = operands.rbegin(); it != operands.rend(); ++it) {
      const std::optional<std::size_t> operand = node(*it);
      if (!operand) return std::nullopt;
      n.operands.push_back(*operand);
    }
    return add(std::move(n));
  }

  // An SQL comparison of a stored field with a literal, as `sql_comparison` makes it.
  std::optional<RecordFilter::Leaf> sql_leaf(const query_node& leaf) {
    if (!is_comparison(leaf.op) || leaf.upper_col || leaf.list_col || leaf.subquery_root) return std::nullopt;
    const query_column* left = leaf.left_col.get();
    const query_column* right = leaf.right_col.get();
    if (!left || !right || !left->is_leaf() || !right->is_leaf()) return std::nullopt;
    if (left->set_function != 0 || right->set_function != 0 || !left->value_ref.empty()) return std::nullopt;
    // A literal reads as its constant binding's value where it has one, else as its text.
    if (right->kind != column_kind::literal && right->kind != column_kind::text_literal) return std::nullopt;
    if (right->binding && (right->binding->ref_kind != ref_kind::constant || right->binding->pick))
      return std::nullopt;
    if ((block_.grouping & 0x3) != 0) return std::nullopt;
    const std::optional<int> field = field_in_place(left->binding, table_);
    if (!field) return std::nullopt;
    // A member of an association compares as many values as the association has rows.
    if (association_of_member(block_, left)) return std::nullopt;
    RecordFilter::Leaf out;
    out.field = *field;
    out.cmp.numeric = left->is_number || right->is_number;
    out.cmp.right = !out.cmp.numeric && leaf.binding && leaf.binding->desc.justification == 'R';
    if (!compared_unchanged(*left, out.cmp.numeric) || !compared_unchanged(*right, out.cmp.numeric))
      return std::nullopt;
    out.right = right->binding ? right->binding->desc.constant : right->text;
    if (out.cmp.numeric && out.right.empty()) out.right = "0";
    out.empty_is_zero = out.cmp.numeric;
    out.ctx.op = leaf.op;
    out.ctx.every = leaf.block_mode;
    out.ctx.list = &leaf;
    out.conversion = left->conversion;
    out.single = leaf.single_pair;
    out.pair = out.single && is_comparison(leaf.op);
    out.by_position = leaf.leaf_flag;
    out.all = leaf.all_values;
    return out;
  }

  // A retrieval comparison of a stored field with a value, as `retrieval_comparison` makes it.
  std::optional<RecordFilter::Leaf> retrieval_leaf(const query_node& leaf) {
    if (leaf.value.empty() && leaf.first && leaf.first->binding) return std::nullopt;
    const std::optional<int> field = field_in_place(leaf.binding, table_);
    if (!field) return std::nullopt;
    RecordFilter::Leaf out;
    out.field = *field;
    out.sql = false;
    out.cmp.right = leaf.right_justified;
    out.right = leaf.value;
    out.ctx.op = leaf.op;
    out.ctx.every = leaf.block_mode;
    out.ctx.sql = false;
    out.ctx.list = &leaf;
    out.conversion = leaf.conversion;
    return out;
  }

  query_block& block_;
  const table_ref& table_;
  RecordFilter& out_;
  bool sql_;
};

std::unique_ptr<RecordFilter> RecordFilter::compile(query_block& block, const table_ref& table,
                                                    const query_node* where) {
  if (!where) return nullptr;
  auto filter = std::make_unique<RecordFilter>();
  FilterCompiler compiler(block, table, *filter);
  const std::optional<std::size_t> root = compiler.node(where);
  if (!root) return nullptr;
  filter->root_ = *root;
  filter->where_ = where;
  for (Leaf& leaf : filter->leaves_) {
    if (is_comparison(leaf.ctx.op)) {
      // What `mv_compare` and `compare_pair` do with one value against one value.
      leaf.by_pair = leaf.sql && leaf.pair;
      leaf.by_pair_if_one = !leaf.sql && !leaf.ctx.single_left && is_one_value(leaf.right);
      if (leaf.by_pair || leaf.by_pair_if_one)
        leaf.constant = ConstantComparison(leaf.cmp, leaf.right, leaf.ctx.op);
    }
    filter->last_field_ = std::max(filter->last_field_, leaf.field);
    filter->compares_text_ = filter->compares_text_ || (!leaf.cmp.numeric && !leaf.cmp.right);
  }
  const Node& top = filter->nodes_[filter->root_];
  if (top.kind == Kind::leaf) {
    filter->chain_.push_back(top.leaf);
  } else if (top.kind == Kind::all || top.kind == Kind::any) {
    for (const std::size_t operand : top.operands) {
      const Node& n = filter->nodes_[operand];
      if (n.kind != Kind::leaf) {
        filter->chain_.clear();
        break;
      }
      filter->chain_.push_back(n.leaf);
    }
    filter->chain_is_or_ = top.kind == Kind::any;
  }
  return filter;
}

void RecordFilter::ask_collation() const {
  if (compares_text_) bytes_ = texts_compare_by_bytes();
}

bool RecordFilter::passes(STR key, STR record) const {
  fields_.find(record, last_field_);
  if (chain_.empty()) return eval_operand(root_, key, record) == Truth::true_;
  // Only true passes: AND fails at the first operand that is not true, OR passes at the first
  // that is.
  for (const std::size_t leaf : chain_)
    if ((eval_leaf(leaves_[leaf], key, record) == Truth::true_) == chain_is_or_) return chain_is_or_;
  return !chain_is_or_;
}

Truth RecordFilter::eval(std::size_t index, STR key, STR record) const {
  const Node& n = nodes_[index];
  switch (n.kind) {
    case Kind::constant: return n.constant;
    case Kind::leaf: return eval_leaf(leaves_[n.leaf], key, record);
    case Kind::negation: {
      const Truth inner = eval(n.operands.front(), key, record);
      return inner == Truth::unknown ? inner : inner == Truth::true_ ? Truth::false_ : Truth::true_;
    }
    case Kind::all:
    case Kind::any: {
      // OR: true at the first true operand; AND: false at the first false one. Otherwise an
      // unknown operand makes the chain unknown.
      const Truth decisive = n.kind == Kind::any ? Truth::true_ : Truth::false_;
      bool unknown = false;
      for (const std::size_t operand : n.operands) {
        const Truth t = eval_operand(operand, key, record);
        if (t == decisive) return decisive;
        unknown = unknown || t == Truth::unknown;
      }
      return unknown ? Truth::unknown : n.kind == Kind::any ? Truth::false_ : Truth::true_;
    }
  }
  return Truth::unknown;
}

Truth RecordFilter::eval_values(const Leaf& leaf, STR left) const {
  ValueComparer cmp = leaf.cmp;
  cmp.bytes = bytes_;
  PairContext ctx = leaf.ctx;
  ctx.conversion = leaf.conversion;
  if (!leaf.sql) return mv_compare(cmp, left, leaf.right, {}, ctx, false);
  if (leaf.single) return mv_compare_single(cmp, left, leaf.right, {}, ctx);
  if (leaf.by_position) return mv_compare_remove(cmp, left, leaf.right, ctx);
  return mv_compare(cmp, left, leaf.right, {}, ctx, leaf.all);
}

}  // namespace kestrune
