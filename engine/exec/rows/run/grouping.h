#pragma once
// GROUP BY, HAVING and the set functions: qualifying rows gathered in group order, groups cut
// where a key changes, and one row emitted for each group that passes HAVING.

#include <string>

#include "exec/expr/value_expr.h"
#include "query/model/block.h"

namespace kestrune {

/// Adds the current row to the block's group sort (the rows then arrive in group order at
/// the end), or, when the rows already come in group order, cuts groups as they come.
int query_group_row(query_block& block);
/// The rows are complete: cuts the groups of the sorted rows, emits the last group, and
/// outputs group rows sorted for ORDER BY. Returns 0, -1, or a subquery's decision.
int query_group_step(query_block& block, bool final);
/// The single row of a block with set functions and no GROUP BY.
int aggregate_row_output(query_block& block);
/// Applies `phase` to every set function of the output columns and of HAVING.
void set_functions_step(query_block& block, ExprPhase phase);
/// The group row: field n is the final value of output column n.
std::string group_row_build(query_block& block);
/// Makes the block group its rows by hash, when that gives what sorted groups give: a top SQL
/// block whose rows go to the report, whose keys compare as text and whose output and HAVING
/// hold no subquery and no DISTINCT set function, outside a transaction. False, with nothing
/// changed, otherwise. While the rows are taken, `BlockRun::hash_given_up` says that the groups
/// outgrew their memory: the block then ends the hash and reads its rows again.
bool groups_by_hash_start(query_block& block);
/// Drops the block's groups by hash and resets its set functions.
void groups_by_hash_end(query_block& block);
/// Forgets the block's groups, set functions, sorted rows and DISTINCT rows, before its rows
/// are read again (a rewound cursor, the next run of a correlated subquery).
void grouping_release(query_block& block);

}  // namespace kestrune
