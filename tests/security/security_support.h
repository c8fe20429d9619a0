#pragma once
// What the security tests share: running one function, and the protocol log of the test.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/protocol_log.h"
#include "support/opcode_runner.h"

namespace kestrune::test {

/// Runs a security function: its operands in order, then its status.
inline OpcodeOutcome call_security(const std::string& opcode, std::vector<VAR> operands) {
  OpcodeCase c;
  c.opcode = opcode;
  c.inputs = std::move(operands);
  c.outputs = 1;
  return run_opcode(c);
}

inline int status_of(const OpcodeOutcome& outcome) {
  EXPECT_FALSE(outcome.fatal) << outcome.printed;
  return outcome.outputs.empty() ? -99 : outcome.outputs.back().integer();
}

/// A protocol log of its own at `level`, closed at the end.
class ProtocolLog {
 public:
  explicit ProtocolLog(int level = 6)
      : path_(std::filesystem::temp_directory_path() / ("kestrune-security-" + std::to_string(::getpid()) + ".log")) {
    std::filesystem::remove(path_);
    Z_setupLogging(path_.string(), 1, level);
  }
  ~ProtocolLog() {
    Z_setupLogging("", 0, 0);
    std::filesystem::remove(path_);
  }
  std::string text() const {
    std::ifstream in(path_);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  /// How often `needle` stands in the log.
  int count(const std::string& needle) const {
    const std::string all = text();
    int n = 0;
    for (std::size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1)) ++n;
    return n;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace kestrune::test
