#pragma once
// Transactions: a process's chain of nested levels, each with its own cache of the records it
// writes, deletes, locks or reads for update. Nothing reaches a file before the top level
// commits; a child's commit folds its cache into its parent's. See txn/README.md for the order of
// the commit and what a failure at each step leaves.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/str.h"
#include "lock/latch.h"
#include "record/select/key_collection.h"
#include "txn/status.h"

namespace kestrune {

struct FDESC;
struct TXREC;
struct TXFILENODE;

/// `TXENTRY` status bits.
namespace entry_status {
inline constexpr std::uint32_t P = 0x1;    // the pre-image is known and held
inline constexpr std::uint32_t NP = 0x2;   // the record did not exist before the transaction
inline constexpr std::uint32_t IN = 0x4;   // the record was inserted (written while NP)
inline constexpr std::uint32_t UP = 0x10;  // an existing record was written or deleted
}  // namespace entry_status

/// What a cached entry does to its record at the top-level commit.
namespace entry_op {
inline constexpr int none = 0, write = 2, remove = 3;
}  // namespace entry_op

/// `TXREC` state bits.
namespace tx_state {
inline constexpr std::uint32_t building = 0x1;
inline constexpr std::uint32_t written = 0x4;         // the top-level commit wrote the cache
inline constexpr std::uint32_t cleaned = 0x8;         // a rollback cleaned the cache
inline constexpr std::uint32_t managers_done = 0x10;  // resource managers committed or rolled back
inline constexpr std::uint32_t end_logged = 0x20;
inline constexpr std::uint32_t rolling_back = 0x40;
inline constexpr std::uint32_t undoing = 0x80;  // the undo of applied changes ran or was tried
inline constexpr std::uint32_t logged = 0x40000000;
inline constexpr std::uint32_t unlogged_warned = 0x80000000;
}  // namespace tx_state

/// `begin_flags`: the low nine bits are the kind.
namespace begin_flag {
inline constexpr int kind_mask = 0x1FF;
inline constexpr int created = 0x200;      // built by `TXcreate`
inline constexpr int no_managers = 0x400;  // the resource managers take no part
}  // namespace begin_flag

/// How a commit or a rollback of the innermost level ended; the numbers are those callers see.
enum class [[nodiscard]] TxEnd{
    ended = 0,
    none = 1,  // there was no transaction, and a warning said so
};

/// The level that stands for "the parent's, or the process default".
inline constexpr int default_isolation = 42;

/// Record ids in the order of the collating compare, ties broken by bytes so that two ids that
/// collate alike are still two.
struct KeyOrder {
  bool operator()(const std::string& left, const std::string& right) const;
};

/// `TXENTRY`: one cached record of one level.
struct TXENTRY {
  TXFILENODE* node = nullptr;
  std::uint32_t status = 0;  // entry_status
  int operation = entry_op::none;
  std::uint64_t group = 0;  // where the record's lock lives
  std::uint32_t lock_before = 0, lock_within = 0;
  std::optional<std::string> pre_image;    // the record before the transaction
  std::optional<std::string> after_image;  // the record as the transaction wrote it

  std::size_t image_bytes() const {
    return (pre_image ? pre_image->size() : 0) + (after_image ? after_image->size() : 0);
  }
};

/// Entries in key order, for listings.
using EntryTree = std::map<std::string, TXENTRY, KeyOrder>;

/// The hash of a record id; looks up by a view as well as by a string.
struct KeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
};
/// A node's entries by record id. The commit and the scans need an order, and sort what they
/// walk.
using EntryCache = std::unordered_map<std::string, TXENTRY, KeyHash, std::equal_to<>>;
/// The entries of `cache` in key order (`KeyOrder`): pointers into it, valid while it is not
/// changed.
std::vector<EntryCache::value_type*> in_key_order(EntryCache& cache);
/// The same in the byte order of the ids, which is cheaper to sort.
std::vector<EntryCache::value_type*> in_byte_order(EntryCache& cache);

