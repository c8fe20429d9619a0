#include "builtins/null_rules.h"

#include "base/fatal.h"
#include "base/msg.h"
#include "interp/frame.h"

namespace kestrune {

namespace {
[[noreturn]] void null_operand() { fatal(msg::value_has_no_text, static_cast<int>(VarType::null)); }
}  // namespace

std::int32_t integer_operand(const VAR& value) {
  if (value.type() == VarType::integer) return value.integer();
  if (value.type() == VarType::null) null_operand();
  return integer_coercion(value);
}

LoadedText text_operand(const VAR& value) {
  if (value.type() == VarType::null) null_operand();
  return string_coercion(value);
}

}  // namespace kestrune
