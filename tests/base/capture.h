#pragma once
// Test doubles for the seams of the message printers and the recovery layers.

#include <optional>
#include <string>

#include "base/process/message_source.h"
#include "base/process/output.h"
#include "base/process/process_hooks.h"

namespace kestrune::testing {

/// Keeps what is printed on channel 0 (line ends as "\n") and plugs itself in for its lifetime.
class CapturedOutput : public Output {
 public:
  CapturedOutput() : before_(&output()) { set_output(this); }
  ~CapturedOutput() override { set_output(before_); }
  void print(int, STR text) override { text_ += text; }
  void end_line(int) override { text_ += '\n'; }
  void flush(int) override {}
  void flush_partial_line(int) override {}
  std::string take() { return std::exchange(text_, {}); }

 private:
  Output* before_;
  std::string text_;
};

/// A process whose latches, transaction and interpreter state a test can see.
class TestProcess : public ProcessHooks {
 public:
  TestProcess() : before_(&process_hooks()) { set_process_hooks(this); }
  ~TestProcess() override { set_process_hooks(before_); }

  bool transaction_active() const override { return in_transaction; }
  int auth_id() const override { return auth; }
  void set_auth_id(int id) override { auth = id; }
  bool job_leader() const override { return leader; }
  std::size_t latches_held() const override { return latches; }
  void release_latches(std::size_t keep) override { latches = keep; }
  void mark_command_failed() override { ++failures_marked; }
  void reset_level() override { ++level_resets; }
  std::string home() const override { return home_dir; }
  void set_exit_status(int status) override { exit_status_word = status; }
  std::optional<int> exit_status() const override { return exit_status_word; }
  // A test that ends the process sees the exit-status word as the exit code.
  void end_process(int code) override { std::exit(exit_status_word ? *exit_status_word % 256 : 100 - code); }

  bool in_transaction = false;
  int auth = 0;
  bool leader = true;
  std::size_t latches = 0;
  int failures_marked = 0;
  int level_resets = 0;
  std::string home_dir;
  std::optional<int> exit_status_word;

 private:
  ProcessHooks* before_;
};

}  // namespace kestrune::testing
