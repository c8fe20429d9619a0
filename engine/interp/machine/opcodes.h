#pragma once
// The opcode table. data/opcodes/*.tsv holds one row for each opcode (its number, name, operand
// layout and handler); the build makes the exported `opcodes` table from it, the dispatch of the
// object-code loop, and the names that the expression compiler knows functions by.

#include <array>
#include <cstdint>
#include <optional>

#include "base/str.h"

namespace kestrune {

/// How an opcode's operand words are laid out after the opcode word.
enum class OperandKind : std::uint8_t {
  plain = 0,    // `inputs` then `outputs` operand words
  list = 1,     // a 16-bit count n and n operand words, then the fixed output words
  special = 2,  // laid out as the handler's description says (code offsets, argument lists)
};

/// One row of the exported table.
struct OpcodeInfo {
  STR name;  // the opcode's own name, as the handler is named: `add` for `op_add`
  OperandKind kind = OperandKind::plain;
  std::uint8_t inputs = 0;
  std::uint8_t outputs = 0;
  std::uint8_t trailing = 0;        // trailing operand kind: 0 none; others as the handler says
  STR display;                      // the function's name in the language (ADD, OCONV, ...), empty for none
  bool defined = false;             // false for a free number
  std::uint8_t variant_inputs = 0;  // `inputs` of the variant opcode word (usually the same)
  std::uint8_t most_inputs = 0;     // a list opcode: the most operands its list may hold; 0 no most
};

/// Opcode numbers run from 0 to this, exclusive.
inline constexpr int opcode_limit = 1024;

/// An opcode handler: it reads its operands at `pc` and stores its own result.
using OpcodeHandler = void (*)();

/// The exported table, indexed by opcode number.
extern const std::array<OpcodeInfo, opcode_limit> opcodes;
/// The dispatch table, indexed by opcode word (both variant slots of an opcode hold its
/// handler). A free slot holds the handler that raises the bad-opcode fatal error.
extern std::array<OpcodeHandler, 2 * opcode_limit> opcode_handlers;

/// The opcode whose name, or display name, is `name` (case as written in the table).
std::optional<int> find_opcode(STR name);
/// The function an expression names: the display name compared without regard to ASCII case,
/// since the expression parser reads names in capitals ("SETHTTPDEFAULT" is setHTTPDefault).
std::optional<int> find_function(STR display_name);

/// Fills `opcode_handlers` from the table; the process set-up calls it once.
void install_opcode_handlers();

}  // namespace kestrune
