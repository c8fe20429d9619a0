#pragma once
// Fault injection for tests: the Nth file call of this process fails, or the process dies there.

#include <cstdint>

namespace kestrune::os {

enum class FaultAction {
  fail,  // the call fails with `error` and does nothing
  kill,  // the process ends at once, as by kill -9, before the call
};

/// Arms a fault at the `nth` file call from now (1 is the next one). Only one fault is armed at a
/// time; `disarm_fault` cancels it. The environment variable KESTRUNE_FAULT="N[:kill|:ERRNO]"
/// arms one when the process starts, for tests that run a program.
void arm_fault(std::int64_t nth, FaultAction action, int error);
void disarm_fault();

/// The number of file calls made since the process started or the counter was last reset.
std::int64_t file_calls();
void reset_file_calls();

/// Counts one file call. Returns 0, or the error the call must fail with.
int fault_point();

}  // namespace kestrune::os
