// The top-level commit: every cached change gets its pre-image, then the changes are written
// through each file's own writer and deleter, which keeps the indexes (reading the old record
// from the file under the write latch). A file's writes that follow each other go to the file
// layer together, in the order of their groups, so that a group's records go into it with one
// walk and one write of each block. A failure half-way is undone from the pre-images by the
// rollback that follows. Clean-up then releases or gives back the locks.

#include <algorithm>
#include <cassert>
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

/// The checks of a cached change before it is applied: `done`, or refused with 909000 or
/// 909031. A change that is neither a write nor a delete then has nothing to apply.
TxStatus check_change(FDESC& file, bool check) {
  if (tx_trap(msg::tx_entry_unreadable.number)) {
    tx_trace("TXUpdateDatabase");
    return tx_refusal(msg::tx_entry_unreadable);
  }
  if (check && (tx_trap(msg::tx_file_unusable.number) || unusable(file))) {
    tx_trace("MFcheck");
    warning(msg::tx_file_unusable, file.path());
    return tx_refusal(msg::tx_refused);
  }
  if (uncacheable_type(file) || tx_trap(msg::tx_wrong_type.number)) {
    warning(msg::tx_wrong_type, file.type, file.path());
    return tx_refusal(msg::tx_refused);
  }
  return TxStatus::done;
}

/// Whether a checked change reaches its file: a write or a delete.
bool applies(const TXENTRY& entry) {
  return entry.operation == entry_op::write || entry.operation == entry_op::remove;
}

/// The failure of a change that its file refused.
TxStatus apply_failed(FDESC& file, STR key) {
  tx_trace("TXUpdateDatabase");
  warning(msg::tx_apply_failed, std::string(key), file.path());
  return tx_refusal(msg::tx_refused);
}

