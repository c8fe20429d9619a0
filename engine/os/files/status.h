#pragma once
// The full status of a file, as the Unix stat record holds it.

#include <cstdint>
#include <string>

#include "os/file.h"

namespace kestrune::os {

struct Status {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint32_t mode = 0;  // file type and permission bits
  std::uint64_t links = 0;
  int uid = 0;
  int gid = 0;
  std::uint64_t special_device = 0;
  std::int64_t size = 0;
  std::int64_t accessed = 0;  // seconds since 1970
  std::int64_t modified = 0;
  std::int64_t changed = 0;
};

/// The status of `path`, following a final symbolic link unless `follow` is false.
[[nodiscard]] Result status_of(const std::string& path, Status& status, bool follow = true);
[[nodiscard]] Result status_of(int fd, Status& status);

/// The file type bits of `Status::mode`.
inline constexpr std::uint32_t type_mask = 0170000, type_pipe = 0010000, type_character = 0020000,
                               type_directory = 0040000, type_block = 0060000, type_regular = 0100000,
                               type_link = 0120000;

/// The logical sector size of the block device open on `fd`.
[[nodiscard]] Result block_sector_size(int fd);

}  // namespace kestrune::os
