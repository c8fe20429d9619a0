// The dispatch table and the look-ups of the opcode table. `install_opcode_handlers` is made
// from the tables by the build and lives in the host library, which links every handler.
#include "interp/machine/opcodes.h"

#include <cctype>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "interp/machine/level.h"
#include "interp/machine/registers.h"

namespace kestrune {
namespace {

// A free opcode number. The loader refuses code that holds one, so only a handler that jumps
// into the middle of an instruction could reach it.
void op_unknown() {
  const Level* level = Domain;
  const std::string name = level ? level->program->name : std::string();
  fatal(msg::bad_opcode, name, opcode_number(), level ? level->code_offset() : 0);
}

std::array<OpcodeHandler, 2 * opcode_limit> unknown_everywhere() {
  std::array<OpcodeHandler, 2 * opcode_limit> table{};
  table.fill(op_unknown);
  return table;
}

}  // namespace

std::array<OpcodeHandler, 2 * opcode_limit> opcode_handlers = unknown_everywhere();

std::optional<int> find_opcode(STR name) {
  for (int number = 0; number < opcode_limit; ++number) {
    const OpcodeInfo& info = opcodes[number];
    if (info.defined && (info.name == name || (!info.display.empty() && info.display == name))) return number;
  }
  return std::nullopt;
}

namespace {

bool same_ignoring_case(STR a, STR b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

std::optional<int> find_function(STR display_name) {
  for (int number = 0; number < opcode_limit; ++number) {
    const OpcodeInfo& info = opcodes[number];
    if (info.defined && !info.display.empty() && same_ignoring_case(info.display, display_name))
      return number;
  }
  return std::nullopt;
}

}  // namespace kestrune
