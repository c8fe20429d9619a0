#include "file/header_io.h"

#include <cstring>
#include <vector>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "file/file_latches.h"
#include "file/item.h"
#include "file/suspend.h"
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
  note_file_written(file);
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

bool count_structural_change(FDESC& file) {
  const HeaderLatch latch(file, {});
  if (!latch.held()) return false;
  const std::optional<std::int64_t> count = read_header_field(file, file.handle, header_field::change_count);
  if (!count) return false;
  const auto next = static_cast<std::int32_t>(static_cast<std::uint32_t>(*count) + 1);
  return write_header_field(file, file.handle, header_field::change_count, next);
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

namespace kestrune {

int DB_TLflags_change(FDESC& file, std::uint32_t mask, bool set) {
  if (file.handle.check() != 0 || !field_position(file.layout, header_field::open_restrictions)) {
    warning(msg::file_reopen_failed, file.path(), std::string("its header cannot be changed"));
    return -1;
  }
  const HeaderLatch latch(file, {});
  if (!latch.held()) return -1;
  const std::optional<std::int64_t> now =
      read_header_field(file, file.handle, header_field::open_restrictions);
  if (!now) return -2;
  const auto bits = static_cast<std::uint32_t>(*now);
  const std::uint32_t changed = set ? bits | mask : bits & ~mask;
  return write_header_field(file, file.handle, header_field::open_restrictions, changed) ? 0 : -2;
}

int DBmake_secure(FDESC& file, std::int32_t value) {
  wait_while_updates_suspended();
  return write_header_field(file, file.handle, header_field::read_only, value) ? 0 : 1;
}

int DBclear_secure(FDESC& file) { return DBmake_secure(file, 0); }

std::int32_t DBget_fil_chkp(FDESC& file, int& status) {
  if (file.handle.check() != 0) {
    warning(msg::file_reopen_failed, file.path(), std::string("its checkpoint cannot be read"));
    status = -1;
    return 0;
  }
  const std::optional<std::int64_t> value = read_header_field(file, file.handle, header_field::checkpoint);
  status = value ? 0 : -2;
  return value ? static_cast<std::int32_t>(*value) : 0;
}

std::optional<std::int64_t> get_t30info(const FDESC& file, int code) {
  if (code < 1 || code > 9) return std::nullopt;
  if (file.type != DBTYPE::DYNAMIC || !file.t30) return 0;
  return get_control_value({file.t30, static_cast<std::size_t>(control_block_size(file.layout))}, file.layout,
                           static_cast<ControlValue>(code));
}

int set_t30info(FDESC& file, int code, std::int64_t value) {
  if (code < 1 || code > 10) return -1;
  if (file.type != DBTYPE::DYNAMIC || !file.t30) return 0;
  const std::span<std::byte> block(file.t30, static_cast<std::size_t>(control_block_size(file.layout)));
  if (code == 10)
    add_file_space(block, file.layout, value);
  else
    set_control_value(block, file.layout, static_cast<ControlValue>(code), value);
  return 1;
}

}  // namespace kestrune
