#pragma once
// What TOTAL and TOTALJUMP read of the report writer, which sets it before it evaluates a
// dictionary item's code for a detail line or for the totals of a break.

#include <vector>

namespace kestrune {

/// The evaluation pass of the code being run: 0 outside report evaluation, 1 a detail line,
/// n >= 2 the totals of break level n - 1. ITYPE runs its descriptor with pass 0.
extern int evaluation_pass;

/// TOTAL's accumulators: one row for each accumulator number; entry 0 of a row receives the
/// value of the current detail line, entry n the total of break level n. Null when no report
/// is being produced.
extern std::vector<std::vector<double>>* total_accumulators;

/// Set while the report writer evaluates a column one value at a time; @NV then holds the
/// value position.
extern bool Byexpcalc;

}  // namespace kestrune
