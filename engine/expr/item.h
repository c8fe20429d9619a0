#pragma once
// Compiled dictionary items: an I-descriptor with its object code in the fields after the
// header, laid out as docs/object-format.md says.

#include <string>

#include "base/str.h"
#include "expr/compiler.h"

namespace kestrune::expr {

/// The item `item` compiled: its expression (field 2) compiled against `dictionary` in `mode`,
/// its first fifteen fields kept, field 16 value 2 the number of TOTAL accumulators, field 19
/// the header and field 20 on the code. A mistake is thrown as `CompileError`.
std::string compile_item(STR item, Dictionary& dictionary, Mode mode);

/// A new I-descriptor holding `expression`, compiled.
std::string compile_expression_item(const std::string& expression, Dictionary& dictionary, Mode mode);

}  // namespace kestrune::expr
