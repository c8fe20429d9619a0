#pragma once
// The sort that index building uses, plugged in by the host.

#include <cstddef>

namespace kestrune {

/// The bytes of pairs that an index build sorts in memory before it hands them all to the sort
/// engine, which spills to run files. For tests; the default suits any machine.
void set_index_sort_budget(std::size_t bytes);

}  // namespace kestrune
