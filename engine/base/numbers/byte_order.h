#pragma once
// Byte orders of binary values that come from other machines: object code, the raw blocks of a
// remote file server, flag words of a few file structures. Text needs no conversion.
//
// An order is a small number, as files and peers record it:
//   1  most significant byte first:                 a b c d
//   2  least significant byte first (the engine's):  d c b a
//   3  16-bit halves most significant first, bytes within each least significant first: b a d c
// Any other number is not an order; converting with it leaves the value as it is.

#include <cstdint>

namespace kestrune {

namespace byte_order {
inline constexpr int big = 1;
inline constexpr int little = 2;
inline constexpr int word_swapped = 3;
/// The order of this engine's own values.
inline constexpr int engine = little;
}  // namespace byte_order

/// Converts a 32-bit value in place from one order to another.
void Convert(std::uint32_t& value, int from, int to);
/// Swaps the two bytes of a 16-bit value when exactly one order is 1 and the other 2 or 3.
void Convshrt(std::uint16_t& value, int from, int to);
/// Converts a 64-bit value in place. Between orders 2 and 3 the 32-bit halves stay in place, as
/// stored files have them.
void Convert64(std::uint64_t& value, int from, int to);

/// The value at `address` (any alignment), stored in `order`, as the engine holds it.
std::uint32_t Getword(const void* address, int order);
std::uint16_t Getshort(const void* address, int order);
std::uint64_t Getlong(const void* address, int order);

/// When the orders differ, reverses the 32 bits of a flag word (bit 0 becomes bit 31).
void Bitflip(std::uint32_t& word, int a, int b);
/// When the orders differ, reverses the 8 bits within each byte of a flag word.
void Bitmaskflip(std::uint32_t& word, int a, int b);

}  // namespace kestrune