/// Applies one checked change to its file: `done`, or refused with 909000. `trapped`: its trap
/// point fired.
TxStatus apply_change(FDESC& file, STR key, const TXENTRY& entry, bool trapped) {
  WriteResult rc = WriteResult::written;
  if (trapped) {
    tx_trace(entry.operation == entry_op::write ? "DBwrite_type" : "DBdelete_type");
    rc = WriteResult::failed;
  } else if (entry.operation == entry_op::write) {
    int status = 0;
    rc = DBwrite_by_type(file, key, entry.after_image ? STR(*entry.after_image) : STR{},
                         write_flag::keep_lock, status);
  } else {
    rc = DBdelete_file(file, key, write_flag::keep_lock);
  }
  return rc == WriteResult::written ? TxStatus::done : apply_failed(file, key);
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
  /// Writes what is gathered: `done`, or refused with 909000, the changes not tried taken off
  /// the count of those applied.
  TxStatus flush() {
    if (writes_.empty()) return TxStatus::done;
    const SeveralWritten done = DBwrite_several(*file_, writes_, write_flag::keep_lock);
    const std::size_t gathered = writes_.size();
    const STR failed_key = done.result != WriteResult::written ? writes_[done.failed].key : STR{};
    writes_.clear();
    if (done.result == WriteResult::written) return TxStatus::done;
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
  if (!applies(entry)) return;
  if (tx_warn_trap(msg::tx_undo_file_unusable.number) || (check && unusable(file))) {
    tx_warn_trace("tx_undo_change");
    warning(msg::tx_undo_file_unusable, file.path());
    return;
  }
  if (uncacheable_type(file) || tx_warn_trap(msg::tx_undo_wrong_type.number)) {
    warning(msg::tx_undo_wrong_type, file.path(), file.type);
    return;
  }
  WriteResult rc = WriteResult::written;
  if (tx_warn_trap(msg::tx_undo_failed.number)) {
    rc = WriteResult::failed;
  } else if (entry.status & entry_status::P) {
    int status = 0;
    rc = DBwrite_by_type(file, key, entry.pre_image ? STR(*entry.pre_image) : STR{}, write_flag::keep_lock,
                         status);
  } else if (entry.status & entry_status::NP) {
    rc = DBdelete_file(file, key, write_flag::keep_lock);
  }
  if (rc != WriteResult::written) warning(msg::tx_undo_failed, std::string(key), file.path());
}

bool needs_pre_image(const TXENTRY& entry) {
  return !(entry.status & (entry_status::P | entry_status::NP)) &&
         (entry.operation == entry_op::write || entry.operation == entry_op::remove);
}

namespace {

/// `TXupdate_preimages` without its trace line.
TxStatus update_preimages(TXREC& tx) {
  if (tx.disk_cache) {
    std::vector<std::pair<std::string, TXFILENODE*>> wanted;
    if (const TxStatus rc = tx_disk_walk(tx,
                                         [&](const std::string& id, TXENTRY& entry) {
                                           if (needs_pre_image(entry)) wanted.emplace_back(id, entry.node);
                                           return TxStatus::done;
                                         });
        rc != TxStatus::done)
      return rc;
    for (const auto& [id, node] : wanted) {
      TXENTRY entry;
      if (tx_disk_read(*node, id, entry) != TxStatus::done) return tx_refusal(msg::tx_entry_unreadable);
      if (const TxStatus rc = TXread_preimages(*node->file, id, entry, true); rc != TxStatus::done) return rc;
      if (const TxStatus rc = TXput_diskcache(*node, id, entry); rc != TxStatus::done) return rc;
    }
  }
  // The nodes may move to disk on the way, so the walk goes by ids.
  for (std::size_t n = 0; n < tx.files.size(); ++n) {
    TXFILENODE& node = *tx.files[n];
    if (!node.in_memory) continue;
    std::vector<std::string> ids;
    for (auto& [id, entry] : node.tree) {
      if (tx_lock_redundant(node, entry))
        if (const TxStatus rc = TXDemoteRecordLock(*node.file, id, 0, entry); rc != TxStatus::done) return rc;
      if (needs_pre_image(entry)) ids.push_back(id);
    }
    for (const std::string& id : ids) {
      if (node.in_memory) {
        TXENTRY& entry = node.tree.at(id);
        const std::int64_t before = static_cast<std::int64_t>(entry.image_bytes());
        const TxStatus rc = TXread_preimages(*node.file, id, entry, id == ids.front());
        tx_count(node, static_cast<std::int64_t>(entry.image_bytes()) - before);
        if (rc != TxStatus::done) return rc;
        if (tx.top->cache_bytes > tx.top->cache_limit)
          if (const TxStatus moved = TXMemToDisk(node); moved != TxStatus::done) return moved;
      } else {
        TXENTRY entry;
        if (tx_disk_read(node, id, entry) != TxStatus::done) return tx_refusal(msg::tx_entry_unreadable);
        if (const TxStatus rc = TXread_preimages(*node.file, id, entry, false); rc != TxStatus::done)
          return rc;
        if (const TxStatus rc = TXput_diskcache(node, id, entry); rc != TxStatus::done) return rc;
      }
    }
  }
  return TxStatus::done;
}

}  // namespace

TxStatus TXupdate_preimages(TXREC& tx) {
  const TxStatus rc = update_preimages(tx);
  if (rc != TxStatus::done) tx_trace("TXupdate_preimages");
  return rc;
}

/// Orders a node's entries for the commit: in a hashed or dynamic file by `group_order`, so
/// that a group's records are written together (in a dynamic file whatever splits the commit
/// makes), and within a group by the bytes of the ids. The order is kept in the node: a failed commit's undo
/// follows the same one, whatever splits the commit made meanwhile.
void order_for_commit(TXFILENODE& node) {
  FDESC& file = *node.file;
  if (!is_static_hashed(file.type) && file.type != DBTYPE::DYNAMIC) {
    node.commit_order = in_byte_order(node.tree);
    return;
  }
  // One sort by `group_order`, then by the bytes: two ids are compared only when their numbers
  // are equal.
  std::vector<std::pair<std::uint64_t, EntryCache::value_type*>> keyed;
  keyed.reserve(node.tree.size());
  for (auto& change : node.tree) keyed.emplace_back(group_order(file, change.first), &change);
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second->first < b.second->first;
  });
  std::vector<EntryCache::value_type*> order;
  order.reserve(keyed.size());
  for (const auto& entry : keyed) order.push_back(entry.second);
  node.commit_order = std::move(order);
}

