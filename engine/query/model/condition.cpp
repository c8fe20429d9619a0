// Condition trees: leaves, connectives, rewrites, WHEN grouping and key images.

#include "query/model/condition.h"

#include <algorithm>
#include <cstring>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/numbers/number.h"
#include "base/text/collate.h"
#include "base/text/strings.h"
#include "conv/codes/conversion.h"
#include "file/descriptor.h"
#include "query/model/block.h"

namespace kestrune {

namespace {

bool is_null_literal(const query_column* c) {
  return c && c->is_leaf() && (c->kind == column_kind::text_literal || c->kind == column_kind::literal) &&
         c->text == sql_null_text();
}

bool is_literal(const query_column* c) {
  return c && c->is_leaf() &&
         (c->kind == column_kind::text_literal || c->kind == column_kind::literal ||
          c->kind == column_kind::explicit_id);
}

bool is_field(const query_column* c) { return c && c->is_leaf() && c->kind == column_kind::field; }

bool is_correlative_code(STR conversion) {
  return conversion.starts_with('A') || conversion.starts_with('F');
}

// The value of a literal in internal form under `conversion`; the text as written when the
// conversion does not take it.
std::string internal_value(const query_column& literal, STR conversion) {
  if (!literal.needs_conversion || conversion.empty() || is_correlative_code(conversion)) return literal.text;
  std::string out;
  return iconv(literal.text, conversion, out) == ConvStatus::ok ? out : literal.text;
}

query_block* building_block(QueryStatement& statement) {
  return statement.building ? statement.building : statement.top();
}

// Visits every slot of a tree, children before their parent. `f` may replace the node in the
// slot it is given. No recursion: trees of long OR chains are deep.
template <class F>
void post_order(QueryNodePtr& root, F f) {
  struct Frame {
    QueryNodePtr* slot;
    bool expanded;
  };
  std::vector<Frame> stack{{&root, false}};
  while (!stack.empty()) {
    Frame& top = stack.back();
    QueryNodePtr& slot = *top.slot;
    if (!slot || slot == false_node()) {
      stack.pop_back();
      continue;
    }
    if (!top.expanded) {
      top.expanded = true;
      if (slot->next) stack.push_back({&slot->next, false});
      if (slot->first) stack.push_back({&slot->first, false});
      continue;
    }
    stack.pop_back();
    f(slot);
  }
}

// Every leaf of a tree, in order.
std::vector<query_node*> leaves_of(query_node* tree) {
  std::vector<query_node*> out;
  std::vector<query_node*> stack;
  if (tree) stack.push_back(tree);
  while (!stack.empty()) {
    query_node* n = stack.back();
    stack.pop_back();
    if (n->is_leaf()) {
      out.push_back(n);
      continue;
    }
    if (n->next) stack.push_back(n->next.get());
    if (n->first) stack.push_back(n->first.get());
  }
  return out;
}

pred_op complement(pred_op op) {
  constexpr std::pair<pred_op, pred_op> pairs[] = {{pred_op::greater, pred_op::less_equal},
                                                   {pred_op::equal, pred_op::not_equal},
                                                   {pred_op::greater_equal, pred_op::less},
                                                   {pred_op::matches, pred_op::not_matches},
                                                   {pred_op::said, pred_op::not_said},
                                                   {pred_op::is_null, pred_op::is_not_null},
                                                   {pred_op::true_, pred_op::false_},
                                                   {pred_op::in_list, pred_op::not_in_list},
                                                   {pred_op::in_subquery, pred_op::not_in_subquery},
                                                   {pred_op::between, pred_op::not_between}};
  for (const auto& [a, b] : pairs) {
    if (op == a) return b;
    if (op == b) return a;
  }
  return op;
}

bool same_clause(const query_node* a, const query_node* b) { return a->clause == b->clause; }

bool lower_bound(pred_op op) { return op == pred_op::greater || op == pred_op::greater_equal; }
bool upper_bound(pred_op op) { return op == pred_op::less || op == pred_op::less_equal; }

// A comparison leaf that may take part in a BETWEEN: single-valued, with a binding.
bool bound_leaf(const query_node* n) {
  return n && n->is_leaf() && n->first == nullptr && n->binding && is_comparison(n->op) &&
         n->value_multi == 'S' && (lower_bound(n->op) || upper_bound(n->op));
}

void append_be16(std::string& out, std::uint32_t v) {
  out += static_cast<char>((v >> 8) & 0xFF);
  out += static_cast<char>(v & 0xFF);
}
void append_be32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

// The association a WHEN leaf belongs to; false after its warning.
bool leaf_association(const QueryStatement& statement, const query_node& leaf, column_binding*& binding) {
  binding = nullptr;
  if (statement.sql) {
    for (const ColumnPtr* side : {&leaf.left_col, &leaf.right_col, &leaf.upper_col}) {
      column_binding* first = nullptr;
      if (!*side) continue;
      if (!assoc_column_check(side->get(), first)) return false;
      if (first && binding && first->association() != binding->association()) {
        warning(msg::query_when_two_associations);
        return false;
      }
      if (first && !binding) binding = first;
    }
  } else if (leaf.binding && leaf.binding->multivalued()) {
    binding = leaf.binding;
  }
  if (!binding) {
    warning(msg::query_when_single_valued);
    return false;
  }
  return true;
}

bool association_shown(const query_block& block, STR association) {
  for (const auto& shown : block.output_columns) {
    const column_binding* b =
        shown->binding ? shown->binding : (shown->column ? shown->column->binding : nullptr);
    if (b && b->multivalued() && b->association() == association) return true;
  }
  // An UPDATE shows what it sets: its WHEN chooses the values that SET changes.
  for (const ColumnPtr& target : block.set_list) {
    const column_binding* b = target ? target->binding : nullptr;
    if (b && b->multivalued() && b->association() == association) return true;
  }
  return false;
}

}  // namespace

query_node::~query_node() {
  std::vector<QueryNodePtr> pending;
  auto take = [&](query_node& n) {
    if (n.first) pending.push_back(std::move(n.first));
    if (n.next) pending.push_back(std::move(n.next));
  };
  take(*this);
  while (!pending.empty()) {
    QueryNodePtr n = std::move(pending.back());
    pending.pop_back();
    if (n.use_count() == 1) take(*n);
  }
}

const QueryNodePtr& false_node() {
  static const QueryNodePtr node = [] {
    auto n = std::make_shared<query_node>();
    n->op = pred_op::false_;
    return n;
  }();
  return node;
}

bool is_true(const query_node* node) { return !node || (node->is_leaf() && node->op == pred_op::true_); }
bool is_false(const query_node* node) {
  return node == false_node().get() || (node && node->is_leaf() && node->op == pred_op::false_);
}

namespace {
bool is_marker(const query_column* c) { return c && c->is_leaf() && c->kind == column_kind::marker; }
}  // namespace

bool dml_operand_check(query_column* left, query_column* right, query_column* upper, query_column* list) {
  const bool left_marker = is_marker(left), right_marker = is_marker(right), upper_marker = is_marker(upper);
  if (left_marker && (right_marker || upper_marker)) {
    warning(msg::query_two_markers);
    return false;
  }
  if (left_marker) {
    // Against a list, the first of its values that is no marker gives the class, to the list's
    // markers as well; a list of markers only leaves nothing to take it from.
    const query_column* other = right;
    for (const query_column* item = list; !other && item; item = item->right.get())
      if (!is_marker(item)) other = item;
    if (list && !other) {
      warning(msg::query_two_markers);
      return false;
    }
    if (other && !is_marker(other)) {
      marker_type_bind(left, other->data_class, other->is_float, other->sql_scale, false);
      marker_list_type(list, other->data_class, other->is_float, other->sql_scale);
    }
    return true;
  }
  if (!left) return true;
  const auto from_left = [&](query_column* operand) {
    marker_type_bind(operand, left->data_class, left->is_float, left->sql_scale, false);
  };
  from_left(right);
  from_left(upper);
  marker_list_type(list, left->data_class, left->is_float, left->sql_scale);
  return true;
}

QueryNodePtr qtree_node_new(QueryNodePtr first, std::int16_t connective, QueryNodePtr next,
                            ClauseKind clause) {
  auto n = std::make_shared<query_node>();
  if (!first) {
    n->connective = query_token::or_;
    n->first = false_node();
    n->next = std::move(next);
    n->clause = ClauseKind::default_or;
    return n;
  }
  n->connective = connective;
  n->first = std::move(first);
  n->next = std::move(next);
  n->clause = clause;
  return n;
}

bool sql_type_compatible(const QueryStatement& statement, ValueClass left, pred_op op, ValueClass right) {
  if (op == pred_op::matches || op == pred_op::not_matches || op == pred_op::said ||
      op == pred_op::not_said) {
    if (left == ValueClass::text) return true;
    warning(msg::query_pattern_class);
    return false;
  }
  const bool ok = (left == right && (left == ValueClass::bit || left == ValueClass::date ||
                                     left == ValueClass::time || left == ValueClass::text)) ||
                  (is_number_class(left) && is_number_class(right));
  if (!ok) {
    const stmt_block* stmt = statement.stmt();
    warning(msg::query_compare_classes, value_class_word(left), value_class_word(right),
            stmt ? STR(stmt->text) : STR());
  }
  return ok;
}

namespace {

/// The class a comparison with `right` compares against: a subquery's first output column's.
ValueClass compared_class(const query_column& right) {
  if (right.kind != column_kind::subquery || !right.subquery_block ||
      right.subquery_block->output_columns.empty())
    return right.data_class;
  const column_spec& first = *right.subquery_block->output_columns.front();
  const column_binding* b = first.binding ? first.binding : (first.column ? first.column->binding : nullptr);
  if (first.column) return first.column->data_class;
  if (b) return b->desc.data_class;
  return right.data_class;
}

/// The types of the sides must agree, unless one side is the null literal; a warning says
/// which do not.
bool leaf_types_agree(QueryStatement& statement, query_column* left, query_column* right, query_column* upper,
                      pred_op op) {
  const bool null_side = is_null_literal(left) || is_null_literal(right);
  if (!left || !right || null_side || op == pred_op::exists) return true;
  const ValueClass right_class = compared_class(*right);
  if (right->kind == column_kind::text_literal && left->sql_type != sql_type_code::none &&
      left->data_class == ValueClass::text)
    qcol_literals_restore(right);
  if (!sql_type_compatible(statement, left->data_class, op, right_class)) return false;
  return !upper || is_null_literal(upper) ||
         sql_type_compatible(statement, left->data_class, op, upper->data_class);
}

/// The value the leaf compares with and its conversion: a literal side in the other side's
/// internal form, or the text of a column of an outer block.
void set_leaf_value(query_node& leaf, const query_block* block, query_column* left, query_column* right,
                    pred_op op, bool null_test) {
  const bool outer_left = is_field(left) && left->resolved_block && left->resolved_block != block;
  if (left && outer_left && right) {
    leaf.value = right->text;
    leaf.conversion = right->conversion;
  } else if (left && is_literal(left) && right) {
    leaf.value = internal_value(*left, right->conversion);
    leaf.conversion = right->conversion;
  } else if (op == pred_op::is_null || op == pred_op::is_not_null || null_test) {
    if (right && left) right->needs_conversion = left->is_number;
  } else if (left && right) {
    const bool outer_right = is_field(right) && right->resolved_block && right->resolved_block != block;
    const bool plain_subquery =
        right->kind == column_kind::subquery && right->subquery_block && !right->subquery_block->correlated;
    if (outer_right || plain_subquery) {
      leaf.conversion = left->conversion;
    } else if (is_literal(right)) {
      leaf.value = internal_value(*right, left->conversion);
      leaf.conversion = left->conversion;
    }
  }
}

/// BETWEEN two literals: false, after a warning, when the lower one sorts after the upper.
/// A null bound is never out of order.
bool between_in_order(const query_node& leaf, const query_column& left, const query_column* right,
                      const query_column& upper) {
  const bool dated = left.data_class == ValueClass::date || left.data_class == ValueClass::time;
  std::string upper_value = upper.text;
  if (is_literal(&upper) && !dated) upper_value = internal_value(upper, left.conversion);
  if (!is_literal(&upper) || !is_literal(right)) return true;
  // A null bound has no order: the test is unknown or false row by row.
  if (is_null_literal(right) || is_null_literal(&upper)) return true;
  const std::string& low = leaf.value.empty() ? right->text : leaf.value;
  const bool numbers = numform(low) && numform(upper_value);
  const int order = numbers ? compare(low, upper_value, 0)
                            : comp(low, upper_value, left.right_justified ? Justify::right : Justify::left);
  if (order <= 0) return true;
  warning(msg::query_between_reversed);
  return false;
}

/// Each item of an IN list must be of the left side's class (numbers go with numbers, the null
/// literal with anything); false after a warning that shows the first that is not. The items
/// that want it take the left side's internal form.
bool in_list_fits(const query_column* left, query_column* list) {
  for (query_column* item = list; item; item = item->right.get()) {
    if (left && left->data_class == ValueClass::text) qcol_literals_restore(item);
    const bool fits = !left || (item->data_class == left->data_class) ||
                      (is_number_class(item->data_class) && is_number_class(left->data_class)) ||
                      is_null_literal(item);
    if (!fits) {
      std::string shown = item->text;
      if (item->data_class == ValueClass::date || item->data_class == ValueClass::time) {
        std::string out;
        const STR code = left->conversion.empty() ? (item->data_class == ValueClass::date ? "D" : "MTS")
                                                  : STR(left->conversion);
        if (oconv(item->text, code, out) == ConvStatus::ok) shown = out;
      }
      warning(msg::query_in_list_class, shown);
      return false;
    }
    if (item->needs_conversion && left && !left->is_number)
      item->text = internal_value(*item, left->conversion);
  }
  return true;
}

}  // namespace

QueryNodePtr sql_pred_leaf(QueryStatement& statement, ColumnPtr left, ColumnPtr right, ColumnPtr upper,
                           int op_code, bool null_test, ColumnPtr list, std::shared_ptr<void> subquery_root) {
  const bool against_subquery = op_code & subquery_op_flag;
  const auto op = static_cast<pred_op>(op_code & ~subquery_op_flag);
  if (!dml_operand_check(left.get(), right.get(), upper.get(), list.get())) return nullptr;
  query_block* block = building_block(statement);
  if (!leaf_types_agree(statement, left.get(), right.get(), upper.get(), op)) return nullptr;

  auto leaf = std::make_shared<query_node>();
  leaf->op = op;
  leaf->clause = ClauseKind::where;
  leaf->block_mode = block && block->every;
  leaf->binding = left ? left->binding : nullptr;
  leaf->right_justified = left && left->right_justified;
  if (against_subquery && right && right->subquery_block)
    leaf->subquery_correlated = right->subquery_block->correlated;
  set_leaf_value(*leaf, block, left.get(), right.get(), op, null_test);
  if ((op == pred_op::between || op == pred_op::not_between) && left && upper &&
      !between_in_order(*leaf, *left, right.get(), *upper))
    return nullptr;
  if ((op == pred_op::in_list || op == pred_op::not_in_list) && !in_list_fits(left.get(), list.get()))
    return nullptr;

  leaf->leaf_flag = is_field(left.get()) && is_field(right.get()) && left->binding && right->binding &&
                    left->binding->table == right->binding->table && !left->binding->association().empty() &&
                    left->binding->association() == right->binding->association();
  const bool subquery = right && right->kind == column_kind::subquery;
  leaf->single_pair =
      (!left || left->single_valued) && (!right || right->single_valued) && !subquery && !leaf->leaf_flag;
  leaf->value_multi = left && !left->single_valued ? 'M' : 'S';
  if (left && !statement.no_index) leaf->index_info = left->index_info;
  if (op == pred_op::in_subquery || op == pred_op::not_in_subquery)
    leaf->subquery_root = std::move(subquery_root);
  leaf->left_col = std::move(left);
  leaf->right_col = std::move(right);
  leaf->upper_col = std::move(upper);
  leaf->list_col = std::move(list);
  return leaf;
}

std::string match_pattern_from_wildcards(STR text) {
  const bool leading = text.starts_with('[');
  const bool trailing = text.size() > (leading ? 1u : 0u) && text.ends_with(']');
  if (!leading && !trailing && text.find('^') == STR::npos) return std::string(text);
  STR body = text;
  if (leading) body.remove_prefix(1);
  if (trailing) body.remove_suffix(1);
  const bool quoted = text.find_first_of("'\"") != STR::npos;
  std::string out = leading ? "..." : "";
  std::string literal;
  auto flush = [&] {
    if (literal.empty()) return;
    out += quoted ? literal : "'" + literal + "'";
    literal.clear();
  };
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c == '\'' || c == '"') {
      flush();
      const std::size_t end = body.find(c, i + 1);
      const std::size_t stop = end == STR::npos ? body.size() : end + 1;
      out += body.substr(i, stop - i);
      i = stop - 1;
    } else if (c == '^') {
      flush();
      out += "1X";
    } else {
      literal += c;
    }
  }
  flush();
  if (trailing) out += "...";
  return out;
}

