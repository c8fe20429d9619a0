#pragma once
// The font of the big letters on a job's banner page.

#include <array>
#include <cstdint>

namespace kestrune {

/// Twelve rows of dots, one byte a row from the top, the most significant bit the leftmost of
/// eight dots.
using BannerGlyph = std::array<std::uint8_t, 12>;

/// The dots of a character; blank for the space, the control characters and any code above 126.
const BannerGlyph& banner_glyph(unsigned char code);

}  // namespace kestrune
