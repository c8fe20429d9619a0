#pragma once
// UNION: the rows of member statements, each run to its end, combined left to right; a UNION
// without ALL keeps each distinct row once (rows compare by their bytes) and delivers them in
// byte order. ORDER BY over the combined rows names output positions.

#include <memory>
#include <vector>

#include "query/model/block.h"

namespace kestrune {

/// A node of a UNION: a member statement (a leaf), or two subtrees joined with or without ALL.
struct union_node {
  query_statement* member = nullptr;
  std::unique_ptr<union_node> left, right;
  bool all = false;
  bool leaf() const { return !left || !right; }
};

/// Runs the members of `tree` and hands the combined rows to the consumer of `block`, in the
/// order of `block`'s sort keys (by output position) when it has any. Returns 0, or the
/// first failure of a member (its code is not taken for a row).
int union_rows_output(query_block& block, const union_node& tree);

}  // namespace kestrune
