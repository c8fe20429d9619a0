#include "security/crypto/replacing_output.h"

#include "os/file.h"
#include "os/files/file_mode.h"
#include "os/files/path_access.h"
#include "os/files/status.h"
#include "os/process_ids.h"
#include "os/shared/shared.h"
#include "security/openssl.h"

namespace kestrune {

namespace {

// A name beside `path` that no other output of this process uses at the same time.
std::string temporary_name(const std::string& path) {
  static unsigned made = 0;
  return path + "." + std::to_string(os::process_id()) + "." + std::to_string(++made) + ".new";
}

int open_for_writing(const std::string& path, bool exclusive, int mode, bool truncate = true) {
  os::OpenOptions options;
  options.access = os::Access::write;
  options.create = exclusive;
  options.exclusive = exclusive;
  options.truncate = truncate && !exclusive;
  options.mode = mode;
  const os::Result opened = os::open_file(path, options);
  return opened.ok() ? static_cast<int>(opened.value) : -1;
}

// A file put in place by renaming is the user's own: one of another owner would change hands
// (and a directory with its sticky bit set refuses the rename), and one the user may not write
// would be replaced all the same. Those are written where they stand, or not at all.
bool replaceable(const std::string& path, const os::Status& found) {
  if (static_cast<std::uint32_t>(found.uid) != os::effective_user_id()) return false;
  const int fd = open_for_writing(path, false, 0, false);
  if (fd < 0) return false;
  (void)os::close_file(fd);
  return true;
}

// Whether the file at `path` is there and is written where it stands rather than replaced.
bool stands(const std::string& path, os::Status& found, bool& exists) {
  exists = os::status_of(path, found, false).ok();
  const bool plain_file = exists && (found.mode & os::type_mask) == os::type_regular && found.links == 1;
  return exists && !(plain_file && replaceable(path, found));
}

}  // namespace

bool ReplacingOutput::written_in_place(const std::string& path) {
  os::Status found;
  bool exists = false;
  if (stands(path, found, exists)) return true;
  // A file whose directory takes no new file is written where it stands too.
  const std::size_t slash = path.find_last_of('/');
  const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  return exists && !os::can_write(directory);
}

ReplacingOutput::ReplacingOutput(std::string path, int mode) : path_(std::move(path)) {
  os::Status found;
  bool exists = false;
  if (stands(path_, found, exists)) {
    // A symbolic link, a device, a pipe, a file of several names and a file the user may not
    // replace are written where they stand.
    fd_ = open_for_writing(path_, false, mode);
    kept_ = true;
    return;
  }
  // A file replaced keeps no more of its permissions than it had.
  const int new_mode = exists ? mode & static_cast<int>(found.mode & 0777) : mode;
  temporary_ = temporary_name(path_);
  (void)os::remove_file(temporary_);
  fd_ = open_for_writing(temporary_, true, new_mode);
  if (fd_ >= 0) {
    if (exists) (void)os::set_file_mode(fd_, new_mode);
    return;
  }
  // A directory that takes no new file still lets a file there be written where it stands.
  if (exists) {
    temporary_.clear();
    fd_ = open_for_writing(path_, false, mode);
    if (fd_ >= 0) (void)os::set_file_mode(fd_, new_mode);
    kept_ = true;
  }
}

ReplacingOutput::~ReplacingOutput() {
  if (fd_ >= 0) (void)os::close_file(fd_);
  if (!kept_) (void)os::remove_file(temporary_);
}

BIO* ReplacingOutput::take_bio() {
  if (fd_ < 0) return nullptr;
  BIO* bio = openssl::BIO_new_fd(fd_, BIO_CLOSE);
  if (bio != nullptr) fd_ = -1;
  return bio;
}

bool ReplacingOutput::keep() {
  if (fd_ >= 0) {
    (void)os::close_file(fd_);
    fd_ = -1;
  }
  if (temporary_.empty()) return true;  // written where it stands
  kept_ = os::rename_file(temporary_, path_).ok();
  return kept_;
}

}  // namespace kestrune
