#include "file/header.h"

#include <atomic>
#include <cstring>

namespace kestrune {
namespace {

// One row of the position table: the kind, then (size, offset) for the short, long and wide
// layouts. A size of 0 marks an unassigned field, or a field with no wide position of its own.
struct FieldRow {
  FieldKind kind;
  int short_size, short_offset;
  int long_size, long_offset;
  int wide_size = 0, wide_offset = 0;
};

constexpr FieldRow unassigned{FieldKind::int32, 0, 0, 0, 0};
constexpr FieldRow int32_at(int short_offset, int long_offset) {
  return {FieldKind::int32, 4, short_offset, 4, long_offset};
}
constexpr FieldRow growing(int short_offset, int long_offset, int wide_offset) {
  return {FieldKind::int32, 4, short_offset, 4, long_offset, 8, wide_offset};
}
constexpr FieldRow bytes_at(int short_size, int short_offset, int long_size, int long_offset) {
  return {FieldKind::bytes, short_size, short_offset, long_size, long_offset};
}

constexpr std::array<FieldRow, header_field::count> make_table() {
  std::array<FieldRow, header_field::count> t{};
  for (auto& row : t) row = unassigned;
  t[0] = int32_at(0, 0);
  t[1] = growing(4, 12, 8);
  t[2] = int32_at(8, 16);
  t[3] = int32_at(12, 4);
  t[4] = int32_at(20, 20);
  t[5] = growing(16, 28, 24);
  t[6] = bytes_at(36, 92, 56, 32);
  t[7] = int32_at(92, 72);
  t[8] = int32_at(96, 76);
  t[9] = int32_at(100, 80);
  t[10] = growing(104, 36, 32);
  t[11] = growing(108, 44, 40);
  t[12] = growing(112, 52, 48);
  t[13] = growing(116, 68, 64);
  t[14] = int32_at(120, 84);
  t[15] = growing(124, 60, 56);
  t[16] = growing(512, 92, 88);
  t[17] = growing(520, 100, 96);
  t[29] = bytes_at(72, 128, 72, 128);
  for (int n = 30; n <= 47; ++n) t[n] = int32_at(128 + 4 * (n - 30), 128 + 4 * (n - 30));
  t[48] = int32_at(200, 200);
  t[49] = bytes_at(32, 204, 32, 204);
  t[60] = int32_at(276, 276);
  t[61] = int32_at(280, 280);
  t[62] = int32_at(284, 284);
  t[63] = int32_at(288, 288);
  t[64] = bytes_at(8, 292, 8, 292);
  t[65] = int32_at(300, 300);
  t[66] = bytes_at(32, 304, 32, 304);
  t[80] = int32_at(364, 364);
  t[81] = int32_at(368, 368);
  t[82] = int32_at(376, 372);  // the short layout keeps 82 and 83 the other way round
  t[83] = growing(372, 380, 376);
  t[85] = bytes_at(128, 384, 256, 576);
  t[86] = int32_at(336, 336);
  t[87] = int32_at(516, 516);
  t[88] = int32_at(380, 520);
  t[89] = bytes_at(20, 524, 64, 832);
  t[90] = int32_at(544, 544);
  t[91] = int32_at(548, 548);
  t[92] = int32_at(552, 552);
  t[93] = int32_at(556, 556);
  t[94] = bytes_at(64, 24, 128, 896);
  return t;
}

constexpr std::array<FieldRow, header_field::count> field_table = make_table();

// Offsets of the control values in a control block: short, long and wide layouts. In the long
// layout a 64-bit slot holds its 32-bit value in the slot's second word.
struct ControlRow {
  int short_offset, long_offset, wide_offset;
  bool wide_is_64;
};
constexpr ControlRow control_table[] = {
    {0, 40, 40, false},   // hash type
    {4, 44, 44, false},   // split load
    {8, 48, 48, false},   // merge load
    {12, 4, 0, true},     // current modulus
    {16, 12, 8, true},    // base modulus
    {20, 20, 16, true},   // large record size
    {24, 36, 32, true},   // file space
    {28, 52, 52, false},  // scan count
    {32, 28, 24, true},   // next split
};

std::int64_t load(std::span<const std::byte> bytes, int offset, int size) {
  if (size == 8) {
    std::int64_t v;
    std::memcpy(&v, bytes.data() + offset, 8);
    return v;
  }
  std::int32_t v;
  std::memcpy(&v, bytes.data() + offset, 4);
  return v;
}

void store(std::span<std::byte> bytes, int offset, int size, std::int64_t value) {
  if (size == 8) {
    std::memcpy(bytes.data() + offset, &value, 8);
    return;
  }
  const auto narrow = static_cast<std::int32_t>(value);
  std::memcpy(bytes.data() + offset, &narrow, 4);
}

}  // namespace

std::optional<HeaderLayout> layout_of(std::uint32_t word0) {
  if (word0 >> 16 != header_magic) return std::nullopt;
  const int revision = revision_of(word0);
  if ((revision & 0xFF) > 12) return std::nullopt;
  if (revision < 268) return HeaderLayout::short32;
  return word0 & 0x200 ? HeaderLayout::wide64 : HeaderLayout::long32;
}

std::optional<FieldPosition> field_position(HeaderLayout layout, int field) {
  if (field < 0 || field >= header_field::count) return std::nullopt;
  const FieldRow& row = field_table[static_cast<std::size_t>(field)];
  if (row.short_size == 0) return std::nullopt;
  switch (layout) {
    case HeaderLayout::short32: return FieldPosition{row.short_offset, row.short_size, row.kind};
    case HeaderLayout::long32: return FieldPosition{row.long_offset, row.long_size, row.kind};
    case HeaderLayout::wide64:
      if (row.wide_size) return FieldPosition{row.wide_offset, row.wide_size, FieldKind::int64};
      return FieldPosition{row.long_offset, row.long_size, row.kind};
  }
  return std::nullopt;
}

int control_block_size(HeaderLayout layout) { return layout == HeaderLayout::short32 ? 36 : 56; }

std::int64_t get_control_value(std::span<const std::byte> block, HeaderLayout layout, ControlValue which) {
  const ControlRow& row = control_table[static_cast<int>(which) - 1];
  switch (layout) {
    case HeaderLayout::short32: return load(block, row.short_offset, 4);
    case HeaderLayout::long32: return load(block, row.long_offset, 4);
    case HeaderLayout::wide64: return load(block, row.wide_offset, row.wide_is_64 ? 8 : 4);
  }
  return 0;
}

void set_control_value(std::span<std::byte> block, HeaderLayout layout, ControlValue which,
                       std::int64_t value) {
  const ControlRow& row = control_table[static_cast<int>(which) - 1];
  switch (layout) {
    case HeaderLayout::short32: store(block, row.short_offset, 4, value); return;
    case HeaderLayout::long32: store(block, row.long_offset, 4, value); return;
    case HeaderLayout::wide64: store(block, row.wide_offset, row.wide_is_64 ? 8 : 4, value); return;
  }
}

namespace {

struct ControlPlace {
  int offset;
  bool wide;
};

ControlPlace control_place(HeaderLayout layout, ControlValue which) {
  const ControlRow& row = control_table[static_cast<int>(which) - 1];
  switch (layout) {
    case HeaderLayout::short32: return {row.short_offset, false};
    case HeaderLayout::long32: return {row.long_offset, false};
    case HeaderLayout::wide64: return {row.wide_offset, row.wide_is_64};
  }
  return {row.long_offset, false};
}

}  // namespace

std::int64_t add_control_value(std::span<std::byte> block, HeaderLayout layout, ControlValue which,
                               std::int64_t delta) {
  const ControlPlace place = control_place(layout, which);
  std::byte* at = block.data() + place.offset;
  if (place.wide) {
    std::atomic_ref<std::int64_t> value(*reinterpret_cast<std::int64_t*>(at));
    return value.fetch_add(delta, std::memory_order_acq_rel) + delta;
  }
  std::atomic_ref<std::uint32_t> value(*reinterpret_cast<std::uint32_t*>(at));
  const auto step = static_cast<std::uint32_t>(delta);
  return static_cast<std::int32_t>(value.fetch_add(step, std::memory_order_acq_rel) + step);
}

std::int64_t peek_control_value(std::span<const std::byte> block, HeaderLayout layout, ControlValue which) {
  const ControlPlace place = control_place(layout, which);
  auto* at = const_cast<std::byte*>(block.data() + place.offset);
  if (place.wide)
    return std::atomic_ref<std::int64_t>(*reinterpret_cast<std::int64_t*>(at))
        .load(std::memory_order_acquire);
  return static_cast<std::int32_t>(
      std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(at)).load(std::memory_order_acquire));
}

