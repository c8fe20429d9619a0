#pragma once
// Reading a whole file as text.

#include <optional>
#include <string>

namespace kestrune {

/// The bytes of the file at `path`, or nothing when it cannot be read.
std::optional<std::string> read_file_text(const std::string& path);

}  // namespace kestrune
