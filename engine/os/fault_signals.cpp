#include "os/fault_signals.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace kestrune::os {
namespace {

constexpr int processor_faults[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};

FaultHandler fault_handler = nullptr;

void on_fault(int signal) { fault_handler(signal); }

void give_alternate_stack() {
  static bool given = false;
  if (given) return;
  const std::size_t size = 64 * 1024;
  stack_t stack{};
  stack.ss_sp = std::malloc(size);  // lives as long as the process
  if (!stack.ss_sp) return;
  stack.ss_size = size;
  if (::sigaltstack(&stack, nullptr) == 0) given = true;
}

}  // namespace

void catch_processor_faults(FaultHandler handler) {
  fault_handler = handler;
  give_alternate_stack();
  struct sigaction action {};
  action.sa_handler = on_fault;
  action.sa_flags = SA_ONSTACK | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (const int signal : processor_faults) ::sigaction(signal, &action, nullptr);
}

void restore_default_action(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
}

void write_error(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void end_process(int status) { ::_exit(status); }

}  // namespace kestrune::os
