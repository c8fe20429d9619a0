#include "file/descriptor.h"

#include "os/file.h"
#include "platform/system_segment.h"

namespace kestrune {

FileHandle::~FileHandle() { close(); }

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this == &other) return *this;
  close();
  path_ = std::move(other.path_);
  fd_ = other.fd_;
  writable_ = other.writable_;
  identity_stamp = other.identity_stamp;
  other.fd_ = -1;
  return *this;
}

int FileHandle::open(const std::string& path, bool writable) {
  close();
  path_ = path;
  const os::Result opened =
      os::open_file(path, {.access = writable ? os::Access::read_write : os::Access::read});
  if (!opened.ok()) return opened.error;
  fd_ = static_cast<int>(opened.value);
  writable_ = writable;
  return 0;
}

void FileHandle::close() {
  if (fd_ >= 0) (void)os::close_file(fd_);
  fd_ = -1;
}

void count_file_activity(FDESC& file, int k) {
  if (file.stats && k >= 0 && k < static_cast<int>(file.stats->size()))
    ++(*file.stats)[static_cast<std::size_t>(k)];
  if (DBshmseg && k >= 0 && k < file_activity_counters)
    DBshmseg->file_activity[static_cast<std::size_t>(k)].fetch_add(1, std::memory_order_relaxed);
}

}  // namespace kestrune
