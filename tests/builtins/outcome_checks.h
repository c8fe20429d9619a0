#pragma once
// Running one opcode and reading its outcome as short texts, for tables of cases.

#include <charconv>
#include <string>
#include <vector>

#include "base/messages/message.h"
#include "base/msg.h"
#include "base/values/var.h"
#include "support/opcode_runner.h"

namespace kestrune::test {

/// A value as a case expects it: "int 5", "float 2.5", "str abc", "null" or "unassigned".
inline std::string shown(const VAR& v) {
  switch (v.type()) {
    case VarType::integer: return "int " + std::to_string(v.integer());
    case VarType::number: {
      char digits[32];
      const double x = v.number();
      const auto end = x == static_cast<double>(static_cast<long long>(x)) && x > -1e17 && x < 1e17
                           ? std::to_chars(digits, digits + sizeof digits, static_cast<long long>(x)).ptr
                           : std::to_chars(digits, digits + sizeof digits, x).ptr;
      return "float " + std::string(digits, end);
    }
    case VarType::string: return "str " + std::string(v.string());
    case VarType::null: return "null";
    case VarType::unassigned: return "unassigned";
    default: return "type " + std::to_string(static_cast<int>(v.type()));
  }
}

/// Runs `opcode` over `inputs`.
inline OpcodeOutcome run(const std::string& opcode, std::vector<VAR> inputs, bool variant = false,
                         int outputs = 1) {
  return run_opcode(OpcodeCase{opcode, std::move(inputs), variant, outputs, false});
}

/// The first output of `opcode` over `inputs`, shown.
inline std::string result_of(const std::string& opcode, std::vector<VAR> inputs, bool variant = false) {
  const OpcodeOutcome outcome = run(opcode, std::move(inputs), variant);
  if (outcome.fatal) return "fatal " + std::to_string(*outcome.fatal);
  return shown(outcome.outputs.at(0));
}

/// Whether the run printed `message` (its text up to its first argument).
inline bool printed(const OpcodeOutcome& outcome, const Message& message) {
  const std::string_view head = message.text.substr(0, message.text.find('%'));
  return outcome.printed.find(head) != std::string::npos;
}

/// One row of a table of cases: the first output of an opcode over its inputs, shown.
struct OpCase {
  const char* opcode;
  std::vector<VAR> inputs;
  std::string expected;
  bool variant = false;
};

inline std::string described(const OpCase& c) {
  std::string text = c.opcode;
  text += c.variant ? "'(" : "(";
  for (std::size_t i = 0; i < c.inputs.size(); ++i) text += (i ? ", " : "") + shown(c.inputs[i]);
  return text + ")";
}

}  // namespace kestrune::test

#define EXPECT_CASE(c)                                                                      \
  EXPECT_EQ(::kestrune::test::result_of((c).opcode, (c).inputs, (c).variant), (c).expected) \
      << ::kestrune::test::described(c)
