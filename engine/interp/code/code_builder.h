#pragma once
// Builds object code: instructions, their operands, jumps to labels, and the constants and
// variables they name. Operands are named by kind while code is built and become operand words
// when the program is finished, since the words of arguments, COMMON and constants depend on
// how many locals there are. The same program built twice gives the same words and constants,
// so compiled dictionary items compare equal when their expressions do.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/str.h"
#include "base/values/var.h"
#include "interp/machine/program.h"

namespace kestrune {

class CodeBuilder {
 public:
  /// A variable or constant as the code names it while it is built.
  struct Operand {
    enum class Kind : std::uint8_t { local, argument, common, constant };
    Kind kind = Kind::local;
    std::uint32_t index = 0;  // within its kind; COMMON counts over all blocks in order
  };
  struct Label {
    std::uint32_t id = 0;
  };

  /// A new local variable; `name` goes into the symbol table when not empty.
  Operand local(std::string name = {});
  /// The next argument of the program.
  Operand argument(std::string name = {});
  /// Declares a COMMON block of `count` variables (empty name: the unnamed COMMON) and gives
  /// its first variable; the others follow at `index` + 1 and on.
  Operand common(std::string name, std::uint16_t count);
  /// A constant; equal constants of the same type share one.
  Operand constant(const VAR& value);
  Operand text(STR value);
  Operand integer(std::int32_t value);
  Operand number(double value);

  /// Starts an instruction. The operands follow in the order of the opcode's layout.
  CodeBuilder& op(int opcode, bool variant = false);
  /// Starts the instruction named `name` in the opcode table; an unknown name is our own bug.
  CodeBuilder& op(STR name, bool variant = false);
  CodeBuilder& operand(Operand value);
  /// A count word (of an operand list).
  CodeBuilder& count(std::uint16_t value);
  /// A literal word.
  CodeBuilder& literal(std::uint16_t value);
  /// A code offset to `target`, filled in when the label is placed.
  CodeBuilder& offset(Label target);

  Label new_label();
  /// The next instruction starts at `label`.
  void place(Label label);
  /// The word offset of the next instruction.
  std::size_t position() const { return code_.size(); }

  /// The finished program. A RETURN is added unless the code already ends its level. Every
  /// label used must have been placed.
  Program finish(std::string name) const;

 private:
  struct Fixup {
    std::size_t at;
    Operand operand;
  };
  struct Symbol {
    std::string name;
    Operand operand;
  };

  std::vector<std::uint16_t> code_;
  std::vector<Fixup> operands_;
  std::vector<std::pair<std::size_t, std::uint32_t>> jumps_;  // code position, label id
  std::vector<std::optional<std::size_t>> labels_;
  std::vector<Symbol> symbols_;
  std::vector<VAR> constants_;
  std::vector<CommonDeclaration> commons_;
  std::uint32_t locals_ = 0;
  std::uint32_t arguments_ = 0;
  std::uint32_t common_variables_ = 0;
  std::optional<int> last_opcode_;
};

}  // namespace kestrune