/// Walks the level's changes in commit order: the disk cache's records first, then each
/// in-memory node in list order, its records in the order `order_for_commit` gave them.
/// `visit` returns `done` to go on.
TxStatus walk_changes(
    TXREC& tx,
    const std::function<TxStatus(FDESC& file, const std::string& id, TXENTRY& entry, bool check)>& visit,
    const std::function<TxStatus()>& damaged = {}) {
  if (const TxStatus rc = tx_disk_walk(
          tx,
          [&](const std::string& id, TXENTRY& entry) { return visit(*entry.node->file, id, entry, true); },
          damaged);
      rc != TxStatus::done)
    return rc;
  for (const auto& node : tx.files) {
    if (!node->in_memory) continue;
    const bool indexed = !node->file->indexes.empty();
    bool first = true;
    if (node->commit_order.size() != node->tree.size()) order_for_commit(*node);
    for (auto* change : node->commit_order) {
      if (const TxStatus rc = visit(*node->file, change->first, change->second, first || indexed);
          rc != TxStatus::done)
        return rc;
      first = false;
    }
  }
  return TxStatus::done;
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
    ZDRlog_txn(0, static_cast<std::uint32_t>(tx.id), ZdrOp::begin, context.replication_files);
}

void replication_end(TXREC& tx, ZdrOp operation) {
  TriggerContext& context = *tx.trigger_ctx;
  context.flags &= ~replication_list::open;
  ZDRlog_txn(0, static_cast<std::uint32_t>(tx.id), operation, context.replication_files);
  context.replication_files.clear();
}

void replication_commit(TXREC& tx) {
  if (tx.trigger_ctx && (tx.trigger_ctx->flags & replication_list::open)) replication_end(tx, ZdrOp::commit);
}

/// A failed commit's undo is not replicated: the ring hears of the abort once, before it.
void replication_abort(TXREC& tx) {
  if (!tx.trigger_ctx || !zdr_queueing() || (tx.trigger_ctx->flags & replication_list::abort_sent)) return;
  const bool begun = tx.trigger_ctx->flags & replication_list::open;
  tx.trigger_ctx->flags |= replication_list::abort_sent;
  if (begun) replication_end(tx, ZdrOp::abort);
}

}  // namespace

TxStatus TXread_preimages(FDESC& file, STR key, TXENTRY& entry, bool check) {
  if (tx_trap(msg::tx_file_unusable.number) || (check && unusable(file))) {
    tx_trace("MFcheck");
    tx_trace("TXread_preimages");
    warning(msg::tx_file_unusable, file.path());
    return tx_refusal(msg::tx_refused);
  }
  if (uncacheable_type(file) || tx_trap(msg::tx_wrong_type.number)) {
    warning(msg::tx_wrong_type, file.type, file.path());
    return tx_refusal(msg::tx_refused);
  }
  int status = 0;
  std::string record = DBread_key(file, key, status);
  // Without the record as it was, a failed commit could not be undone.
  if (status != read_status::found && status != read_status::not_found) {
    tx_trace("TXread_preimages");
    return tx_refusal(msg::tx_refused);
  }
  const bool found = status == read_status::found;
  entry.pre_image = std::move(record);
  entry.status |= found ? entry_status::P : entry_status::NP;
  TXREC* tx = entry.node ? entry.node->owner : nullptr;
  if (tx && (tx->top->state & tx_state::logged) && indexes_enabled(file))
    return TXlogdata(*tx, key, *entry.pre_image, &file,
                     found ? tx_log_kind::pre_image : tx_log_kind::no_pre_image);
  return TxStatus::done;
}