/// `TXFILENODE`: the cache of one file at one level.
/// A node that a child's commit has folded into its ancestor is emptied field by field for the
/// next level (`tx_recycle_node`): a field added here is emptied there too.
struct TXFILENODE {
  TXFILENODE* ancestor = nullptr;  // the same file's node at the nearest enclosing level
  TXREC* owner = nullptr;
  std::uint64_t device = 0, inode = 0;
  bool in_memory = true;  // false: the entries are in the owner's disk cache
  std::uint32_t file_lock_before = 0, file_lock_within = 0;
  FDESC* file = nullptr;            // the descriptor the node was made for; it holds an open
  std::vector<FDESC*> descriptors;  // every descriptor the level used the file through, still open
  std::unique_ptr<FDESC> own_file;  // `file` when its owner closed it before the level ended
  std::string disk_prefix;          // "inode/device/" of the disk keys
  EntryCache tree;
  std::int64_t node_bytes = 0;       // images and keys held in memory
  std::vector<std::string> inserts;  // `insert_list`: ids written that did not exist
  // The entries in the order the top-level commit writes them, which its undo follows.
  std::vector<EntryCache::value_type*> commit_order;
  int update_count = 0;  // existing records written or deleted
  int log_number = 0;
  int rl_count = 0, ru_count = 0;  // over the whole chain
};

/// A reader over the records a chain inserted into one file, for a select made inside the
/// transaction: the file's own scan cannot see them.
struct TxSelectReader {
  TXREC* owner = nullptr;
  FDESC* file = nullptr;
  std::vector<std::string> ids;  // the ids the chain inserted, innermost level first
  std::size_t next = 0;
};

/// The index values one level's changes took and freed in one index: value -> 'I' and the id
/// of the record that put it in, or 'D' and the id of the record whose change took it out.
struct IndexDelta {
  std::uint64_t device = 0, inode = 0;  // the index file's identity
  bool typed = false;                   // values compare as keys that may be numbers
  KEYROOT tree;
};

/// The replication bits of `TriggerContext::flags`.
namespace replication_list {
inline constexpr std::uint32_t open = 0x40000000;        // the file list is open: a begin was sent
inline constexpr std::uint32_t abort_sent = 0x80000000;  // the abort was sent: the undo is not replicated
}  // namespace replication_list

/// What the trigger code of SQL tables keeps for the chain while it runs: made with the top level
/// and freed with it. The trigger code fills it; the transaction reads the frames and the depth to
/// know whether a level may end, or a referential action may choose its own level.
struct TriggerContext {
  struct Frame {
    int level = 0;  // the nesting level the trigger runs at
    // The running trigger's table and its rows, as @OLD and @NEW name them in its queries:
    // views of the trigger's own copies, valid while it runs.
    STR schema, table;
    STR new_key, new_record, old_key, old_record;
  };
  std::vector<std::shared_ptr<void>> program_sets;  // the trigger programs loaded, with their files
  std::vector<Frame> frames;                        // the running triggers, newest last
  std::vector<std::function<void()>> work_records;  // released at the end of the transaction
  int depth = 0;                                    // non-zero while a trigger runs
  int code_count = 0;
  std::uint32_t flags = 0;  // `replication_list` bits
  // While the top-level commit runs with replication on: the replication ids of the chain's
  // replicated files, in decimal, separated by field marks.
  std::string replication_files;
  ~TriggerContext() {
    for (auto& release : work_records)
      if (release) release();
  }
};

/// The innermost trigger running in the active transaction, or null when none runs.
const TriggerContext::Frame* running_trigger();

/// The XA branch identifier.
struct XID {
  std::int32_t formatID = 0;
  std::int32_t gtrid_length = 0;
  std::int32_t bqual_length = 0;
  std::array<char, 128> data{};
};

/// `TXREC`: one level of the chain.
struct TXREC {
  std::int32_t id = 0;
  std::int64_t end_time = 0;
  std::uint32_t state = 0;
  int begin_flags = 0;
  int level = 0;
  int isolation = 0;
  TXREC* parent = nullptr;
  TXREC* top = nullptr;
  std::unique_ptr<TXREC> child;
  std::vector<std::unique_ptr<TXFILENODE>> files;  // newest first is the search order
  std::uint32_t xa_mask = 0;
  XID xid;
  std::int64_t cache_limit = 0;  // top level only
  std::int64_t cache_bytes = 0;  // kept on the top level
  std::unique_ptr<FDESC> disk_cache;
  std::string disk_cache_path;            // the private directory that holds it
  std::int64_t applied = 0;               // changes a top-level commit in progress has written
  std::optional<int> update_flag_before;  // `AK_update` before a top-level commit in progress
  PendingLatches pending_latches;
  std::vector<std::unique_ptr<TxSelectReader>> select_readers;  // freed with the level
  std::vector<std::unique_ptr<IndexDelta>> index_deltas;        // newest first
  std::unique_ptr<TriggerContext> trigger_ctx;                  // top level only
};

