#pragma once
// The engine home directory: where an installation keeps its configuration, messages, maps and
// shared segments.

#include <optional>
#include <string>
#include <string_view>

namespace kestrune {

/// The home directory: the environment variable ZEHOME, else $XDG_DATA_HOME/kestrune, else
/// ~/.local/share/kestrune. Decided once per process; the result has no trailing "/".
/// With `flag` 0 gives nothing when no home can be named; otherwise gives "" then.
std::optional<std::string_view> getzehome(int flag);

/// Forgets the cached home, so that the next `getzehome` looks again. For tests and for a
/// program that changes ZEHOME before it starts the engine.
void reset_zehome();

/// The directory that holds the shared segments of the installation at `home`: a directory of
/// its own in the system's shared-memory file system (/dev/shm), named for the home's identity,
/// or `home`/run where there is none, or where the one found cannot be trusted (not a plain
/// directory, owned by neither this user nor the home's owner, or writable by anyone). Made when
/// missing; decided once per home in a process. Nothing, with the OS error in `error`, when no
/// directory can be had.
std::optional<std::string> run_directory(std::string_view home, int* error = nullptr);

}  // namespace kestrune