QueryNodePtr with_pred_leaf(QueryStatement& statement, const field_ref& ref, pred_op op, STR value,
                            const field_ref* second, WithLeafOptions options) {
  query_block* block = building_block(statement);
  auto leaf_for = [&](const field_ref& r, const ColumnClause* qualifiers) {
    auto leaf = std::make_shared<query_node>();
    dict_item_desc desc = dict_item_describe({statement, r.scope}, r, qualifiers);
    desc.ref_kind = ref_kind::field;
    const bool correlative = !desc.correlative.empty();
    leaf->conversion = desc.conversion;
    leaf->right_justified = desc.justification == 'R';
    const std::int32_t field_number = desc.field_number;
    bool created = false;
    if (block) leaf->binding = qcol_scope(*block, r.scope, std::move(desc), created);
    leaf->value_multi = leaf->binding && leaf->binding->multivalued() ? 'M' : 'S';
    bool correlative_conversion = false;
    for (std::size_t at = 0; at <= leaf->conversion.size();) {
      const std::size_t end = leaf->conversion.find(mark::value, at);
      if (is_correlative_code(STR(leaf->conversion).substr(at))) correlative_conversion = true;
      if (end == std::string::npos) break;
      at = end + 1;
    }
    if (r.scope && (field_number != 0 || correlative || correlative_conversion))
      r.scope->needs_record = r.scope->read_record = true;
    leaf->op = op;
    leaf->clause = ClauseKind::with;
    leaf->block_mode = block && block->every;
    if (leaf->binding && !statement.no_index) leaf->index_info = leaf->binding->index;
    return leaf;
  };
  QueryNodePtr leaf = leaf_for(ref, options.qualifiers);
  if (options.in_when && leaf->value_multi != 'M') fatal(msg::query_when_field_single, ref.name);
  if (second) {
    leaf->first = leaf_for(*second, options.second_qualifiers);
    leaf->single_pair = leaf->value_multi == 'S' && leaf->first->value_multi == 'S';
    return leaf;
  }
  const std::string pattern = match_pattern_from_wildcards(value);
  const bool wildcards = pattern != value;
  if (statement.pick_syntax && ((wildcards && (op == pred_op::equal || op == pred_op::not_equal)) ||
                                op == pred_op::matches || op == pred_op::not_matches)) {
    leaf->op = (op == pred_op::equal || op == pred_op::matches) ? pred_op::matches : pred_op::not_matches;
    leaf->value = pattern;
  } else {
    leaf->value = std::string(value);
    if (is_comparison(op) && !leaf->conversion.empty() && !is_correlative_code(leaf->conversion)) {
      std::string out;
      if (iconv(value, leaf->conversion, out) == ConvStatus::ok)
        leaf->value = std::move(out);
      else
        warning(msg::query_value_not_converted, value, ref.name);
    }
  }
  leaf->single_pair = leaf->value_multi == 'S';
  return leaf;
}

