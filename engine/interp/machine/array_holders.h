#pragma once
// What DIM asks before it re-dimensions an array: whether an element is held by an object that
// recorded it (a DOM or map handle of the XML functions).

#include <span>

#include "base/values/var.h"

namespace kestrune {

/// Raises the fatal error of the holder of an element of `elements`; returns when none is held.
using ArrayHoldCheck = void (*)(std::span<const VAR> elements);
/// Absent: no element is ever held.
void set_array_hold_check(ArrayHoldCheck check);

}  // namespace kestrune
