#include "file/hash.h"

#include <array>
#include <bit>
#include <cstddef>

namespace kestrune {
namespace {

unsigned byte_at(STR key, std::size_t i) { return static_cast<unsigned char>(key[i]); }
bool digit_like(unsigned c) { return (c & 0x0F) <= 9; }

// The ways a hash folds one byte into its running value.
std::uint64_t decimal_nibble(std::uint64_t v, unsigned c) { return v * 10 + (c & 0x0F); }
std::uint64_t decimal_byte(std::uint64_t v, unsigned c) { return v * 10 + c; }
std::uint64_t shift6(std::uint64_t v, unsigned c) { return (v << 6) | (c & 0x3F); }
std::uint64_t shift8(std::uint64_t v, unsigned c) { return (v << 8) | c; }
std::uint64_t xor2_low6(std::uint64_t v, unsigned c) { return (v << 2) ^ (c & 0x3F); }
std::uint64_t xor2(std::uint64_t v, unsigned c) { return (v << 2) ^ c; }

using Fold = std::uint64_t (*)(std::uint64_t, unsigned);

std::uint64_t fold(STR bytes, Fold step) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) v = step(v, byte_at(bytes, i));
  return v;
}

STR last(STR key, std::size_t n) { return key.substr(key.size() - std::min(key.size(), n)); }
STR first(STR key, std::size_t n) { return key.substr(0, std::min(key.size(), n)); }

// Every byte is folded into a running value; after each chunk the value joins the total.
std::uint64_t chunked(STR key, Fold step, std::size_t chunk) {
  std::uint64_t running = 0, total = 0;
  for (std::size_t i = 0; i < key.size(); ++i) {
    running = step(running, byte_at(key, i));
    if ((i + 1) % chunk == 0) {
      total ^= running;
      running = 0;
    }
  }
  return running ^ total;
}

// The XOR of the bytes from position 15 on, for keys of 16 bytes or more.
unsigned tail_xor(STR key) {
  unsigned x = 0;
  for (std::size_t i = 15; i < key.size(); ++i) x ^= byte_at(key, i);
  return x;
}

std::uint64_t type1(STR key) {
  if (key.size() < 16) return fold(last(key, 8), decimal_nibble);
  return fold(key.substr(8, 7), decimal_nibble) * 10 + (tail_xor(key) & 0x0F);
}

std::uint64_t type2(STR key) { return fold(last(key, 8), decimal_nibble); }

std::uint64_t type3(STR key) {
  std::size_t taken = 0, from = key.size();
  while (from > 0 && taken < 8) {
    if (digit_like(byte_at(key, from - 1))) ++taken;
    --from;
  }
  std::uint64_t v = 0;
  for (std::size_t i = from; i < key.size(); ++i)
    if (digit_like(byte_at(key, i))) v = decimal_nibble(v, byte_at(key, i));
  return v;
}

std::uint64_t type4(STR key) { return fold(last(key, 5), shift6); }
std::uint64_t type5(STR key) { return fold(last(key, 4), shift8); }
std::uint64_t type6(STR key) { return fold(first(key, 8), decimal_nibble); }

std::uint64_t type7(STR key) {
  std::uint64_t v = 0;
  int taken = 0;
  for (std::size_t i = 0; i < key.size() && taken < 8; ++i) {
    if (!digit_like(byte_at(key, i))) continue;
    v = decimal_nibble(v, byte_at(key, i));
    ++taken;
  }
  return v;
}

std::uint64_t type8(STR key) { return fold(first(key, 5), shift6); }
std::uint64_t type9(STR key) { return fold(first(key, 4), shift8); }

// Two decimal-of-nibble parts of the last 20 bytes, XORed: the first `head` bytes, then the
// rest; type 10 leaves the window's last byte out of the second part.
std::uint64_t split_window(STR key, std::size_t head, bool drop_last) {
  const STR window = last(key, 20);
  const std::uint64_t v = fold(first(window, head), decimal_nibble);
  if (window.size() <= head) return v;
  STR rest = window.substr(head);
  if (drop_last) rest.remove_suffix(1);
  return v ^ fold(rest, decimal_nibble);
}

std::uint64_t type10(STR key) { return split_window(key, 9, true); }
std::uint64_t type11(STR key) { return split_window(key, 10, false); }
std::uint64_t type12(STR key) { return fold(last(key, 16), xor2_low6); }
std::uint64_t type13(STR key) { return fold(last(key, 16), xor2); }
std::uint64_t type14(STR key) { return chunked(key, decimal_nibble, 10); }
std::uint64_t type16(STR key) { return chunked(key, shift6, 6); }
std::uint64_t type17(STR key) { return chunked(key, shift8, 4); }
std::uint64_t type18(STR key) { return fold(key, decimal_byte); }

