#include "record/files/kept_records.h"

#include "file/descriptor.h"
#include "file/file_latches.h"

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

const std::optional<std::string>* KeptRecords::find(const FDESC& file, STR id) const {
  if (!holds(file)) return nullptr;
  const auto found = records_.find(id);
  return found == records_.end() ? nullptr : &found->second;
}

void KeptRecords::keep(const FDESC& file, STR id, std::optional<std::string> record) {
  if (holds(file) && records_.size() < capacity) records_.emplace(std::string(id), std::move(record));
}

KeptRecords& kept_voc_words() {
  static KeptRecords words;
  return words;
}

}  // namespace kestrune