std::optional<FileHeader> FileHeader::decode(std::span<const std::byte> bytes) {
  if (bytes.size() < file_header_size) return std::nullopt;
  std::uint32_t word0;
  std::memcpy(&word0, bytes.data(), 4);
  const std::optional<HeaderLayout> layout = layout_of(word0);
  if (!layout) return std::nullopt;
  FileHeader header(*layout);
  std::memcpy(header.bytes_.data(), bytes.data(), file_header_size);
  return header;
}

std::int64_t FileHeader::get(int field) const {
  const std::optional<FieldPosition> at = field_position(layout_, field);
  if (!at || at->kind == FieldKind::bytes) return 0;
  return load(bytes_, at->offset, at->size);
}

void FileHeader::set(int field, std::int64_t value) {
  const std::optional<FieldPosition> at = field_position(layout_, field);
  if (at && at->kind != FieldKind::bytes) store(bytes_, at->offset, at->size, value);
}

std::span<const std::byte> FileHeader::field_bytes(int field) const {
  const std::optional<FieldPosition> at = field_position(layout_, field);
  if (!at) return {};
  return std::span<const std::byte>(bytes_).subspan(static_cast<std::size_t>(at->offset),
                                                    static_cast<std::size_t>(at->size));
}

STR FileHeader::text(int field) const {
  const std::span<const std::byte> raw = field_bytes(field);
  const STR all(reinterpret_cast<const char*>(raw.data()), raw.size());
  return all.substr(0, all.find('\0'));
}

