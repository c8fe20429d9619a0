// The top-level commit: every cached change gets its pre-image, then the changes are written
// through each file's own writer and deleter, which keeps the indexes (reading the old record
// from the file under the write latch). A file's writes that follow each other go to the file
// layer together, in the order of their groups, so that a group's records go into it with one
// walk and one write of each block. A failure half-way is undone from the pre-images by the
// rollback that follows. Clean-up then releases or gives back the locks.

#include <string>
#include <vector>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/process/critical.h"
#include "base/str.h"
#include "file/descriptor.h"
#include "file/open/index_map.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "file/open/replication.h"
#include "lock/file_lock.h"
#include "lock/records/release.h"
#include "log/replication.h"
#include "txn/internal.h"
#include "txn/log.h"

namespace kestrune {
namespace {

/// The file check: the file is open and its handles are good again. A directory file's records
/// are files of their own, and an XMLDATA file's a document's: neither has a handle to check.
bool unusable(FDESC& file) {
  if (!file.in_use) return true;
  if (is_directory_type(file.type) || file.type == DBTYPE::XMLDATA) return false;
  return file.handle.check() != 0 || (file.over_handle && file.over_handle->check() != 0);
}

bool uncacheable_type(const FDESC& file) {
  return file.type == DBTYPE::DISTRIBUTED || file.type == DBTYPE::VIEW;
}

/// The checks of a cached change before it is applied: 0 to apply it, -1 when it has nothing
/// to apply, else 909000 or 909031.
int check_change(FDESC& file, const TXENTRY& entry, bool check) {
  if (tx_trap(msg::tx_entry_unreadable.number)) {
    tx_trace("TXUpdateDatabase");
    return msg::tx_entry_unreadable.number;
  }
  if (check && (tx_trap(msg::tx_file_unusable.number) || unusable(file))) {
    tx_trace("MFcheck");
    warning(msg::tx_file_unusable, file.path());
    return msg::tx_refused.number;
  }
  if (uncacheable_type(file) || tx_trap(msg::tx_wrong_type.number)) {
    warning(msg::tx_wrong_type, file.type, file.path());
    return msg::tx_refused.number;
  }
  if (entry.operation != entry_op::write && entry.operation != entry_op::remove) return -1;
  return 0;
}

/// The failure of a change that its file refused.
int apply_failed(FDESC& file, STR key) {
  tx_trace("TXUpdateDatabase");
  warning(msg::tx_apply_failed, std::string(key), file.path());
  return msg::tx_refused.number;
}

/// Applies one checked change to its file: 0 or 909000. `trapped`: its trap point fired.
int apply_change(FDESC& file, STR key, const TXENTRY& entry, bool trapped) {
  int rc = 0;
  if (trapped) {
    tx_trace(entry.operation == entry_op::write ? "DBwrite_type" : "DBdelete_type");
    rc = 1;
  } else if (entry.operation == entry_op::write) {
    int status = 0;
    rc = DBwrite_by_type(file, key, entry.after_image ? STR(*entry.after_image) : STR{},
                         write_flag::keep_lock, status);
  } else {
    rc = DBdelete_file(file, key, write_flag::keep_lock);
  }
  return rc == 0 ? 0 : apply_failed(file, key);
}

/// The lock by which the transaction keeps other processes from the entry's record.
GatheredRecord::Lock lock_of(const TXENTRY& entry) {
  constexpr std::uint32_t update_lock = 0x2000;
  if ((entry.lock_before | entry.lock_within) & update_lock) return GatheredRecord::Lock::record;
  const auto exclusive = [](std::uint32_t mode) {
    return mode == static_cast<std::uint32_t>(FLOCKMODE::X) ||
           mode == static_cast<std::uint32_t>(FLOCKMODE::XU);
  };
  if (entry.node && (exclusive(entry.node->file_lock_within) || exclusive(entry.node->file_lock_before)))
    return GatheredRecord::Lock::file;
  return GatheredRecord::Lock::none;
}

/// The writes of one file that follow each other in the commit order, gathered so that the
/// records of one group go into it together.
class GatheredWrites {
 public:
  explicit GatheredWrites(TXREC& tx) : tx_(tx) {}

