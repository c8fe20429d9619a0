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

}  // namespace kestrune
