// The instructions that end a level, assign and jump.
#include "interp/code/verify.h"
#include "interp/machine/frame.h"
#include "interp/machine/level.h"
#include "interp/machine/registers.h"
#include "interp/machine/stop.h"

namespace kestrune {
namespace {

void jump_to_offset() { pc = Domain->program->code.data() + read_code_offset(pc); }

}  // namespace

void op_stop() { stop_program(); }

void op_return() { Domain->done = true; }

// X = Y: a copy by type (a file shares its open file, a number and a text are copied).
void op_move() {
  const std::uint16_t* words = pc;
  pc = words + 2;
  const VAR& source = *Vartab[words[0]];
  VAR& target = *Vartab[words[1]];
  if (&source == &target) return;
  // Numbers are the common case: stored without the copy's type rules.
  if (source.type() == VarType::integer) return store_integer_result(target, source.integer());
  if (source.type() == VarType::number) return store_float_result(target, source.number());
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
