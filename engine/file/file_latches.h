#pragma once
// The latches that keep processes apart while they read and change a file's groups and header.
// They are the lock manager's, taken in the lock tables of the installation. A process that has
// joined no installation shares its files with nobody, so every request is granted at once and no
// process holds an update lock. Tests may put other latches in their place.

#include <cstdint>
#include <optional>
#include <string>

#include "base/str.h"
#include "lock/lock_file.h"

namespace kestrune {

struct FDESC;

/// Latch request words.
namespace latch_request {
inline constexpr int read = 0x10000;
}  // namespace latch_request

/// The lock manager's side of the file layer. Addresses are group addresses; 0 is the header.
class FileLatches {
 public:
  virtual ~FileLatches() = default;
  /// A READ latch (and record lock, by `request`): `granted`, a holder's signature (refused), or
  /// a negative code (failed).
  virtual LOCKSTATUS rsemp(FDESC& file, std::int64_t group, STR key, int request, bool wait) = 0;
  virtual LOCKSTATUS rsemv(FDESC& file, std::int64_t group, STR key, int request) = 0;
  /// A WRITE latch, testing the update locks on `key`: `watchlock` receives 0, this process's
  /// signature (latch taken) or another process's (latch not taken).
  virtual LOCKSTATUS wsemp(FDESC& file, std::int64_t group, STR key, bool wait, std::int32_t& watchlock) = 0;
  virtual void wsemv(FDESC& file, std::int64_t group) = 0;
  /// Releases the WRITE latch together with this process's update lock on `key`.
  virtual LOCKSTATUS wsemu(FDESC& file, std::int64_t group, STR key) = 0;
};

/// Puts `latches` in place of the lock manager's (null: the lock manager's again).
void set_file_latches(FileLatches* latches);

/// This process's signature as the lock manager reports it in `watchlock` (lock/latch.h).
std::int32_t own_lock_signature();

/// Latches `group` of `file` and/or locks record `key` in it, as the `request` word says, through
/// the latches in force: `granted`, a holder's signature (refused), or a negative code (failed).
LOCKSTATUS group_request(FDESC& file, std::int64_t group, STR key, int request, bool wait);
/// The lock manager's answer to the last request of `group_request` that asked for a record lock:
/// `granted`, else its status (the callers that read with a lock report only "not locked").
extern LOCKSTATUS record_lock_answer;
LOCKSTATUS DBrsemv(FDESC& file, std::int64_t group, STR key, int request);
LOCKSTATUS DBwsemp(FDESC& file, std::int64_t group, STR key, bool wait);
void DBwsemv(FDESC& file, std::int64_t group);
LOCKSTATUS DBwsemu(FDESC& file, std::int64_t group, STR key);

/// How far `file` has changed, as this process sees it: a count that moves with every change of
/// the file by any process of the installation (the lock tables' change counts), with this
/// process's own writes and deletes of it, which its transaction may hold until it commits, and
/// with every change a rollback gives up. Nothing for a file whose changes are not all counted:
/// one on another host, a directory file (its records are files that anyone may edit), another
/// organisation, or no installation's lock tables in force. Two reads that give the same count
/// read the same records.
[[nodiscard]] std::optional<std::uint64_t> file_change_count(const FDESC& file);
/// `file_change_count` without this process's own writes and deletes of records: a count that
/// moves whenever any block of `file` is written or cut (by any process, this one's commits
/// included) and with every rollback. What the file keeps outside its records, such as an SQL
/// table's catalog area, is the same while it stands, whatever records this process changes.
[[nodiscard]] std::optional<std::uint64_t> file_blocks_change_count(const FDESC& file);
/// The blocks of `file` were written or cut, latched or not: its count moves.
void note_file_written(const FDESC& file);
/// A file was just made at `path` (a file, or the directory of a dynamic file): a file removed
/// earlier may have had the same device and inode, and what was kept of its records by its count
/// must not be taken for the new one's.
void note_file_made(const std::string& path);
/// This process writes or deletes a record of `file`, now or at its transaction's commit.
void note_own_change(const FDESC& file);
/// A rollback gave changes up: the count of every file, as this process reads it, moves.
void note_changes_given_up();

/// True while this process holds the header WRITE latch of a dynamic file for its own work
/// (routines that would take that latch skip it).
extern bool T30zero_is_locked;

/// While one lives, a latch on a logged file that a process died changing is only not had, as
/// during the unwinding of an exception, instead of ending the command: a close gives back the
/// locks and latches it holds, and runs from destructors too, which cannot let an exception out.
class QuietRefusals {
 public:
  QuietRefusals();
  ~QuietRefusals();
  QuietRefusals(const QuietRefusals&) = delete;
  QuietRefusals& operator=(const QuietRefusals&) = delete;
};

/// The header WRITE latch, held for a scope unless the process holds it already.
class HeaderLatch {
 public:
  HeaderLatch(FDESC& file, STR key);
  ~HeaderLatch();
  HeaderLatch(const HeaderLatch&) = delete;
  HeaderLatch& operator=(const HeaderLatch&) = delete;
  /// False when the latch was refused.
  bool held() const { return held_; }

 private:
  FDESC& file_;
  bool taken_ = false;
  bool held_ = false;
};

}  // namespace kestrune
