#pragma once
// The four-byte ranges of GB 18030 that follow the code points arithmetically.

#include <cstdint>
#include <optional>

namespace kestrune {

/// The four-byte form of `code` when it lies in one of the ranges.
std::optional<std::uint32_t> gb18030_encode(std::uint32_t code);
/// The code point of the four bytes b1 b2 b3 b4 (b1 in the high byte) when they lie in a range.
std::optional<std::uint32_t> gb18030_decode(std::uint32_t bytes);

}  // namespace kestrune
