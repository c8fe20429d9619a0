#pragma once
// Rows kept for a while and read back: the row image of a block's current rows, and the sort
// that orders rows by their keys (exec/rows/row_sort.h). Each row carries its length, so that any byte, a
// line feed or a mark included, can stand in its values.

#include <memory>
#include <string>
#include <vector>

#include "base/str.h"
#include "exec/rows/row_sort.h"
#include "query/model/block.h"

namespace kestrune {

/// The current rows of the block's tables: for each table its value and subvalue positions,
/// null-row flag, key and record, each length-prefixed.
std::string row_image(const query_block& block);
/// The same into `out`, in place of what it held: its room serves the next row.
void row_image_into(const query_block& block, std::string& out);
/// Makes the rows of `image` the tables' current rows again and releases their cached values.
void row_image_load(query_block& block, STR image);

}  // namespace kestrune
