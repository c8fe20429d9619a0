#pragma once
// The faults that the processor raises: a bad address, a bus error, an illegal instruction, an
// arithmetic fault. They cannot be put off or unwound from; their handler reports and ends the
// process.

#include <string_view>

namespace kestrune::os {

using FaultHandler = void (*)(int signal);

/// Sends those four faults to `handler`, run on a stack of its own so that a stack overflow
/// reaches it too. The handler must not return and must not throw.
void catch_processor_faults(FaultHandler handler);
/// Gives `signal` its default action again.
void restore_default_action(int signal);

/// Writes to standard error in one call, without buffering; usable from a fault handler.
void write_error(std::string_view text);
/// Ends the process at once with `status`, running nothing of its own.
[[noreturn]] void end_process(int status);

}  // namespace kestrune::os
