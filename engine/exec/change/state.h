#pragma once
// What the row changes keep for one statement, on its statement block: the reading chosen for
// each table and the association record being edited.

#include <map>
#include <set>
#include <string>

#include "exec/change/assoc_rows.h"
#include "exec/change/row_change.h"

namespace kestrune {

struct change_state {
  std::map<const table_ref*, table_isolation> tables;
  assoc_pending pending;
  int assoc_row_given = 0;                         // the @ASSOC_ROW position of the row being built; 0 none
  bool squawk = false;                             // each changed row is reported
  std::set<std::string> association_rows_written;  // INSERT ... SELECT DISTINCT into an association
  bool pending_write_failed = false;               // the record left pending at the end failed to write
};

/// The state of `block`'s statement, made when first asked for.
change_state& change_state_of(query_block& block);

}  // namespace kestrune
