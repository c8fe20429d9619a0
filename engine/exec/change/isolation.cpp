// How a statement reads and locks the rows of its tables at the isolation level in force, its
// own transaction, and the claim of a new key.

#include <map>
#include <vector>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/text/strings.h"
#include "device/print_channel.h"
#include "exec/change/scan_errors.h"
#include "exec/change/state.h"
#include "exec/change/view_rows.h"
#include "file/descriptor.h"
#include "file/open/records.h"
#include "lock/file_lock.h"
#include "lock/records/release.h"
#include "record/scan.h"
#include "txn/transaction.h"

namespace kestrune {
namespace {

constexpr int latch_read = 0x10000, latch_shared = 0x20000, latch_exclusive = 0x40000;
// The lock manager's refusal that the row loops answer by retrying the group.
constexpr TxStatus lock_conflict = tx_refusal(msg::tx_refused);
// The statement's option bit of FOR UPDATE without a column list.
constexpr std::uint32_t for_update_all = 0x8;

// A message by number, for the refusals the transactions pass up.
int warn_number(int number, STR key) {
  const Message m{"", number, "", "%s"};
  return warning(m, key);
}

// The file lock this process holds on `file`; `test` when it holds none.
FLOCKMODE own_file_lock(FDESC& file) {
  const std::uint32_t word = DBfilelocked(file.lock).locks;
  if (!(word & lock_state::file_mine) || !(word & lock_state::file_mode)) return FLOCKMODE::test;
  return static_cast<FLOCKMODE>(word & lock_state::file_mode);
}

// Holds back the page top of the statement's channel for the outermost check.
class PageTopHeld {
 public:
  explicit PageTopHeld(const query_block* block) {
    if (!block) return;
    counted_ = true;
    if (checks_running++ > 0) return;
    while (block->parent) block = block->parent;
    if (!block->stmt) return;
    unit_ = Pctrl[block->stmt->print_channel].unit.get();
    if (!unit_ || !(unit_->flags & pu::top_pending)) {
      unit_ = nullptr;
      return;
    }
    unit_->flags &= ~pu::top_pending;
  }
  ~PageTopHeld() {
    if (unit_) unit_->flags |= pu::top_pending;
    if (counted_) --checks_running;
  }
  PageTopHeld(const PageTopHeld&) = delete;
  PageTopHeld& operator=(const PageTopHeld&) = delete;

