#include "base/numbers/byte_order.h"

#include <bit>
#include <cstring>
#include <utility>

namespace kestrune {
namespace {

static_assert(std::endian::native == std::endian::little, "the engine's own byte order is order 2");

bool is_order(int order) { return order >= byte_order::big && order <= byte_order::word_swapped; }

// The exchange of a pair of orders is the same both ways; it exchanges units of `unit` bytes:
// between 1 and 2 every byte (a full reversal), between 1 and 3 the bytes of each 16-bit unit,
// between 2 and 3 the 16-bit units of each 32-bit half.
enum class Exchange { none, reverse, bytes_in_halfwords, halfwords_in_words };

Exchange exchange_between(int from, int to) {
  if (from == to || !is_order(from) || !is_order(to)) return Exchange::none;
  const int pair = from + to;  // 1+2 = 3, 1+3 = 4, 2+3 = 5
  if (pair == 3) return Exchange::reverse;
  if (pair == 4) return Exchange::bytes_in_halfwords;
  return Exchange::halfwords_in_words;
}

template <class Word>
void exchange(Word& value, Exchange kind) {
  unsigned char b[sizeof(Word)];
  std::memcpy(b, &value, sizeof b);
  switch (kind) {
    case Exchange::none: return;
    case Exchange::reverse:
      for (std::size_t i = 0; i < sizeof b / 2; ++i) std::swap(b[i], b[sizeof b - 1 - i]);
      break;
    case Exchange::bytes_in_halfwords:
      for (std::size_t i = 0; i < sizeof b; i += 2) std::swap(b[i], b[i + 1]);
      break;
    case Exchange::halfwords_in_words:
      for (std::size_t i = 0; i < sizeof b; i += 4) {
        std::swap(b[i], b[i + 2]);
        std::swap(b[i + 1], b[i + 3]);
      }
      break;
  }
  std::memcpy(&value, b, sizeof b);
}

template <class Word>
Word read_as_engine(const void* address, int order) {
  Word value;
  std::memcpy(&value, address, sizeof value);
  exchange(value, exchange_between(order, byte_order::engine));
  return value;
}

std::uint32_t reverse_bits_in_bytes(std::uint32_t word) {
  std::uint32_t result = 0;
  for (int byte = 0; byte < 4; ++byte) {
    std::uint32_t bits = (word >> (8 * byte)) & 0xFF;
    std::uint32_t reversed = 0;
    for (int i = 0; i < 8; ++i, bits >>= 1) reversed = (reversed << 1) | (bits & 1);
    result |= reversed << (8 * byte);
  }
  return result;
}

}  // namespace

void Convert(std::uint32_t& value, int from, int to) { exchange(value, exchange_between(from, to)); }

void Convshrt(std::uint16_t& value, int from, int to) {
  const bool one_big = (from == byte_order::big) != (to == byte_order::big);
  if (one_big && is_order(from) && is_order(to)) exchange(value, Exchange::reverse);
}

void Convert64(std::uint64_t& value, int from, int to) { exchange(value, exchange_between(from, to)); }

std::uint32_t Getword(const void* address, int order) {
  return read_as_engine<std::uint32_t>(address, order);
}

std::uint16_t Getshort(const void* address, int order) {
  std::uint16_t value;
  std::memcpy(&value, address, sizeof value);
  Convshrt(value, order, byte_order::engine);
  return value;
}

std::uint64_t Getlong(const void* address, int order) {
  return read_as_engine<std::uint64_t>(address, order);
}

void Bitflip(std::uint32_t& word, int a, int b) {
  if (a == b) return;
  word = reverse_bits_in_bytes(word);
  exchange(word, Exchange::reverse);
}

void Bitmaskflip(std::uint32_t& word, int a, int b) {
  if (a != b) word = reverse_bits_in_bytes(word);
}

}  // namespace kestrune
