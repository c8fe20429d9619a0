#pragma once
// The sort engine behind sorted selects of whole files.

namespace kestrune {

/// Puts the sort engine behind sorted selects (null: takes it away again).
void plug_select_sort();
void unplug_select_sort();

}  // namespace kestrune
