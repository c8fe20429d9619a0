// The isolation levels and the locks of a transaction: which lock an access needs at the
// innermost level's isolation, escalation to a file lock, and the record of every lock granted
// inside the transaction, so that commit and rollback can release it or give it back.

#include <limits>
#include <optional>
#include <string>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/process/critical.h"
#include "file/descriptor.h"
#include "file/file_latches.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "fileorg/btree/tree.h"
#include "fileorg/distributed/parts.h"
#include "lock/file_lock.h"
#include "lock/latch.h"
#include "lock/records/release.h"
#include "platform/segments/process_segment.h"
#include "record/files/read_lock.h"
#include "txn/internal.h"

namespace kestrune {
namespace {

constexpr std::uint32_t shared_lock = 0x1000, update_lock = 0x2000, record_locks = 0x3000;
constexpr std::uint32_t mode_X = static_cast<std::uint32_t>(FLOCKMODE::X);
constexpr std::uint32_t mode_SIX = static_cast<std::uint32_t>(FLOCKMODE::SIX);
constexpr std::uint32_t mode_S = static_cast<std::uint32_t>(FLOCKMODE::S);

bool any_read_mode(std::uint32_t mode) { return mode == mode_X || mode == mode_SIX || mode == mode_S; }

constexpr TxStatus refused = tx_refusal(msg::tx_refused);
constexpr TxStatus violated = tx_refusal(msg::tx_isolation_violated);
// The answer of a record lock whose bucket of the record-lock table this process's own locks on
// the file fill: the caller takes a file lock instead. Never leaves this file.
constexpr TxStatus bucket_full = static_cast<TxStatus>(lock_status::record_table_full);

/// The group whose bucket holds the record's lock, where the file's organisation tells it
/// without a descent.
std::optional<std::uint64_t> lock_group(FDESC& file, STR key) {
  if (is_directory_type(file.type)) return 1;
  if (is_grouped_type(file.type)) return static_cast<std::uint64_t>(group_of(file, key));
  return std::nullopt;
}

// The answer of a lock try whose read met a group that could not be read: nothing is locked,
// and no other process is in the way.
constexpr int record_unreadable = std::numeric_limits<int>::min();

/// One try of a record lock with its READ latch: 0, or the lock manager's answer (1 when the
/// read failed for another reason, `record_unreadable` when its group could not be read).
int try_record_lock(FDESC& file, STR key, std::uint32_t request, bool wait, bool quiet) {
  const bool quiet_before = file.lock.quiet_record_locks;
  file.lock.quiet_record_locks = quiet_before || quiet;
  record_lock_answer = lock_status::granted;
  int status = 0;
  CriticalSection critical;
  (void)DBReadLock(file, key, status, static_cast<int>(request | 0x10000), wait);
  critical.leave();
  file.lock.quiet_record_locks = quiet_before;
  if (status == read_lock_status::locked || status == read_lock_status::absent ||
      status == read_lock_status::update_met)
    return 0;
  if (status == read_lock_status::unreadable) return record_unreadable;
  return record_lock_answer != lock_status::granted ? lock_status_number(record_lock_answer) : 1;
}

/// A record lock for the transaction: tried at once, then once more waiting when `wait` and
/// waiting can help. `done`; `bucket_full` when this process's own locks on the file fill the
/// record's bucket of the record-lock table; refused with 909000 after a message, or 909061 when
/// the record's group could not be read (a fault of the file, not a lock in the way).
TxStatus tx_record_lock_try(FDESC& file, STR key, std::uint32_t request, bool wait) {
  // The first try says nothing of a full table: a file lock may yet do instead.
  int answer = try_record_lock(file, key, request, false, true);
  if (answer == 0) return TxStatus::done;
  if (answer == record_unreadable) return tx_refusal(msg::tx_record_unreadable);
  std::optional<int> own_on_file;
  auto count_own = [&]() -> std::optional<int> {
    const std::optional<std::uint64_t> group = lock_group(file, key);
    if (!group) return std::nullopt;
    int on_file = 0;
    const int mine = count_own_record_locks(file.lock, *group, on_file);
    own_on_file = on_file;
    return mine;
  };
  if (wait) {
    bool again = answer > 1;
    if (answer == lock_status_number(lock_status::record_table_full)) {
      const std::optional<int> mine = count_own();
      again = mine && *mine < record_locks_per_bucket();
    }
    if (again) answer = try_record_lock(file, key, request, true, false);
    if (answer == 0) return TxStatus::done;
    if (answer == record_unreadable) return tx_refusal(msg::tx_record_unreadable);
  }
  if (answer > 1) {
    warning(msg::record_locked_by, answer);
    return refused;
  }
  if (answer == lock_status_number(lock_status::record_table_full)) {
    if (!own_on_file) (void)count_own();
    if (own_on_file && *own_on_file >= record_locks_per_bucket()) return bucket_full;
    warning(msg::tx_lock_table_full, std::string(key));
    return refused;
  }
  if (answer < 0) DBlock_error(lock_status_of(answer), false);
  return refused;
}

/// A lock for the transaction: a record-lock request, or a file lock mode.
TxStatus tx_group_lock(FDESC& file, STR key, std::uint32_t request, bool wait) {
  if (request == shared_lock || request == update_lock) return tx_record_lock_try(file, key, request, wait);
  CriticalSection critical;
  if (request != mode_X && request != mode_SIX && request != mode_S)
    return tx_refusal(msg::tx_lock_not_handled);
  FLOCKMODE found{};
  const LOCKSTATUS status =
      DBfsemp(file.lock, static_cast<FLOCKMODE>(request), found, LockOptions{.wait = wait});
  critical.leave();
  if (status == lock_status::granted) return TxStatus::done;
  // A descriptor that asked not to wait is told the file's holder; any other refusal is the lock
  // manager's own (the holder of a record or group, or the table that is full).
  if (const std::optional<std::int32_t> holder = holder_signature(status);
      holder && (file.flags & btree_no_wait))
    warning(msg::tx_file_locked_by, *holder);
  else
    DBlock_error(status, false);
  return refused;
}

/// The shared path (reads at levels 2 and 3) and the update path (writes and deletes at 1 to 3).
TxStatus record_path(FDESC& file, STR key, bool update, bool wait, bool take) {
  TXFILENODE* node = TX_active ? find_file_node(*TX_active, file) : nullptr;
  if (node) {
    const std::uint32_t before = node->file_lock_before, within = node->file_lock_within;
    if (!update && (before || within)) return TxStatus::done;
    if (update && (before == mode_X || within == mode_X)) return TxStatus::done;
  }
  if (TX_active) {
    Found found;
    const TxStatus rc = TXfind(*TX_active, file, key, found);
    if (is_refusal(rc)) {
      if (!update) fatal(msg::tx_entry_unreadable);
      return rc;
    }
    if (rc == TxStatus::done) {
      const std::uint32_t held = found.entry->lock_within | found.entry->lock_before;
      if (!update && (held & record_locks)) return TxStatus::done;
      if (update && (held & update_lock)) return TxStatus::done;
    }
  }
  if (take && TX_active) {
    const std::uint32_t escalated = update ? mode_X : (node && node->ru_count ? mode_SIX : mode_S);
    if (node && node->rl_count + node->ru_count >= tx_lock_limit())
      return tx_group_lock(file, key, escalated, wait);
    const TxStatus rc = tx_group_lock(file, key, update ? update_lock : shared_lock, wait);
    return rc == bucket_full ? tx_group_lock(file, key, escalated, wait) : rc;
  }
  const RecordLockState state = DBrecordlocked(file.lock, key);
  const std::uint32_t word = state.locks;
  const bool file_mine = word & lock_state::file_mine, record_mine = word & lock_state::record_mine;
  if (!update) {
    if ((file_mine && (word & lock_state::file_mode)) || (record_mine && (word & record_locks)))
      return TxStatus::done;
  } else if (word != 0) {
    const bool x_mine = file_mine && (word & lock_state::file_mode) == mode_X;
    return x_mine || (record_mine && (word & lock_state::update_lock)) ? TxStatus::done : violated;
  }
  switch (state.placing) {
    case RecordPlacing::no_part_number:
    case RecordPlacing::no_such_part: return tx_refusal(msg::tx_key_not_in_part);
    case RecordPlacing::map_failed: return tx_refusal(msg::tx_key_unmappable);
    case RecordPlacing::placed: return violated;
    default: return tx_refusal(msg::tx_lock_state_unknown);
  }
}

/// Whether this process's own file lock on `file` lets a level-4 access through. On the file
/// that holds the record, the lock tables tell the mode and the record's lock; on the other parts
/// of a distributed file, the lock test tells only whether the file lock is this process's.
TxStatus own_file_lock_allows(FDESC& file, STR key, bool update, bool holds_record) {
  CriticalSection critical;
  if (!holds_record) {
    FLOCKMODE found{};
    const LOCKSTATUS status = DBfsemp(file.lock, FLOCKMODE::test, found, LockOptions{.internal = true});
    critical.leave();
    if (status != lock_status::granted) {
      DBlock_error(status, false);
      return refused;
    }
    return found == FLOCKMODE::test && watchlock != 0 ? TxStatus::done : violated;
  }
  const std::uint32_t word = DBrecordlocked(file.lock, key).locks;
  critical.leave();
  const std::uint32_t mode = word & lock_state::file_mode;
  if (!(word & lock_state::file_mine) || !any_read_mode(mode)) return violated;
  if (!update || mode == mode_X) return TxStatus::done;
  const bool record_update_mine = (word & lock_state::record_mine) && (word & lock_state::update_lock);
  return mode == mode_SIX && record_update_mine ? TxStatus::done : violated;
}

/// One file of the file path: `done`, or the refusal. `taken` is set when this call took a lock
/// on the file that the process did not hold before.
TxStatus file_path_one(FDESC& file, STR key, bool update, bool holds_record, bool wait, bool take,
                       bool& taken) {
  taken = false;
  TXFILENODE* node = TX_active ? find_file_node(*TX_active, file) : nullptr;
  auto held = [&](std::uint32_t mode) {
    return node && (node->file_lock_before == mode || node->file_lock_within == mode);
  };
  auto record_update_locked = [&] {
    Found found;
    return TX_active && TXfind(*TX_active, file, key, found) == TxStatus::done &&
           ((found.entry->lock_within | found.entry->lock_before) & update_lock);
  };
  const bool strict = update && holds_record;
  const bool done = strict ? held(mode_X) || (held(mode_SIX) && record_update_locked())
                           : held(mode_X) || held(mode_SIX) || held(mode_S);
  if (done) return TxStatus::done;
  // Only a lock this process holds lets the access through: another's lock is no permission.
  if (!take) return own_file_lock_allows(file, key, update, holds_record);
  const bool had_lock = node && (node->file_lock_before || node->file_lock_within);
  const TxStatus rc = tx_group_lock(file, key, update ? mode_X : mode_SIX, wait);
  taken = rc == TxStatus::done && !had_lock && watchlock != signature;
  return rc;
}

/// Gives back a part's file lock that a failed level-4 request took.
void give_back_part_lock(FDESC& part) {
  CriticalSection critical;
  DBfsemv(part.lock);
  critical.leave();
  if (!TX_active) return;
  for (const auto& node : TX_active->files)
    if (node->inode == part.inode && node->device == part.device) {
      node->file_lock_within = 0;
      if (!node->ancestor) node->file_lock_before = 0;
    }
}

/// The file path of level 4: a file lock on the file read or written, or on every part of a
/// distributed one.
TxStatus file_path(FDESC& file, STR key, bool update, bool wait, bool take) {
  bool taken = false;
  if (file.type != DBTYPE::DISTRIBUTED) return file_path_one(file, key, update, true, wait, take, taken);
  // A write needs the part that holds the record; a read only has it checked when it is known.
  const PartRoute route = DBpart_for_key(file, key);
  if (update && !route.part) return tx_refusal(msg::tx_no_part);
  std::vector<FDESC*> taken_parts;
  TxStatus rc = TxStatus::done;
  for (DistributedPart& part : file.parts) {
    if (!part.file) continue;
    rc = file_path_one(*part.file, key, update, part.file.get() == route.part, wait, take, taken);
    if (rc != TxStatus::done) break;
    if (taken) taken_parts.push_back(part.file.get());
  }
  if (rc != TxStatus::done)
    for (FDESC* part : taken_parts) give_back_part_lock(*part);
  return rc;
}

/// The descriptor whose lock state the lock manager reported on.
FDESC* descriptor_of(const LockFile& lock) {
  for (TXREC* level = TX_active; level; level = level->parent)
    for (const auto& node : level->files)
      for (FDESC* d : node->descriptors)
        if (&d->lock == &lock) return d;
  for (FDESC* d : open_descriptors())
    if (&d->lock == &lock) return d;
  return nullptr;
}

void count_request(TXFILENODE& node, std::uint32_t request, bool from_shared) {
  if (request == shared_lock) {
    ++node.rl_count;
  } else {
    ++node.ru_count;
    if (from_shared && node.rl_count > 0) --node.rl_count;
  }
}

}  // namespace

namespace {

/// The file whose records lock: the part of a distributed file that holds the key, or the file.
/// Null with `rc` set when the key has no part or does not belong to a part file.
FDESC* record_file(FDESC& file, STR key, TxStatus& rc) {
  if (file.type == DBTYPE::DISTRIBUTED) {
    const PartRoute route = DBpart_for_key(file, key);
    if (!route.part) rc = tx_refusal(msg::tx_no_part);
    return route.part;
  }
  if (file.part_no > 0 && !file.part_alg.empty() && DBpart_check_key(file, key) != 0) {
    rc = tx_refusal(msg::tx_key_not_in_part);
    return nullptr;
  }
  return &file;
}

}  // namespace

TxStatus TXCheckIsolation(FDESC& file, STR key, int operation, int wait, int take) {
  const int level = TX_active ? TX_active->isolation : 0;
  const bool wait_for = wait & 1, take_locks = (take & 1) && TX_active;
  if (TX_active && file.lock.remote) {
    if (operation == tx_access::write) return tx_refusal(msg::tx_remote_write);
    if (operation == tx_access::remove) return tx_refusal(msg::tx_remote_delete);
    return TxStatus::done;
  }
  const bool update = operation == tx_access::write || operation == tx_access::remove;
  if ((operation != tx_access::read && !update) || level > 4) return violated;
  if (!update && level <= 1) return TxStatus::done;
  if (update && level == 0) {
    const int mode = tx_check_mode();
    if (mode == 0 || (mode == 1 && !TX_active)) return TxStatus::done;
  }
  TxStatus rc = TxStatus::done;
  if (level == 4) {
    rc = file_path(file, key, update, wait_for, take_locks);
  } else if (FDESC* records = record_file(file, key, rc)) {
    rc = record_path(*records, key, update, wait_for, take_locks);
  }
  if (rc != TxStatus::done) tx_trace("TXCheckIsolation");
  return rc;
}

bool tx_holds_record_lock(FDESC& file, STR key) {
  if (!TX_active || file.type == DBTYPE::DISTRIBUTED || file.type == DBTYPE::VIEW) return false;
  Found found;
  if (TXfind(*TX_active, file, key, found) != TxStatus::done) return false;
  return ((found.entry->lock_within | found.entry->lock_before) & record_locks) != 0;
}

bool tx_keeps_record(FDESC& file, STR key) {
  if (!TX_active || file.type == DBTYPE::DISTRIBUTED || file.type == DBTYPE::VIEW) return false;
  if (const TXFILENODE* node = find_file_node(*TX_active, file))
    for (const std::uint32_t mode : {node->file_lock_within, node->file_lock_before})
      if (mode == mode_X || mode == static_cast<std::uint32_t>(FLOCKMODE::XU)) return true;
  return tx_holds_record_lock(file, key);
}

void TXRecordLock(LockFile& lock, STR key, std::uint64_t group, std::uint32_t request,
                  std::uint32_t previous) {
  if (!TX_active) return;
  FDESC* file = descriptor_of(lock);
  if (!file || file->work_file) return;  // a work file's locks are its own
  if (file->type == DBTYPE::DISTRIBUTED || file->type == DBTYPE::VIEW || tx_trap(msg::tx_wrong_type.number)) {
    tx_trace("TXRecordLock");
    warning(msg::tx_wrong_type, file->type, file->path());
    fatal(msg::tx_refused);
  }
  TXREC& tx = *TX_active;
  TXFILENODE& node = tx_file_node(tx, *file);
  Found found;
  const TxStatus rc = TXfind(tx, *file, key, found);
  if (is_refusal(rc)) tx_fatal(rc);
  TXENTRY fresh;
  if (rc == TxStatus::not_found) {
    fresh.lock_before = previous;
    fresh.lock_within = request;
    count_request(node, request, false);
  } else if (found.node == &node) {
    TXENTRY& e = *found.entry;
    if (e.lock_within) {
      if (e.lock_within == shared_lock && request == update_lock && node.rl_count > 0) {
        --node.rl_count;
        ++node.ru_count;
      }
      e.lock_within = request;
    } else {
      if (!(previous == request && request == e.lock_before))
        count_request(node, request, e.lock_before == shared_lock);
      e.lock_within = request;
      e.lock_before = previous;
    }
    e.group = group;
    if (!found.from_disk()) return;
    fresh = std::move(found.copy);
  } else {
    tx_trace("RecordLock");
    const TXENTRY& outer = *found.entry;
    fresh.status = outer.status;
    fresh.operation = outer.operation;
    fresh.after_image = outer.after_image;
    fresh.lock_before = previous;
    fresh.lock_within = outer.lock_within;
    if (!(previous == request && (request == outer.lock_within || request == outer.lock_before))) {
      count_request(node, request, outer.lock_within == shared_lock || outer.lock_before == shared_lock);
      fresh.lock_within = request;
    }
  }
  fresh.group = group;
  fresh.node = &node;
  if (const TxStatus put = TXput(tx, key, std::move(fresh)); put != TxStatus::done) tx_fatal(put);
}

void TXFileLock(LockFile& lock, std::uint32_t mode, std::uint32_t previous) {
  if (!TX_active) return;
  FDESC* file = descriptor_of(lock);
  if (!file || file->work_file) return;
  TXFILENODE& node = tx_file_node(*TX_active, *file);
  if (!node.file_lock_before && !node.file_lock_within) node.file_lock_before = previous;
  node.file_lock_within = mode;
}

TxStatus tx_lock_to_change(FDESC& file, const TXFILENODE& node) {
  const std::uint32_t held = node.file_lock_within ? node.file_lock_within : node.file_lock_before;
  if (held != mode_S) return TxStatus::done;
  return tx_group_lock(file, {}, mode_SIX, true);
}

bool tx_lock_redundant(const TXFILENODE& node, const TXENTRY& entry) {
  if (entry.lock_before != 0) return false;
  const std::uint32_t file_lock = node.file_lock_within;
  return (any_read_mode(file_lock) && entry.lock_within == shared_lock) ||
         (file_lock == mode_X && entry.lock_within == update_lock);
}

TxStatus tx_release_record_locks(FDESC& file, STR key, TXENTRY& entry, int how) {
  if (!(entry.lock_within & record_locks) && !(entry.lock_before & record_locks)) return TxStatus::done;
  TXFILENODE* node = entry.node;
  const bool keep_counts = how & 0x8;
  const bool convert = ((how & 0x1) && entry.lock_before) || (how & 0x4);
  LOCKSTATUS rc = lock_status::granted;
  if (convert) {
    if (!(entry.lock_within & record_locks)) return TxStatus::done;
    std::uint32_t request = entry.lock_before;
    if ((how & 0x4) && entry.lock_before == 0) {
      request = shared_lock;
      entry.lock_within = shared_lock;
    } else {
      entry.lock_within = 0;
    }
    if (keep_counts && node) {
      if (node->ru_count > 0) --node->ru_count;
      ++node->rl_count;
    }
    // The record is looked for where it is now: another process's split or merge may have moved
    // it, and its lock, since the lock was taken.
    int status = 0;
    CriticalSection critical;
    rc = DBrelock(file.lock, key, static_cast<RecordLock>(request), entry.group, status);
    critical.leave();
  } else {
    if (keep_counts && node) {
      if (entry.lock_within == update_lock && node->ru_count > 0) --node->ru_count;
      if (entry.lock_within == shared_lock && node->rl_count > 0) --node->rl_count;
    }
    entry.lock_within = 0;
    int status = 0;
    CriticalSection critical;
    rc = DBrelease(file.lock, key, status);  // forgets the pending-lock entry too
    critical.leave();
  }
  if (is_lock_error(rc) && rc != lock_status::refused) {
    DBlock_error(rc, false);
    return refused;
  }
  return TxStatus::done;
}

void TXDemoteRecordLock(FDESC& file, STR key, int how) {
  if (!TX_active) return;
  Found found;
  const TxStatus rc = TXfind(*TX_active, file, key, found);
  if (is_refusal(rc)) tx_fatal(rc);
  if (rc == TxStatus::not_found || found.node->owner != TX_active) return;
  if (const TxStatus demoted = TXDemoteRecordLock(file, key, how, *found.entry); demoted != TxStatus::done)
    tx_fatal(demoted);
  if (found.from_disk() && !(how & 0x2))
    if (const TxStatus put = TXput(*TX_active, key, std::move(found.copy)); put != TxStatus::done)
      tx_fatal(put);
}

TxStatus TXDemoteRecordLock(FDESC& file, STR key, int how, TXENTRY& entry) {
  if (!TX_active || !entry.node || entry.node->owner != TX_active) return TxStatus::done;
  return tx_release_record_locks(file, key, entry, how & 1 ? 13 : 9);
}

}  // namespace kestrune
