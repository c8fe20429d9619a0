#pragma once
// What the row changes keep for one statement, on its statement block: the reading chosen for
// each table, the association record being edited and the declarations of the columns checked.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "exec/change/assoc_rows.h"
#include "exec/change/row_change.h"
#include "sqlcat/area.h"

namespace kestrune {

struct ChangeState {
  std::map<const table_ref*, TableIsolation> tables;
  AssocPending pending;
  int assoc_row_given = 0;                         // the @ASSOC_ROW position of the row being built; 0 none
  bool squawk = false;                             // each changed row is reported
  std::set<std::string> association_rows_written;  // INSERT ... SELECT DISTINCT into an association
  bool pending_write_failed = false;               // the record left pending at the end failed to write
  // The catalog's declaration of each column whose values the statement checks, decoded at its
  // first value: the column, the area it was found in, and the declaration (none: not declared).
  struct DeclaredColumn {
    const column_binding* column;
    const SICA* area;
    std::optional<sica_column> declared;
  };
  std::vector<DeclaredColumn> declared_columns;
};

/// The state of `block`'s statement, made when first asked for.
ChangeState& change_state_of(query_block& block);

}  // namespace kestrune
