#pragma once
// A small assembler for tests: programs written instruction by instruction through the
// engine's code builder, finished and loaded through the checking loader.

#include <initializer_list>
#include <string>
#include <vector>

#include "interp/code/code_builder.h"
#include "interp/machine/program.h"

namespace kestrune::test {

class Assembler : public CodeBuilder {
 public:
  /// One instruction: the opcode by name, then its operand words in the order of its layout
  /// (inputs, then outputs).
  Assembler& emit(STR name, std::initializer_list<Operand> operands, bool variant = false);
  /// An instruction of a list opcode: the count and the list, then the outputs.
  Assembler& emit_list(STR name, const std::vector<Operand>& list, const std::vector<Operand>& outputs,
                       bool variant = false);
  /// A jump instruction (jump, jump_true, jump_false, or any opcode whose trailing words are a
  /// code offset) with its fixed operands first.
  Assembler& emit_jump(STR name, Label target, std::initializer_list<Operand> operands = {});

  /// The program, checked and loaded; null (after the loader's message) when it does not check.
  ProgramRef load(std::string name = "TEST.PROGRAM") const;
};

}  // namespace kestrune::test
