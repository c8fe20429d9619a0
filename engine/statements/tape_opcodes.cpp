// The tape statements. Operand words:
//   readt   unit, clauses -> block
//   writet  block, unit, clauses
//   weof    unit, clauses
//   rewind  unit, clauses
// THEN runs when the operation worked, ELSE otherwise; STATUS() is then the tape status (801 a
// file mark, 809 no more data, 800 an unassigned unit, ...).

#include "device/tape/tape.h"
#include "interp/machine/frame.h"
#include "statements/outcome.h"

namespace kestrune {

namespace {

void tape_outcome(bool worked) {
  status_value = worked ? 0 : tape_errno;
  set_io_outcome(worked ? IoOutcome::then_clause : IoOutcome::else_clause);
}

}  // namespace

void op_readt() {
  const int unit = integer_coercion(next_operand());
  const int clauses = integer_coercion(next_operand());
  VAR& out = next_operand();
  run_io_statement(clauses, [&] {
    int status = 0;
    std::string block = MTread(unit, status);
    if (status == 0) store_text_result(out, std::move(block));
    tape_outcome(status == 0);
  });
}

void op_writet() {
  const LoadedText block = string_coercion(next_operand());
  const int unit = integer_coercion(next_operand());
  const int clauses = integer_coercion(next_operand());
  run_io_statement(clauses, [&] { tape_outcome(MTwrite(unit, block) == 0); });
}

void op_weof() {
  const int unit = integer_coercion(next_operand());
  const int clauses = integer_coercion(next_operand());
  run_io_statement(clauses, [&] { tape_outcome(MTwrite_filemark(unit) == 0); });
}

void op_rewind() {
  const int unit = integer_coercion(next_operand());
  const int clauses = integer_coercion(next_operand());
  run_io_statement(clauses, [&] { tape_outcome(MTrewind(unit) == 0); });
}

}  // namespace kestrune