  /// Whether the change joins the gathered ones: a write of the same file, or of a file when
  /// nothing is gathered. The caller flushes first when it does not.
  bool joins(const FDESC& file, const TXENTRY& entry) const {
    return gatherable(entry) && (writes_.empty() || file_ == &file);
  }
  /// A write of an in-memory node: its id and record stay where they are until the commit ends.
  static bool gatherable(const TXENTRY& entry) {
    return entry.operation == entry_op::write && entry.node && entry.node->in_memory;
  }
  void add(FDESC& file, STR key, const TXENTRY& entry) {
    file_ = &file;
    writes_.push_back({key, entry.after_image ? STR(*entry.after_image) : STR{}, lock_of(entry)});
  }
  /// Writes what is gathered: 0, or 909000 with the changes not tried taken off the count of
  /// those applied.
  int flush() {
    if (writes_.empty()) return 0;
    const SeveralWritten done = DBwrite_several(*file_, writes_, write_flag::keep_lock);
    const std::size_t gathered = writes_.size();
    const STR failed_key = done.result != 0 ? writes_[done.failed].key : STR{};
    writes_.clear();
    if (done.result == 0) return 0;
    tx_.applied -= static_cast<std::int64_t>(gathered - done.tried);
    return apply_failed(*file_, failed_key);
  }

