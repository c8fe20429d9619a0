#pragma once
// What the lock manager needs from the floors above it. Each role is one small interface that
// the host plugs in; while a role is absent the lock manager acts as its meaning says.

#include <cstdint>
#include <string>

#include "base/str.h"
#include "lock/latch.h"
#include "lock/lock_file.h"
#include "lock/record_state.h"

namespace kestrune {

/// The active transaction, for the locks taken inside it. Absent: no transaction is active.
class LockTransaction {
 public:
  virtual ~LockTransaction() = default;
  /// The pending latch list of the active transaction, or null when none is active.
  virtual PendingLatches* active() = 0;
  /// `TXRecordLock`: a record lock granted inside the transaction; `found` is the record-lock
  /// part of the lock the record had before.
  virtual void record_locked(LockFile& file, STR id, std::uint64_t group, RecordLock part,
                             RecordLock found) = 0;
  /// `TXFileLock`: a file lock granted inside the transaction.
  virtual void file_locked(LockFile& file, FLOCKMODE mode, FLOCKMODE found) = 0;
};
void set_lock_transaction(LockTransaction* transaction);

/// Why the file layer could not place a record.
enum class PlaceError {
  none,
  closed,          // the descriptor is not open
  no_part_number,  // a distributed file's algorithm gave no number for the id
  no_such_part,    // ... or a number the file has no part for
  map_failed,      // the id cannot be mapped to the file's character set
  not_latched,     // the group could not be latched
  not_read,        // the group could not be read
  pre_read,        // the file layer's check before a read refused it
};

/// Where the lock of a record lives, as the file layer finds it.
struct RecordPlace {
  PlaceError error = PlaceError::none;
  int code = 0;              // the mapping error or the pre-read status
  LockFile* file = nullptr;  // the file that keeps the lock: the part of a distributed file
  std::string id;            // the id as the lock tables keep it (mapped when NLS is on)
  std::uint64_t group = 0;
  bool latched = false;  // the caller now holds a READ latch on the group
};

/// The file layer's knowledge of where records live. Absent: no file organisation is known, and
/// records can be placed only by their group.
class RecordGroups {
 public:
  virtual ~RecordGroups() = default;
  /// Places record `id` of `file`. With `latch` the group comes with a READ latch (and, for a
  /// hashed file, read, its resize redirect followed).
  virtual RecordPlace place(LockFile& file, STR id, bool latch) = 0;
  /// Places record `id` of `file` to look at its locks, after the file layer's check before a
  /// read: `pre_read` with the check's status when it refuses the id.
  virtual RecordPlace look_up(LockFile& file, STR id) { return place(file, id, false); }
  /// The group of `id` in a dynamic file as it hashes now, without a latch.
  virtual std::uint64_t dynamic_group(LockFile& file, STR id) = 0;
  /// Forgets the record from the process's list of update locks (`MFulchn`).
  virtual void forget_update_lock(LockFile& file, STR id) = 0;
  /// Forgets the whole list.
  virtual void forget_update_locks() = 0;
  /// This process's file lock on `file` (null: on every file) was cleared: no open descriptor
  /// of it holds one any more.
  virtual void file_lock_cleared(const LockFile* file) { (void)file; }
};
void set_record_groups(RecordGroups* groups);

/// Lock calls on files that lie on another host. Absent: remote files cannot be locked, and
/// every such call answers -1.
class RemoteLocks {
 public:
  virtual ~RemoteLocks() = default;
  /// `netsemop`: one lock call on `file`'s host; `operation` is 1 `DBfsemp`, 2 `DBfsemv`,
  /// 3 `DBrsemp`, 4 `DBrsemv`, 5 `DBwsemp`, 6 `DBwsemu`, 7 `DBwsemv`, 8 clear locks.
  virtual int semop(int operation, LockFile& file, std::uint32_t request, std::uint32_t& out, bool wait,
                    std::uint64_t group, STR id) = 0;
  /// `netDBrelease`.
  virtual int release(LockFile& file, STR id) = 0;
  /// `netDBrecordlocked2`: the host's answer, as `DBrecordlocked` gives it.
  virtual RecordLockState record_locked(LockFile& file, STR id) = 0;
  /// `netclrlock_all`: clears this process's locks on every connected host.
  virtual int clear_all() = 0;
  /// The remote clear of the locks on `path` (a host!path name), or on one of its records.
  virtual int clear(const std::string& path, STR id) = 0;
  /// `netDB1lock`: locks (`lock`) or unlocks `name` in the directory `path` of another host:
  /// the host's result, -1 when it could not be asked; `error` the host's error word.
  virtual int one_lock(const std::string& path, STR name, bool lock, bool wait, int& error) = 0;
  /// True when `path` names a file on another host.
  virtual bool is_remote(const std::string& path) = 0;
};
void set_remote_locks(RemoteLocks* remote);

/// Told when a dead process's WRITE latch is freed, before the error log (or, with none, the
/// standard error stream) is told that the file may be damaged. What it was changing may be
/// half written. Called with a bucket semaphore held: it must take no lock of this manager.
using DamageReport = void (*)(std::uint64_t device, std::uint64_t inode, std::uint64_t group, int pid);
void set_damage_report(DamageReport report);

/// Told when a dead process's holds have been freed, so that the floors above free what they
/// keep for it (scan counts, table slots). May be called with a bucket semaphore held: it must
/// take no lock of this manager.
using DeadOwnerCleaner = void (*)(int pid, std::uint64_t start);
void add_dead_owner_cleaner(DeadOwnerCleaner cleaner);

/// Switches the terminal back to the engine's own mode before a lock abort prints. Absent:
/// the terminal is left as it is.
using TerminalRestore = void (*)();
void set_terminal_restore(TerminalRestore restore);

}  // namespace kestrune
