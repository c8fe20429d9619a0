#pragma once
// The last word of a process that takes a machine fault (a bad address, an illegal
// instruction, an arithmetic trap): a handler on its own stack reports it and ends the process.

#include <cstdint>

namespace kestrune::os {

/// The kinds of machine fault.
enum class FaultKind {
  misaligned,
  access_violation,
  integer_divide,
  integer_overflow,
  float_divide,
  float_overflow,
  float_underflow,
  float_inexact,
  float_invalid,
  float_subscript,
  privileged,
  illegal_instruction,
  other,
};

/// What a fault handler is told.
struct Fault {
  FaultKind kind;
  std::uintptr_t address;  // the faulting instruction, when known
  std::uintptr_t target;   // the address touched (bad-address faults)
  bool write;              // the touch was a write (bad-address faults, when known)
};

/// What to do once `report` has run.
enum class FaultEnd {
  exit,            // end the process at once with the status the report recorded
  default_action,  // let the system's own handling run (a core dump, where enabled)
};

/// Installs `report` for the four faults, on an alternate stack. `report` must only format and
/// write; it runs once (a second fault takes the default action).
void install_fault_handler(FaultEnd (*report)(const Fault& fault, int& exit_status));
/// Gives the four faults back the handling they had before `install_fault_handler`.
void remove_fault_handler();

}  // namespace kestrune::os
