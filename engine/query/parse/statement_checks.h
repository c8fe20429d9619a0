#pragma once
// The SQL rules that tie a block's output list to its GROUP BY, HAVING and ORDER BY clauses,
// the members of a UNION to each other, and the output of a query to a select list or to
// FOR UPDATE. Each check prints its warning and answers false when the rule is broken.

#include <string>

#include "base/str.h"
#include "query/model/block.h"

namespace kestrune {

/// A GROUP BY column: a grouping entry of the block and a key of the grouping sort. False after
/// warning 950018 (the block selects *) or 950017 (a multivalued column; entry and key stay).
bool group_by_add_column(QueryStatement& statement, query_block& block, const field_ref& ref);

/// Whether two bindings stand for the same column: equal field numbers, tables and
/// correlatives, or, for an I-descriptor, the same table and the same definition.
bool same_column(const column_binding& a, const column_binding& b);

/// Every output column of a grouped block is a set function, a constant or a grouping column.
/// False after warning 950019 or 950020.
bool group_check_select_list(query_block& block);

/// In a grouped block each ORDER BY item is an output column. False after 950022 or 950019.
bool order_by_check_columns(query_block& block);

/// Whether `column` is a column of a table of an enclosing block (an outer reference of the
/// subquery `block`).
bool column_of_enclosing_block(const query_block& block, const query_column& column);

/// A column met inside HAVING or qualified through another table (`inside_set_function` when
/// it stands in a set function's argument). False after 950019, 950040 or 950041.
bool group_check_column_ref(QueryStatement& statement, query_block& block, query_column& column,
                            bool inside_set_function, bool outer_having_open);

/// The output columns of two UNION members agree in number and class. False after 930170 or
/// the class warning.
bool union_check_columns(QueryStatement& statement, const query_block& left, const query_block& right);

/// The text of one UNION member from the FROM its rewrite begins with (at `from_at` in the
/// echo) to the end of the echo, less the word read ahead, ended by ";".
std::string stmt_text_slice(STR echo, std::size_t from_at, STR current_word);

/// Whether an output column can go into a select list. False after 950232 (it feeds a set
/// function) or 950231 (multivalued).
bool slist_column_check(const query_column& column);

/// The checks of SELECT ... FOR UPDATE over `table` (any table when null). False after 950252,
/// 950254 or 950255.
bool query_for_update_check(QueryStatement& statement, const table_ref* table, bool no_update);

}  // namespace kestrune
