#include "support/assembler.h"

#include "interp/code/loader.h"

namespace kestrune::test {

Assembler& Assembler::emit(STR name, std::initializer_list<Operand> operands, bool variant) {
  op(name, variant);
  for (const Operand& o : operands) operand(o);
  return *this;
}

Assembler& Assembler::emit_list(STR name, const std::vector<Operand>& list,
                                const std::vector<Operand>& outputs, bool variant) {
  op(name, variant);
  count(static_cast<std::uint16_t>(list.size()));
  for (const Operand& o : list) operand(o);
  for (const Operand& o : outputs) operand(o);
  return *this;
}

Assembler& Assembler::emit_jump(STR name, Label target, std::initializer_list<Operand> operands) {
  op(name);
  for (const Operand& o : operands) operand(o);
  offset(target);
  return *this;
}

ProgramRef Assembler::load(std::string name) const { return load_checked(finish(std::move(name))); }

}  // namespace kestrune::test
