#pragma once
// The value positions a record prints: groups of columns that step together, and the
// (value, subvalue) position of each group on each line.

#include <string>
#include <vector>

#include "exec/report/state.h"

namespace kestrune {

struct line_position {
  int value = 1, subvalue = 1;
};

/// Columns that step together: one association's multivalued columns, another multivalued
/// column on its own, or a single-valued column (one position).
struct position_group {
  std::vector<column_spec*> columns;
  std::string association;
  restriction_entry* entry = nullptr;
  bool single = false;
  std::vector<line_position> positions;  // those its WHEN condition accepts
};

/// Takes the whole value of each output column from the row (or from the executor); returns the
/// largest number of fields among them, at least 1.
int load_record_values(query_block& top, const report_row& row);
/// The groups and their positions in field `field`. `none_qualify` tells that an association
/// with a WHEN condition has no accepted position there.
std::vector<position_group> record_positions(query_block& top, int field, bool& none_qualify);
/// Puts every column on its position of line `line` (past its values when it has none there).
void set_line_position(query_block& top, const std::vector<position_group>& groups, int field,
                       std::size_t line);
/// Lines the positions take: the most positions of any group, at least 1.
std::size_t line_count(const std::vector<position_group>& groups);

}  // namespace kestrune
