#include "file/groups/block.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "file/file_latches.h"
#include "file/remote/layer_files.h"
#include "os/file.h"

namespace kestrune {

FileHandle& block_handle(FDESC& file, bool in_over) {
  return in_over && file.over_handle ? *file.over_handle : file.handle;
}

std::string reopen_failure(int error) {
  if (error > 1) return std::strerror(error);
  return "another file has taken its name";
}

bool usable(FileHandle& handle) {
  const int error = handle.check();
  if (error == 0) return true;
  warning(msg::file_reopen_failed, handle.path(), reopen_failure(error));
  return false;
}

bool file_handles_usable(FDESC& file) {
  return usable(file.handle) && (!file.over_handle || usable(*file.over_handle));
}

int DBrblok(FDESC& file, std::int64_t address, bool in_over, std::span<std::byte> buffer) {
  if (file.remote) return netDBrblok(file, address, in_over, buffer) ? 0 : -1;
  FileHandle& handle = block_handle(file, in_over);
  if (!usable(handle)) return -1;
  // A damaged header can give a group larger than the caller's page: nothing is read past it.
  if (file.group_size <= 0 || static_cast<std::size_t>(file.group_size) > buffer.size()) {
    warning(msg::block_read_failed, address, handle.path(),
            std::string("its header gives a group size its kind of file cannot have"));
    return -1;
  }
  file.cur_block = address;
  const auto bytes = buffer.first(static_cast<std::size_t>(file.group_size));
  if (handle.read_mapped(address, bytes)) return 0;
  const os::Result got =
      os::read_at(handle.fd(), {reinterpret_cast<char*>(bytes.data()), bytes.size()}, address);
  if (got.ok() && got.value == static_cast<std::int64_t>(bytes.size())) return 0;
  // A block cut short by the end of the file is as unreadable as a failed read: the rest of the
  // buffer would still hold the previous block.
  warning(msg::block_read_failed, address, handle.path(),
          got.ok() ? std::string("the file ends inside the block") : os::error_text(got.error));
  return -1;
}

const std::byte* DBmapblok(FDESC& file, std::int64_t address, bool in_over) {
  if (file.remote) return nullptr;  // read through the other host
  FileHandle& handle = block_handle(file, in_over);
  if (file.group_size <= 0 || address < 0 || handle.check() != 0) return nullptr;
  const std::byte* in_place = handle.mapped_at(address, static_cast<std::size_t>(file.group_size));
  if (in_place) file.cur_block = address;
  return in_place;
}

BlockWrite DBwblok(FDESC& file, std::int64_t address, bool in_over, std::span<const std::byte> buffer) {
  if (file.group_size <= 0 || address < file.first_group ||
      (address - file.first_group) % file.group_size != 0) {
    warning(msg::block_misaligned, address, file.path());
    return BlockWrite::not_written;
  }
  if (file.remote) {
    const int answer = netDBwblok(file, address, in_over, buffer);
    return answer == 0 ? BlockWrite::written : answer == -1 ? BlockWrite::not_written : BlockWrite::failed;
  }
  FileHandle& handle = block_handle(file, in_over);
  if (!usable(handle)) return BlockWrite::failed;
  if (static_cast<std::size_t>(file.group_size) > buffer.size()) {
    warning(msg::block_write_failed, address, handle.path(),
            std::string("its header gives a group size its kind of file cannot have"));
    return BlockWrite::failed;
  }
  file.cur_block = address;
  const auto bytes = buffer.first(static_cast<std::size_t>(file.group_size));
  const os::Result put =
      os::write_at(handle.fd(), {reinterpret_cast<const char*>(bytes.data()), bytes.size()}, address);
  note_file_written(file);
  if (put.ok() && put.value == static_cast<std::int64_t>(bytes.size())) return BlockWrite::written;
  warning(msg::block_write_failed, address, handle.path(),
          put.ok() ? std::string("the write was cut short") : os::error_text(put.error));
  return BlockWrite::failed;
}

int zeftrunc(FDESC& file, std::int64_t length, int* error) {
  if (file.wide()) {
    if (error) *error = truncate_refused_error;
    return -1;
  }
  if (!usable(file.handle)) return -1;
  const os::Result cut = os::truncate_file(file.handle.fd(), length);
  note_truncation();
  note_file_written(file);
  if (error) *error = cut.error;
  return cut.ok() ? 0 : -1;
}

void displayBadBlink(const std::string& path, std::int64_t computed, std::int64_t expected,
                     std::int64_t block) {
  std::error_code ignored;
  const std::string absolute = std::filesystem::absolute(path, ignored).string();
  const std::string report = fmt::format(
      "  File '{}':\n  Computed blink of 0x{:X} does not match expected blink of 0x{:X}!\n"
      "  Detected within group starting at address 0x{:X}!\n  ",
      absolute, static_cast<std::uint64_t>(computed), static_cast<std::uint64_t>(expected),
      static_cast<std::uint64_t>(block));
  std::fputs(report.c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace kestrune
