#pragma once
// Condition trees decided for the current row in three-valued logic.

#include "exec/rows/mv_compare.h"
#include "exec/rows/run/run_state.h"
#include "query/model/block.h"

namespace kestrune {

/// Where multivalued operands are compared: (1, 0, 0) is the whole value.
struct ValuePosition {
  int field = 1, value = 0, subvalue = 0;
  bool whole() const { return field == 1 && value == 0 && subvalue == 0; }
};

/// What ends a run from inside the evaluation of a row: a subquery that failed or was cut short
/// by a lock abort. The row loop of the outermost block returns `code`.
struct RowEngineFailure {
  int code;
};

/// Decides `tree` for the current row of `block`. An absent tree is true. `group_phase`: the
/// operands are the group's values (HAVING). `reset` clears the cached results of the
/// statement's shared leaves first, as the first test of each row does.
Truth eval_predicate(query_block& block, const query_node* tree, ValuePosition at = {},
                     bool group_phase = false, bool reset = false);

/// A text operand's value as a comparison reads it: a value given in the external form of its
/// column's conversion (a literal, a parameter) in internal form, others as they are.
std::string comparable_text(std::string value, const query_column* column);

/// Decides one leaf.
Truth eval_comparison(query_block& block, const query_node* leaf, ValuePosition at, bool group_phase);

/// The association of an SQL table whose rows `column` (a multivalued member of it) is read by:
/// a member compared whole has a value in each row of its association, empty past its last.
/// Null when the column is no such member.
const RestrictionEntry* association_of_member(const query_block& block, const query_column* column);

/// IN over a subquery's values: each element of `left` looked up in `values`.
Truth in_subquery_compare(const ValueTree& values, STR left, bool every);

/// Marks every subquery that `tree` uses as undecided for the current row.
void invalidate_subqueries(const query_node* tree);

}  // namespace kestrune
