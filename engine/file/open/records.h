#pragma once
// Reading, writing and deleting records by key. The checks, statistics and dispatch are common;
// each file organisation supplies its reader, writer and deleter through a row of the table of
// organisations, filled here for hashed and dynamic files.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/str.h"
#include "file/descriptor.h"
#include "file/write_result.h"

namespace kestrune {

class GroupWalk;
struct nls_map;

/// The file operation in progress, as the latch traces print it.
namespace op_code {
inline constexpr int none = 0, read = 1, write = 2, remove = 3, select = 4, clear = 5, probe = 6, close = 7;
}  // namespace op_code
extern int db_op_code;
/// Set by every write and delete of a record that passed its checks, for the file translations
/// of the conversions, which drop the files they keep open when they find it set and clear it.
extern int trans_cache_stale;
/// Cleared by `DBwrite_by_type` and `DBdelete_file`, and set by the writer or deleter of a file's
/// organisation once the record is stored or removed, its indexes updated or not: a change whose
/// indexes failed is still logged and replicated, and a delete logs only a record it removed.
extern bool record_changed;

/// The default two-bit stamp of every item written.
extern int DBBFLG;

/// Read status values.
namespace read_status {
inline constexpr int found = 0, not_found = 1, latch = 3, unreadable = 7;
inline constexpr int unmappable_key = 65, unmappable_record = 128;
}  // namespace read_status

/// Flags of writes and deletes.
namespace write_flag {
inline constexpr int keep_lock = 1;  // keep this process's update lock on the record
inline constexpr int no_wait = 2;    // give up at once when another process holds it
}  // namespace write_flag

/// Check modes of `DBread_check`.
enum class CheckMode { write = 1, read = 2, remove = 4 };

/// What the checks before a read, write or delete found: `ok` to go on, else why not, after its
/// warning. A write or delete refused returns the number of its check.
enum class [[nodiscard]] ReadCheck{
    ok = 0,
    refused = -1,    // read-only file, or an id too long or not storable
    view = 1,        // a view is read through its query
    not_logged = 5,  // a change of a logged file while the log daemon takes no records
    not_open = 7,    // not open, or closed to make room and no longer there
};

/// The checks before a read, write or delete of `key`.
ReadCheck DBread_check(FDESC& file, STR key, CheckMode mode);
/// A write or delete that its checks refused answers the check's number.
constexpr WriteResult write_result_of(ReadCheck check) { return write_result_of(static_cast<int>(check)); }

/// Reads the record of `key`; `status` is a `read_status` value. Empty when not found.
std::string DBread(FDESC& file, STR key, int& status);
/// The read below the checks: by the file's organisation.
std::string DBread_key(FDESC& file, STR key, int& status);

/// Whether the file's record ids are mapped into its character set. A distributed file's are
/// not: its part maps them, once the id as given has chosen the part.
bool maps_keys(const FDESC& file);
/// Maps a record id into the file's character set; false when a character has no place there.
bool map_into_file(const FDESC& file, STR text, std::string& out);
/// Maps a record with `map`, leaving the code of a compiled I-descriptor as it is; false when a
/// character has no place in the map's set.
bool map_record(STR record, const nls_map* map, std::string& out);

/// Keeps a record read in the file's read cache, when the cache takes it: within its byte
/// limit, and only records beginning K or V when the cache is for those.
void read_cache_add(FDESC& file, STR key, STR record);
/// Empties the file's read cache.
void DBfree_fdlist(FDESC& file);

/// What an SQL statement's change of a row tells the table's triggers: the kind of the outermost
/// statement that makes it and, for a row of an association used as a table, the association's
/// name. A change that a program or a command makes has none.
struct SqlRowCause {
  int statement = 1;  // 0 INSERT, 1 UPDATE, 2 DELETE
  STR association;    // empty for a row of the table itself
  // An INSERT's new key, just found free inside the transaction under the lock that the
  // transaction took on it: the rules need not read the record again to know it is not there.
  bool claimed_new = false;
};

/// Writes `record` under `key`: `written`; `locked` when another process holds the record's
/// update lock; `failed` when the group could not be read, room could not be had or a block
/// could not be written (the record is then as it was), or when the key's marks or a constraint
/// refused it; `indexes_behind` when the record is stored and its indexes are not; the refusals
/// of a distributed part, of the character set and of `DBread_check`, by their numbers.
/// `status` is a `write_status`: `unlocked` when nobody had locked the record, `lock_met` when a
/// lock was met, `refused_key` for a refused key. `cause` is given by the SQL row changes.
WriteResult DBwrite(FDESC& file, STR key, STR record, int flags, int& status,
                    const SqlRowCause* cause = nullptr);
/// The write below the checks, the constraints and the transaction: by the file's organisation.
WriteResult DBwrite_by_type(FDESC& file, STR key, STR record, int flags, int& status);

/// One record of `DBwrite_several`: its id and record as `DBwrite_by_type` takes them, and the
/// lock by which the caller keeps every other process from changing it.
struct GatheredRecord {
  enum class Lock { none, record, file };  // none; its update lock; the file's exclusive lock
  STR key;
  STR record;
  Lock lock = Lock::none;
};

/// What `DBwrite_several` did: its result, `written` or that of the first write that failed
/// (`failed`); `tried`, how many writes, from the first, reached the file or may have.
struct SeveralWritten {
  WriteResult result = WriteResult::written;
  std::size_t failed = 0;
  std::size_t tried = 0;
};

/// Writes `writes` in turn as `DBwrite_by_type` writes each, and stops at the first that fails.
/// A hashed or dynamic file's records of one group, when the caller keeps their locks (`flags`
/// has `write_flag::keep_lock`) and holds each but the first locked, go into the group together:
/// one latch, one walk, one write of each block changed. When that write fails, none of them is
/// in the file, and all of them count as tried.
SeveralWritten DBwrite_several(FDESC& file, std::span<const GatheredRecord> writes, int flags);

/// Deletes the record of `key`: `written` when deleted or absent; `locked` when another process
/// holds its update lock; `failed` when the group could not be read or written (nothing is
/// deleted then) or a constraint refused it; `indexes_behind` when it is deleted and its indexes
/// are not; the refusals of `DBread_check` by their numbers.
WriteResult DBdelete(FDESC& file, STR key, int flags, const SqlRowCause* cause = nullptr);
/// The delete below the checks, the constraints and the transaction: by the file's organisation.
WriteResult DBdelete_file(FDESC& file, STR key, int flags);

/// The constraints of SQL tables, plugged in by the integrity layer. The file layer asks them
/// only about a file opened with an SQL state, so an ordinary file pays one test. Absent: no
/// constraint is checked, and an SQL table is written like any file.
class WriteRules {
 public:
  virtual ~WriteRules() = default;
  /// Before a write of `record` under `key`: nothing when the write goes on by the plain path;
  /// otherwise the write's result, with `status` `write_status::refused_key` when a constraint
  /// refused it (nothing changed then). `cause` is null for a change that no SQL statement makes.
  virtual std::optional<WriteResult> write(FDESC& file, STR key, STR record, int flags, int& status,
                                           const SqlRowCause* cause) = 0;
  /// Before a delete: nothing to go on by the plain path, otherwise the delete's result.
  virtual std::optional<WriteResult> remove(FDESC& file, STR key, int flags, const SqlRowCause* cause) = 0;
  /// After a plain write or delete of such a file: the locks the checks took on rows of other
  /// tables outside a transaction are released.
  virtual void changed() = 0;
  /// A row moves from `old_key` to `new_key` as one change, as an SQL UPDATE of its key makes
  /// it: nothing when nothing is done (the caller deletes and writes itself), else `written` or
  /// the refusal as for `write`.
  virtual std::optional<WriteResult> change_key(FDESC& file, STR old_key, STR new_key, STR record, int flags,
                                                int& status) = 0;
  /// Shows the constraint that last refused a change of this process as a warning, naming the
  /// table, the constraint and the column, and forgets it. False when there is none to show.
  virtual bool report_violation(FDESC& file) = 0;
};
void set_write_rules(WriteRules* rules);
/// The rules in place, or null.
WriteRules* write_rules();

/// The list of records that this process has locked by reading with lock, kept above the file
/// layer. The file layer tells it of each lock that a write, delete or release gives up.
/// Absent: no such list is kept.
class PendingLocks {
 public:
  virtual ~PendingLocks() = default;
  /// The lock of `key` in the open file whose lock state is `file` is gone.
  virtual void forget(const LockFile& file, STR key) = 0;
  /// Every lock of this process is gone.
  virtual void forget_all() = 0;
  /// `file` is being closed for good: the record locks and the file lock this process took
  /// through it are released (`relufil`).
  virtual void release_file(FDESC& file) = 0;
};
void set_pending_locks(PendingLocks* locks);
/// The list in place, or null.
PendingLocks* pending_locks();

/// The active transaction's own versions of the records it changes, kept above the file layer
/// until its top level commits. Absent: no transaction is active, and writes change the file.
class PendingChanges {
 public:
  virtual ~PendingChanges() = default;
  /// Takes a write of `record` (or a delete, with no record) into the active transaction:
  /// true when taken, and the file is not changed now; false when no transaction takes it.
  virtual bool change(FDESC& file, STR key, std::optional<STR> record) = 0;
  /// The transaction's own version of the record: nothing when the file decides; else whether
  /// the record exists for the transaction, with its text in `record`.
  virtual std::optional<bool> read(FDESC& file, STR key, std::string& record) = 0;
  /// `record` was just read with an update lock (`exists` false: there is none): the
  /// transaction keeps it as the version to restore should its commit fail.
  virtual void read_for_update(FDESC& file, STR key, STR record, bool exists) = 0;
  /// `file` is being closed for good. True when the transaction still needs it and has taken
  /// the descriptor over (the caller's object is then left closed, and the transaction closes
  /// the file when it ends); false when the close goes on.
  virtual bool adopt(FDESC& file) = 0;
  /// As `adopt`, for a descriptor its holder gives up whole: the transaction keeps the object
  /// itself, where its locks and its nodes know it. False when it does not need it.
  virtual bool adopt_owned(std::unique_ptr<FDESC>& file) = 0;
  /// An open of `path` with `flags`: when a level took over a descriptor opened so and closed by
  /// its holder, that descriptor itself, open and with its locks, for the new holder, who gives
  /// it up again through `adopt_owned`. Null when no level holds one, or `path` names another
  /// file now.
  virtual std::unique_ptr<FDESC> reclaim(const std::string& path, int flags) = 0;
  /// The keys of `file` that the transaction has written or deleted, each once, in no set order:
  /// what a scan of the file must ask `read` about. Empty outside a transaction.
  virtual std::vector<std::string> changed_keys(FDESC& file) = 0;
};
void set_pending_changes(PendingChanges* changes);
/// The transaction's changes in place, or null.
PendingChanges* pending_changes();
/// The transaction's changes in place for `file`: null also for a private work file, which the
/// transaction leaves out (its writes go to the file at once, its reads come from the file).
PendingChanges* pending_changes(const FDESC& file);

/// A resize has moved the group being read: the descriptor that now holds it (the file the
/// resize writes into, or the file opened afresh when the resize has finished), or null with
/// `status` 7.
FDESC* t30_read_open(FDESC& file, int& status);

/// What a write of several records did to one of them: its result, and whether the record went
/// into the file (which `indexes_behind` allows).
struct WriteOutcome {
  WriteResult result = WriteResult::written;
  bool changed = false;
};

/// The reader, writer and deleter of one organisation. The writer and the deleter answer as
/// `DBwrite_by_type` and `DBdelete_file`, and set `record_changed` once the record is changed.
struct Organisation {
  std::string (*read)(FDESC& file, STR key, int& status);
  WriteResult (*write)(FDESC& file, STR key, STR record, int flags, int& status);
  WriteResult (*remove)(FDESC& file, STR key, int flags);
  /// Writes several records of a file in turn, stopping after the first that fails; fills their
  /// outcomes and returns how many were tried. Null: the organisation writes one at a time.
  std::size_t (*write_several)(FDESC& file, std::span<const GatheredRecord> writes, int flags,
                               std::span<WriteOutcome> outcomes) = nullptr;
};

/// The reader, writer and deleter of the organisation of `file`'s type, for an id already in the
/// file's character set: what a group that a resize moved is followed with.
std::string group_read_by_type(FDESC& file, STR key, int& status);
WriteResult group_write_by_type(FDESC& file, STR key, STR record, int flags, int& status);
WriteResult group_delete_by_type(FDESC& file, STR key, int flags);

/// Lets an organisation serve files of `type`.
void register_organisation(int type, const Organisation& organisation);
/// Whether an organisation serves files of `type`.
bool organisation_present(int type);

/// Splits and merges of dynamic files, done by the file organisations. Without one, a dynamic
/// file keeps its modulus and its groups grow overflow buffers instead.
class DynamicResize {
 public:
  virtual ~DynamicResize() = default;
  /// Under the header WRITE latch: -3 when the step cannot be made now.
  virtual int DBsplit30(FDESC& file) = 0;
  virtual int DBmerget30(FDESC& file) = 0;
};
void set_dynamic_resize(DynamicResize* resize);

struct ConfigRecord;
/// The installation's configuration, or the defaults in a process that joined none.
const ConfigRecord& file_layer_config();

/// Assembles the record of the walk's current (found) item: 0, or -1 after a warning.
[[nodiscard]] int group_read(GroupWalk& walk, std::string& result);

/// The address of the group that `key` hashes to.
std::int64_t group_of(FDESC& file, STR key);
/// A number by which the keys of a hashed or dynamic file sort so that the keys of each group
/// lie together: for a dynamic file at every modulus it can split or merge to, so that a sort
/// made before a commit that grows the file still holds each group's keys together at its end.
std::uint64_t group_order(FDESC& file, STR key);
/// For a dynamic file: the group of the key that `group_of` hashed last (`last_hash`), under the
/// file's modulus now, as after a split in another process.
std::int64_t group_of_last_hash(FDESC& file);

}  // namespace kestrune
