#pragma once
// The join driver: a block's plan run as a nested loop, the first step outermost. Row fetch
// results: 0 a row, -1 no more rows (or a lock abort, with `srverrflg.lockabort` raised), -8 a
// scan stopped at a group end.

#include "exec/plan/plan_step.h"

namespace kestrune {

namespace fetch_result {
inline constexpr int row = 0;
inline constexpr int end = -1;
inline constexpr int group_end = -8;
}  // namespace fetch_result

/// The next combined row of the plan from `step` inwards.
int join_next_row(query_block& block, plan_step& step);
/// The next row of one step that passes its ON condition and its table restriction.
int join_step_next(query_block& block, plan_step& step);
/// The next raw row of one step, by its table's access letter.
int GetNextRow(query_block& block, plan_step& step);
/// Moves an exploding table to its next value position.
void mv_explode_next(query_block& block, plan_step& step);
/// Makes the null row of an outer join's inner table; -1 when it is not due.
int outer_null_row(plan_step& step);

/// Resets every step of the plan to unpositioned.
void plan_rewind(query_block& block);
/// Ends the open file scans of the block's steps.
void table_scans_end(query_block& block);

}  // namespace kestrune
