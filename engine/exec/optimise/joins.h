#pragma once
// Join planning of an SQL block with two or more tables: which table drives, which tables are
// reached from which and how (by key, by merging sorted values, or as a product), and the plan
// of steps that the join driver walks depth-first. Blocks that name their joins (JOIN ... ON,
// outer joins) keep the order written: their conditions are decided at the step that reads the
// table, so only the access of each step is chosen there.

#include <string>

#include "query/model/block.h"

namespace kestrune {

/// Plans `block`'s joins and builds its plan. Returns 0, or -1 after warning 950096 (more than
/// 20 tables to order) or 950016 (no table can lead).
int plan_joins(query_block& block, bool optimise);

/// Builds the plan of a block whose tables are taken in the order written, each by the access
/// its own settings and the planner's choices ask for.
void build_written_order_plan(query_block& block, bool optimise);

}  // namespace kestrune
