#pragma once
// What the files of the view code share among themselves.

#include "exec/view/view.h"

namespace kestrune {

/// The view whose query is being parsed, when one is: the tables its query names are opened
/// for its owner.
view_state* view_being_opened();

/// Makes a fetched row the view's current row and its base row the base table's.
void view_row_current(view_state& view, const ViewFetchedRow& row);

/// Finds, before the view's query runs, the rows of a view readable by key that the naming
/// block's conditions name through an index of the view's base table (`table_ref::view_keys`);
/// leaves none when no index serves them.
void view_find_index_keys(view_state& view);

}  // namespace kestrune
