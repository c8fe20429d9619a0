#pragma once
// Value expressions and set functions as the row engine computes them for the current row:
// leaves, arithmetic, the string operators and the set functions' accumulators, which live in
// their `query_column`.

#include <string>

#include "base/str.h"
#include "query/model/block.h"

namespace kestrune {

/// The phase of an evaluation: one row added, a group's final value, or a group's start.
enum class expr_phase { accumulate = 0, final = 1, reset = 2 };

/// The value of `column` for the current row (or, in the final phase, for the group just
/// closed). A null `column` gives the empty value.
std::string eval_value_expr(query_block& block, const query_column* column, expr_phase phase);

/// Applies `phase` to a set-function column with the operand's value `value` (accumulate),
/// and returns its running or final result; a reset gives the empty value.
std::string eval_set_function(query_column& column, STR value, expr_phase phase);

/// Whether the tree under `column` holds a set function.
bool has_set_function(const query_column* column);

}  // namespace kestrune
