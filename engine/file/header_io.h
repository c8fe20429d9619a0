#pragma once
// Single header fields read and rewritten in place, at their layout's position.

#include <cstdint>
#include <optional>
#include <span>

#include "file/descriptor.h"

namespace kestrune {

/// An integer field of the header in `handle` (the file's own, or OVER.30's free-chain head).
std::optional<std::int64_t> read_header_field(const FDESC& file, FileHandle& handle, int field);
/// Rewrites an integer field; false when the field has no place or the write failed.
[[nodiscard]] bool write_header_field(const FDESC& file, FileHandle& handle, int field, std::int64_t value);
/// The bytes of a field, whole; false when they cannot be read.
[[nodiscard]] bool read_header_bytes(const FDESC& file, FileHandle& handle, int field,
                                     std::span<std::byte> out);
[[nodiscard]] bool write_header_bytes(const FDESC& file, FileHandle& handle, int field,
                                      std::span<const std::byte> bytes);

/// Adds one to the header's change count (field 86, wrapping), under the header WRITE latch,
/// so that a descriptor kept open elsewhere knows to load the file again. For changes that the
/// header's other fields do not show: a new index map. False when it could not be written.
[[nodiscard]] bool count_structural_change(FDESC& file);

}  // namespace kestrune

namespace kestrune {

/// Sets (`set`) or clears the bits `mask` of header field 62 under the header WRITE latch:
/// 0; -1 when the file cannot be used or the field has no place (after warning 10028); -2 when
/// the field could not be read or written whole.
int DB_TLflags_change(FDESC& file, std::uint32_t mask, bool set);

/// Writes `value` (or 0) into header field 88, the read-only marker: 0, or 1 on failure.
int DBmake_secure(FDESC& file, std::int32_t value);
int DBclear_secure(FDESC& file);

/// Header field 63, the checkpoint of the last close; `status` 0, -1 when the file cannot be
/// used (after warning 10028), or -2 when the field cannot be read.
std::int32_t DBget_fil_chkp(FDESC& file, int& status);

/// A value of a dynamic file's shared control block by its code (1 to 9); 0 for any other file,
/// nothing for a code outside 1 to 9.
std::optional<std::int64_t> get_t30info(const FDESC& file, int code);
/// Stores a control value; code 10 adds `value` to the file space. 1, 0 for a file that is not
/// dynamic, -1 for a code outside 1 to 10.
int set_t30info(FDESC& file, int code, std::int64_t value);

}  // namespace kestrune
