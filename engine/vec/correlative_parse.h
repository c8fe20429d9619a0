#pragma once
// Reading the text of correlatives and of correlative chains.

#include <vector>

#include "base/str.h"
#include "vec/correlatives.h"

namespace kestrune {

/// Splits `text` at each `separator` that stands outside quotes (", ' and, with
/// `backslash_quotes`, \, each closed by the same character) and outside parentheses.
std::vector<STR> split_outside_quotes(STR text, char separator, bool backslash_quotes);

/// The codes of a chain: split at value marks outside quotes and parentheses.
inline std::vector<STR> split_chain(STR chain) { return split_outside_quotes(chain, '\xFD', true); }

/// The program of an F correlative's elements (the text after "F" and its optional ";").
std::optional<CorrelativeProgram> parse_f_correlative(STR elements);
/// The program of an A correlative's expression.
std::optional<CorrelativeProgram> parse_a_correlative(STR expression);

}  // namespace kestrune
