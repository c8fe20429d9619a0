#pragma once
// The qualifiers a sentence gives one column (AS, FMT, CONV, ASSOC, ASSOC.WITH, COL.HDG,
// DISPLAY.LIKE, MULTIVALUED, SINGLEVALUED), applied one at a time to the column's qualifier
// list.

#include "query/model/dict_item.h"

namespace kestrune {

struct QueryParse;
struct field_ref;
struct table_ref;

/// Applies the qualifier `token` (its text is the one the grammar saved for it) to `clause`,
/// the list of the column of `ref` in `table`. False after the warning that refuses it; fatal
/// 20541 for a qualifier the column cannot take.
[[nodiscard]] bool qcol_option_apply(QueryParse& q, ColumnClause& clause, int token, const field_ref* ref,
                                     table_ref* table);

}  // namespace kestrune
