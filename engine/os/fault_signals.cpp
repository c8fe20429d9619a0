#include "os/fault_signals.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace kestrune::os {
namespace {

constexpr int processor_faults[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};

FaultHandler fault_handler = nullptr;

void on_fault(int signal) { fault_handler(signal); }

// The stack that fault handlers run on, so that a stack overflow can be reported too.
alignas(16) char fault_stack[64 * 1024];

void give_alternate_stack() {
  static bool given = false;
  if (given) return;
  stack_t stack{};
  stack.ss_sp = fault_stack;
  stack.ss_size = sizeof fault_stack;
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
