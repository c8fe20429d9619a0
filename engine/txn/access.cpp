// Reads, writes and deletes inside a transaction, as the file layer hands them over, and the
// lock manager's reports of the locks it grants inside one.

#include <string>

#include "base/fatal.h"
#include "base/msg.h"
#include "file/descriptor.h"
#include "file/index_map.h"
#include "file/records.h"
#include "lock/seams.h"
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

class TransactionChanges final : public PendingChanges {
 public:
  bool change(FDESC& file, STR key, std::optional<STR> record) override {
    if (!TX_active) return false;
    const char* function = record ? "TXwrite" : "TXdelete";
    check_file(file, function);
    check_logged(file);
    TXREC& tx = *TX_active;
    const int kind = record ? entry_op::write : entry_op::remove;
    if (const int rc = TXencache(tx, file, key, record, kind); rc != 0) {
      tx_trace(function);
      tx_fatal(rc);
    }
    const int log_kind = record ? tx_log_kind::write : tx_log_kind::remove;
    if (const int rc = TXlogdata(tx, key, record.value_or(STR{}), &file, log_kind); rc != 0) {
      tx_trace(function);
      tx_fatal(rc);
    }
    return true;
  }

  std::optional<bool> read(FDESC& file, STR key, std::string& record) override {
    if (!TX_active) return std::nullopt;
    check_file(file, "TXread");
    Found found;
    const int rc = TXfind(*TX_active, file, key, found);
    if (rc > 0) {
      tx_trace("TXread");
      tx_fatal(rc);
    }
    if (rc < 0) return std::nullopt;
    if (found.entry->operation == entry_op::remove) {
      record.clear();
      return false;
    }
    if (found.entry->operation != entry_op::write) return std::nullopt;
    record = found.entry->after_image.value_or(std::string());
    return true;
  }

  void read_for_update(FDESC& file, STR key, STR record, bool exists) override {
    if (!TX_active) return;
    check_file(file, "TXbefore");
    TXREC& tx = *TX_active;
    if (const int rc = TXencache(tx, file, key, record, exists ? 6 : 7); rc != 0) {
      tx_trace("TXbefore");
      tx_fatal(rc);
    }
    if ((tx.top->state & tx_state::logged) && indexes_enabled(file)) {
      const int kind = exists ? tx_log_kind::pre_image : tx_log_kind::no_pre_image;
      if (const int rc = TXlogdata(tx, key, record, &file, kind); rc != 0) tx_fatal(rc);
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

TransactionChanges changes;
TransactionLocks locks;

}  // namespace

void plug_transactions() {
  set_pending_changes(&changes);
  set_lock_transaction(&locks);
}

void unplug_transactions() {
  set_pending_changes(nullptr);
  set_lock_transaction(nullptr);
}

}  // namespace kestrune