 private:
  TXREC& tx_;
  FDESC* file_ = nullptr;
  std::vector<GatheredRecord> writes_;
};

/// Puts one applied change back as it was. Failures are warned; the undo goes on.
void tx_undo_change(FDESC& file, STR key, const TXENTRY& entry, bool check) {
  // Only writes and deletes reached the file.
  if (entry.operation != entry_op::write && entry.operation != entry_op::remove) return;
  if (tx_warn_trap(msg::tx_undo_file_unusable.number) || (check && unusable(file))) {
    tx_warn_trace("tx_undo_change");
    warning(msg::tx_undo_file_unusable, file.path());
    return;
  }
  if (uncacheable_type(file) || tx_warn_trap(msg::tx_undo_wrong_type.number)) {
    warning(msg::tx_undo_wrong_type, file.path(), file.type);
    return;
  }
  int rc = 0;
  if (tx_warn_trap(msg::tx_undo_failed.number)) {
    rc = 1;
  } else if (entry.status & entry_status::P) {
    int status = 0;
    rc = DBwrite_by_type(file, key, entry.pre_image ? STR(*entry.pre_image) : STR{}, write_flag::keep_lock,
                         status);
  } else if (entry.status & entry_status::NP) {
    rc = DBdelete_file(file, key, write_flag::keep_lock);
  }
  if (rc != 0) warning(msg::tx_undo_failed, std::string(key), file.path());
}

bool needs_pre_image(const TXENTRY& entry) {
  return !(entry.status & (entry_status::P | entry_status::NP)) &&
         (entry.operation == entry_op::write || entry.operation == entry_op::remove);
}

namespace {

/// `TXupdate_preimages` without its trace line.
int update_preimages(TXREC& tx) {
  if (tx.disk_cache) {
    std::vector<std::pair<std::string, TXFILENODE*>> wanted;
    if (const int rc = tx_disk_walk(tx,
                                    [&](const std::string& id, TXENTRY& entry) {
                                      if (needs_pre_image(entry)) wanted.emplace_back(id, entry.node);
                                      return 0;
                                    });
        rc != 0)
      return rc;
    for (const auto& [id, node] : wanted) {
      TXENTRY entry;
      if (tx_disk_read(*node, id, entry) != 0) return msg::tx_entry_unreadable.number;
      if (const int rc = TXread_preimages(*node->file, id, entry, true); rc != 0) return rc;
      if (const int rc = TXput_diskcache(*node, id, entry); rc != 0) return rc;
    }
  }
  // The nodes may move to disk on the way, so the walk goes by ids.
  for (std::size_t n = 0; n < tx.files.size(); ++n) {
    TXFILENODE& node = *tx.files[n];
    if (!node.in_memory) continue;
    std::vector<std::string> ids;
    for (auto& [id, entry] : node.tree) {
      if (tx_lock_redundant(node, entry))
        if (const int rc = TXDemoteRecordLock(*node.file, id, 0, entry); rc != 0) return rc;
      if (needs_pre_image(entry)) ids.push_back(id);
    }
    for (const std::string& id : ids) {
      if (node.in_memory) {
        TXENTRY& entry = node.tree.at(id);
        const std::int64_t before = static_cast<std::int64_t>(entry.image_bytes());
        const int rc = TXread_preimages(*node.file, id, entry, id == ids.front());
        tx_count(node, static_cast<std::int64_t>(entry.image_bytes()) - before);
        if (rc != 0) return rc;
        if (tx.top->cache_bytes > tx.top->cache_limit)
          if (const int moved = TXMemToDisk(node); moved != 0) return moved;
      } else {
        TXENTRY entry;
        if (tx_disk_read(node, id, entry) != 0) return msg::tx_entry_unreadable.number;
        if (const int rc = TXread_preimages(*node.file, id, entry, false); rc != 0) return rc;
        if (const int rc = TXput_diskcache(node, id, entry); rc != 0) return rc;
      }
    }
  }
  return 0;
}

}  // namespace

int TXupdate_preimages(TXREC& tx) {
  const int rc = update_preimages(tx);
  if (rc != 0) tx_trace("TXupdate_preimages");
  return rc;
}

/// Orders a node's entries for the commit: in a hashed or dynamic file by `group_order`, so
/// that a group's records are written together (in a dynamic file whatever splits the commit
/// makes), and within a group by the bytes of the ids. The order is kept in the node: a failed commit's undo
/// follows the same one, whatever splits the commit made meanwhile.
void order_for_commit(TXFILENODE& node) {
  FDESC& file = *node.file;
  std::vector<EntryCache::value_type*> order = in_byte_order(node.tree);
  if (is_static_hashed(file.type) || file.type == DBTYPE::DYNAMIC) {
    std::vector<std::pair<std::uint64_t, EntryCache::value_type*>> keyed;
    keyed.reserve(order.size());
    for (auto* change : order) keyed.emplace_back(group_order(file, change->first), change);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t n = 0; n < keyed.size(); ++n) order[n] = keyed[n].second;
  }
  node.commit_order = std::move(order);
}

/// Walks the level's changes in commit order: the disk cache's records first, then each
/// in-memory node in list order, its records in the order `order_for_commit` gave them.
/// `visit` returns 0 to go on.
int walk_changes(
    TXREC& tx,
    const std::function<int(FDESC& file, const std::string& id, TXENTRY& entry, bool check)>& visit,
    const std::function<int()>& damaged = {}) {
  if (const int rc = tx_disk_walk(
          tx,
          [&](const std::string& id, TXENTRY& entry) { return visit(*entry.node->file, id, entry, true); },
          damaged);
      rc != 0)
    return rc;
  for (const auto& node : tx.files) {
    if (!node->in_memory) continue;
    const bool indexed = !node->file->indexes.empty();
    bool first = true;
    if (node->commit_order.size() != node->tree.size()) order_for_commit(*node);
    for (auto* change : node->commit_order) {
      if (const int rc = visit(*node->file, change->first, change->second, first || indexed); rc != 0)
        return rc;
      first = false;
    }
  }
  return 0;
}

/// Lists the replication ids of the level's replicated files and tells the ring that the
/// transaction begins; nothing when none of its files is replicated.
void replication_begin(TXREC& tx) {
  if (!tx.trigger_ctx || !zdr_queueing()) return;
  TriggerContext& context = *tx.trigger_ctx;
  for (const auto& node : tx.files) {
    if (!node->file || !(node->file->flags & replication_flag::replicated)) continue;
    if (context.flags & replication_list::open) context.replication_files += mark::field;
    context.replication_files += std::to_string(static_cast<std::uint32_t>(node->file->hdr93));
    context.flags |= replication_list::open;
  }
  if (context.flags & replication_list::open)
    (void)ZDRlog_txn(0, static_cast<std::uint32_t>(tx.id), zdr_op::begin, context.replication_files);
}

void replication_end(TXREC& tx, zdr_op operation) {
  TriggerContext& context = *tx.trigger_ctx;
  context.flags &= ~replication_list::open;
  (void)ZDRlog_txn(0, static_cast<std::uint32_t>(tx.id), operation, context.replication_files);
  context.replication_files.clear();
}

void replication_commit(TXREC& tx) {
  if (tx.trigger_ctx && (tx.trigger_ctx->flags & replication_list::open)) replication_end(tx, zdr_op::commit);
}

/// A failed commit's undo is not replicated: the ring hears of the abort once, before it.
void replication_abort(TXREC& tx) {
  if (!tx.trigger_ctx || !zdr_queueing() || (tx.trigger_ctx->flags & replication_list::abort_sent)) return;
  const bool begun = tx.trigger_ctx->flags & replication_list::open;
  tx.trigger_ctx->flags |= replication_list::abort_sent;
  if (begun) replication_end(tx, zdr_op::abort);
}

}  // namespace

