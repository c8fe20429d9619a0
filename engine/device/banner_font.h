#pragma once
// The font of the big letters on a job's banner page.

#include <array>
#include <cstdint>

namespace kestrune {

/// Twelve rows of dots for each character 0 to 127, one byte a row from the top, the most
/// significant bit the leftmost of eight dots.
extern const std::array<std::array<std::uint8_t, 12>, 128> banner_font;

}  // namespace kestrune