std::uint64_t type19(STR key) {
  if (key.size() < 16) return fold(key, decimal_byte);
  return fold(key.substr(0, 15), decimal_byte) * 10 + tail_xor(key);
}

constexpr std::uint32_t scramble = 1447469763u;

// The 32 bits of `v` in the reverse order: halves, bytes, nibbles, pairs and bits swapped.
std::uint32_t reverse_bits(std::uint32_t v) {
  v = (v >> 16) | (v << 16);
  v = ((v >> 8) & 0x00FF00FFu) | ((v & 0x00FF00FFu) << 8);
  v = ((v >> 4) & 0x0F0F0F0Fu) | ((v & 0x0F0F0F0Fu) << 4);
  v = ((v >> 2) & 0x33333333u) | ((v & 0x33333333u) << 2);
  return ((v >> 1) & 0x55555555u) | ((v & 0x55555555u) << 1);
}

std::uint32_t top_bit_clear_reversed(std::uint32_t h) { return reverse_bits(h) & 0x7FFFFFFFu; }

std::uint64_t os_hash_general(STR key) {
  std::uint32_t h = 0;
  for (std::size_t i = 0; i < key.size(); ++i) h = std::rotr(h ^ byte_at(key, i), 5);
  return top_bit_clear_reversed(h * scramble);
}

std::uint64_t os_hash_seqnum(STR key) {
  std::uint32_t value = 0, sum = 0, bits = 0;
  std::uint16_t digits = 0;
  for (std::size_t i = 0; i < key.size(); ++i) {
    const unsigned c = byte_at(key, i);
    if (c >= '0' && c <= '9') {
      ++digits;
      value = value * 10 + (c - '0');
      if (digits % 8 == 0) {
        sum += value;
        value = 0;
      }
    } else {
      bits = std::rotr(bits ^ c, 5);
    }
  }
  const std::uint32_t w = (reverse_bits(value + sum) + bits) * scramble;
  return top_bit_clear_reversed(w);
}

constexpr std::array<HashFunction, hash_slot_count> slots = {
    nullptr, type1,  type2,  type3,  type4,  type5,  type6,  type7,  type8,  type9,           type10,
    type11,  type12, type13, type14, type14, type16, type17, type18, type19, os_hash_general, os_hash_seqnum,
};

}  // namespace

HashFunction phash(int slot) {
  return slot > 0 && slot < hash_slot_count ? slots[static_cast<std::size_t>(slot)] : nullptr;
}

std::int64_t static_group_address(std::uint32_t hash, std::int64_t modulus, std::int64_t first_group,
                                  std::int64_t group_size) {
  const std::int64_t g = static_cast<std::int64_t>(hash & 0x7FFFFFFFu) % modulus;
  return first_group + g * group_size;
}

std::int64_t dynamic_group_number(std::uint32_t hash_low, const LinearHash& where) {
  const std::int64_t h = hash_low & 0x7FFFFFFFu;
  const std::int64_t b = where.base_modulus;
  if (where.resizing && (where.hash_type == 2 || where.hash_type == 18)) {
    if (b - 1 == 0) return 0;
    const std::int64_t g = h & (b - 1);
    return g + 1 < where.next_split ? h & (((b - 1) << 1) | 1) : g;
  }
  if (b == 0) return 0;
  const std::int64_t g = h % b;
  return g + 1 < where.next_split ? h % (b << 1) : g;
}

std::uint32_t hash_bytes(STR key) {
  std::array<unsigned char, 4> b{};
  auto word = [&b] {
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
           std::uint32_t(b[3]) << 24;
  };
  std::uint32_t s = 0;
  for (std::size_t i = key.size(); i-- > 0;) {
    const std::size_t a = i & 3;
    if (a == 3) {
      const std::uint32_t r = std::rotl(s, 1);
      b = {static_cast<unsigned char>(r), static_cast<unsigned char>(r >> 8),
           static_cast<unsigned char>(r >> 16), static_cast<unsigned char>(r >> 24)};
    }
    b[3 - a] ^= static_cast<unsigned char>(byte_at(key, i) ^ 0x80);
    s = word();
  }
  if (static_cast<std::int32_t>(s) < 0) s = 0u - s;
  s *= scramble;
  return __builtin_bswap32(s) & 0x7FFFFFFFu;
}

SlotNumber DBmv_hash(STR key, std::int32_t slots_wanted) {
  const auto c =
      static_cast<std::int32_t>((static_cast<std::int32_t>(hash_bytes(key)) % 100000007) % slots_wanted);
  return {c + 1, c};
}

}  // namespace kestrune
