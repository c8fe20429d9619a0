#pragma once
// What the parts of the transaction folder share: the options, the trap points, the cache's
// nodes and entries, and the steps that commit, rollback and the child merge are made of.

#include <cstdint>
#include <functional>
#include <string>

#include "base/str.h"
#include "txn/transaction.h"

namespace kestrune {

struct FDESC;
struct LockFile;

/// The options of testing and diagnosis, in process memory.
struct TxOptions {
  std::int64_t cache_limit = -1;
  int lock_limit = -1;
  int check_mode = -1;
  int trap = 0, trap_count = 0, passes = 0;
  int warn_trap = 0, warn_trap_count = 0, warn_passes = 0;
};
TxOptions& tx_options();

/// A trap point: true when it fires. Each pass through a point of the armed code counts; the
/// point fires at the armed count.
bool tx_trap(int code);
/// A trap point that does not count its passes: true whenever its code is armed.
bool tx_trap_now(int code);
/// The same for the warning traps of the undo.
bool tx_warn_trap(int code);
/// The trace line of a failing function while a trap is armed.
void tx_trace(const char* function);
void tx_warn_trace(const char* function);

/// The configured values, or the options' overrides.
std::int64_t tx_configured_cache_limit();
int tx_lock_limit();
int tx_check_mode();
bool tx_logging_on();

/// Sends one transaction record of the chain: `done`, or refused with 909025 or 909026.
TxStatus TXlogdata(TXREC& tx, STR key, STR data, FDESC* file, int kind);

// The cache.

/// The node of `file` at level `tx`, made when missing.
TXFILENODE& tx_file_node(TXREC& tx, FDESC& file);
/// Frees a node that no level holds any more, keeping a few small ones emptied for
/// `tx_file_node` to use again.
void tx_recycle_node(std::unique_ptr<TXFILENODE> node);
/// The first node of `file` from level `tx` outward, or null.
TXFILENODE* find_file_node(TXREC& tx, const FDESC& file);
/// A record found in the cache: an entry of an in-memory node in place, or a copy of a disk
/// node's entry.
struct Found {
  TXFILENODE* node = nullptr;
  TXENTRY* entry = nullptr;  // in place, or `&copy`
  TXENTRY copy;
  bool from_disk() const { return entry == &copy; }
};
/// Looks `key` up from level `tx` outward: `done` found, `not_found` not cached, else the refusal.
TxStatus TXfind(TXREC& tx, FDESC& file, STR key, Found& found);
/// Adds a change to the cache: kind 2 write, 3 delete, 6 pre-image known, 7 the record does not
/// exist. `done` or the refusal.
TxStatus TXencache(TXREC& tx, FDESC& file, STR key, std::optional<STR> data, int kind);
/// Stores `entry` under `key` in its node: `done` or the refusal.
TxStatus TXput(TXREC& tx, STR key, TXENTRY entry);
/// Moves one node to its owner's disk cache: `done` or the refusal; on failure the node stays in
/// memory with all its entries.
TxStatus TXMemToDisk(TXFILENODE& node);
/// The disk record of an entry, and back (nothing when damaged).
std::string tx_entry_pack(const TXENTRY& entry);
std::optional<TXENTRY> TXunpack(STR record);
/// Reads a disk node's entry: `done` found, `not_found` not there, else the refusal.
TxStatus tx_disk_read(TXFILENODE& node, STR key, TXENTRY& entry);
/// Writes a disk node's entry: `done` or the refusal.
TxStatus TXput_diskcache(TXFILENODE& node, STR key, const TXENTRY& entry);
/// Makes the level's disk cache when it has none: `done` or the refusal.
TxStatus tx_make_disk_cache(TXREC& tx);
/// Closes and removes the level's disk cache.
void tx_remove_disk_cache(TXREC& tx);
/// Walks the disk cache in its stored order; `visit` gets the record id, the entry and its
/// node, and returns `done` to go on. The walk's result: `done`, what the visit that ended it
/// returned, or refused with 909031 for a damaged record; given `damaged`, a damaged record calls
/// it instead, and the walk goes on while it returns `done`.
TxStatus tx_disk_walk(TXREC& tx, const std::function<TxStatus(const std::string& id, TXENTRY& entry)>& visit,
                      const std::function<TxStatus()>& damaged = {});
/// Moves nodes to disk, outermost level first, until the chain is within its limit: `done` or the
/// refusal.
TxStatus keep_within_limit(TXREC& top);
/// The memory counts of an entry that enters or leaves an in-memory node.
void tx_count(TXFILENODE& node, std::int64_t bytes);

// Commit, undo and clean-up.

/// The top-level commit's writes: the pre-images read, then every change applied. `done` or the
/// refusal; `applied` counts what was tried.
TxStatus TXprepare(TXREC& tx);
/// Reads the record as it is before the transaction into `entry`, and logs it when the chain is
/// logged: `done` or the refusal.
TxStatus TXread_preimages(FDESC& file, STR key, TXENTRY& entry, bool check);
/// Undoes the changes a failed top-level commit applied, warning of those it cannot.
void TXuncommit(TXREC& tx);
/// Clean-up modes: 0 frees only; 1 gives the level's locks back to what they were; 2 releases
/// every lock recorded. `done`, or the first refusal once every other lock has been given back.
TxStatus TXCleanCache(TXREC& tx, int mode);

// Locks.

/// Releases or gives back the record lock of an entry, as `how` says (bits: 0x1 back to
/// `lock_before`, 0x4 demote to shared, 0x8 keep the counts). `done`, or refused with 909000.
TxStatus tx_release_record_locks(FDESC& file, STR key, TXENTRY& entry, int how);
/// Undoes the record lock taken within the level (how bit 0: keep a shared lock): `done` or the
/// refusal.
TxStatus TXDemoteRecordLock(FDESC& file, STR key, int how, TXENTRY& entry);
/// Whether a file lock of the node makes the entry's record lock redundant.
bool tx_lock_redundant(const TXFILENODE& node, const TXENTRY& entry);
/// Readies a file that the transaction holds by a shared file lock to be changed at commit: the
/// shared lock keeps every writer out, this process too, so it becomes shared with intent to
/// change. 0, or 909000 when the lock manager refuses it.
TxStatus tx_lock_to_change(FDESC& file, const TXFILENODE& node);

/// The lock manager's reports of what it granted inside the transaction.
void TXRecordLock(LockFile& lock, STR key, std::uint64_t group, std::uint32_t request,
                  std::uint32_t previous);
void TXFileLock(LockFile& lock, std::uint32_t mode, std::uint32_t previous);

/// Raises a refusal of the transaction as its message.
[[noreturn]] void tx_fatal(TxStatus refusal);

// The child merge.

/// Folds the child level `tx` into its parent's cache: `done` or the refusal.
TxStatus TXCommitChild(TXREC& tx);

}  // namespace kestrune
