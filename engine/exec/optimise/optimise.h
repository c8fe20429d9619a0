#pragma once
// The optimiser's work on one block: the selection rewritten, keys and indexes chosen for each
// table, the joins planned and the plan built, the grouping simplified, and the EXPLAIN report
// written. `optimize_query` (exec/plan/plan_step.h) runs it over a statement's blocks.

#include "query/model/block.h"

namespace kestrune {

/// Optimises one block of `statement`. Returns 0, or -1 after a warning.
int optimize_query_block(QueryStatement& statement, query_block& block);

/// Drops DISTINCT from a grouped block whose rows are distinct already: every GROUP BY key is
/// one of its output columns, or it gives one aggregate row. Sets rewrite bit 0x10.
void drop_distinct(query_block& block);

/// Puts the ORDER BY keys of a grouped block at the head of its GROUP BY list, in their order,
/// when each is a GROUP BY key and ascending: the groups then leave in the order asked for and
/// no second sort runs. Sets rewrite bit 0x01.
void merge_order_into_group_by(query_block& block);

}  // namespace kestrune
