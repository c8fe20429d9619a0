#include "nls/gb18030.h"

namespace kestrune {
namespace {

constexpr std::uint32_t linear(std::uint32_t b1, std::uint32_t b2, std::uint32_t b3, std::uint32_t b4) {
  return ((b1 * 10 + b2) * 126 + b3) * 10 + b4;
}

struct Range {
  std::uint32_t first_code, last_code, first_linear;
};

constexpr Range ranges[] = {
    {0x0452, 0x200F, linear(0x81, 0x30, 0xD3, 0x30)},    {0x2643, 0x2E80, linear(0x81, 0x37, 0xA8, 0x39)},
    {0x361B, 0x3917, linear(0x82, 0x30, 0xA6, 0x33)},    {0x3CE1, 0x4055, linear(0x82, 0x31, 0xD4, 0x38)},
    {0x4160, 0x4336, linear(0x82, 0x32, 0xC9, 0x37)},    {0x44D7, 0x464B, linear(0x82, 0x33, 0xA3, 0x39)},
    {0x478E, 0x4946, linear(0x82, 0x33, 0xE8, 0x38)},    {0x49B8, 0x4C76, linear(0x82, 0x34, 0xA1, 0x31)},
    {0x9FA6, 0xD7FF, linear(0x82, 0x35, 0x8F, 0x33)},    {0xE865, 0xF92B, linear(0x83, 0x36, 0xD0, 0x30)},
    {0xFA2A, 0xFE2F, linear(0x84, 0x30, 0x9C, 0x38)},    {0xFFE6, 0xFFFF, linear(0x84, 0x31, 0xA2, 0x34)},
    {0x10000, 0x10FFFF, linear(0x90, 0x30, 0x81, 0x30)},
};

constexpr std::uint32_t origin = linear(0x81, 0x30, 0x81, 0x30);

}  // namespace

std::optional<std::uint32_t> gb18030_encode(std::uint32_t code) {
  for (const Range& r : ranges) {
    if (code < r.first_code || code > r.last_code) continue;
    const std::uint32_t v = r.first_linear + (code - r.first_code) - origin;
    return (0x81 + v / 12600) << 24 | (0x30 + v / 1260 % 10) << 16 | (0x81 + v / 10 % 126) << 8 |
           (0x30 + v % 10);
  }
  return std::nullopt;
}

std::optional<std::uint32_t> gb18030_decode(std::uint32_t bytes) {
  const std::uint32_t b1 = bytes >> 24, b2 = bytes >> 16 & 0xFF, b3 = bytes >> 8 & 0xFF, b4 = bytes & 0xFF;
  if (b1 < 0x81 || b1 > 0xFE || b2 < 0x30 || b2 > 0x39 || b3 < 0x81 || b3 > 0xFE || b4 < 0x30 || b4 > 0x39) {
    return std::nullopt;
  }
  const std::uint32_t value = linear(b1, b2, b3, b4);
  for (const Range& r : ranges) {
    if (value >= r.first_linear && value <= r.first_linear + (r.last_code - r.first_code)) {
      return r.first_code + (value - r.first_linear);
    }
  }
  return std::nullopt;
}

}  // namespace kestrune
