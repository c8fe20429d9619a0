#pragma once
// Little-endian words of a catalog area, read and written byte by byte.

#include <cstdint>
#include <string>

#include "base/str.h"

namespace kestrune::sica_bytes {

inline std::uint32_t get32(STR b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
inline std::int16_t get16(STR b, std::size_t at) {
  return static_cast<std::int16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1])
                                                                           << 8);
}
inline void put32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}
inline void put16(std::string& b, std::size_t at, std::int32_t v) {
  b[at] = static_cast<char>(v);
  b[at + 1] = static_cast<char>(v >> 8);
}
inline void append32(std::string& b, std::uint32_t v) {
  b.resize(b.size() + 4);
  put32(b, b.size() - 4, v);
}
inline void append16(std::string& b, std::int32_t v) {
  b.resize(b.size() + 2);
  put16(b, b.size() - 2, v);
}
/// Pads an entry to `size` bytes with zeros.
inline void pad_to(std::string& b, std::size_t size) { b.resize(size, '\0'); }

}  // namespace kestrune::sica_bytes
