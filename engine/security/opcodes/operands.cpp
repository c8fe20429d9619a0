#include "security/opcodes/operands.h"

#include "builtins/operand_rules.h"
#include "interp/machine/frame.h"
#include "interp/machine/registers.h"
#include "security/context/context.h"

namespace kestrune {

std::string security_text() {
  const VAR& value = next_operand();
  if (value.type() == VarType::null) return {};
  return string_coercion(value).take();
}

std::int32_t security_number() { return integer_not_null(next_operand()); }

Sctx* security_context() { return sctx_of(next_operand()); }

VAR& security_output() { return next_writable_operand(); }

void security_finish(int status) {
  VAR& value = next_operand();
  status_value = status;
  store_integer_result(value, status);
}

}  // namespace kestrune
