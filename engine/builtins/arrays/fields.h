#pragma once
// FIELDSTORE: replaces, inserts or deletes fields of a text split by a delimiter character.

#include <string>

#include "base/str.h"

namespace kestrune {

/// The first form: a start below 1 counts as 1; a count of 0 inserts `x` as a new field, a
/// negative count replaces that many fields by the whole of `x`, a positive one replaces that
/// many fields by as many fields of `x` (padded with delimiters). The delimiter is the first
/// character of `delimiter`; with national language support the whole of `delimiter` is what is
/// added where a delimiter is added. An empty delimiter leaves the text as it is.
std::string fieldstore(std::string text, STR delimiter, int start, int count, STR x);
/// The second form: a negative start counts as its absolute value, and with a negative count
/// too deletes the fields; a positive count is lowered to the number of fields of `x`.
std::string fieldstore_b(std::string text, STR delimiter, int start, int count, STR x);

}  // namespace kestrune