/// The innermost level, or null outside any transaction.
extern TXREC* TX_active;

/// Begins a new innermost level. Failures are fatal.
void TXbegin(int begin_flags, int level);
/// A record for an outside caller that builds a transaction itself: not made innermost.
std::unique_ptr<TXREC> TXcreate(std::int32_t id, TXREC* parent);
/// Commits the innermost level `tx`; `none` after warning 909009 when there is none. Failures
/// are fatal.
TxEnd TXcommit(TXREC* tx);
/// Rolls back the innermost level `tx`; `none` after warning 909021 when there is none. Failures
/// are fatal.
TxEnd TXrollback(TXREC* tx);
/// Rolls back `tx` and every level inside it, whatever fails on the way.
void TXErrorRecovery(TXREC* tx);
/// Chooses the isolation of a level being begun: `done`, or refused with 950603, 909050, 909051
/// or 909052.
TxStatus TXSetTransactionIsolation(TXREC& tx, int begin_flags, int level);
/// The process default isolation: `done`; refused with 950604 inside a transaction, 950603
/// outside 0 to 4.
TxStatus tx_set_process_isolation(int level);
int tx_process_isolation();
/// The innermost id when the chain is logged and no undo runs in it, else 0.
std::int32_t tx_logged_id();
/// The logging numbers of the files the chain of `tx` has touched, as decimal text, one a field:
/// each file once, where the chain first met it, from the top level down.
std::string TX_get_tlfils(const TXREC& tx);
/// The id the next transaction of the installation will get.
std::int32_t peek_transaction_id();
/// Rolls back every level of the chain: the process is ending.
void transactions_fin();

/// Modes of `tx_select_files`.
namespace tx_select {
inline constexpr int start = 1, next = 0, end = -1;
}  // namespace tx_select

/// The records the chain inserted into `file`, one a call: `start` makes a reader (owned by the
/// innermost level, freed with it) and gives the first record; `next` the next; `end` frees the
/// reader. Null at the end (the reader is freed then) and outside a transaction. A record
/// inserted and deleted again is left out. A record the cache cannot give back is fatal (1502),
/// after warning 950156 with the file's path; so is such a record in the keys a scan of the file
/// asks the transaction for.
TxSelectReader* tx_select_files(FDESC& file, std::string& id, std::string& record, int mode,
                                TxSelectReader* reader);
/// Whether the chain holds a record lock, shared or update, on the record of `key`: the lock
/// stays until the chain ends, so the record may be read without asking the lock manager again.
/// A lock the chain holds only through a file lock does not count.
bool tx_holds_record_lock(FDESC& file, STR key);
/// Whether the active transaction keeps every other process from changing record `key` of
/// `file` until it ends: it holds the record's lock, or the file's exclusive lock.
bool tx_keeps_record(FDESC& file, STR key);
/// Whether the chain has written or deleted existing records of `file`.
bool tx_has_updates(const FDESC& file);
/// Whether the chain has written or deleted any record of `file`, new records included.
bool tx_has_changes(const FDESC& file);

/// Operations of `TXCheckIsolation`.
namespace tx_access {
inline constexpr int read = 1, write = 2, remove = 3;
}  // namespace tx_access

/// Whether the access is allowed at the innermost level's isolation: `done`, or the refusal.
/// `wait` bit 0 waits for other processes' locks; `take` bit 0 takes the locks the level needs,
/// else only checks that this process holds them.
TxStatus TXCheckIsolation(FDESC& file, STR key, int operation, int wait, int take);

/// Undoes the record lock that the innermost level took on the record: back to the lock it had
/// before the level, or released when it had none; with `how` bit 0 a record that had none keeps
/// a shared lock. Records of enclosing levels are left alone. Failures are fatal.
void TXDemoteRecordLock(FDESC& file, STR key, int how);

/// The options of testing and diagnosis; -1 takes the configured value.
void tx_set_cache_limit(std::int64_t bytes);
void tx_set_lock_limit(int count);
void tx_set_check_mode(int mode);
void tx_set_trap(int code);
void tx_set_trap_count(int count);
void tx_set_warn_trap(int code);
void tx_set_warn_trap_count(int count);
void tx_options_reset();
/// The ASSIGN codes 2001 to 2114 of these options and listings: false for another code.
[[nodiscard]] bool tx_assign_option(int code, std::int64_t value);

/// Plugs the transactions into the file layer and the lock manager.
void plug_transactions();
void unplug_transactions();

}  // namespace kestrune
