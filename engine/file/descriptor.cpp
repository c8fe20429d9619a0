#include "file/descriptor.h"

#include "os/file.h"
#include "platform/system_segment.h"

namespace kestrune {

FileHandle::FileHandle() : file_(std::make_unique<MFILE>()) {}

FileHandle::~FileHandle() { close(); }

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this == &other) return *this;
  close();
  file_ = std::move(other.file_);
  registered_ = other.registered_;
  other.file_ = std::make_unique<MFILE>();
  other.registered_ = false;
  return *this;
}

int FileHandle::open(const std::string& path, bool try_write, bool closable) {
  close();
  const int error = MFopen(*file_, path, try_write ? mf_flag::best_access : mf_flag::read);
  if (error != 0) {
    file_->path = path;
    return error;
  }
  registered_ = true;
  if (!closable) {
    MFforget(*file_);
    registered_ = false;
  }
  return 0;
}

void FileHandle::close() {
  if (!file_ || file_->state != MFILE::State::open) return;
  if (registered_) {
    MFclose(*file_);
  } else {
    (void)os::close_file(file_->fd);
    file_->fd = -1;
    file_->state = MFILE::State::closed;
  }
  registered_ = false;
}

int FileHandle::check() { return file_->state == MFILE::State::open ? 0 : MFcheck(*file_); }

const std::string& FileHandle::path() const { return file_->path; }
int FileHandle::fd() const { return file_->fd; }
bool FileHandle::is_open() const { return file_->state == MFILE::State::open; }
bool FileHandle::writable() const { return (file_->mode & mf_flag::write) != 0; }
void FileHandle::make_read_only() { file_->mode = static_cast<std::uint8_t>(file_->mode & ~mf_flag::write); }
void FileHandle::set_path(std::string path) { file_->path = std::move(path); }
void FileHandle::set_identity_stamp(std::uint32_t stamp) { file_->stamp = stamp; }

void count_file_activity(FDESC& file, int k) {
  if (file.stats && k >= 0 && k < static_cast<int>(file.stats->size()))
    ++(*file.stats)[static_cast<std::size_t>(k)];
  if (DBshmseg && k >= 0 && k < file_activity_counters)
    DBshmseg->file_activity[static_cast<std::size_t>(k)].fetch_add(1, std::memory_order_relaxed);
}

}  // namespace kestrune
