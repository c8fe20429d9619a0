#include "recovery/home_file.h"

#include <algorithm>

#include "base/str.h"
#include "base/text/strings.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "lock/records/release.h"
#include "os/file.h"
#include "platform/home.h"
#include "record/files/read_lock.h"

namespace kestrune {

std::string home_file(const char* name) {
  const std::optional<std::string_view> home = getzehome(0);
  return std::string(home ? *home : std::string_view()) + "/" + name;
}

std::string& field(std::vector<std::string>& fields, std::size_t n) {
  if (fields.size() < n) fields.resize(n);
  return fields[n - 1];
}

HomeFile::HomeFile(const char* name) : path_(home_file(name)) {
  int status = 0;
  file_ = OwnedFile::open(path_, status, 0);
  // One that did not open keeps a closed descriptor, whose calls refuse it.
  if (!file_) file_ = OwnedFile(std::make_unique<FDESC>());
}

HomeFile::~HomeFile() {
  for (const std::string& key : locked_) {
    int status = 0;
    (void)DBrelease(file_->lock, key, status);
  }
}

std::optional<std::vector<std::string>> HomeFile::read(const std::string& key) {
  int status = 0;
  const std::string record = DBread(*file_, key, status);
  if (status != 0) return std::nullopt;
  return split_copies(record, mark::field);
}

std::optional<std::vector<std::string>> HomeFile::read_for_update(const std::string& key, bool wait,
                                                                  bool* refused) {
  int status = 0;
  const std::string record = DBReadLock(*file_, key, status, lock_request::read_update, wait);
  if (status == read_lock_status::not_locked) {
    if (refused) *refused = true;
    return std::nullopt;
  }
  locked_.push_back(key);
  if (status != read_lock_status::locked && status != read_lock_status::update_met) return std::nullopt;
  return split_copies(record, mark::field);
}

bool HomeFile::write(const std::string& key, const std::vector<std::string>& fields) {
  int status = 0;
  if (DBwrite(*file_, key, join_at(fields, mark::field), 0, status) != WriteResult::written) return false;
  return os::sync_file(file_->handle.fd()).ok() &&
         (!file_->over_handle || os::sync_file(file_->over_handle->fd()).ok());
}

void HomeFile::release(const std::string& key) {
  const auto found = std::find(locked_.begin(), locked_.end(), key);
  if (found == locked_.end()) return;
  locked_.erase(found);
  int status = 0;
  (void)DBrelease(file_->lock, key, status);
}

}  // namespace kestrune
