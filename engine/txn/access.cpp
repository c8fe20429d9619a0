// Reads, writes and deletes inside a transaction, as the file layer hands them over, and the
// lock manager's reports of the locks it grants inside one.

#include <algorithm>
#include <cassert>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "file/descriptor.h"
#include "file/open/index_map.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "file/open/replication.h"
#include "fileorg/distributed/parts.h"
#include "lock/seams.h"
#include "os/file.h"
#include "record/files/read_lock.h"
#include "txn/index_deltas.h"
#include "txn/internal.h"
#include "txn/log.h"

namespace kestrune {
namespace {

/// The entry checks of every transactional access.
void check_file(FDESC& file, const char* function) {
  if (file.type == DBTYPE::DISTRIBUTED || file.type == DBTYPE::VIEW || tx_trap(msg::tx_wrong_type.number)) {
    tx_trace(function);
    warning(msg::tx_wrong_type, file.type, file.path());
    fatal(msg::tx_refused);
  }
}

/// With no log to take its changes, a logged file cannot change inside a transaction.
void check_logged(FDESC& file) {
  if (file.log_id != 0 && !transaction_log()) fatal(msg::logged_file_unchanged, file.path());
}

/// A scan of the records the transaction changed in `file` could not read them from its cache.
[[noreturn]] void tx_scan_failed(const FDESC& file) {
  tx_trace("TXscan");
  warning(msg::tx_scan_failed, file.path());
  fatal(msg::lock_failed);
}

/// The part of a distributed file that holds `key`: the transaction keeps each record under its
/// part, where the commit writes it.
FDESC& part_of(FDESC& file, STR key, int io_type) {
  if (file.type != DBTYPE::DISTRIBUTED) return file;
  const PartRoute route = route_key(file, key, io_type);
  if (!route.part) fatal(msg::tx_no_part);
  return *route.part;
}

/// Takes `file` out of every level: select readers over it end, and the nodes forget it.
/// A node made through it takes the descriptor over, with its open and its locks, so that the
/// commit still writes through it and the end of the level closes it. A file lock that the
/// closing descriptor held from before the transaction passes to the node's descriptor.
bool adopt_closing(FDESC& file, std::unique_ptr<FDESC>* owned = nullptr) {
  if (!TX_active) return false;
  bool adopted = false;
  for (TXREC* level = TX_active->top; level; level = level->child.get()) {
    std::erase_if(level->select_readers,
                  [&](const std::unique_ptr<TxSelectReader>& r) { return r->file == &file; });
    for (const auto& node : level->files) {
      if (node->inode != file.inode || node->device != file.device) continue;
      // The object given up whole stays where the inner levels' nodes know it.
      if (adopted && owned) continue;
      std::erase(node->descriptors, &file);
      if (node->file != &file) {
        if (file.lock.file_lock_state != 0 && node->file->lock.file_lock_state == 0) {
          node->file->lock.file_lock_state = file.lock.file_lock_state;
          file.lock.file_lock_state = 0;
        }
        continue;
      }
      // A descriptor given up whole stays where it is; one its holder's object ends with moves.
      std::unique_ptr<FDESC> own = owned ? std::move(*owned) : std::make_unique<FDESC>(std::move(file));
      own->open_count = 1;  // closed when the node ends
      own->lock.path = own->path();
      if (!owned) {
        fdlist_rebind(&file, own.get());
        rebind_pending_locks(&file, own.get());
      }
      node->file = own.get();
      node->descriptors.insert(node->descriptors.begin(), own.get());
      FDESC* adopted_file = own.get();
      node->own_file = std::move(own);
      if (!owned) file = FDESC{};
      adopted = true;
      if (owned) continue;
      // The inner levels' nodes of the file go on through the descriptor as it now is.
      for (TXREC* inner = level->child.get(); inner; inner = inner->child.get())
        for (const auto& other : inner->files)
          if (other->file == &file) {
            other->file = adopted_file;
            std::erase(other->descriptors, &file);
            other->descriptors.push_back(adopted_file);
          }
    }
  }
  return adopted;
}

/// The reverse of `adopt_owned`: a descriptor a level took over from a holder that gave it up,
/// opened as `path` with `flags`, goes to the new holder as it is, open and with its locks; the
/// level's nodes still name it. The file is not opened again: a program that opens and closes one
/// file at every row inside a transaction (a trigger's program) finds it open. Not when `path`
/// names another file now.
std::unique_ptr<FDESC> reclaim_closed(const std::string& path, int flags) {
  if (!TX_active) return nullptr;
  for (TXREC* level = TX_active->top; level; level = level->child.get()) {
    for (const auto& node : level->files) {
      FDESC* own = node->own_file.get();
      if (!own || !own->in_use || own->opened_path != path || own->open_flags != flags) continue;
      os::FileInfo info;
      if (!os::path_info(path, info).ok() || info.device != own->device || info.inode != own->inode)
        return nullptr;
      return std::move(node->own_file);
    }
  }
  return nullptr;
}

/// A record the innermost level holds an update lock on, and has never read: it is read once now,
/// as its pre-image, so that neither this read nor the record's write reads the file again. The
/// lock keeps the record as the file holds it until the transaction ends. Nothing when the file
/// is to answer: another kind of entry, a logged chain (whose pre-images go to the log only as
/// records are changed), or a read that failed.
std::optional<bool> read_held_record(TXREC& tx, FDESC& file, STR key, Found& found, std::string& record) {
  constexpr std::uint32_t update_lock = 0x2000;
  TXENTRY& entry = *found.entry;
  if (found.from_disk() || found.node->owner != &tx || (tx.top->state & tx_state::logged) ||
      !(entry.lock_within & update_lock) || (entry.status & (entry_status::P | entry_status::NP)))
    return std::nullopt;
  const std::int64_t before = static_cast<std::int64_t>(entry.image_bytes());
  const TxStatus rc = TXread_preimages(file, key, entry, true);
  tx_count(*found.node, static_cast<std::int64_t>(entry.image_bytes()) - before);
  if (rc != TxStatus::done) return std::nullopt;
  const bool exists = entry.status & entry_status::P;
  record = exists ? entry.pre_image.value_or(std::string()) : std::string();
  if (const TxStatus moved = keep_within_limit(*tx.top); moved != TxStatus::done) tx_fatal(moved);
  return exists;
}

class TransactionChanges final : public PendingChanges {
 public:
  bool change(FDESC& routed, STR key, std::optional<STR> record) override {
    if (!TX_active) return false;
    FDESC& file = part_of(routed, key, record ? 1 : 2);
    const char* function = record ? "TXwrite" : "TXdelete";
    check_file(file, function);
    check_logged(file);
    TXREC& tx = *TX_active;
    const int kind = record ? entry_op::write : entry_op::remove;
    if (const TxStatus rc = tx_record_update(tx, file, key, record); rc != TxStatus::done) {
      tx_trace(function);
      tx_fatal(rc);
    }
    if (const TxStatus rc = TXencache(tx, file, key, record, kind); rc != TxStatus::done) {
      tx_trace(function);
      tx_fatal(rc);
    }
    const int log_kind = record ? tx_log_kind::write : tx_log_kind::remove;
    if (const TxStatus rc = TXlogdata(tx, key, record.value_or(STR{}), &file, log_kind);
        rc != TxStatus::done) {
      tx_trace(function);
      tx_fatal(rc);
    }
    return true;
  }

