// Negation pushing, OR distribution and cost ordering of selection trees.

#include "exec/optimise/rewrite.h"

#include <utility>

#include "platform/config.h"
#include "platform/segments/process_segment.h"
#include "platform/segments/system_segment.h"

namespace kestrune {

namespace {

struct RewritePass {
  QueryStatement& statement;
  std::int64_t limit;
  bool changed = false;
  bool stopped = false;
};

QueryNodePtr connective(std::int16_t kind, QueryNodePtr first, QueryNodePtr next, ClauseKind clause) {
  auto node = std::make_shared<query_node>();
  node->connective = kind;
  node->first = std::move(first);
  node->next = std::move(next);
  node->clause = clause;
  return node;
}

QueryNodePtr negation(QueryNodePtr operand, RewritePass& pass, ClauseKind clause) {
  pass.statement.node_memory += rewrite_node_cost;
  return connective(query_token::not_, std::move(operand), nullptr, clause);
}

// Two operands are the same condition when they are one node, or connectives of one kind over
// the same operands.
bool same_condition(const query_node* a, const query_node* b) {
  if (a == b) return true;
  if (!a || !b || a->is_leaf() || b->is_leaf() || a->connective != b->connective) return false;
  return same_condition(a->first.get(), b->first.get()) && same_condition(a->next.get(), b->next.get());
}

// NOT (a <> b) is a = b when both sides are one value each, nulls included (either way the
// answer is unknown for a null): as an equality it can serve a key or a join. The leaf is
// changed in place, so only one that no other tree shares.
bool negated_inequality(const query_node& leaf, const RewritePass& pass) {
  return pass.statement.sql && leaf.is_leaf() && leaf.op == pred_op::not_equal && leaf.single_pair &&
         !leaf.block_mode && !leaf.shared_leaf && leaf.left_col && leaf.right_col && !leaf.upper_col &&
         leaf.right_col->kind != column_kind::subquery;
}

void push_negations(QueryNodePtr& node, RewritePass& pass) {
  if (!node || node->is_leaf()) return;
  if (node->is_not()) {
    query_node* operand = node->first.get();
    if (operand && operand->is_not()) {
      node = operand->first;  // NOT NOT a is a
      pass.changed = true;
      push_negations(node, pass);
      return;
    }
    if (operand && (operand->is_and() || operand->is_or())) {
      // De Morgan holds in three-valued logic as in two.
      const std::int16_t other = operand->is_and() ? query_token::or_ : query_token::and_;
      node = connective(other, negation(operand->first, pass, operand->clause),
                        negation(operand->next, pass, operand->clause), operand->clause);
      pass.changed = true;
      push_negations(node, pass);
      return;
    }
    if (operand && negated_inequality(*operand, pass)) {
      operand->op = pred_op::equal;
      node = node->first;
      pass.changed = true;
    }
    return;
  }
  push_negations(node->first, pass);
  push_negations(node->next, pass);
  if (node->first && node->next && same_condition(node->first.get(), node->next.get())) {
    node = node->first;
    pass.changed = true;
  }
}

void share_leaf(query_node* leaf, RewritePass& pass) {
  if (leaf->shared_leaf) return;
  leaf->shared_leaf = true;
  pass.statement.shared_leaves.push_back(leaf);
}

QueryNodePtr copy_subtree(const QueryNodePtr& node, RewritePass& pass) {
  if (!node) return nullptr;
  if (node->is_leaf()) {
    share_leaf(node.get(), pass);
    return node;
  }
  pass.statement.node_memory += rewrite_node_cost;
  return connective(node->connective, copy_subtree(node->first, pass), copy_subtree(node->next, pass),
                    node->clause);
}

// OR(AND(x, y), c) becomes AND(OR(x, c), OR(y, c')), c' a copy of c.
void distribute_or_node(QueryNodePtr& node, RewritePass& pass) {
  const QueryNodePtr conjunction = node->first;
  const QueryNodePtr other = node->next;
  if (!conjunction->next) {
    node->first = conjunction->first;
    pass.changed = true;
    return;
  }
  if (conjunction->first && conjunction->first->is_leaf()) share_leaf(conjunction->first.get(), pass);
  QueryNodePtr left = connective(query_token::or_, conjunction->first, other, conjunction->clause);
  QueryNodePtr right =
      connective(query_token::or_, conjunction->next, copy_subtree(other, pass), conjunction->clause);
  pass.statement.node_memory += 2 * rewrite_node_cost;
  if (other && other->is_leaf()) share_leaf(other.get(), pass);
  node = connective(query_token::and_, std::move(left), std::move(right), node->clause);
  pass.changed = true;
}

void distribute_or(QueryNodePtr& node, RewritePass& pass) {
  if (pass.stopped || !node || node->is_leaf()) return;
  if (pass.statement.node_memory >= pass.limit) {
    pass.stopped = true;
    pass.changed = false;
    if (stmt_block* stmt = pass.statement.stmt()) stmt->options |= stmt_option::no_optimize;
    return;
  }
  if (node->is_not()) {
    distribute_or(node->first, pass);
    return;
  }
  distribute_or(node->first, pass);
  distribute_or(node->next, pass);
  if (pass.stopped || !node->is_or() || !node->first || !node->next) return;
  if (!node->first->is_and() && node->next->is_and()) std::swap(node->first, node->next);
  if (node->first->is_and()) distribute_or_node(node, pass);
}

std::int64_t operator_cost(pred_op op) {
  switch (op) {
    case pred_op::matches:
    case pred_op::not_matches:
    case pred_op::between:
    case pred_op::not_between: return 6;
    case pred_op::said:
    case pred_op::not_said: return 12;
    case pred_op::in_list:
    case pred_op::not_in_list: return 50;
    case pred_op::in_subquery:
    case pred_op::not_in_subquery:
    case pred_op::exists: return 1000;
    case pred_op::true_:
    case pred_op::false_:
    case pred_op::unknown: return 1;
    default: return 3;
  }
}

// A computed column costs more than a stored one, and one whose value passes a correlative
// more still.
std::int64_t field_cost(const query_column* column) {
  if (!column) return 25;
  if (column->field_number < 0) return 100;
  if (column->binding && !column->binding->desc.correlative.empty()) return 125;
  return 25;
}

std::int64_t binding_cost(const column_binding* binding) {
  if (!binding) return 25;
  if (binding->field_number() < 0) return 100;
  return binding->desc.correlative.empty() ? 25 : 125;
}

std::int64_t leaf_cost(const query_node& leaf) {
  if (leaf.subquery_correlated) return 1000;
  const std::int64_t base = operator_cost(leaf.op);
  if (leaf.left_col || leaf.right_col || leaf.upper_col)
    return base + operand_cost(leaf.left_col.get()) + operand_cost(leaf.right_col.get()) +
           operand_cost(leaf.upper_col.get());
  return base + binding_cost(leaf.binding) +
         (leaf.substitute_binding ? binding_cost(leaf.substitute_binding) : 2);
}

bool is_and_node(const QueryNodePtr& node) { return node && node->is_and(); }

void order_terms(QueryNodePtr& node, bool& changed) {
  if (!node || node->is_leaf()) return;
  if (node->is_not()) {
    order_terms(node->first, changed);
    return;
  }
  if (node->is_or()) {
    if (node->first && node->next && predicate_cost(node->next.get()) < predicate_cost(node->first.get()))
      std::swap(node->first, node->next);
    return;
  }
  if (!node->is_and()) return;
  if (is_and_node(node->first) && is_and_node(node->next)) {
    // AND(AND(a, b), R) becomes AND(a, AND(b, R)).
    QueryNodePtr inner = node->first;
    QueryNodePtr rest = node->next;
    node->first = inner->first;
    inner->first = inner->next;
    inner->next = std::move(rest);
    node->next = std::move(inner);
    changed = true;
  } else if (is_and_node(node->first)) {
    std::swap(node->first, node->next);
    changed = true;
  } else if (node->first && node->next) {
    // The cheapest operand of the chain comes first.
    std::int64_t minimum = predicate_cost(node->first.get());
    query_node* last = node.get();
    for (query_node* link = node->next.get(); link && link->is_and(); link = link->next.get()) {
      last = link;
      if (!link->first) continue;
      const std::int64_t cost = predicate_cost(link->first.get());
      if (cost < minimum) {
        std::swap(node->first, link->first);
        minimum = cost;
      }
    }
    if (last->next && !last->next->is_and() && predicate_cost(last->next.get()) < minimum)
      std::swap(last->first, last->next);
  }
  order_terms(node->next, changed);
  order_terms(node->first, changed);
}

}  // namespace

std::int64_t operand_cost(const query_column* operand) {
  if (!operand) return 0;
  if (!operand->is_leaf() || operand->kind != column_kind::field) return 2;
  return field_cost(operand);
}

std::int64_t predicate_cost(const query_node* node) {
  if (!node) return 0;
  if (node->is_not()) return predicate_cost(node->first.get()) + 1;
  if (!node->is_leaf() || node->op == pred_op::bounds)
    return predicate_cost(node->first.get()) + predicate_cost(node->next.get()) + 1;
  return leaf_cost(*node);
}

int simplify_predicates(QueryStatement& statement, QueryNodePtr& tree, std::int64_t limit) {
  for (;;) {
    RewritePass pass{statement, limit};
    push_negations(tree, pass);
    if (statement.sql) distribute_or(tree, pass);
    if (!pass.changed || pass.stopped) return 0;
  }
}

bool order_predicate_terms(QueryNodePtr& tree) {
  bool changed = false;
  order_terms(tree, changed);
  return changed;
}

std::int64_t optimiser_node_limit() {
  const std::int64_t configured =
      DBshmseg ? shm_config().optimiser_memory : default_config().optimiser_memory;
  return configured > 0 ? configured : 65536;
}

}  // namespace kestrune
