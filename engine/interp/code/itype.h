#pragma once
// Running the code of a compiled dictionary item.

#include <optional>
#include <string>

#include "base/str.h"
#include "interp/machine/program.h"

namespace kestrune {

/// Evaluates a compiled I-descriptor against `record` and its `id`: @RECORD and @ID hold them
/// while it runs and get their old values back after; the result is what the code left in
/// @ANS (the empty text when nothing). `pass` is the evaluation pass of a report. A fatal error
/// inside unwinds past it.
std::string EvalItype(const ProgramRef& program, STR record, STR id, int pass = 0);

/// The evaluator of partitioning algorithms, whose algorithm text is a compiled I item.
std::optional<std::string> evaluate_part_algorithm(STR algorithm, STR id);

}  // namespace kestrune
