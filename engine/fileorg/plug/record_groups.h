#pragma once
// Where the lock of a record lives: the group its file's organisation puts the record in.

#include "lock/seams.h"

namespace kestrune {

struct FDESC;

class FileRecordGroups final : public RecordGroups {
 public:
  RecordPlace place(LockFile& file, STR id, bool latch) override;
  RecordPlace look_up(LockFile& file, STR id) override;
  std::uint64_t dynamic_group(LockFile& file, STR id) override;
  /// Passed on to the list of read-with-lock records, when one is kept.
  void forget_update_lock(LockFile& file, STR id) override;
  void forget_update_locks() override;
  void file_lock_cleared(const LockFile* file) override;
};

/// The open descriptor whose lock state is `lock`, or null.
FDESC* descriptor_of(LockFile& lock);

}  // namespace kestrune