void qtree_free(QueryStatement& statement, QueryNodePtr& tree) {
  if (!tree || tree == false_node()) {
    tree.reset();
    return;
  }
  if (tree->shared_leaf && tree.use_count() == 1) {
    tree->result_cache = 0;
    std::erase(statement.shared_leaves, tree.get());
  }
  tree.reset();
}

QueryNodePtr qtree_negate(QueryNodePtr tree) {
  if (!tree) return false_node();
  if (tree == false_node()) return nullptr;
  if (tree->is_not()) return tree->first;  // NOT NOT x is x
  std::vector<query_node*> stack{tree.get()};
  while (!stack.empty()) {
    query_node* n = stack.back();
    stack.pop_back();
    if (n->is_leaf()) {
      n->op = complement(n->op);
      continue;
    }
    if (n->is_and() || n->is_or()) n->connective = n->is_and() ? query_token::or_ : query_token::and_;
    for (QueryNodePtr* child : {&n->first, &n->next}) {
      if (!*child) {
        *child = false_node();
      } else if (*child == false_node()) {
        child->reset();
      } else if ((*child)->is_not()) {
        // NOT NOT x is x.
        *child = (*child)->first;
      } else {
        stack.push_back(child->get());
      }
    }
  }
  return tree;
}

void qtree_and_precedence(QueryNodePtr& tree) {
  struct Frame {
    QueryNodePtr* slot;
    int stage;
  };
  std::vector<Frame> stack{{&tree, 0}};
  while (!stack.empty()) {
    Frame frame = stack.back();
    stack.pop_back();
    QueryNodePtr& slot = *frame.slot;
    if (!slot || slot->is_leaf() || slot == false_node()) continue;
    if (frame.stage == 0) {
      stack.push_back({frame.slot, 1});
      stack.push_back({&slot->first, 0});
      continue;
    }
    QueryNodePtr node = slot;
    if (node->is_and() && node->first && node->first->is_or() && same_clause(node.get(), node->first.get())) {
      // AND(OR(a, b), c) becomes OR(a, AND(c, b)), reusing the two nodes.
      QueryNodePtr or_node = node->first;
      QueryNodePtr b = std::move(or_node->next);
      QueryNodePtr c = std::move(node->next);
      node->first = std::move(c);
      node->next = std::move(b);
      or_node->next = node;
      slot = or_node;
    }
    stack.push_back({&slot->next, 0});
  }
}

