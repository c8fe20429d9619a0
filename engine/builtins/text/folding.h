#pragma once
// Folding text into lines, and clearing variables for CLEAR and CLEARCOMMON.

#include <functional>
#include <string>

#include "base/str.h"
#include "base/values/var.h"

namespace kestrune {

/// `text` cut into lines of at most `width` bytes (characters with national language support),
/// breaking at a space where one falls within the line; the lines joined by field marks.
std::string fold_text(STR text, int width);
/// The same, measuring each character by `columns` (its display width).
std::string fold_text_display(STR text, int width, const std::function<int(STR)>& columns);

/// Makes every element of a dimensioned array, or any other value, the integer 0.
void mat_clear(VAR& value);

}  // namespace kestrune
