#pragma once
// UNION: the rows of member statements, each run to its end, combined left to right; a UNION
// without ALL keeps each distinct row once (rows compare by their bytes) and delivers them in
// byte order. ORDER BY over the combined rows names output positions.

#include <memory>
#include <vector>

#include "query/model/block.h"

namespace kestrune {

/// A node of a UNION: a member statement (a leaf), or two subtrees joined with or without ALL.
struct UnionNode {
  QueryStatement* member = nullptr;
  std::unique_ptr<UnionNode> left, right;
  bool all = false;
  bool leaf() const { return !left || !right; }
};

/// Runs the members of `tree` and hands the combined rows to the consumer of `block`, in the
/// order of `block`'s sort keys (by output position) when it has any. Returns 0, or the
/// first failure of a member (its code is not taken for a row).
int union_rows_output(query_block& block, const UnionNode& tree);

/// The rows of a UNION without ALL: each distinct row once, in byte order.
std::vector<std::string> union_distinct_rows(std::vector<std::string> rows);

/// The rows of `block`'s source cursor (its UNION tree), executed and read to the end, handed
/// to the block's consumer, ordered by its sort keys when it has any. 0, or the first failure
/// (-1, or the message number the cursor reported; no error is taken for a row).
int union_cursor_rows(query_block& block);

/// One call of a cursor over `block`'s source cursor: the next row goes to the block's
/// statement cursor. 0 a row (with sort keys: every row, sorted), -1 the end, else the failure.
int union_cursor_next(query_block& block);

}  // namespace kestrune