void qtree_between_to_and(query_node* tree) {
  std::vector<query_node*> stack;
  if (tree) stack.push_back(tree);
  while (!stack.empty()) {
    query_node* n = stack.back();
    stack.pop_back();
    if (n == false_node().get()) continue;
    if (n->is_leaf() && n->op == pred_op::bounds) {
      n->connective = query_token::and_;
      n->op = pred_op::none;
    }
    if (n->first) stack.push_back(n->first.get());
    if (n->next) stack.push_back(n->next.get());
  }
}

QueryNodePtr qtree_fold_constants(QueryNodePtr tree) {
  if (!tree) return tree;
  post_order(tree, [](QueryNodePtr& slot) {
    query_node& n = *slot;
    if (!n.is_and() && !n.is_or()) return;
    const bool first_true = is_true(n.first.get()), next_true = is_true(n.next.get());
    const bool first_false = is_false(n.first.get()), next_false = is_false(n.next.get());
    if (n.is_or()) {
      if (first_true || next_true)
        slot = nullptr;
      else if (first_false)
        slot = n.next;
      else if (next_false)
        slot = n.first;
    } else {
      if (first_false || next_false)
        slot = false_node();
      else if (first_true)
        slot = n.next;
      else if (next_true)
        slot = n.first;
    }
  });
  // A null root is TRUE; post_order skips it, so the result is the root as rewritten.
  return tree;
}

