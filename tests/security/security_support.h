#pragma once
// What the security tests share: running one function, and the protocol log of the test.

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/trace/protocol_log.h"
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

/// What a shell command prints (its errors too unless `quiet`), and its exit status.
struct ShellRun {
  int status;
  std::string out;
};
inline ShellRun run(const std::string& command, bool quiet = false) {
  ShellRun result{-1, {}};
  if (FILE* pipe = ::popen((command + (quiet ? " 2>/dev/null" : " 2>&1")).c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.out.append(buffer, n);
    result.status = ::pclose(pipe);
  }
  return result;
}

inline std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

/// The bytes of a text of hexadecimal digits, two a byte.
inline std::string from_hex(std::string_view digits) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
    bytes += static_cast<char>(std::stoi(std::string(digits.substr(i, 2)), nullptr, 16));
  return bytes;
}

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

/// A directory of its own, current while the object lives.
class WorkDirectory {
 public:
  explicit WorkDirectory(const std::string& name)
      : before_(std::filesystem::current_path()),
        here_(std::filesystem::temp_directory_path() /
              ("kestrune-" + name + "-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(here_);
    std::filesystem::current_path(here_);
  }
  ~WorkDirectory() {
    std::filesystem::current_path(before_);
    std::filesystem::remove_all(here_);
  }
  const std::filesystem::path& path() const { return here_; }

 private:
  std::filesystem::path before_, here_;
};

/// A protocol log of its own at `level`, closed at the end.
class ProtocolLog {
 public:
  explicit ProtocolLog(int level = 6)
      : path_(std::filesystem::temp_directory_path() /
              ("kestrune-security-" + std::to_string(::getpid()) + ".log")) {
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