  std::optional<bool> read(FDESC& routed, STR key, std::string& record) override {
    if (!TX_active) return std::nullopt;
    FDESC& file = part_of(routed, key, 0);
    check_file(file, "TXread");
    Found found;
    const TxStatus rc = TXfind(*TX_active, file, key, found);
    if (is_refusal(rc)) {
      tx_trace("TXread");
      tx_fatal(rc);
    }
    if (rc == TxStatus::not_found) return std::nullopt;
    if (found.entry->operation == entry_op::remove) {
      record.clear();
      return false;
    }
    if (found.entry->operation != entry_op::write)
      return read_held_record(*TX_active, file, key, found, record);
    record = found.entry->after_image.value_or(std::string());
    return true;
  }

  bool adopt(FDESC& file) override { return adopt_closing(file); }
  bool adopt_owned(std::unique_ptr<FDESC>& file) override { return adopt_closing(*file, &file); }
  std::unique_ptr<FDESC> reclaim(const std::string& path, int flags) override {
    return reclaim_closed(path, flags);
  }

  std::vector<std::string> changed_keys(FDESC& file) override {
    std::vector<std::string> keys;
    if (!TX_active || file.type == DBTYPE::DISTRIBUTED || file.type == DBTYPE::VIEW) return keys;
    std::unordered_set<std::string> taken;
    const auto take = [&](const std::string& id, const TXENTRY& entry) {
      if (entry.operation != entry_op::write && entry.operation != entry_op::remove) return;
      if (taken.insert(id).second) keys.push_back(id);
    };
    for (TXFILENODE* node = find_file_node(*TX_active, file); node; node = node->ancestor) {
      if (node->in_memory) {
        for (const auto* change : in_key_order(node->tree)) take(change->first, change->second);
        continue;
      }
      // A node moved to its level's disk cache: its entries are there, among other nodes'.
      const TxStatus rc = tx_disk_walk(*node->owner, [&](const std::string& id, TXENTRY& entry) {
        if (entry.node == node) take(id, entry);
        return TxStatus::done;
      });
      if (rc != TxStatus::done) tx_scan_failed(file);
    }
    return keys;
  }

