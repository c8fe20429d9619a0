#pragma once
// Calls of the network opcodes through the object-code loop, as the suite's tests make them.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/values/var.h"
#include "support/opcode_runner.h"

// The tests take them in with `using namespace test::net_calls`.
namespace kestrune::test::net_calls {

inline constexpr char vm = static_cast<char>(0xFD);
inline constexpr char fm = static_cast<char>(0xFE);

// Runs `opcode` on the inputs, with `outputs` variables after them.
inline test::OpcodeOutcome call(const std::string& opcode, std::vector<VAR> inputs, int outputs) {
  test::OpcodeCase c;
  c.opcode = opcode;
  c.inputs = std::move(inputs);
  c.outputs = outputs;
  return run_opcode(c);
}

// The status the call left in its last output; -99 where it left none. The call must not fail.
inline int status_of(const test::OpcodeOutcome& outcome) {
  EXPECT_FALSE(outcome.fatal) << outcome.printed;
  return outcome.outputs.empty() ? -99 : outcome.outputs.back().integer();
}

inline std::string text_of(const VAR& value) { return std::string(value.string()); }

}  // namespace kestrune::test::net_calls