void qtree_bounds_to_between(QueryNodePtr& tree) {
  // Each maximal AND chain of one clause is read as a list of terms; a lower and an upper bound
  // on one single-valued binding become one BETWEEN at the place of the first of the two.
  std::vector<QueryNodePtr*> roots{&tree};
  while (!roots.empty()) {
    QueryNodePtr* root = roots.back();
    roots.pop_back();
    if (!*root || *root == false_node()) continue;
    if (!(*root)->is_and()) {
      if ((*root)->first && !(*root)->is_leaf()) roots.push_back(&(*root)->first);
      if ((*root)->next && !(*root)->is_leaf()) roots.push_back(&(*root)->next);
      continue;
    }
    const ClauseKind clause = (*root)->clause;
    std::vector<QueryNodePtr> terms;
    std::vector<QueryNodePtr> chain{*root};
    while (!chain.empty()) {
      QueryNodePtr n = chain.back();
      chain.pop_back();
      if (n && n->is_and() && n->clause == clause) {
        chain.push_back(n->next);
        chain.push_back(n->first);
      } else {
        terms.push_back(n);
      }
    }
    bool paired = false;
    for (std::size_t i = 0; i < terms.size(); ++i) {
      if (!bound_leaf(terms[i].get())) continue;
      for (std::size_t j = i + 1; j < terms.size(); ++j) {
        QueryNodePtr& a = terms[i];
        QueryNodePtr& b = terms[j];
        if (!bound_leaf(b.get()) || a->binding != b->binding || a->clause != b->clause) continue;
        if (lower_bound(a->op) == lower_bound(b->op)) continue;
        auto between = std::make_shared<query_node>();
        between->op = pred_op::bounds;
        between->clause = a->clause;
        between->binding = a->binding;
        between->value_multi = 'S';
        between->single_pair = true;
        between->first = lower_bound(a->op) ? a : b;
        between->next = lower_bound(a->op) ? b : a;
        a = between;
        terms.erase(terms.begin() + static_cast<std::ptrdiff_t>(j));
        paired = true;
        break;
      }
    }
    if (paired) {
      QueryNodePtr rebuilt = terms.front();
      for (std::size_t i = 1; i < terms.size(); ++i) {
        auto n = std::make_shared<query_node>();
        n->connective = query_token::and_;
        n->clause = clause;
        n->first = std::move(rebuilt);
        n->next = terms[i];
        rebuilt = std::move(n);
      }
      *root = std::move(rebuilt);
    }
    // Terms that are themselves OR or NOT trees hold further chains.
    std::vector<QueryNodePtr*> inner{root};
    while (!inner.empty()) {
      QueryNodePtr* s = inner.back();
      inner.pop_back();
      if (!*s || (*s)->is_leaf() || *s == false_node()) continue;
      if ((*s)->is_and() && (*s)->clause == clause) {
        inner.push_back(&(*s)->first);
        inner.push_back(&(*s)->next);
      } else {
        if ((*s)->first) roots.push_back(&(*s)->first);
        if ((*s)->next) roots.push_back(&(*s)->next);
      }
    }
  }
}

