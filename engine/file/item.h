#pragma once
// Items: the pieces that tile every block of a hashed or dynamic file's groups. Each starts with
// a header (12 bytes in the 32-bit layouts, 24 in the wide one) holding the forward link, the
// item's size XOR its back link, and a flag word. Links are byte offsets in the file.

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "file/header.h"

namespace kestrune {

/// Item flags by code: flag n (1 to 13) is bit 16 + n of the flag word.
namespace item_flag {
inline constexpr int free = 1;
inline constexpr int pad_trailer = 4;       // the record's pad ends in a trailer that counts it
inline constexpr int padded = 5;            // the piece ends in a pad
inline constexpr int overflow_buffer = 6;   // an overflow buffer of a record
inline constexpr int overflow = 7;          // the record lives in overflow buffers
inline constexpr int group_deleted = 9;     // first item: a delete since the group was last marked
inline constexpr int all_in_buffers = 10;   // all the record's bytes are in its buffers
inline constexpr int moved = 11;            // moved by a resize: follow the header's redirect area
inline constexpr int back_in_data = 12;     // first item of a group's first overflow buffer
inline constexpr int forward_to_over = 13;  // last item of a primary block, linking into the overflow
/// Not a flag: the two-bit field in bits 30 and 31.
inline constexpr int two_bit_code = 14;
}  // namespace item_flag

/// The value of flag `code` (0 or 1), or of the two-bit field for code 14; nothing for any other
/// code. Inline: every item of every walk is decoded through it.
inline std::optional<int> get_flag(std::uint32_t flags, int code) {
  if (code >= 1 && code <= 13) return static_cast<int>((flags >> (16 + code)) & 1);
  if (code == item_flag::two_bit_code) return static_cast<int>(flags >> 30);
  return std::nullopt;
}
/// The flag word with flag `code` set to bit 0 of `value` (or code 14 to the low two bits);
/// nothing for any other code.
inline std::optional<std::uint32_t> with_flag(std::uint32_t flags, int code, int value) {
  if (code >= 1 && code <= 13) {
    const std::uint32_t bit = 1u << (16 + code);
    return value & 1 ? flags | bit : flags & ~bit;
  }
  if (code == item_flag::two_bit_code)
    return (flags & 0x3FFFFFFFu) | (static_cast<std::uint32_t>(value & 3) << 30);
  return std::nullopt;
}

/// An item's header, decoded.
struct ItemHeader {
  std::int64_t forward = 0;        // the next item, or the next block, or 0 at the chain's end
  std::int64_t size_xor_back = 0;  // size XOR the back link
  std::uint32_t flags = 0;

  bool flag(int code) const { return get_flag(flags, code).value_or(0) != 0; }
};

/// Where an item's parts lie, for a layout.
struct ItemLayout {
  HeaderLayout layout;

  explicit ItemLayout(HeaderLayout l) : layout(l) {}
  bool wide() const { return layout == HeaderLayout::wide64; }
  /// Bytes of the header, and so the offset of the data area.
  static constexpr std::size_t header_size_of(bool wide) { return wide ? 24 : 12; }
  std::size_t header_size() const { return header_size_of(wide()); }
  /// The data area of an overflow item begins with the first buffer's address and the number
  /// of buffers; the extension data follow.
  static constexpr std::size_t extension_offset_of(bool wide) { return wide ? 36 : 20; }
  std::size_t extension_offset() const { return extension_offset_of(wide()); }

  /// Decodes the header of the item at `at` in `block`; the caller knows it lies inside.
  ItemHeader read(std::span<const std::byte> block, std::size_t at) const {
    return wide() ? read_at<true>(block.data() + at) : read_at<false>(block.data() + at);
  }
  /// The same with the layout known where it is compiled: the header at `p`.
  template <bool Wide>
  static ItemHeader read_at(const std::byte* p) {
    if constexpr (Wide) {
      std::int64_t forward, size_xor_back;
      std::uint32_t flags;
      std::memcpy(&forward, p, 8);
      std::memcpy(&size_xor_back, p + 8, 8);
      std::memcpy(&flags, p + 16, 4);
      return {forward, size_xor_back, flags};
    } else {
      std::int32_t forward, size_xor_back;
      std::uint32_t flags;
      std::memcpy(&forward, p, 4);
      std::memcpy(&size_xor_back, p + 4, 4);
      std::memcpy(&flags, p + 8, 4);
      return {forward, size_xor_back, flags};
    }
  }
  void write(std::span<std::byte> block, std::size_t at, const ItemHeader& header) const;

  /// An overflow item's first buffer address and its number of buffers.
  std::int64_t overflow_address(std::span<const std::byte> block, std::size_t at) const;
  std::int32_t overflow_count(std::span<const std::byte> block, std::size_t at) const;
  void set_overflow(std::span<std::byte> block, std::size_t at, std::int64_t address,
                    std::int32_t count) const;
};

/// Adds `delta` to a control block's file space, carrying across the whole value in the wide
/// layout, as one atomic step; returns the new file space.
std::int64_t add_file_space(std::span<std::byte> block, HeaderLayout layout, std::int64_t delta);

}  // namespace kestrune
