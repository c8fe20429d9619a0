#pragma once
// Counts the allocations of the benchmark program: its operator new is replaced by one that
// counts, so a benchmark can show that a path allocates nothing.

#include <cstddef>

namespace kestrune::bench {

/// The number of allocations made through operator new since the program started.
std::size_t allocations();

}  // namespace kestrune::bench
