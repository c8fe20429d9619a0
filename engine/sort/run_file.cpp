#include "sort/run_file.h"

#include <cerrno>
#include <cstring>
#include <random>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "os/file.h"
#include "platform/session/temp_files.h"
#include "sort/sort.h"

namespace kestrune {
namespace {

constexpr std::size_t write_buffer_size = 64 * 1024;
constexpr std::size_t read_buffer_size = 64 * 1024;
constexpr int open_tries = 5;

std::string run_name_template() {
  return dbsortname.empty() ? temp_directory() + "/sortXXXXXXX" : dbsortname;
}

// The template with its trailing X's replaced by letters and digits.
std::string fill_template(std::string name) {
  static std::mt19937_64 random{std::random_device{}()};
  static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (std::size_t i = name.size(); i > 0 && name[i - 1] == 'X'; --i) name[i - 1] = letters[random() % 62];
  return name;
}

bool worth_another_try(int error) { return error == EINTR || error == EMFILE || error == ENFILE; }

}  // namespace

void remove_run_file(const std::string& path) {
  if (path.empty()) return;
  if (const os::Result removed = os::remove_file(path); !removed.ok() && removed.error != ENOENT)
    static_cast<void>(os::remove_file(path));
}

RunWriter::RunWriter() {
  const std::string name_template = run_name_template();
  std::string name = name_template;
  int error = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = fill_template(name_template);
    const os::Result opened = os::open_file(
        name,
        {.access = os::Access::write, .create = true, .exclusive = true, .truncate = true, .mode = 0600});
    if (opened.ok()) {
      fd_ = static_cast<int>(opened.value);
      path_ = std::move(name);
      buffer_.reserve(write_buffer_size);
      return;
    }
    error = opened.error;
    if (error != EEXIST && !worth_another_try(error)) break;
    // A template without X's names one file only.
    if (error == EEXIST && name == name_template) break;
  }
  mfatal(msg::sort_run_not_created, error, name);
}

RunWriter::~RunWriter() {
  if (fd_ >= 0) {
    os::close_file(fd_);
    remove_run_file(path_);
  }
}

void RunWriter::write(STR item) {
  const auto length = static_cast<std::uint32_t>(item.size());
  char prefix[sizeof length];
  std::memcpy(prefix, &length, sizeof length);
  if (buffer_.size() + sizeof length + item.size() > write_buffer_size) flush();
  buffer_.append(prefix, sizeof length);
  if (item.size() >= write_buffer_size) {
    flush();
    if (const os::Result written = os::write_all(fd_, item); !written.ok()) fail(written.error);
    return;
  }
  buffer_.append(item);
}

void RunWriter::flush() {
  if (buffer_.empty()) return;
  if (const os::Result written = os::write_all(fd_, buffer_); !written.ok()) fail(written.error);
  buffer_.clear();
}

void RunWriter::finish() {
  flush();
  const int fd = fd_;
  fd_ = -1;
  // A close can report a write the file system could not complete.
  if (const os::Result closed = os::close_file(fd); !closed.ok()) {
    remove_run_file(path_);
    mfatal(msg::work_file_write_failed, closed.error, path_);
  }
}

void RunWriter::fail(int error) {
  os::close_file(fd_);
  fd_ = -1;
  remove_run_file(path_);
  mfatal(msg::work_file_write_failed, error, path_);
}

RunReader::RunReader(std::string path) : path_(std::move(path)), buffer_(read_buffer_size) {
  int error = 0;
  for (int attempt = 0; attempt < open_tries; ++attempt) {
    const os::Result opened = os::open_file(path_, {.access = os::Access::read});
    if (opened.ok()) {
      fd_ = static_cast<int>(opened.value);
      return;
    }
    error = opened.error;
    if (!worth_another_try(error)) break;
  }
  mfatal(msg::sort_run_not_created, error, path_);
}

RunReader::~RunReader() {
  if (fd_ >= 0) os::close_file(fd_);
}

bool RunReader::fill(std::size_t wanted) {
  if (end_ - begin_ >= wanted) return true;
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (buffer_.size() < wanted) buffer_.resize(wanted);
  while (end_ < wanted) {
    const os::Result got =
        os::read_at(fd_, std::span<char>(buffer_.data() + end_, buffer_.size() - end_), offset_);
    if (!got.ok()) fail(got.error);
    if (got.value == 0) return false;
    end_ += static_cast<std::size_t>(got.value);
    offset_ += got.value;
  }
  return true;
}

bool RunReader::next(std::string& item) {
  std::uint32_t length = 0;
  if (!fill(sizeof length)) {
    if (end_ != begin_) fail(0);
    return false;
  }
  std::memcpy(&length, buffer_.data() + begin_, sizeof length);
  if (!fill(sizeof length + length)) fail(0);
  item.assign(buffer_.data() + begin_ + sizeof length, length);
  begin_ += sizeof length + length;
  return true;
}

void RunReader::close_and_remove() {
  if (fd_ >= 0) os::close_file(fd_);
  fd_ = -1;
  remove_run_file(path_);
}

void RunReader::fail(int error) {
  os::close_file(fd_);
  fd_ = -1;
  mfatal(msg::work_file_read_failed, error, path_);
}

}  // namespace kestrune
