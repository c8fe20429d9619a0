#pragma once
// The EXPLAIN report of a block: its restrictions, its driver and access method, every join
// step with its estimates and join type, the grouping and ordering keys, and the rewrites the
// optimiser made. The predicate text is also what the report says a condition is.

#include <string>

#include "query/model/block.h"

namespace kestrune {

/// The text of `tree`; `depth` 0 is the top level, whose connectives are not parenthesised.
/// `quoted`: names in double quotes and literals with their quotes doubled.
std::string format_predicate(const query_node* tree, int depth, bool quoted);
/// The text of a comparison operator, with its blanks.
std::string comparison_text(pred_op op);
/// The text of one operand.
std::string value_expr_text(const query_column* operand, bool quoted);

/// The report of `block`; `before_plan` holds the lines index selection added.
std::string explain_text(const query_block& block, const std::string& before_plan);

/// Writes the report: on the terminal for status 0, else as warning 950051. Returns `status`.
int explain_query_block(const query_block& block, const std::string& before_plan, int status);

}  // namespace kestrune
