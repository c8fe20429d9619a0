#pragma once
// Operand rules that several handlers share beyond the frame's coercions.

#include <cstdint>

#include "base/var.h"

namespace kestrune {

/// The integer coercion of an operand that may not be the null value: a null number is a wrong
/// kind of operand (fatal 40022).
std::int32_t integer_operand(const VAR& value);

/// The same for a text operand that may not be null; a view of the value's own string or text
/// made for it.
LoadedText text_operand(const VAR& value);

}  // namespace kestrune
