#pragma once
// Rewrites of a selection tree before planning: negations pushed down to the leaves, duplicate
// operands removed, OR distributed over AND so that the top of the tree is a chain of AND
// conjuncts that keys, indexes and joins can claim, and the operands of each connective put in
// order of cost, cheapest first. Every rewrite keeps the truth of the tree in three-valued
// logic; leaves are shared between the copies that distribution makes, never duplicated.

#include <cstdint>

#include "query/model/block.h"

namespace kestrune {

/// Node memory a connective made by a rewrite counts against the statement's limit.
inline constexpr std::int64_t rewrite_node_cost = 128;

/// Pushes negations down and distributes OR over AND until neither changes `tree`. When the
/// statement's node memory reaches `limit`, distribution stops and the statement is switched
/// to NOOPTIMIZE; the tree is still whole and evaluates as before. Always returns 0.
int simplify_predicates(QueryStatement& statement, QueryNodePtr& tree, std::int64_t limit);

/// One ordering pass over `tree`; true when it re-associated an AND chain (run it again).
bool order_predicate_terms(QueryNodePtr& tree);

/// The estimated cost of deciding `node` for one row.
std::int64_t predicate_cost(const query_node* node);

/// The cost of one SQL operand.
std::int64_t operand_cost(const query_column* operand);

/// The node-memory limit of the configuration.
std::int64_t optimiser_node_limit();

}  // namespace kestrune
