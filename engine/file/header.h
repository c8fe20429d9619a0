#pragma once
// The header of a hashed, dynamic, B-tree or distributed file: its first 1024 bytes, in one of
// three layouts. Integers are little-endian. Fields are numbered; where each lies depends on the
// layout, and the table of positions is part of the stored format.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "base/str.h"

namespace kestrune {

inline constexpr std::size_t file_header_size = 1024;
inline constexpr std::uint32_t header_magic = 0xACEF;  // the high half of word 0

/// The three header layouts. The numbers are kept in descriptors and shared tables.
enum class HeaderLayout : std::int32_t {
  short32 = 1,  // revision below 268: 32-bit values, 12-byte item headers
  long32 = 3,   // revision 268 on: 32-bit values, 12-byte item headers
  wide64 = 5,   // revision 268 on with the wide bit: 64-bit offsets and counters, 24-byte items
};

/// Word 0 of the headers that new files get, one for each layout.
inline constexpr std::uint32_t word0_short32 = 0xACEF010B;
inline constexpr std::uint32_t word0_long32 = 0xACEF010C;
inline constexpr std::uint32_t word0_wide64 = 0xACEF020C;
/// The first word of a distributed file's part list, at its first group.
inline constexpr std::uint32_t part_list_mark = 0xACEDF001;

/// The layout that header word 0 selects, or nothing when the file is not one we can read: the
/// high half is not the magic, or the revision's low byte is above the highest we write.
std::optional<HeaderLayout> layout_of(std::uint32_t word0);
inline int revision_of(std::uint32_t word0) { return static_cast<int>(word0 & 0xFFFF); }
/// Bytes of the header that precedes each record in a group.
inline int item_header_size(HeaderLayout layout) { return layout == HeaderLayout::wide64 ? 24 : 12; }

enum class FieldKind : std::int32_t { int32 = 1, int64 = 2, bytes = 3 };

struct FieldPosition {
  int offset;
  int size;
  FieldKind kind;
};

/// Header fields by number. Only the fields the engine names are listed; every other number up
/// to 94 is unassigned.
namespace header_field {
inline constexpr int word0 = 0, modulus = 1, separation = 2, type = 3, flags = 4, free_head = 5;
inline constexpr int control_block = 6, hash_type = 7, split_load = 8, merge_load = 9;
inline constexpr int current_modulus = 10, base_modulus = 11, large_record = 12, file_space = 13;
inline constexpr int scan_count = 14, next_split = 15, sql_area = 16, partition_block = 17;
inline constexpr int statistics = 29, first_counter = 30, btree_locale_on = 48, btree_locale = 49;
// Statistics counter 14, which switches the counting on.
inline constexpr int statistics_switch = 44;
inline constexpr int log_id = 60, open_restrictions = 62, checkpoint = 63, recovery_stamp = 64;
inline constexpr int nls_map_on = 65, nls_map_name = 66, sql_stamp = 80, sql_time = 81;
inline constexpr int sql_flags = 82, sql_value = 83, index_directory = 85, identity_stamp = 87;
// Moved by every change of what an open descriptor loads besides the header: the index map.
inline constexpr int change_count = 86;
inline constexpr int read_only = 88, voc_area = 89, btree_value1 = 90, btree_value2 = 91;
inline constexpr int descriptor_flags = 92, descriptor_value = 93, resize_redirect = 94;
inline constexpr int count = 95;
}  // namespace header_field

/// Where field `field` lies in `layout`; nothing for an unassigned or unknown field. In the wide
/// layout a field that grows to 64 bits has its own position, every other one lies where the
/// long layout puts it.
std::optional<FieldPosition> field_position(HeaderLayout layout, int field);

/// The values of a dynamic file's control block, by their codes.
enum class ControlValue : int {
  hash_type = 1,
  split_load = 2,
  merge_load = 3,
  current_modulus = 4,
  base_modulus = 5,
  large_record = 6,
  file_space = 7,
  scan_count = 8,  // group scans registered now; written back to the header as 0
  next_split = 9,
};

/// Bytes of the control block in a layout: 36 in the short layout, 56 in the others.
int control_block_size(HeaderLayout layout);

/// Reads and writes one control value in a control block image of `layout`.
std::int64_t get_control_value(std::span<const std::byte> block, HeaderLayout layout, ControlValue which);
void set_control_value(std::span<std::byte> block, HeaderLayout layout, ControlValue which,
                       std::int64_t value);
/// Adds `delta` to a control value as one atomic step, so that processes sharing the block may
/// add without a latch (a 32-bit value wraps), and returns the new value. Only the file space is
/// added to so; the block must be aligned as the dynamic-file table aligns it.
std::int64_t add_control_value(std::span<std::byte> block, HeaderLayout layout, ControlValue which,
                               std::int64_t delta);
/// Reads a control value that other processes may be changing, as one atomic step.
std::int64_t peek_control_value(std::span<const std::byte> block, HeaderLayout layout, ControlValue which);

/// A header image. Reads and writes fields by number for the layout it was made with.
class FileHeader {
 public:
  explicit FileHeader(HeaderLayout layout) : layout_(layout) {}
  /// The header of `bytes` (at least 1024), or nothing when word 0 selects no layout.
  static std::optional<FileHeader> decode(std::span<const std::byte> bytes);

  HeaderLayout layout() const { return layout_; }
  std::span<std::byte> bytes() { return bytes_; }
  std::span<const std::byte> bytes() const { return bytes_; }

  /// An integer field (int32 fields are sign-extended). Unassigned fields read as 0.
  std::int64_t get(int field) const;
  /// Stores an integer field; an int32 field keeps the low 32 bits.
  void set(int field, std::int64_t value);
  /// A bytes field as stored, whole.
  std::span<const std::byte> field_bytes(int field) const;
  /// A text field up to its first NUL.
  STR text(int field) const;
  /// Stores a text field: cut to the field's size less one, padded with NULs.
  void set_text(int field, STR value);

  std::span<std::byte> control_block();
  std::span<const std::byte> control_block() const;

 private:
  HeaderLayout layout_;
  std::array<std::byte, file_header_size> bytes_{};
};

/// The byte address of group 0, from the header's revision, separation and modulus.
std::int64_t first_group_offset(int revision, std::int32_t separation, std::int64_t modulus);

}  // namespace kestrune
