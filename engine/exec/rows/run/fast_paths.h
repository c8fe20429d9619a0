#pragma once
// Statements that need only the record ids of one table: counted or selected without the row
// loop.

#include <cstdint>

#include "query/model/block.h"

namespace kestrune {

struct FDESC;

/// The records of the top block's first table: the ids of its active select list that are on
/// file (warning 20124 for each that is not), else the keys of a scan.
std::int64_t query_count_ids(query_block& block);

/// Marks the file's header with a record count just taken: the time in seconds (field 81), the
/// statistics mark 0x20 in the SQL flags (field 82, whose other bits stay) and the count (field
/// 83). Written under the header latch; nothing when it cannot be had. Fatal 990056 when the
/// layout has no place for one of the fields. Returns 0.
int file_count_stats_write(FDESC& file, std::int64_t count);

/// Puts the ids of `table` that pass its restriction (all without one) into the statement's
/// output list, in key order when the block has sort keys. Returns their number.
std::int64_t query_select_ids(query_block& block, table_ref& table);

/// Whether a retrieval COUNT may count ids: no selection of any kind, no grouping, no FIRST
/// limit or sampling, a local file read by scan or list.
bool count_shortcut_allowed(const query_block& block);
/// Whether a SELECT or SSELECT may select ids by a scan: as for COUNT, read by scan, no output
/// columns and sort keys only on the bare record key.
bool select_shortcut_allowed(const query_block& block);
/// Whether an SQL SELECT whose only output is COUNT(*) may count the file: one table read by
/// scan, and no grouping, HAVING or restriction at all.
bool sql_count_star_allowed(const query_block& block);

}  // namespace kestrune
