#pragma once
// Runs one opcode through the real object-code loop, for tables of cases. The inputs are put
// into local variables of a small program (so a handler that changes an input is seen doing
// it), followed by locals for the outputs; the program is the opcode and STOP, assembled by
// tests/support/assembler.h and loaded through the checking loader.

#include <optional>
#include <string>
#include <vector>

#include "base/var.h"

namespace kestrune::test {

struct OpcodeCase {
  std::string opcode;  // the opcode's name in the table: "add", "oconv"
  std::vector<VAR> inputs;
  bool variant = false;  // the variant bit of the opcode word
  int outputs = 1;
  bool as_list = false;  // the inputs form the operand list of a list opcode
};

struct OpcodeOutcome {
  std::vector<VAR> inputs;  // the input variables after the run
  std::vector<VAR> outputs;
  int cond_flag = 0;
  int status_value = 0;
  std::string printed;       // what the run printed: warnings and output
  std::optional<int> fatal;  // the fatal error that ended it, if one did
};

OpcodeOutcome run_opcode(const OpcodeCase& c);

/// Shorthands for building inputs.
VAR text(std::string_view s);
VAR integer(int i);
VAR real(double d);
VAR null_value();
VAR unassigned();

}  // namespace kestrune::test
