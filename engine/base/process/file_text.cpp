#include "base/process/file_text.h"

#include "os/file.h"

namespace kestrune {

std::optional<std::string> read_file_text(const std::string& path) {
  const os::Result opened = os::open_file(path, os::OpenOptions{});
  if (!opened.ok()) return std::nullopt;
  const int fd = static_cast<int>(opened.value);
  std::string content;
  char block[16384];
  for (std::int64_t offset = 0;;) {
    const os::Result got = os::read_at(fd, block, offset);
    if (!got.ok()) {
      (void)os::close_file(fd);
      return std::nullopt;
    }
    content.append(block, static_cast<std::size_t>(got.value));
    if (got.value < static_cast<std::int64_t>(sizeof block)) break;
    offset += got.value;
  }
  (void)os::close_file(fd);
  return content;
}

}  // namespace kestrune