TxStatus TXprepare(TXREC& tx) {
  assert(!tx.parent);
  if (const TxStatus rc = TXupdate_preimages(tx); rc != TxStatus::done) {
    tx_trace("TXprepare");
    return rc;
  }
  if (tx.state & tx_state::logged)
    if (const TxStatus rc = TXlogdata(tx, STR{}, STR{}, nullptr, tx_log_kind::commit_start);
        rc != TxStatus::done)
      return rc;
  replication_begin(tx);
  // `applied` counts the changes tried, the failed one too: a writer can fail after changing
  // the record (an index it could not update). Its undo writes the pre-image back, the writer
  // taking the old record from the file, so the indexes follow whatever the file holds.
  for (const auto& node : tx.files) node->commit_order.clear();
  // Writes are gathered while they follow each other in one file; any other change, a refusal
  // or a trap writes what is gathered first, so that the file sees the changes in their order.
  GatheredWrites gathered(tx);
  TxStatus rc = walk_changes(tx, [&](FDESC& file, const std::string& id, TXENTRY& entry, bool check) {
    if (!gathered.joins(file, entry))
      if (const TxStatus flushed = gathered.flush(); flushed != TxStatus::done) return flushed;
    // Records read under a shared file lock, the reads of a set function for one, are changed
    // under shared with intent to change: a refusal comes before the file is written.
    if (entry.node && (entry.operation == entry_op::write || entry.operation == entry_op::remove))
      if (const TxStatus locked = tx_lock_to_change(file, *entry.node); locked != TxStatus::done) {
        if (const TxStatus flushed = gathered.flush(); flushed != TxStatus::done) return flushed;
        return locked;
      }
    ++tx.applied;
    const TxStatus checked = check_change(file, check);
    if (checked == TxStatus::done && !applies(entry)) return TxStatus::done;
    const bool trapped = checked == TxStatus::done && tx_trap(msg::tx_apply_failed.number);
    if (checked == TxStatus::done && !trapped && GatheredWrites::gatherable(entry)) {
      gathered.add(file, id, entry);
      return TxStatus::done;
    }
    // Any other change, or one that fails here: what is gathered goes first.
    if (const TxStatus flushed = gathered.flush(); flushed != TxStatus::done) {
      --tx.applied;
      return flushed;
    }
    if (checked != TxStatus::done) return checked;
    return apply_change(file, id, entry, trapped);
  });
  if (rc == TxStatus::done) rc = gathered.flush();
  if (rc != TxStatus::done) {
    tx_trace("TXprepare");
    // With nothing applied the rollback has nothing to undo and does not come here again: the
    // ring hears of the abort now.
    if (tx.applied == 0) replication_abort(tx);
    return rc;
  }
  replication_commit(tx);
  return TxStatus::done;
}

void TXuncommit(TXREC& tx) {
  tx.state |= tx_state::undoing;
  replication_abort(tx);
  latch_list_release(tx.pending_latches);
  std::int64_t left = tx.applied;
  // A disk record that no longer unpacks is warned and counted, and the undo goes on: the
  // changes after it are still put back. The walk stops after the last change applied; what
  // it answers is only that.
  static_cast<void>(walk_changes(
      tx,
      [&](FDESC& file, const std::string& id, TXENTRY& entry, bool check) {
        if (left == 0) return TxStatus::stopped;
        --left;
        tx_undo_change(file, id, entry, check);
        return TxStatus::done;
      },
      [&] {
        if (left == 0) return TxStatus::stopped;
        --left;
        warning(msg::tx_entry_damaged);
        return TxStatus::done;
      }));
  tx.applied = 0;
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
TxStatus release_entry(FDESC& file, STR id, TXENTRY& entry, int mode) {
  if (!releases(entry, mode)) return TxStatus::done;
  if (mode == 2 && !((entry.lock_before | entry.lock_within) & 0x3000)) {
    int status = 0;
    CriticalSection critical;
    (void)DBrelease(file.lock, id, status);
    critical.leave();
    return TxStatus::done;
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

TxStatus TXCleanCache(TXREC& tx, int mode) {
  assert(mode >= 0 && mode <= 2);
  TxStatus result = TxStatus::done;
  // Locks are given back once: a rollback after a failed commit does not clean again.
  if (mode != 0) tx.state |= tx_state::cleaned;
  // A lock that cannot be given back, or a disk record that no longer unpacks, is reported once
  // every other lock has been given back: none is left held for want of the rest.
  const auto keep_first = [&](TxStatus rc) {
    if (result == TxStatus::done) result = rc;
  };
  if (tx.disk_cache) {
    if (mode != 0) {
      const TxStatus walked = tx_disk_walk(
          tx,
          [&](const std::string& id, TXENTRY& entry) {
            keep_first(release_entry(*entry.node->file, id, entry, mode));
            return TxStatus::done;
          },
          [&] {
            keep_first(tx_refusal(msg::tx_entry_unreadable));
            return TxStatus::done;
          });
      keep_first(walked);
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
        keep_first(release_entry(*node->file, id, entry, mode));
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
        for (auto* pair : entries) keep_first(release_entry(*node->file, pair->first, pair->second, mode));
    }
  }
  while (!tx.files.empty()) {
    std::unique_ptr<TXFILENODE> node = std::move(tx.files.front());
    tx.files.erase(tx.files.begin());
    tx.top->cache_bytes -= node->node_bytes;
    if (mode != 0) release_file_lock(*node, mode);
    if (node->own_file) DBclose(*node->own_file);  // a descriptor its caller had closed
  }
  if (result != TxStatus::done) tx_trace("TXCleanCache");
  return result;
}

}  // namespace kestrune
