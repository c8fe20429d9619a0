#pragma once
// The SQL catalog area: the schema an SQL table or view keeps inside its own data file, as one
// self-describing byte block. In memory the area is exactly the stored block after unscrambling
// (engine/sqlcat/README.md has the layout), so it is kept as its bytes and read through the
// accessors here, which check every offset and length against the block before using it.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/str.h"

namespace kestrune {

/// Offsets of the header words (all little-endian, 32-bit) and the layout's sizes.
namespace sica_word {
inline constexpr int magic = 0, checksum = 116, length = 120, owner = 124, last_column = 128;
inline constexpr int data_columns = 136, key_columns = 140, table_info_length = 196, event_flags = 200;
inline constexpr int trigger_copy = 212;
inline constexpr int schema_name = 4, table_name = 59, name_size = 55;
inline constexpr int header_size = 216;
inline constexpr int empty_size = 220;  // the header and the four spare bytes at the end
}  // namespace sica_word

inline constexpr std::uint32_t sica_magic = 0xACEF0004;
/// The owner that gives every user every privilege on the table.
inline constexpr std::int32_t sica_owner_everyone = -99;

/// The nine sections, in the order they follow the header.
enum class SicaSection : int {
  columns = 0,
  checks = 1,
  refers = 2,
  uniques = 3,
  assocs = 4,
  privileges = 5,
  grants = 6,
  table_info = 7,
  triggers = 8,
};
inline constexpr int sica_section_count = 9;

/// Bits of a column entry's flag word.
namespace sica_column_flag {
inline constexpr std::uint32_t multivalued = 0x1, not_null = 0x2, not_empty = 0x4, unique = 0x8;
inline constexpr std::uint32_t row_unique = 0x10, key_part = 0x20, default_mask = 0xC0;
}  // namespace sica_column_flag

/// Privilege bits of a privilege entry.
namespace sica_privilege {
inline constexpr std::uint32_t select = 0x1, insert = 0x2, delete_ = 0x4, update = 0x8, alter = 0x10;
inline constexpr std::uint32_t references = 0x20;
inline constexpr int grant_shift = 6;  // the same privilege with the right to grant it
}  // namespace sica_privilege

/// A column, as handed out of an area (empty texts stand for absent ones).
struct sica_column {
  std::string name, conversion, format, default_literal, association, not_null_name, not_empty_name;
  std::uint32_t flags = 0;         // bits 0-7 of the entry's
  std::int16_t column_number = 0;  // 0 for a key part
  std::int16_t key_position = 0;   // 0 for a data column
  std::int16_t sql_type = 0;
  std::int16_t size = 0;
};

/// A CHECK constraint.
struct sica_constraint {
  std::string name, columns, condition;
  std::string compiled;  // I-descriptor object code
};

/// Bits of a referential entry's flag word.
namespace refer_flag {
inline constexpr std::uint32_t referenced_by = 0x1;      // kept in the parent table
inline constexpr std::uint32_t unique_target = 0x6;      // a UNIQUE constraint is referenced
inline constexpr std::uint32_t multivalued = 0x80;       // the referencing column is multivalued
inline constexpr std::uint32_t empty_passes = 0x100;     // an empty key value passes
inline constexpr std::uint32_t numeric_columns = 0x200;  // listed values must be numbers
}  // namespace refer_flag

/// A references or referenced-by entry.
struct sica_refer {
  std::string name, other_table, other_schema, other_columns, columns, unique_name;
  std::uint32_t flags = 0;  // bits 0-9
};

/// The event and action word's bits: trigger events, and the referential actions. Action n
/// (SET DEFAULT 1, SET NULL 2, CASCADE 3) of some referenced-by entry is bit n - 1 of its group.
namespace sica_event {
inline constexpr std::uint32_t trigger_bits = 0x3F, trigger_field = 0xFFF, action_bits = 0x3F000;
inline constexpr int update_actions_at = 12, delete_actions_at = 15;
}  // namespace sica_event

/// A referential action, as stored.
enum class StoredRefAction : int { none = 0, set_default = 1, set_null = 2, cascade = 3 };
inline StoredRefAction on_delete(const sica_refer& e) {
  return static_cast<StoredRefAction>((e.flags >> 3) & 3);
}
inline StoredRefAction on_update(const sica_refer& e) {
  return static_cast<StoredRefAction>((e.flags >> 5) & 3);
}

/// A UNIQUE constraint.
struct sica_uniquec {
  std::string name, columns, third;
};

/// Bits of a view's definition flag word (the first word of its table-information section).
namespace view_flag {
inline constexpr std::uint32_t check_option = 0x1;  // WITH CHECK OPTION
inline constexpr std::uint32_t local = 0x2;         // the CHECK OPTION does not reach nested views
inline constexpr std::uint32_t updatable = 0x4;
inline constexpr std::uint32_t key_readable = 0x8;  // rows can be read by key (updatable symmetrically)
inline constexpr std::uint32_t read_only = 0x10;
}  // namespace view_flag

/// The bits of an association's `flags`: its mode, the order within the mode, and marks.
namespace sica_assoc_flag {
inline constexpr std::uint32_t mode_mask = 0x3;  // 0: unordered
inline constexpr std::uint32_t positional = 1;   // IMPLICIT: LAST, FIRST, PRESERVING
inline constexpr std::uint32_t by_column = 2;    // EXPLICIT: ordered by a column, AL, AR, DL, DR
inline constexpr int order_shift = 2;            // the order: two bits
inline constexpr std::uint32_t order_mask = 0x3;
inline constexpr std::uint32_t yes_mark = 0x10;  // the catalog's YES
inline constexpr std::uint32_t cascade = 0x20;   // deleting a key row deletes its rows
inline constexpr std::uint32_t no_row_unique = 0x40;
inline constexpr std::uint32_t all = 0x7F;
}  // namespace sica_assoc_flag

/// An association of multivalued columns.
struct sica_assoc {
  std::string name, members, roles;
  std::uint32_t flags = 0;  // bits 0-6
  std::int16_t ordering_column = 0;
  /// The member column numbers, in member order.
  std::vector<int> member_numbers() const;
};

/// A grantee's privileges, or the merged privileges of the current user.
struct sica_permission {
  std::int32_t owner = 0;  // merged record: 1 when the user owns the table
  std::uint32_t privileges = 0;
  std::vector<std::int16_t> update_columns, reference_columns, grant_update_columns, grant_reference_columns;
};

/// A trigger.
struct sica_trigger {
  std::string name, run_as, program;
  std::uint32_t state = 0;  // bit 0 disabled
  std::uint32_t events = 0;
  std::uint32_t stamp = 0;
};

/// A decoded catalog area. The bytes are the whole area; `valid_layout()` tells whether every
/// section lies inside it, and the walks below stop at the first entry that does not.
class SICA {
 public:
  SICA() = default;
  explicit SICA(std::string bytes) : bytes_(std::move(bytes)) {}

