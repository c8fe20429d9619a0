#pragma once
// Text that crosses to the operating system: a process's arguments coming in, a child's going out.

#include <string>
#include <vector>

namespace kestrune {

/// The arguments as engine text: with NLS on each becomes a copy mapped through the operating
/// system's input map; with NLS off they are kept as they are.
void NLSargs2utf(std::vector<std::string>& args);

/// Runs `program` as `callunix` does, but with NLS on each argument is first mapped through the
/// operating system's output map, so that the child sees text in the system's character set.
int callunix_nls(const std::string& program, const std::vector<std::string>& argv);

}  // namespace kestrune
