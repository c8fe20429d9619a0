// The instructions that end a level, assign and jump.
#include "interp/frame.h"
#include "interp/level.h"
#include "interp/registers.h"
#include "interp/stop.h"
#include "interp/verify.h"

namespace kestrune {
namespace {

void jump_to_offset() { pc = Domain->program->code.data() + read_code_offset(pc); }

}  // namespace

void op_stop() { stop_program(); }

void op_return() { Domain->done = true; }

// X = Y: a copy by type (a file shares its open file, a number and a text are copied).
void op_move() {
  const VAR& source = next_operand();
  VAR& target = next_operand();
  if (&source == &target) return;
  if (source.type() == VarType::unassigned) {
    var_unassigned_warning(source, true);
    target.store_string(STR());
    return;
  }
  target = source;
}

void op_jump() { jump_to_offset(); }

void op_jump_true() {
  if (cond_flag != 0)
    jump_to_offset();
  else
    pc += 2;
}

void op_jump_false() {
  if (cond_flag == 0)
    jump_to_offset();
  else
    pc += 2;
}

}  // namespace kestrune
