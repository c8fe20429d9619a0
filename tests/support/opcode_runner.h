#pragma once
// Runs one opcode through the real object-code loop, for tables of cases. The inputs, then the
// outputs, are variables that the test owns, bound to a small program as its arguments (so a
// handler that changes an input is seen doing it); the program is the opcode and STOP,
// assembled by tests/support/assembler.h and loaded through the checking loader. An opcode
// whose trailing words are a code offset jumps to the STOP; a trailing list is empty.

#include <optional>
#include <string>
#include <vector>

#include "base/values/var.h"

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
  std::optional<int> fatal;  // the fatal error that ended it, if one did (-1: did not load)
};

OpcodeOutcome run_opcode(const OpcodeCase& c);

/// Shorthands for building inputs.
VAR text(std::string_view s);
VAR integer(int i);
VAR real(double d);
VAR null_value();
VAR unassigned();

}  // namespace kestrune::test