int TXread_preimages(FDESC& file, STR key, TXENTRY& entry, bool check) {
  if (tx_trap(msg::tx_file_unusable.number) || (check && unusable(file))) {
    tx_trace("MFcheck");
    tx_trace("TXread_preimages");
    warning(msg::tx_file_unusable, file.path());
    return msg::tx_refused.number;
  }
  if (uncacheable_type(file) || tx_trap(msg::tx_wrong_type.number)) {
    warning(msg::tx_wrong_type, file.type, file.path());
    return msg::tx_refused.number;
  }
  int status = 0;
  std::string record = DBread_key(file, key, status);
  // Without the record as it was, a failed commit could not be undone.
  if (status != read_status::found && status != read_status::not_found) {
    tx_trace("TXread_preimages");
    return msg::tx_refused.number;
  }
  const bool found = status == read_status::found;
  entry.pre_image = std::move(record);
  entry.status |= found ? entry_status::P : entry_status::NP;
  TXREC* tx = entry.node ? entry.node->owner : nullptr;
  if (tx && (tx->top->state & tx_state::logged) && indexes_enabled(file))
    return TXlogdata(*tx, key, *entry.pre_image, &file,
                     found ? tx_log_kind::pre_image : tx_log_kind::no_pre_image);
  return 0;
}

int TXprepare(TXREC& tx) {
  if (const int rc = TXupdate_preimages(tx); rc != 0) {
    tx_trace("TXprepare");
    return rc;
  }
  if (tx.state & tx_state::logged)
    if (const int rc = TXlogdata(tx, STR{}, STR{}, nullptr, tx_log_kind::commit_start); rc != 0) return rc;
  replication_begin(tx);
  // `applied` counts the changes tried, the failed one too: a writer can fail after changing
  // the record (an index it could not update). Its undo writes the pre-image back, the writer
  // taking the old record from the file, so the indexes follow whatever the file holds.
  for (const auto& node : tx.files) node->commit_order.clear();
  // Writes are gathered while they follow each other in one file; any other change, a refusal
  // or a trap writes what is gathered first, so that the file sees the changes in their order.
  GatheredWrites gathered(tx);
  int rc = walk_changes(tx, [&](FDESC& file, const std::string& id, TXENTRY& entry, bool check) {
    if (!gathered.joins(file, entry))
      if (const int flushed = gathered.flush(); flushed != 0) return flushed;
    // Records read under a shared file lock, the reads of a set function for one, are changed
    // under shared with intent to change: a refusal comes before the file is written.
    if (entry.node && (entry.operation == entry_op::write || entry.operation == entry_op::remove))
      if (const int locked = tx_lock_to_change(file, *entry.node); locked != 0) {
        if (const int flushed = gathered.flush(); flushed != 0) return flushed;
        return locked;
      }
    ++tx.applied;
    const int checked = check_change(file, entry, check);
    if (checked < 0) return 0;
    const bool trapped = checked == 0 && tx_trap(msg::tx_apply_failed.number);
    if (checked == 0 && !trapped && GatheredWrites::gatherable(entry)) {
      gathered.add(file, id, entry);
      return 0;
    }
    // Any other change, or one that fails here: what is gathered goes first.
    if (const int flushed = gathered.flush(); flushed != 0) {
      --tx.applied;
      return flushed;
    }
    if (checked != 0) return checked;
    return apply_change(file, id, entry, trapped);
  });
  if (rc == 0) rc = gathered.flush();
  if (rc != 0) {
    tx_trace("TXprepare");
    // With nothing applied the rollback has nothing to undo and does not come here again: the
    // ring hears of the abort now.
    if (tx.applied == 0) replication_abort(tx);
    return rc;
  }
  replication_commit(tx);
  return 0;
}

int TXuncommit(TXREC& tx) {
  tx.state |= tx_state::undoing;
  replication_abort(tx);
  (void)latch_list_release(tx.pending_latches);
  std::int64_t left = tx.applied;
  // A disk record that no longer unpacks is warned and counted, and the undo goes on: the
  // changes after it are still put back.
  (void)walk_changes(
      tx,
      [&](FDESC& file, const std::string& id, TXENTRY& entry, bool check) {
        if (left == 0) return 1;
        --left;
        tx_undo_change(file, id, entry, check);
        return 0;
      },
      [&] {
        if (left == 0) return 1;
        --left;
        warning(msg::tx_entry_damaged);
        return 0;
      });
  tx.applied = 0;
  return 0;
}

