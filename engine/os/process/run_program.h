#pragma once
// Running a program as a child and waiting for it.

#include <string>
#include <vector>

#include "os/file.h"

namespace kestrune::os {

/// Runs the program at `path` with the argument vector `argv` (argv[0] included, passed as data:
/// no shell sees it) and waits for it. The value is its exit status; a child ended by a signal
/// gives 128 plus the signal number. The error is set when it could not be started.
[[nodiscard]] Result run_program(const std::string& path, const std::vector<std::string>& argv);

/// Starts the program at `path` in a session of its own, with standard input, output and error
/// on /dev/null and no other descriptor of the caller, and does not wait: it outlives its starter
/// and no terminal signal reaches it, and it holds no pipe of its starter open. The value is its
/// process id.
[[nodiscard]] Result start_detached(const std::string& path, const std::vector<std::string>& argv);

}  // namespace kestrune::os
