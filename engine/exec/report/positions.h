#pragma once
// The value positions a record prints: groups of columns that step together, and the
// (value, subvalue) position of each group on each line.

#include <string>
#include <vector>

#include "exec/report/state.h"

namespace kestrune {

/// Takes the whole value of each output column from the row (or from the executor); returns the
/// largest number of fields among them, at least 1.
int load_record_values(query_block& top, const ReportRow& row);
/// The groups and their positions in field `field`. `none_qualify` tells that an association
/// with a WHEN condition has no accepted position there.
std::vector<PositionGroup> record_positions(query_block& top, int field, bool& none_qualify);
/// The same, kept in the report's state: while no column is multivalued the positions are the
/// same for every record and field, and are made once.
const std::vector<PositionGroup>& kept_positions(query_block& top, int field, bool& none_qualify);
/// Puts every column on its position of line `line` (past its values when it has none there).
void set_line_position(query_block& top, const std::vector<PositionGroup>& groups, int field,
                       std::size_t line);
/// Lines the positions take: the most positions of any group, at least 1.
std::size_t line_count(const std::vector<PositionGroup>& groups);

}  // namespace kestrune
