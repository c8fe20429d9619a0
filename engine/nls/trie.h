#pragma once
// Reading a map's trie. Every index is checked against the map's size, so a damaged map maps
// wrongly but never reads outside itself.

#include <cstdint>

#include "nls/map.h"

namespace kestrune::trie {

/// The cell at `index`, or `cell::none` beyond the map.
inline std::uint16_t at(const nls_map& map, std::uint32_t index) {
  return index < static_cast<std::uint32_t>(map.cells) ? map.at(index) : cell::none;
}

inline bool is_nibble_node(std::uint16_t first) { return first == cell::none || first >= 256; }

/// A position in the trie: the base of the page in use and a cell value.
struct Step {
  std::uint32_t base;
  std::uint16_t value;
};

/// The root cell of `byte`, following the next-page marks.
inline Step root(const nls_map& map, unsigned char byte) {
  std::uint32_t base = 0;
  std::uint16_t value = at(map, byte);
  while (value == cell::next_page) {
    base += cell::page_size;
    value = at(map, base + byte);
  }
  return {base, value};
}

/// The cell that nibble node `node` leads to for `byte`.
inline std::uint16_t descend(const nls_map& map, std::uint32_t base, std::uint16_t node, unsigned char byte) {
  const std::uint16_t leaf = at(map, base + node + (byte >> 4));
  return leaf == cell::none ? cell::none : at(map, base + leaf + (byte & 15));
}

/// Appends the bytes of the sequence node at `base + node` (header first) to `out`.
template <class Out>
void sequence_bytes(const nls_map& map, std::uint32_t base, std::uint16_t node, Out& out) {
  const int length = at(map, base + node) & 0xF;
  for (int i = 0; i < length; ++i) {
    const std::uint16_t word = at(map, base + node + 1 + i / 2);
    out.push_back(static_cast<char>(i % 2 == 0 ? word & 0xFF : word >> 8));
  }
}

}  // namespace kestrune::trie
