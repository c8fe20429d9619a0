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

std::int64_t add_file_space(std::span<std::byte> block, HeaderLayout layout, std::int64_t delta) {
  return add_control_value(block, layout, ControlValue::file_space, delta);
}

}  // namespace kestrune
