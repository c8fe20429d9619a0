#pragma once
// The dictionary expression compiler: an expression of an I-descriptor, of EVAL or of an SQL
// condition becomes a list of instructions over constants, temporaries and @-variables, which
// `code_item` turns into the object code of a compiled dictionary item. Dictionary names are
// read from a `Dictionary`: a D item's field, and an I item's expression compiled in place.
// The same expression and dictionary always give the same code.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/str.h"
#include "base/values/var.h"

namespace kestrune::expr {

/// The items of a dictionary, by name.
class Dictionary {
 public:
  virtual ~Dictionary() = default;
  /// The whole item, or nothing when the dictionary has none of that name.
  virtual std::optional<std::string> item(STR name) = 0;
};

/// An operand of an instruction.
struct Operand {
  enum class Kind { constant, temporary, at_variable };
  Kind kind = Kind::temporary;
  int index = 0;  // into `constants`, a temporary's number, or an @-variable's slot
  bool operator==(const Operand&) const = default;
};

/// One instruction: an opcode with its operand words (inputs then outputs), or a jump to a
/// label (jumps test the condition register).
struct Instruction {
  int opcode = 0;
  std::vector<Operand> operands;
  int label = -1;                        // the target of a jump; -1 for other instructions
  bool list = false;                     // the inputs form an operand list (a count word first)
  std::optional<std::uint16_t> literal;  // a literal word after the operands (TOTAL's accumulator)
};

struct CompiledExpression {
  std::vector<VAR> constants;
  int temporaries = 0;
  std::vector<Instruction> code;
  std::vector<int> labels;  // for each label, the index of the instruction it stands before
  Operand result;           // where the value is left
  int accumulators = 0;     // the TOTAL accumulators the code uses, numbered from 0
};

/// A mistake, with the item it lies in (empty for the expression given) and the place.
struct CompileError {
  std::string message;
  std::size_t position = 0;
  std::string item;
  std::string text;  // the expression that holds the mistake
};

enum class Mode {
  value,      // I-descriptors and EVAL: the value of the expression
  condition,  // SQL conditions: 1 when true, 0 when false, the null byte when unknown
};

/// Compiles `text` against `dictionary`. A mistake is thrown as `CompileError`.
CompiledExpression compile(const std::string& text, Dictionary& dictionary, Mode mode);

/// The mistake shown as lines: the expression, a mark under the place, and what is wrong.
std::string describe(const CompileError& error);

}  // namespace kestrune::expr
