// What the launcher reads from the machine and how it starts programs: the system calls of the
// launcher, which links nothing of the engine.

#pragma once

#include <optional>
#include <string>

#include "launcher_logic.h"

namespace kestrune::launcher {

/// The launcher's own directory: the path of its program, cut after its last "/". Nothing when
/// the path cannot be read.
[[nodiscard]] std::optional<std::string> launcher_directory();

/// PROCESSOR_ARCHITECTURE and the kernel's machine name; the caller adds how to ask the user.
[[nodiscard]] ProcessorSources machine_sources();

/// From now on children are collected as they end, so that none is waited for.
void collect_children();

/// Starts a program with its argument vector (no shell sees it) in its working directory, and
/// returns at once. Nothing when it started; otherwise the message to show.
[[nodiscard]] std::optional<Message> start_program(const Start& start);

}  // namespace kestrune::launcher
