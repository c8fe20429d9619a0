// CALL: by name, and through a variable that names the subroutine or refers to it. The
// arguments are the caller's variables themselves; a constant passed as an argument is passed
// as a copy, so that the subroutine cannot change the program's constants.
#include <list>
#include <unordered_map>
#include <vector>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "interp/code/gci.h"
#include "interp/machine/frame.h"
#include "interp/machine/level.h"
#include "interp/machine/registers.h"
#include "interp/machine/subroutine.h"

namespace kestrune {

ProgramRef subroutine_program(const VAR& value) {
  if (value.type() != VarType::subroutine) return nullptr;
  const auto* handle = dynamic_cast<const SubroutineHandle*>(value.handle().get());
  return handle ? handle->program() : nullptr;
}

namespace {

// The subroutine of a name: a user-library function (a number) or a loaded program.
struct Callee {
  ProgramRef program;
  int gci = 0;
};

Callee load_callee(STR name) {
  Callee callee;
  int kind = 0;
  if (loadsub(name, std::nullopt, callee.program, kind) != 0) fatal(msg::subroutine_not_loaded, name);
  if (kind == 2) callee.gci = findgci(name);
  return callee;
}

void call_with_arguments(const Callee& callee) {
  const Level& level = *Domain;
  const int count = *pc++;
  std::list<VAR> copies;  // no allocation unless a constant is passed
  std::vector<VAR*> arguments;
  arguments.reserve(count);
  const std::uint16_t first_constant = level.first_constant();
  for (int i = 0; i < count; ++i) {
    const std::uint16_t word = *pc++;
    VAR* argument = Vartab[word];
    if (word >= first_constant) argument = &copies.emplace_back(*argument);
    arguments.push_back(argument);
  }
  if (callee.gci != 0) {
    (void)callgci(callee.gci, arguments);
    return;
  }
  std::optional<std::string> chained;
  (void)execute(callee.program, level.pass, &chained, arguments, false);
}

}  // namespace

// CALL name(arguments): the name operand, then the argument list.
void op_call() {
  const LoadedText name = string_coercion(next_operand());
  call_with_arguments(load_callee(name.view()));
}

// CALL @X(arguments): X names the subroutine, or already refers to it; after the call it refers
// to it, so the next CALL through X loads nothing.
void op_call_var() {
  VAR& target = next_operand();
  Callee callee;
  callee.program = subroutine_program(target);
  if (callee.program == nullptr) {
    const std::string name = string_coercion(target).take();
    callee = load_callee(name);
    if (callee.program)
      target.store_handle(VarType::subroutine, std::make_shared<SubroutineHandle>(callee.program));
  }
  call_with_arguments(callee);
}

}  // namespace kestrune
