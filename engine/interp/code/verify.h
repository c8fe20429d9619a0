#pragma once
// The check that every program passes before it runs: each instruction's opcode is known, its
// operand words lie inside the program's table of variables, no output is a constant, every
// code offset is the start of an instruction, and the code cannot run past its end.

#include <cstdint>
#include <optional>
#include <string>

#include "interp/machine/program.h"

namespace kestrune {

/// What is wrong with the code of `program`, in words for the damaged-code message; nothing
/// when it is sound.
std::optional<std::string> verify_program(const Program& program);

/// The trailing operand kinds of the opcode table.
enum class Trailing : std::uint8_t { none = 0, code_offset = 1, operand_list = 2, literal = 3 };

/// Reads a code offset (two words, low half first) at `at`.
inline std::uint32_t read_code_offset(const std::uint16_t* at) {
  return static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 16);
}

}  // namespace kestrune