 private:
  static inline int checks_running = 0;
  PrintUnit* unit_ = nullptr;
  bool counted_ = false;
};

}  // namespace

int sql_isolation_check_parts(FDESC& file, int mode, bool wait);

namespace {
// Level 4 checks the whole file (each part of a distributed one) once for the statement.
int whole_file_check(TableIsolation& iso, FDESC& file, int mode, const query_block& block) {
  if (file.type == DBTYPE::DISTRIBUTED) {
    const PageTopHeld held(&block);
    return sql_isolation_check_parts(file, mode ? mode : 1, true);
  }
  return DMLCheckIsolation(&iso, file, "", mode, true, &block);
}
}  // namespace

ChangeState& change_state_of(query_block& block) {
  query_block* top = &block;
  while (top->parent) top = top->parent;
  stmt_block& stmt = *top->stmt;
  if (!stmt.change) stmt.change = std::make_shared<ChangeState>();
  return *static_cast<ChangeState*>(stmt.change.get());
}

TableIsolation& isolation_of(query_block& block, table_ref& table) {
  return change_state_of(block).tables[&table];
}

int current_isolation() { return TX_active ? TX_active->isolation : tx_process_isolation(); }

int DMLCheckIsolation(TableIsolation* state, FDESC& file, STR key, int mode, bool wait,
                      const query_block* block) {
  const PageTopHeld held(block);
  if (mode == 0) mode = state && state->update_intent ? 2 : 1;
  if (state) state->lock_abort = false;
  // A file whose scans are marked not to wait for locks is checked without waiting too: the row
  // loops answer the conflict by replaying the group.
  if (file.flags & scan_file_flag::no_wait) wait = false;
  const TxStatus rc =
      TXCheckIsolation(file, key, mode == 2 ? tx_access::write : tx_access::read, wait ? 1 : 0, 1);
  if (rc == TxStatus::done) return 0;
  if (rc == tx_refusal(msg::tx_isolation_violated)) {
    warning(msg::tx_isolation_violated);
  } else if (rc == lock_conflict) {
    if (state) state->lock_abort = true;
    srverrflg.lockabort = true;
    optimscan_trace("    DMLCheckIsolation set lockabort");
  } else {
    warn_number(message_number(rc), key);
  }
  return -1;
}

int sql_check_row_isolation(query_block& block, table_ref& table, bool changes) {
  FDESC* file = table.open_file.get();
  if (!file) return 0;
  const int level = current_isolation();
  // A view keeps no locks of its own: its base table's rows are read and locked as they change,
  // under the same rule of the level.
  if (file->type == DBTYPE::VIEW) {
    if (!changes || level > 1) return 0;
    warning(msg::change_isolation_too_low);
    return msg::change_isolation_too_low.number;
  }
  if ((is_directory_type(file->type) || file->type == DBTYPE::BTREE) && TX_active && level > 1) {
    warning(msg::change_isolation_file_type);
    return msg::change_isolation_file_type.number;
  }
  if (file->type == DBTYPE::DISTRIBUTED && level > 1) {
    for (const DistributedPart& part : file->parts)
      if (part.file && is_directory_type(part.file->type)) {
        warning(msg::change_isolation_file_type);
        return msg::change_isolation_file_type.number;
      }
  }
  // The table's scans and reads wait for locks as the process's no-wait setting says.
  const auto no_wait = [](FDESC& f) {
    f.flags = srverrflg.no_wait ? f.flags | scan_file_flag::no_wait : f.flags & ~scan_file_flag::no_wait;
  };
  no_wait(*file);
  for (DistributedPart& part : file->parts)
    if (part.file) no_wait(*part.file);
  // The table's reading is chosen afresh for each statement check.
  TableIsolation& iso = isolation_of(block, table);
  iso = {};
  // A file lock of this process's own takes the place of record locks: an exclusive one of all
  // of them, another one of those the reads take.
  const FLOCKMODE held = own_file_lock(*file);
  const bool file_locked = held != FLOCKMODE::test;
  const bool exclusive = held == FLOCKMODE::X;
  if (!changes) {
    // SELECT ... FOR UPDATE reads the rows of its top block as rows to be changed, and FOR
    // UPDATE OF those of the tables whose columns it names.
    query_block* top = &block;
    while (top->parent) top = top->parent;
    iso.update_intent =
        table.read_for_update || (block.is_top() && top->stmt && (top->stmt->options & for_update_all));
    if (file_locked && level == 4) {
      if (!exclusive && whole_file_check(iso, *file, 0, block) != 0) return -1;
      iso.latch_kind = latch_read;
    } else if (file_locked || level <= 1) {
      if (iso.update_intent && !exclusive) {
        iso.isolation_locks = true;
        iso.latch_kind = latch_exclusive;
      } else {
        iso.latch_kind = latch_read;
      }
    } else if (level <= 3) {
      iso.isolation_locks = true;
      iso.latch_kind = iso.update_intent ? latch_exclusive : latch_shared;
    } else {
      if (whole_file_check(iso, *file, 0, block) != 0) return -1;
      iso.latch_kind = latch_read;
    }
    return 0;
  }
  if (level <= 1) {
    warning(msg::change_isolation_too_low);
    return msg::change_isolation_too_low.number;
  }
  iso.update_intent = true;
  if (exclusive) {
    iso.latch_kind = latch_read;
  } else if (level <= 3) {
    // A shared file lock of this process's own becomes shared with intent to change, so that
    // no other process goes on reading the file as unchanging while its rows change.
    if (held == FLOCKMODE::S) {
      FLOCKMODE found = FLOCKMODE::test;
      const LOCKSTATUS rc = DBfsemp(file->lock, FLOCKMODE::SIX, found, {.wait = !srverrflg.no_wait});
      if (rc != lock_status::granted) {
        const std::optional<std::int32_t> holder = holder_signature(rc);
        if (srverrflg.no_wait && holder) warning(msg::tx_file_locked_by, *holder);
        return lock_status_number(rc);
      }
    }
    iso.isolation_locks = true;
    iso.latch_kind = latch_exclusive;
  } else {
    if (whole_file_check(iso, *file, 2, block) != 0) return -1;
    iso.latch_kind = latch_read;
  }
  return 0;
}

int sql_isolation_check_parts(FDESC& file, int mode, bool wait) {
  for (DistributedPart& part : file.parts)
    if (part.file && DMLCheckIsolation(nullptr, *part.file, "", mode, wait) != 0) return -1;
  return 0;
}

int sql_check_statement_locks(query_block& block) {
  query_block* top = &block;
  while (top->parent) top = top->parent;
  const stmt_block& stmt = *top->stmt;
  const bool changing = stmt.sql_operation == query_token::op_insert ||
                        stmt.sql_operation == query_token::op_update ||
                        stmt.sql_operation == query_token::op_delete;
  // The rows an INSERT writes are its target's; UPDATE and DELETE change the top block's first table.
  const table_ref* changed = !changing ? nullptr : top->target ? top->target : top->first_table();
  std::vector<query_block*> blocks;
  for (query_block* b = top; b; b = b->next) blocks.push_back(b);
  for (query_block* b : blocks) {
    for (const std::unique_ptr<table_ref>& table : b->tables)
      if (table->open_file)
        if (const int rc = sql_check_row_isolation(*b, *table, table.get() == changed && b == top); rc != 0)
          return rc;
  }
  if (top->own_target && top->own_target->open_file)
    if (const int rc = sql_check_row_isolation(*top, *top->own_target, changing); rc != 0) return rc;
  return 0;
}

int sql_mark_scan_locks(query_block& block) {
  if (!TX_active) return 0;
  for (const std::unique_ptr<table_ref>& table : block.tables) {
    if (!table->open_file) continue;
    TableIsolation& iso = isolation_of(block, *table);
    if (!iso.isolation_locks) continue;
    if (table->access_method != 'F') {
      iso.demote = false;
      continue;
    }
    if (table->key.empty() || table->key == sql_null_text()) continue;
    if (DMLCheckIsolation(&iso, *table->open_file, table->key, 0, true, &block) != 0) return -1;
  }
  return 0;
}

int sql_demote_row_lock(query_block& block, table_ref& table) {
  if (!TX_active || !table.open_file || table.access_method == 'F') return 0;
  TableIsolation& iso = isolation_of(block, table);
  if (!iso.isolation_locks || !iso.demote) return 0;
  iso.demote = false;
  TXDemoteRecordLock(*table.open_file, table.key, 0);
  return 0;
}

int sql_statement_begin(query_block& block) {
  stmt_block& stmt = *block.stmt;
  const int kind = stmt.sql_operation;
  if (kind == query_token::op_query) {
    const bool own_level = stmt.begin_flags & 0x10;
    if (TX_active || (tx_process_isolation() < 2 && !own_level)) {
      stmt.statement_transaction = false;
      return 0;
    }
  }
  int level = default_isolation;
  if ((stmt.begin_flags & 0x10) && (!TX_active || kind == query_token::op_query))
    level = std::max(tx_process_isolation(), 2);
  // A failure to begin is fatal in the transactions already; the flag says nothing began.
  stmt.statement_transaction = false;
  TXbegin(kind | begin_flag::no_managers, level);
  stmt.statement_transaction = true;
  return 0;
}

int sql_statement_end(query_block& block, bool commit) {
  stmt_block& stmt = *block.stmt;
  // A record still pending goes to the file with the statement's other changes.
  bool written = true;
  if (commit && sql_assoc_rows_finish(block) != 0) written = commit = false;
  if (!commit) change_state_of(block).pending = {};
  if (!stmt.statement_transaction) return written ? 0 : -1;
  stmt.statement_transaction = false;
  TXREC* const own = TX_active;
  if (!own) return written ? 0 : -1;
  if (!commit) {
    const TxEnd rc = TXrollback(own);
    return written ? static_cast<int>(rc) : -1;
  }
  // A commit that fails (a full disk, say) raises its error with the level still open. The
  // statement began it, so the statement ends it before the error goes on: the statement's own
  // failure is all the user hears of it.
  try {
    const TxEnd rc = TXcommit(own);
    return written ? static_cast<int>(rc) : -1;
  } catch (const FatalUnwind&) {
    if (TX_active == own && TXrollback(own) != TxEnd::ended && TX_active == own) TXErrorRecovery(own);
    throw;
  }
}

int sql_claim_new_key(query_block& block, table_ref& table, STR key) {
  FDESC* file = table.open_file.get();
  if (!file) return -1;
  if (file->type == DBTYPE::VIEW) {
    ViewRows* views = plugged_view_rows();
    return views ? views->claim_new_key(block, table, key) : -1;
  }
  if (!sql_key_fits(*file, key)) return -1;
  TableIsolation& iso = isolation_of(block, table);
  if (DMLCheckIsolation(&iso, *file, key, 2, true, &block) != 0) return -1;
  int status = 0;
  // Inside a transaction the record may exist, or be gone, only in its cache: the read asks it.
  if (TX_active) {
    (void)DBread(*file, key, status);
    // Read under the transaction's own lock on the key: no other process can make the record
    // before the transaction ends, so its absence is the version a failed commit goes back to,
    // and neither the insert nor the commit need read the group again to learn it.
    if (status == read_status::not_found && tx_keeps_record(*file, key))
      if (PendingChanges* changes = pending_changes(*file)) changes->read_for_update(*file, key, {}, false);
  } else {
    DBprobe(*file, key, status);
  }
  // A group that cannot be read says nothing of the key: taking it as free would write over a
  // row that may be there. The read has reported why.
  if (status == read_status::found) return -2;
  return status == read_status::not_found ? 0 : -1;
}

}  // namespace kestrune