  const std::string& bytes() const { return bytes_; }
  std::string& bytes() { return bytes_; }
  std::int32_t size() const { return static_cast<std::int32_t>(bytes_.size()); }

  /// A header word; 0 when the area is too short to hold it.
  std::int32_t word(int offset) const;
  void set_word(int offset, std::int32_t value);
  std::uint32_t magic() const { return static_cast<std::uint32_t>(word(sica_word::magic)); }
  std::int32_t owner() const { return word(sica_word::owner); }
  std::int32_t data_column_count() const { return word(sica_word::data_columns); }
  std::int32_t key_column_count() const { return word(sica_word::key_columns); }
  std::uint32_t event_flags() const { return static_cast<std::uint32_t>(word(sica_word::event_flags)); }
  std::string schema_name() const;
  std::string table_name() const;

  /// The offset and entry count (byte length for the table information) of a section.
  std::int32_t section_offset(SicaSection s) const;
  std::int32_t section_count(SicaSection s) const;
  /// The section's bytes: from its offset to the next section's.
  std::optional<STR> section_bytes(SicaSection s) const;

  /// True when the header is of this layout (a converted revision-1 area's too), its length is
  /// the block's, and every section lies in order inside the block with all its entries.
  bool valid_layout() const;

  /// Adds `n` to the offsets of sections `slot` to 8 and to the trigger offset copy (the caller
  /// adjusts the length). Other slots move nothing.
  void shift(int slot, std::int32_t n);

  /// The entries of a section, each a view of its bytes, in stored order; the walk stops at an
  /// entry that would pass the section's end.
  std::vector<STR> entries(SicaSection s) const;

 private:
  std::string bytes_;
};

/// A new empty area of 220 bytes; the checksum word is left 0.
SICA DBcreate_sica(std::int32_t owner, STR schema_name, STR table_name);

/// The checksum of the first `length` bytes of an area: a wrapping sum of the bytes as signed
/// 8-bit values, with the checksum word (whose place follows from the magic) counted as 0.
/// Nothing when `area` holds fewer than `length` bytes or no checksum word.
std::optional<std::int32_t> DBcsumSICA(STR area, std::int32_t length);
/// The offset of the checksum word of an area with this beginning (by its magic).
int sica_checksum_offset(STR area);
/// The offset of the length word, beside it.
int sica_length_offset(STR area);

/// Sets the area's checksum word.
void sica_seal(SICA& area);

// Entry codecs. A decode returns nothing when an entry's lengths pass its bytes.
std::optional<sica_column> sica_decode_column(STR entry);
std::optional<sica_constraint> sica_decode_check(STR entry);
std::optional<sica_refer> sica_decode_refer(STR entry);
std::optional<sica_uniquec> sica_decode_unique(STR entry);
std::optional<sica_assoc> sica_decode_assoc(STR entry);
/// A privilege entry: the grantee and the copy.
std::optional<std::pair<std::int32_t, sica_permission>> sica_decode_privilege(STR entry);
std::optional<sica_trigger> sica_decode_trigger(STR entry);

std::string sica_encode_column(const sica_column& column);
std::string sica_encode_check(const sica_constraint& check);
std::string sica_encode_refer(const sica_refer& refer);
std::string sica_encode_unique(const sica_uniquec& unique);
std::string sica_encode_assoc(const sica_assoc& assoc);
std::string sica_encode_privilege(std::int32_t grantee, const sica_permission& permission);
std::string sica_encode_trigger(const sica_trigger& trigger);

/// Appends an encoded entry at the end of its section, moving the later sections and the
/// length, and counts it (a table-information section takes the bytes as its whole content).
/// The checksum is not recomputed.
void sica_append_entry(SICA& area, SicaSection s, STR entry);

/// Replaces the `removed` bytes at offset `at` of section `s` by `entry`, moving the later
/// sections and the length, and adds `count_change` to the section's count (the column counts
/// are the caller's). The checksum is not recomputed.
void sica_splice(SICA& area, SicaSection s, std::int32_t at, std::int32_t removed, STR entry,
                 int count_change);

}  // namespace kestrune
