#include "record/files/kept_records.h"

#include <array>

#include "file/descriptor.h"
#include "file/file_latches.h"
#include "file/open/records.h"

namespace kestrune {

bool KeptRecords::holds(const FDESC& file) const {
  return file.inode != 0 && file.inode == inode_ && file.device == device_;
}

void KeptRecords::start(const FDESC& file) {
  // The count is taken before anything is read under it: a change made after this moves it again.
  const std::optional<std::uint64_t> count = file_change_count(file);
  if (!holds(file) || !count || count != count_) records_.clear();
  device_ = file.device;
  inode_ = file.inode;
  count_ = count;
}

bool KeptRecords::current(const FDESC& file) {
  const std::optional<std::uint64_t> count = file_change_count(file);
  if (!count) {
    records_.clear();
    count_.reset();
    return false;
  }
  if (!holds(file) || count != count_) {
    records_.clear();
    device_ = file.device;
    inode_ = file.inode;
    count_ = count;
  }
  return true;
}

const std::optional<std::string>* KeptRecords::find(const FDESC& file, STR id) const {
  if (!holds(file)) return nullptr;
  const auto found = records_.find(id);
  return found == records_.end() ? nullptr : &found->second;
}

void KeptRecords::keep(const FDESC& file, STR id, std::optional<std::string> record) {
  if (holds(file) && records_.size() < capacity) records_.emplace(std::string(id), std::move(record));
}

namespace {

struct KeptFile {
  std::uint64_t device = 0, inode = 0;
  std::uint64_t used = 0;  // when it was last asked for
  KeptRecords records;
};

constexpr std::size_t kept_files = 16;

}  // namespace

KeptRecords* kept_records(const FDESC& file) {
  static std::array<KeptFile, kept_files> files;
  static std::uint64_t asked = 0;
  if (file.stats || file.inode == 0) return nullptr;
  KeptFile* place = &files[0];
  for (KeptFile& kept : files) {
    if (kept.inode == file.inode && kept.device == file.device) {
      place = &kept;
      break;
    }
    if (kept.used < place->used) place = &kept;
  }
  place->device = file.device;
  place->inode = file.inode;
  place->used = ++asked;
  return place->records.current(file) ? &place->records : nullptr;
}

std::optional<std::string> read_kept(FDESC& file, STR id) {
  KeptRecords* kept = kept_records(file);
  if (kept) {
    if (const std::optional<std::string>* known = kept->find(file, id)) return *known;
  }
  int status = 0;
  std::string record = DBread(file, id, status);
  std::optional<std::string> found;
  if (status == read_status::found) found = std::move(record);
  // A read that failed says nothing of the record.
  if (kept && (status == read_status::found || status == read_status::not_found)) kept->keep(file, id, found);
  return found;
}

KeptRecords& kept_voc_words() {
  static KeptRecords words;
  return words;
}

}  // namespace kestrune
