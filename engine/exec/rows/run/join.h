#pragma once
// The join driver: a block's plan run as a nested loop, the first step outermost. Row fetch
// results: 0 a row, -1 no more rows (or a lock abort, with `srverrflg.lockabort` raised), -8 a
// scan stopped at a group end.

#include <optional>
#include <string>
#include <vector>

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

/// The index lookups of a step made again (`plan_step::run_lookup`), as the optimiser makes
/// them: the plan's own ids read again, and the ids of one run. With none plugged, a step
/// whose lookups must be made again is scanned.
struct IndexRuns {
  std::optional<std::vector<std::string>> (*plan_ids)(query_block& block, table_ref& table,
                                                      const IndexRunLookup& lookup) = nullptr;
  std::optional<std::vector<std::string>> (*run_ids)(query_block& block, table_ref& table,
                                                     const IndexRunLookup& run,
                                                     const std::vector<std::string>& plan_ids) = nullptr;
};
void set_index_runs(IndexRuns runs);

/// The next row of a table that reads an SQL view, as the views give it: 0 a row, -1 the end.
/// With no views plugged, a view gives no row (warning `view_not_readable`).
using ViewRowFetch = int (*)(table_ref& table, bool first);
void set_view_row_fetch(ViewRowFetch fetch);

/// Reads the ids of a first step that takes its table in an index's order for the groups, when
/// the plan left them to be read with the rows: the groups come in that order now. An index
/// that cannot be read now leaves the table to a scan, whose groups the block then sorts.
void groups_ids_read(query_block& block);

/// Resets every step of the plan to unpositioned.
void plan_rewind(query_block& block);
/// Ends the open file scans of the block's steps.
void table_scans_end(query_block& block);

}  // namespace kestrune
