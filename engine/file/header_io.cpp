#include "file/header_io.h"

#include <cstring>
#include <vector>

#include "os/file.h"

namespace kestrune {

bool read_header_bytes(const FDESC& file, FileHandle& handle, int field, std::span<std::byte> out) {
  const std::optional<FieldPosition> at = field_position(file.layout, field);
  if (!at || out.size() != static_cast<std::size_t>(at->size)) return false;
  if (handle.check() != 0) return false;
  const os::Result got =
      os::read_at(handle.fd(), {reinterpret_cast<char*>(out.data()), out.size()}, at->offset);
  return got.ok() && got.value == at->size;
}

bool write_header_bytes(const FDESC& file, FileHandle& handle, int field, std::span<const std::byte> bytes) {
  const std::optional<FieldPosition> at = field_position(file.layout, field);
  if (!at || bytes.size() != static_cast<std::size_t>(at->size)) return false;
  if (handle.check() != 0) return false;
  const os::Result put =
      os::write_at(handle.fd(), {reinterpret_cast<const char*>(bytes.data()), bytes.size()}, at->offset);
  return put.ok() && put.value == at->size;
}

std::optional<std::int64_t> read_header_field(const FDESC& file, FileHandle& handle, int field) {
  const std::optional<FieldPosition> at = field_position(file.layout, field);
  if (!at || at->kind == FieldKind::bytes) return std::nullopt;
  std::vector<std::byte> bytes(static_cast<std::size_t>(at->size));
  if (!read_header_bytes(file, handle, field, bytes)) return std::nullopt;
  if (at->size == 8) {
    std::int64_t value;
    std::memcpy(&value, bytes.data(), 8);
    return value;
  }
  std::int32_t value;
  std::memcpy(&value, bytes.data(), 4);
  return value;
}

bool write_header_field(const FDESC& file, FileHandle& handle, int field, std::int64_t value) {
  const std::optional<FieldPosition> at = field_position(file.layout, field);
  if (!at || at->kind == FieldKind::bytes) return false;
  std::byte bytes[8];
  if (at->size == 8) {
    std::memcpy(bytes, &value, 8);
  } else {
    const auto narrow = static_cast<std::int32_t>(value);
    std::memcpy(bytes, &narrow, 4);
  }
  return write_header_bytes(file, handle, field,
                            std::span<const std::byte>(bytes, static_cast<std::size_t>(at->size)));
}

}  // namespace kestrune
