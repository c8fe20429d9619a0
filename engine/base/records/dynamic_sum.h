#pragma once
// Sums of a dynamic array at its lowest delimiter level, for SUM, TOTAL and the correlatives.

#include <string>

#include "base/str.h"

namespace kestrune {

/// Adds up each run of elements between marks of the lowest level that `text` holds, and
/// returns the array one level shallower: each run becomes its sum, the higher marks stay. An
/// element that is not wholly a number counts as 0; a run of null values only gives the null
/// value. Each double sum is shown with `dtoa` at `precision`. With extended precision, integer
/// sums too large for a double stay exact as decimal text, until a fraction ends that in a run.
std::string dyn_sum(STR text, int precision);

}  // namespace kestrune
