#pragma once
// Who this process is and whether others still run: user and group ids, process groups, the
// executable, and the terminal.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::os {

std::uint32_t real_user_id();
std::uint32_t effective_user_id();
/// The supplementary group ids of this process.
std::vector<std::uint32_t> supplementary_groups();
/// The user and kernel CPU time of this process, in whole milliseconds each.
struct CpuTime {
  long user_ms = 0;
  long system_ms = 0;
};
CpuTime cpu_time();
/// The name of user `uid`, or nothing when it has none.
std::optional<std::string> user_name(std::uint32_t uid);
/// The path of this process's executable, or "" when it cannot be told.
std::string executable_path();
/// Counts the forks this process came through: a child of `fork` sees a higher number than its
/// parent did, so that state inherited from the parent can be told from its own. No system call.
std::uint64_t fork_generation();
/// True when descriptor `fd` is a terminal.
bool is_terminal(int fd);

}  // namespace kestrune::os
