#include "file/item.h"

#include <cstring>

namespace kestrune {
namespace {

template <class T>
T load(std::span<const std::byte> bytes, std::size_t at) {
  T v;
  std::memcpy(&v, bytes.data() + at, sizeof v);
  return v;
}

template <class T>
void store(std::span<std::byte> bytes, std::size_t at, T v) {
  std::memcpy(bytes.data() + at, &v, sizeof v);
}

}  // namespace

std::optional<int> get_flag(std::uint32_t flags, int code) {
  if (code >= 1 && code <= 13) return static_cast<int>((flags >> (16 + code)) & 1);
  if (code == item_flag::two_bit_code) return static_cast<int>(flags >> 30);
  return std::nullopt;
}

std::optional<std::uint32_t> with_flag(std::uint32_t flags, int code, int value) {
  if (code >= 1 && code <= 13) {
    const std::uint32_t bit = 1u << (16 + code);
    return value & 1 ? flags | bit : flags & ~bit;
  }
  if (code == item_flag::two_bit_code)
    return (flags & 0x3FFFFFFFu) | (static_cast<std::uint32_t>(value & 3) << 30);
  return std::nullopt;
}

ItemHeader ItemLayout::read(std::span<const std::byte> block, std::size_t at) const {
  if (wide())
    return {load<std::int64_t>(block, at), load<std::int64_t>(block, at + 8),
            load<std::uint32_t>(block, at + 16)};
  return {load<std::int32_t>(block, at), load<std::int32_t>(block, at + 4),
          load<std::uint32_t>(block, at + 8)};
}

void ItemLayout::write(std::span<std::byte> block, std::size_t at, const ItemHeader& header) const {
  if (wide()) {
    store<std::int64_t>(block, at, header.forward);
    store<std::int64_t>(block, at + 8, header.size_xor_back);
    store<std::uint32_t>(block, at + 16, header.flags);
    store<std::uint32_t>(block, at + 20, 0);
    return;
  }
  store<std::int32_t>(block, at, static_cast<std::int32_t>(header.forward));
  store<std::int32_t>(block, at + 4, static_cast<std::int32_t>(header.size_xor_back));
  store<std::uint32_t>(block, at + 8, header.flags);
}

std::int64_t ItemLayout::overflow_address(std::span<const std::byte> block, std::size_t at) const {
  return wide() ? load<std::int64_t>(block, at + 24) : load<std::int32_t>(block, at + 12);
}

std::int32_t ItemLayout::overflow_count(std::span<const std::byte> block, std::size_t at) const {
  return load<std::int32_t>(block, at + (wide() ? 32 : 16));
}

void ItemLayout::set_overflow(std::span<std::byte> block, std::size_t at, std::int64_t address,
                              std::int32_t count) const {
  if (wide()) {
    store<std::int64_t>(block, at + 24, address);
    store<std::int32_t>(block, at + 32, count);
  } else {
    store<std::int32_t>(block, at + 12, static_cast<std::int32_t>(address));
    store<std::int32_t>(block, at + 16, count);
  }
}

void add_file_space(std::span<std::byte> block, HeaderLayout layout, std::int64_t delta) {
  const std::int64_t now = get_control_value(block, layout, ControlValue::file_space);
  std::int64_t next = now + delta;
  if (layout != HeaderLayout::wide64)
    next = static_cast<std::int32_t>(static_cast<std::uint32_t>(now) + static_cast<std::uint32_t>(delta));
  set_control_value(block, layout, ControlValue::file_space, next);
}

}  // namespace kestrune
