// The defaults of the seams that process set-up fills in: standard output, the built-in message
// texts, a process with no segment, and a signal table of this process only.

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "base/msg.h"
#include "base/process/message_source.h"
#include "base/process/output.h"
#include "base/process/process_hooks.h"
#include "base/process/signal_layer.h"
#include "os/file.h"
#include "os/process/crash.h"
#include "os/process/login_name.h"
#include "os/process/run_program.h"
#include "os/shared/shared.h"

namespace kestrune {
namespace {

// Without print channels a process has no terminal channel of its own: what it prints on a
// channel goes to standard error, after whatever standard output holds.
class StandardError final : public Output {
 public:
  void print(int, STR text) override {
    std::fflush(stdout);
    std::fwrite(text.data(), 1, text.size(), stderr);
  }
  void end_line(int) override { std::fputc('\n', stderr); }
  void flush(int) override { std::fflush(stderr); }
  void flush_partial_line(int) override {}
};

// The system messages of the engine's tables and the system's error texts.
class BuiltInMessages final : public MessageSource {
 public:
  static constexpr int highest_os_error = 133;

  BuiltInMessages() {
    for (const Message* message : msg::all)
      if (message->prefix.empty()) texts_.emplace(message->number, message);
  }

  std::optional<std::string> read(int number) override {
    if (const auto found = texts_.find(number); found != texts_.end()) return record_of(*found->second);
    if (number == 0) return std::string();
    if (number > 0 && number <= highest_os_error) return os::error_text(number) + mark::field;
    return std::nullopt;
  }

 private:
  // The message as its record in the message file reads: its last line ended, unless it
  // leaves it open.
  static std::string record_of(const Message& message) {
    std::string record(message.text);
    const bool ended = !record.empty() && (record.back() == '\n' || record.back() == mark::field);
    if (!message.open_line && !ended) record += mark::field;
    return record;
  }

  std::unordered_map<int, const Message*> texts_;
};

class LocalProcess final : public ProcessHooks {};

SignalHandler fault_handler = nullptr;

// The signal that stands for a processor fault.
int signal_of(os::FaultKind kind) {
  switch (kind) {
    case os::FaultKind::misaligned: return 7;
    case os::FaultKind::access_violation: return 11;
    case os::FaultKind::privileged:
    case os::FaultKind::illegal_instruction: return 4;
    case os::FaultKind::other: return 11;
    default: return 8;  // the arithmetic faults
  }
}

os::FaultEnd on_processor_fault(const os::Fault& fault, int& exit_status) {
  if (fault_handler) fault_handler(signal_of(fault.kind));
  // A waiting parent reads the status from the process segment as well as from the exit code.
  process_hooks().set_exit_status(-1);
  exit_status = -1;
  return os::FaultEnd::exit;
}

class LocalSignals final : public SignalLayer {
 public:
  SignalDisposition install(int signal, SignalDisposition disposition) override {
    if (signal < 1 || signal > highest) return {};
    return std::exchange(table_[signal], disposition);
  }
  void send_to_self(int signal) override {
    if (signal < 1 || signal > highest) return;
    const SignalDisposition d = table_[signal];
    if (d.kind == SignalDisposition::Kind::handler && d.handler) d.handler(signal);
  }
  void reset_all() override { table_.fill(SignalDisposition{}); }
  void catch_processor_faults(SignalHandler handler) override {
    fault_handler = handler;
    os::install_fault_handler(on_processor_fault);
  }

 private:
  std::array<SignalDisposition, highest + 1> table_{};
};

Output* plugged_output = nullptr;
MessageSource* plugged_source = nullptr;
ProcessHooks* plugged_hooks = nullptr;
SignalLayer* plugged_signals = nullptr;

// What the default process keeps for itself.
std::atomic<std::int32_t> local_flags{0};
std::optional<int> local_exit_status;
int local_auth_id = 0;

}  // namespace

Output& output() {
  static StandardError standard;
  return plugged_output ? *plugged_output : standard;
}
void set_output(Output* replacement) { plugged_output = replacement; }

MessageSource& built_in_messages() {
  static BuiltInMessages built_in;
  return built_in;
}
MessageSource& message_source() { return plugged_source ? *plugged_source : installed_messages(); }
void set_message_source(MessageSource* replacement) { plugged_source = replacement; }

ProcessHooks& process_hooks() {
  static LocalProcess local;
  return plugged_hooks ? *plugged_hooks : local;
}
void set_process_hooks(ProcessHooks* replacement) { plugged_hooks = replacement; }

SignalLayer& signal_layer() {
  static LocalSignals local;
  return plugged_signals ? *plugged_signals : local;
}
void set_signal_layer(SignalLayer* replacement) { plugged_signals = replacement; }

void ProcessHooks::fin(int code) {
  end_process(code);
  std::abort();  // an end_process that returns is a bug of its own
}

void ProcessHooks::exit_now(int status) {
  exit_process(status);
  std::abort();
}

void ProcessHooks::end_process(int code) {
  std::fflush(nullptr);
  std::exit(code < 0 ? -code : 0);
}

void ProcessHooks::exit_process(int status) {
  std::fflush(nullptr);
  std::exit(status);
}

std::atomic<std::int32_t>& ProcessHooks::print_flags() { return local_flags; }
void ProcessHooks::set_exit_status(int status) { local_exit_status = status; }
std::optional<int> ProcessHooks::exit_status() const { return local_exit_status; }
int ProcessHooks::auth_id() const { return local_auth_id; }
void ProcessHooks::set_auth_id(int id) { local_auth_id = id; }
int ProcessHooks::user_number() const { return os::process_id(); }
std::int64_t ProcessHooks::signature() const { return os::process_id(); }

std::optional<std::string> ProcessHooks::login_name() const { return os::login_name(); }

std::string ProcessHooks::home() const {
  const char* home = std::getenv("ZEHOME");
  return home ? home : "";
}

void ProcessHooks::report_open_files(OpenFileReport& /*report*/) {}
void ProcessHooks::copy_file_events(std::span<std::byte> area) { std::memset(area.data(), 0, area.size()); }
void ProcessHooks::copy_lock_events(std::span<std::byte> area) { std::memset(area.data(), 0, area.size()); }
void ProcessHooks::report_client_connections(std::span<std::byte> area) {
  std::memset(area.data(), 0, area.size());
}

int ProcessHooks::run_program(const std::string& path, const std::vector<std::string>& argv) {
  const os::Result result = os::run_program(path, argv);
  return result.ok() ? static_cast<int>(result.value) : 1;
}

}  // namespace kestrune
