#pragma once
// Telling whether a process that once held something still runs: a process id alone can be
// given to a new process, so a process is named by its id and its start time.

#include <cstdint>
#include <optional>

namespace kestrune::os {

/// The start time of process `pid` (in clock ticks since boot), or nothing when no such process
/// runs: it never existed, has ended, or is a zombie waiting for its parent.
std::optional<std::uint64_t> process_start_time(int pid);

/// The start time of this process; read once for each process (a forked child reads its own).
std::uint64_t own_start_time();

/// True while the process `pid` that started at `start` runs.
bool process_running(int pid, std::uint64_t start);

}  // namespace kestrune::os
