#pragma once
// Subquery predicates: the rows of a subquery block fold into the state of the predicate that
// uses it (EXISTS, IN, ANY, ALL or a scalar comparison), and an uncorrelated subquery is run
// once before the statement's rows and folded into its leaves.

#include <string>

#include "base/str.h"
#include "query/model/block.h"

namespace kestrune {

/// `query_block::subquery_type` of IN.
inline constexpr std::int16_t subquery_in = 505;

/// Folds one row of the subquery `block` into its predicate's state: its first output
/// column's value for the current row, or field 1 of `row`. Returns 1 when the predicate is
/// decided (no more rows are needed), 0 to go on, -1 after a warning.
int sqlsubq_accumulate(query_block& block, const std::string* row);

/// Runs the subquery `block` for the current outer row, `left` being the outer value a
/// correlated comparison compares. Throws `RowEngineFailure` when the run failed or was cut
/// short, so that the statement fails with that code.
void run_subquery(query_block& block, STR left);

/// Prepares the statement under `block` for its rows: every child first, then, for an
/// uncorrelated subquery, one run whose result is folded into the leaves that use it.
/// Returns 0, or the failing run's code.
int query_prepare_tree(query_block& block);
/// Puts back the leaves `query_prepare_tree` folded the answers of subqueries into, so that a
/// statement run again (a cursor executed again) runs its subqueries again.
void query_unprepare_tree(query_block& block);

}  // namespace kestrune