bool assoc_column_check(const query_column* column, column_binding*& first) {
  first = nullptr;
  std::vector<const query_column*> stack;
  if (column) stack.push_back(column);
  while (!stack.empty()) {
    const query_column* c = stack.back();
    stack.pop_back();
    if (c->binding) {
      if (c->binding->multivalued()) {
        if (!first) {
          first = c->binding;
        } else if (first->association() != c->binding->association()) {
          warning(msg::query_when_two_associations);
          return false;
        }
      } else if (c->binding->assoc_key_position != 0) {
        warning(msg::query_when_association_key);
        return false;
      }
    }
    for (const ColumnPtr* link : {&c->left, &c->right})
      if (*link) stack.push_back(link->get());
  }
  return true;
}

void query_ref_track(query_block& block, column_binding* binding) {
  if (block.current_restriction < 0 ||
      static_cast<std::size_t>(block.current_restriction) >= block.restrictions.size())
    return;
  auto& refs = block.restrictions[block.current_restriction].references;
  if (std::find(refs.begin(), refs.end(), binding) == refs.end()) refs.push_back(binding);
}

bool when_clause_assoc(QueryStatement& statement, QueryNodePtr tree, std::int16_t connective) {
  query_block* block = building_block(statement);
  if (!block || !tree) return true;
  block->current_restriction = -1;
  const bool deleting = statement.kind() == query_stmt_kind::delete_;
  std::vector<query_node*> leaves = leaves_of(tree.get());
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    // TRUE and FALSE, which the grammar puts into every phrase, belong to no association.
    if (is_true(leaves[i]) || is_false(leaves[i])) continue;
    column_binding* binding = nullptr;
    if (!leaf_association(statement, *leaves[i], binding)) return false;
    if (block->current_restriction >= 0) {
      RestrictionEntry& entry = block->restrictions[block->current_restriction];
      if (binding->association() != entry.name) {
        warning(msg::query_when_two_associations);
        return false;
      }
      query_ref_track(*block, binding);
      continue;
    }
    if (statement.sql && binding->assoc_key_position != 0) {
      warning(msg::query_when_association_key);
      return false;
    }
    if (!deleting && !association_shown(*block, binding->association())) {
      warning(msg::query_when_not_output);
      return false;
    }
    const auto existing =
        std::find_if(block->restrictions.begin(), block->restrictions.end(),
                     [&](const RestrictionEntry& e) { return e.name == binding->association(); });
    if (existing != block->restrictions.end()) {
      existing->condition = existing->condition
                                ? qtree_node_new(existing->condition, connective, tree, ClauseKind::where)
                                : tree;
      block->current_restriction = static_cast<std::int16_t>(existing - block->restrictions.begin());
      i = static_cast<std::size_t>(-1);  // walk the tree again against this entry
      continue;
    }
    RestrictionEntry entry;
    entry.name = std::string(binding->association());
    entry.table = binding->table;
    entry.condition = tree;
    block->restrictions.push_back(std::move(entry));
    block->current_restriction = static_cast<std::int16_t>(block->restrictions.size() - 1);
    query_ref_track(*block, binding);
  }
  return true;
}

std::string query_key_layout(const query_block& block) {
  std::string out("\xFF\xFF\x00\x01", 4);
  append_be16(out, static_cast<std::uint32_t>(block.tables.size()));
  out.append(2, '\0');
  for (const auto& table : block.tables) {
    const STR name = table_ref_name(*table);
    append_be16(out, static_cast<std::uint32_t>(name.size()));
    out += name;
    out.append(4, '\0');
  }
  return out;
}

std::string qcols_key_image(const query_block& block) {
  std::string out;
  for (const auto& table : block.tables) {
    append_be16(out, static_cast<std::uint32_t>(table->value_position));
    append_be16(out, static_cast<std::uint32_t>(table->subvalue_position));
    if (table->rows_in_memory) {
      append_be32(out, static_cast<std::uint32_t>(table->record.size()));
      out += table->record;
    } else {
      append_be16(out, static_cast<std::uint32_t>(table->key.size()));
      out += table->key;
    }
  }
  const auto total = static_cast<std::uint32_t>(out.size() + 1);
  out += '\x0A';
  char native[4];
  std::memcpy(native, &total, 4);
  out.append(native, 4);
  return out;
}

}  // namespace kestrune