namespace {

/// Whether clean-up in `mode` gives back the entry's record lock.
bool releases(const TXENTRY& entry, int mode) {
  return mode == 2 || (mode == 1 && entry.lock_within != entry.lock_before);
}

/// Releases the entry's locks in `mode`. A cached record with no lock the transaction knows of
/// may still hold one: taken before the transaction began, or taken on a directory file, whose
/// locks the lock manager cannot report to the transaction. The end of the top level releases
/// it, as it releases every lock of a cached record.
int release_entry(FDESC& file, STR id, TXENTRY& entry, int mode) {
  if (!releases(entry, mode)) return 0;
  if (mode == 2 && !((entry.lock_before | entry.lock_within) & 0x3000)) {
    int status = 0;
    CriticalSection critical;
    (void)DBrelease(file.lock, id, status);
    critical.leave();
    return 0;
  }
  return tx_release_record_locks(file, id, entry, mode);
}

/// Releases or gives back the file lock the node recorded.
void release_file_lock(TXFILENODE& node, int mode) {
  LockFile& lock = node.file->lock;
  if (node.file_lock_within == 0) {
    if (mode == 2 && node.file_lock_before != 0) DBfsemv(lock);
    return;
  }
  if (mode == 1 && node.file_lock_before != 0) {
    FLOCKMODE found{};
    (void)DBfsemp(lock, static_cast<FLOCKMODE>(node.file_lock_before), found,
                  LockOptions{.wait = true, .internal = true});
  } else if (mode != 0) {
    DBfsemv(lock);
  }
}

}  // namespace

int TXCleanCache(TXREC& tx, int mode) {
  int result = 0;
  // Locks are given back once: a rollback after a failed commit does not clean again.
  if (mode != 0) tx.state |= tx_state::cleaned;
  // A lock that cannot be given back, or a disk record that no longer unpacks, is reported once
  // every other lock has been given back: none is left held for want of the rest.
  const auto keep_first = [&](int rc) {
    if (result == 0) result = rc;
    return 0;
  };
  if (tx.disk_cache) {
    if (mode != 0) {
      const int walked = tx_disk_walk(
          tx,
          [&](const std::string& id, TXENTRY& entry) {
            return keep_first(release_entry(*entry.node->file, id, entry, mode));
          },
          [&] { return keep_first(msg::tx_entry_unreadable.number); });
      (void)keep_first(walked);
    }
    tx_remove_disk_cache(tx);
  }
  // The locks the transaction knows of go first, in every node. An entry with none can only
  // have a lock that the transaction does not know of: when this process then holds no record
  // lock at all, there is none to look for, and the walk of the lock tables for each such record
  // (which a transaction that took a file lock makes for every record it wrote) is spared. The
  // known locks of every file are given back before that is asked, so that a lock kept on
  // another file (a parent row read for a foreign key, say) does not make every record walk.
  std::vector<std::pair<TXFILENODE*, std::vector<EntryCache::value_type*>>> unknown;
  if (mode != 0) {
    for (const auto& node : tx.files) {
      if (!node->in_memory) continue;
      std::vector<EntryCache::value_type*> own;
      const bool sparable = mode == 2 && !node->file->lock.remote && node->file->type != DBTYPE::DISTRIBUTED;
      for (auto& pair : node->tree) {
        auto& [id, entry] = pair;
        if (sparable && releases(entry, mode) && !((entry.lock_before | entry.lock_within) & 0x3000)) {
          own.push_back(&pair);
          continue;
        }
        (void)keep_first(release_entry(*node->file, id, entry, mode));
      }
      if (!own.empty()) unknown.emplace_back(node.get(), std::move(own));
    }
  }
  if (!unknown.empty()) {
    if (!holds_any_record_lock()) {
      // What a release forgets of the record besides its lock.
      if (PendingLocks* pending = pending_locks())
        for (const auto& [node, entries] : unknown)
          for (const auto* pair : entries) pending->forget(node->file->lock, pair->first);
    } else {
      for (const auto& [node, entries] : unknown)
        for (auto* pair : entries)
          (void)keep_first(release_entry(*node->file, pair->first, pair->second, mode));
    }
  }
  while (!tx.files.empty()) {
    std::unique_ptr<TXFILENODE> node = std::move(tx.files.front());
    tx.files.erase(tx.files.begin());
    tx.top->cache_bytes -= node->node_bytes;
    if (mode != 0) release_file_lock(*node, mode);
    if (node->own_file) DBclose(*node->own_file);  // a descriptor its caller had closed
  }
  if (result != 0) tx_trace("TXCleanCache");
  return result;
}

}  // namespace kestrune