  void read_for_update(FDESC& file, STR key, STR record, bool exists) override {
    if (!TX_active) return;
    check_file(file, "TXbefore");
    TXREC& tx = *TX_active;
    if (const TxStatus rc = TXencache(tx, file, key, record, exists ? 6 : 7); rc != TxStatus::done) {
      tx_trace("TXbefore");
      tx_fatal(rc);
    }
    if ((tx.top->state & tx_state::logged) && indexes_enabled(file)) {
      const int kind = exists ? tx_log_kind::pre_image : tx_log_kind::no_pre_image;
      if (const TxStatus rc = TXlogdata(tx, key, record, &file, kind); rc != TxStatus::done) tx_fatal(rc);
    }
  }
};

class TransactionLocks final : public LockTransaction {
 public:
  PendingLatches* active() override { return TX_active ? &TX_active->pending_latches : nullptr; }
  void record_locked(LockFile& file, STR id, std::uint64_t group, RecordLock part,
                     RecordLock found) override {
    TXRecordLock(file, id, group, static_cast<std::uint32_t>(part), static_cast<std::uint32_t>(found));
  }
  void file_locked(LockFile& file, FLOCKMODE mode, FLOCKMODE found) override {
    TXFileLock(file, static_cast<std::uint32_t>(mode), static_cast<std::uint32_t>(found));
  }
};

/// The transaction whose commit writes a replicated file: its top level's id, and whether its
/// abort has gone to the replication ring.
class TransactionReplication final : public ReplicationTransaction {
 public:
  std::uint32_t id() const override { return TX_active ? static_cast<std::uint32_t>(TX_active->top->id) : 0; }
  bool aborted() const override {
    const TriggerContext* context = TX_active ? TX_active->top->trigger_ctx.get() : nullptr;
    return context && (context->flags & replication_list::abort_sent);
  }
};

TransactionChanges changes;
TransactionLocks locks;
TransactionReplication replication;

}  // namespace

namespace {

void free_reader(TxSelectReader* reader) {
  if (!reader || !reader->owner) return;
  auto& readers = reader->owner->select_readers;
  std::erase_if(readers, [&](const std::unique_ptr<TxSelectReader>& r) { return r.get() == reader; });
}

}  // namespace

TxSelectReader* tx_select_files(FDESC& file, std::string& id, std::string& record, int mode,
                                TxSelectReader* reader) {
  assert(mode == tx_select::start || mode == tx_select::next || mode == tx_select::end);
  if (!TX_active) return nullptr;
  if (mode == tx_select::end) {
    free_reader(reader);
    return nullptr;
  }
  if (mode == tx_select::start) {
    free_reader(reader);
    TXFILENODE* node = find_file_node(*TX_active, file);
    if (!node) return nullptr;
    auto made = std::make_unique<TxSelectReader>();
    made->owner = TX_active;
    made->file = &file;
    for (; node; node = node->ancestor)
      made->ids.insert(made->ids.end(), node->inserts.begin(), node->inserts.end());
    reader = made.get();
    TX_active->select_readers.push_back(std::move(made));
  }
  if (!reader) return nullptr;
  while (reader->next < reader->ids.size()) {
    id = reader->ids[reader->next++];
    Found found;
    const TxStatus rc = TXfind(*TX_active, file, id, found);
    if (is_refusal(rc)) tx_scan_failed(file);
    if (rc == TxStatus::done && found.entry->operation == entry_op::write) {
      record = found.entry->after_image.value_or(std::string());
      return reader;
    }
  }
  free_reader(reader);
  return nullptr;
}

bool tx_has_updates(const FDESC& file) {
  if (!TX_active) return false;
  for (TXFILENODE* node = find_file_node(*TX_active, file); node; node = node->ancestor)
    if (node->update_count != 0) return true;
  return false;
}

bool tx_has_changes(const FDESC& file) {
  if (!TX_active) return false;
  for (TXFILENODE* node = find_file_node(*TX_active, file); node; node = node->ancestor)
    if (node->update_count != 0 || !node->inserts.empty()) return true;
  return false;
}

void plug_transactions() {
  set_pending_changes(&changes);
  set_lock_transaction(&locks);
  set_replication_transaction(&replication);
}

void unplug_transactions() {
  set_pending_changes(nullptr);
  set_lock_transaction(nullptr);
  set_replication_transaction(nullptr);
}

}  // namespace kestrune
