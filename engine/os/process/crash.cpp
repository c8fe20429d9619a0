#include "os/process/crash.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>

namespace kestrune::os {
namespace {

FaultEnd (*fault_report)(const Fault&, int&) = nullptr;
std::atomic<bool> fault_seen{false};
constexpr int fault_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
// What the faults did before the handler was installed, given back when it is removed.
std::array<struct sigaction, std::size(fault_signals)> previous_actions{};
bool installed = false;

void restore_default(int signal) {
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
}

FaultKind kind_of(int signal, int code) {
  switch (signal) {
    case SIGSEGV: return FaultKind::access_violation;
    case SIGBUS: return code == BUS_ADRALN ? FaultKind::misaligned : FaultKind::access_violation;
    case SIGILL:
      return code == ILL_PRVOPC || code == ILL_PRVREG ? FaultKind::privileged
                                                      : FaultKind::illegal_instruction;
    case SIGFPE:
      switch (code) {
        case FPE_INTDIV: return FaultKind::integer_divide;
        case FPE_INTOVF: return FaultKind::integer_overflow;
        case FPE_FLTDIV: return FaultKind::float_divide;
        case FPE_FLTOVF: return FaultKind::float_overflow;
        case FPE_FLTUND: return FaultKind::float_underflow;
        case FPE_FLTRES: return FaultKind::float_inexact;
        case FPE_FLTINV: return FaultKind::float_invalid;
        case FPE_FLTSUB: return FaultKind::float_subscript;
        default: return FaultKind::other;
      }
    default: return FaultKind::other;
  }
}

void on_fault(int signal, siginfo_t* info, void* context) {
  if (fault_seen.exchange(true) || !fault_report) {
    restore_default(signal);
    return;  // the fault happens again, now with the default action
  }
  Fault fault{kind_of(signal, info->si_code), 0, reinterpret_cast<std::uintptr_t>(info->si_addr), false};
#if defined(__x86_64__)
  const auto* uc = static_cast<const ucontext_t*>(context);
  fault.address = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
  if (signal == SIGSEGV) fault.write = (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0;
#else
  (void)context;
  fault.address = fault.target;
#endif
  int status = -1;
  const FaultEnd end = fault_report(fault, status);
  if (end == FaultEnd::default_action) {
    restore_default(signal);
    return;
  }
  ::_exit(status < 0 ? (-status) & 0xFF : status & 0xFF);
}

}  // namespace

void install_fault_handler(FaultEnd (*report)(const Fault& fault, int& exit_status)) {
  fault_report = report;
  static std::array<char, 64 * 1024> stack;
  stack_t alternate = {};
  alternate.ss_sp = stack.data();
  alternate.ss_size = stack.size();
  ::sigaltstack(&alternate, nullptr);
  struct sigaction action = {};
  action.sa_sigaction = on_fault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < std::size(fault_signals); ++i)
    ::sigaction(fault_signals[i], &action, installed ? nullptr : &previous_actions[i]);
  installed = true;
}

void remove_fault_handler() {
  if (!installed) return;
  for (std::size_t i = 0; i < std::size(fault_signals); ++i)
    ::sigaction(fault_signals[i], &previous_actions[i], nullptr);
  installed = false;
  fault_report = nullptr;
}

}  // namespace kestrune::os
