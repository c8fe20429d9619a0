#pragma once
// File locks: a whole file held in one of six modes (FILELOCK, CLEAR.FILE, logging activation,
// transactions), and the locks on names in a directory that sequential files and devices take.

#include <cstdint>
#include <string>

#include "base/str.h"
#include "lock/lock_file.h"

namespace kestrune {

/// `DBfsemp`: takes, converts or (mode `test`) asks about the file lock of `file`. `found`
/// receives the mode the file had (`test` when none, or for a test when it is this process's).
/// Answers 0; -1 refused without waiting; -21 only from the check of the file's groups; a
/// signature when it gave up waiting behind that process. Aborts (fatal 50011) when the
/// deadlock daemon chose this process.
[[nodiscard]] LOCKSTATUS DBfsemp(LockFile& file, FLOCKMODE mode, FLOCKMODE& found, LockOptions options);

/// `DBfsemv`: releases this process's file lock on `file` (its share of an S lock).
void DBfsemv(LockFile& file);

/// Why `DB1lock` failed, and who is in the way.
struct OneLockOutcome {
  int reason = 0;  // 0 locked by a process, 1 no update lock could be set, 2 a lock file failed
  int holder_signature = -1;
  int holder_pid = -1;       // from the lock table, or read from the lock file found
  int lock_file_owner = -1;  // the user that owns the lock file found
  int error = 0;             // the error number: 2, 20, EBUSY (16) or 1
};

/// `DB1lock`: locks `name` in `directory`, in the lock tables and by creating each lock file of
/// `lock_files` (a dynamic array of paths, one a value). 0, or -1 with `outcome` filled. With
/// `wait` a busy name is tried again after 1, 2, 3, ... seconds.
[[nodiscard]] int DB1lock(const std::string& directory, STR name, STR lock_files, bool wait,
                          OneLockOutcome& outcome);

/// `DB1unlock`: removes the lock files and the lock on `name`.
void DB1unlock(const std::string& directory, STR name, STR lock_files);

}  // namespace kestrune