void FileHeader::set_text(int field, STR value) {
  const std::optional<FieldPosition> at = field_position(layout_, field);
  if (!at || at->kind != FieldKind::bytes) return;
  std::byte* to = bytes_.data() + at->offset;
  std::memset(to, 0, static_cast<std::size_t>(at->size));
  std::memcpy(to, value.data(), std::min(value.size(), static_cast<std::size_t>(at->size - 1)));
}

std::span<std::byte> FileHeader::control_block() {
  const FieldPosition at = *field_position(layout_, header_field::control_block);
  return std::span<std::byte>(bytes_).subspan(static_cast<std::size_t>(at.offset),
                                              static_cast<std::size_t>(at.size));
}

std::span<const std::byte> FileHeader::control_block() const {
  const FieldPosition at = *field_position(layout_, header_field::control_block);
  return std::span<const std::byte>(bytes_).subspan(static_cast<std::size_t>(at.offset),
                                                    static_cast<std::size_t>(at.size));
}

std::int64_t first_group_offset(int revision, std::int32_t separation, std::int64_t modulus) {
  if (revision > 260) return separation & 1 ? 1024 : static_cast<std::int64_t>(separation) * 512;
  if (revision >= 259) return separation & 1 ? 512 : separation & 2 ? 1024 : 2048;
  if (revision >= 257) return (((modulus + 16) >> 9) + 1) * 2048;
  return (((modulus + 16) >> 7) + 1) * 512;
}

}  // namespace kestrune
