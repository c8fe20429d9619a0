#pragma once
// How the network functions read their operands: texts and integers by the interpreter's
// coercions (the null value counts as empty text or 0; a kind they do not take is fatal 40022),
// and their status stored as an integer in the last operand and in STATUS.

#include <cstdint>
#include <string>
#include <vector>

#include "base/strings.h"
#include "interp/frame.h"

namespace kestrune {

inline std::string net_text_operand() { return string_coercion(next_operand()).take(); }
inline std::int32_t net_integer_operand() { return integer_coercion(next_operand()); }

inline void net_finish(VAR& status, int result) {
  store_integer_result(status, result);
  status_value = result;
}

inline constexpr char field_mark = static_cast<char>(0xFE), value_mark = static_cast<char>(0xFD);

/// A text and its length for a "%.*s" of the protocol log.
inline int log_length(STR text) { return static_cast<int>(text.size()); }

}  // namespace kestrune
