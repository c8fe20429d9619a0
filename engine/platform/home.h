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

/// The directory under the home that holds the installation's shared segments.
std::string run_directory(std::string_view home);

}  // namespace kestrune
