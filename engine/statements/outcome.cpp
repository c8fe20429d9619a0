#include "statements/outcome.h"

#include "interp/machine/frame.h"

namespace kestrune {

IoOutcome io_outcome = IoOutcome::else_clause;

void set_io_outcome(IoOutcome outcome) {
  io_outcome = outcome;
  cond_flag = outcome == IoOutcome::then_clause ? 1 : 0;
}

OnErrorScope::OnErrorScope(bool armed) : saved_armed_(on_error_armed) {
  if (armed) on_error_armed = true;
}

OnErrorScope::~OnErrorScope() { on_error_armed = saved_armed_; }

void OnErrorScope::trapped(int code) {
  on_error_code = code;
  status_value = code;
  set_io_outcome(IoOutcome::on_error);
}

// ioclause(code): whether the last I/O statement's outcome is `code`.
void op_ioclause() {
  const std::int32_t code = integer_coercion(next_operand());
  cond_flag = static_cast<std::int32_t>(io_outcome) == code ? 1 : 0;
}

}  // namespace kestrune
