#include "record/files/read_lock.h"

#include "file/remote/layer_files.h"
#include "lock/latch.h"

#include <vector>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/process/critical.h"
#include "base/values/at_variables.h"
#include "file/file_latches.h"
#include "file/groups/walk.h"
#include "file/moved_group.h"
#include "file/open/organisation_scan.h"
#include "file/open/records.h"
#include "fileorg/distributed/parts.h"
#include "lock/file_lock.h"
#include "lock/records/release.h"
#include "platform/config.h"

namespace kestrune {

std::unordered_map<std::string, PendingLock> MFulchn;

namespace {

constexpr int read_with_lock = 8;
// Statistics counters: requests and refusals of shared and update locks.
constexpr int shared_requests = 15, shared_refusals = 16, update_requests = 1, update_refusals = 10;

void count_refusal(FDESC& file, int lock) {
  count_file_activity(file, lock == lock_request::update ? update_refusals : shared_refusals);
}

/// The hashed and dynamic read with lock. The group latch comes with the record lock; a failure
/// after the grant releases both, so that a failed read never leaves a lock behind.
std::string grouped_read_lock(FDESC& file, STR key, int& status, int request, bool wait) {
  const int latch = request & lock_request::latch_bits;
  const int lock = request & lock_request::lock_bits;
  for (;;) {
    CriticalSection critical;
    const std::int64_t group = group_of(file, key);
    if (group_request(file, group, key, latch | lock, wait) != lock_status::granted) {
      count_refusal(file, lock);
      status = read_lock_status::not_locked;
      critical.leave();
      return {};
    }
    // A split in another process can move the key between hashing and latching.
    if (file.type == DBTYPE::DYNAMIC && group_of(file, key) != group) {
      (void)DBrsemv(file, group, key, latch | lock);
      critical.leave();
      continue;
    }
    GroupWalk walk(file, true);  // under the group's latch
    std::string record;
    const WalkResult found = walk.find(group, key, 0);
    if (found == WalkResult::moved) {
      // The group lives in another file now: lock the record there instead.
      (void)DBrsemv(file, group, key, latch | lock);
      critical.leave();
      const MovedGroupFollow follow;
      if (follow.too_deep()) {
        status = read_lock_status::unreadable;
        return {};
      }
      FDESC* to = t30_read_open(file, status);
      if (!to) return {};
      lockchain_remove(&file, key);
      return DBReadLock_dispatch(*to, key, status, request, wait);
    }
    if (found == WalkResult::failed || (found == WalkResult::found && group_read(walk, record) != 0)) {
      (void)DBrsemv(file, group, key, latch | lock);
      status = read_lock_status::unreadable;
      critical.leave();
      return {};
    }
    status = found == WalkResult::found ? read_lock_status::locked : read_lock_status::absent;
    // The lock stays; only the latch goes.
    if (DBrsemv(file, group, key, latch) != lock_status::granted) {
      record.clear();
      status = read_lock_status::not_locked;
    } else if (lock == lock_request::update && watchlock != 0) {
      status |= read_lock_status::update_met;
    }
    critical.leave();
    return record;
  }
}

/// The file that holds `key`: the part a distributed file routes it to, or the file itself once
/// a part file has found that the id is its own. Null with `status` 21 (no integer part
/// number), 37 (no such part, or another part's id) or 7.
FDESC* part_for_lock(FDESC& file, STR key, int& status) {
  if (file.type == DBTYPE::DISTRIBUTED) {
    const PartRoute route = route_key(file, key, 0);
    if (route.status == PartRoute::found) return route.part;
    status = route.status == PartRoute::not_integer ? 21
             : route.status == PartRoute::no_part   ? 37
                                                    : read_lock_status::unreadable;
    return nullptr;
  }
  if (file.part_no == 0 || file.part_alg.empty()) return &file;
  const int own = DBpart_check_key(file, key);
  if (own == 0) return &file;
  status = own < 0 ? read_lock_status::unreadable : own;
  return nullptr;
}

}  // namespace

std::string DBReadLock_dispatch(FDESC& file, STR key, int& status, int request, bool wait) {
  std::string record = grouped_read_lock(file, key, status, request, wait);
  db_op_code = op_code::none;
  return record;
}

namespace {

/// Whether the read took its lock (0 or 1, with 8 when the update lock was held already), so
/// that an active transaction decides what it returns.
bool transaction_sees(int status) {
  const int plain = status & ~read_lock_status::update_met;
  return plain == read_lock_status::locked || plain == read_lock_status::absent;
}

/// Inside a transaction the lock is taken on the file all the same, but the record is the
/// transaction's own version when it has changed it; otherwise a record read for update is the
/// version that a failed commit restores.
void see_through_transaction(PendingChanges& changes, FDESC& file, STR key, std::string& record, int& status,
                             int lock) {
  std::string own;
  const int met = status & read_lock_status::update_met;
  if (const std::optional<bool> exists = changes.read(file, key, own)) {
    record = *exists ? std::move(own) : std::string();
    status = (*exists ? read_lock_status::locked : read_lock_status::absent) | met;
    return;
  }
  if (lock == lock_request::update)
    changes.read_for_update(file, key, record, (status & ~met) != read_lock_status::absent);
}

}  // namespace

std::string DBReadLock(FDESC& routed, STR key, int& status, int request, bool wait) {
  if (routed.remote) return netDBReadLock2(routed, key, status, request, wait);
  const int lock = request & lock_request::lock_bits;
  db_op_code = read_with_lock;
  FDESC* part = part_for_lock(routed, key, status);
  if (!part) {
    db_op_code = op_code::none;
    return {};
  }
  FDESC& file = *part;
  status = read_lock_status::not_locked;
  if (const ReadCheck check = DBread_check(file, key, CheckMode::read); check != ReadCheck::ok) {
    status = static_cast<int>(check);
    db_op_code = op_code::none;
    return {};
  }
  count_file_activity(file, lock == lock_request::update ? update_requests : shared_requests);
  // The chain entry is made before the lock is asked for.
  const bool added = !lockchain_has(&file, key);
  if (added)
    MFulchn.emplace(lockchain_key(&file, key),
                    PendingLock{&file, ATvar[at::level].integer(), file.inode, std::string(key)});

  std::string mapped_key(key);
  if (maps_keys(file) && !map_into_file(file, key, mapped_key)) {
    status = read_status::unmappable_key;
    db_op_code = op_code::none;
    return {};
  }
  std::string record;
  if (is_grouped_type(file.type)) {
    // No group holds an id with the terminator byte: the lock is taken, the record is absent.
    record = DBReadLock_dispatch(file, mapped_key, status, request, wait);
  } else if (const LockedReader reader = locked_reader(file.type)) {
    record = reader(file, mapped_key, status, request, wait);
    if (file.type == DBTYPE::BTREE && added && status == read_lock_status::not_locked)
      lockchain_remove(&file, key);
  } else {
    status = read_lock_status::unreadable;
  }
  if (!record.empty() && file.rec_map && maps_keys(file)) {
    // As a read without a lock: the bytes mapped as far as they go, unless the installation
    // makes a record that does not map an error.
    std::string mapped;
    if (!map_record(record, file.rec_map, mapped) && file_layer_config().nls_read_errors != 0) {
      status = read_status::unmappable_record;
      record.clear();
    } else {
      record = std::move(mapped);
    }
  }
  db_op_code = op_code::none;
  if (PendingChanges* changes = pending_changes(file); changes && transaction_sees(status))
    see_through_transaction(*changes, file, key, record, status, lock);
  return record;
}

/// The chain's key of the entry for `key` in the open file whose lock state is `file`.
std::string chain_key(const LockFile* file, STR key);

namespace {

class LockChain final : public PendingLocks {
 public:
  void forget(const LockFile& file, STR key) override { MFulchn.erase(chain_key(&file, key)); }
  void forget_all() override { MFulchn.clear(); }
  void release_file(FDESC& file) override { (void)relufil(file); }
};

void release_through(FDESC& file) {
  if (!file.in_use) return;
  std::vector<std::string> keys;
  std::erase_if(MFulchn, [&](const auto& entry) {
    if (entry.second.file != &file) return false;
    keys.push_back(entry.second.key);
    return true;
  });
  for (const std::string& key : keys) {
    if (defer_lock_release) {
      defer_release(file.path(), key);
      continue;
    }
    int status = 0;
    (void)DBrelease(file.lock, key, status);
  }
  if (file.lock.file_lock_state != 0) {
    CriticalSection critical;
    DBfsemv(file.lock);
    critical.leave();
  }
}

}  // namespace

PendingLocks& pending_lock_chain() {
  static LockChain chain;
  return chain;
}

std::string lockchain_key(const FDESC* file, STR key) { return chain_key(&file->lock, key); }

void rebind_pending_locks(const FDESC* old, const FDESC* now) {
  std::vector<PendingLock> moved;
  for (auto at = MFulchn.begin(); at != MFulchn.end();) {
    if (at->second.file == old) {
      moved.push_back(std::move(at->second));
      at = MFulchn.erase(at);
    } else {
      ++at;
    }
  }
  for (PendingLock& entry : moved) {
    entry.file = now;
    MFulchn.emplace(lockchain_key(now, entry.key), std::move(entry));
  }
}

std::string chain_key(const LockFile* file, STR key) {
  std::string at = std::to_string(reinterpret_cast<std::uintptr_t>(file));
  at.push_back('\0');
  at.append(key);
  return at;
}

void lockchain_remove(const FDESC* file, STR key) { MFulchn.erase(lockchain_key(file, key)); }

bool lockchain_has(const FDESC* file, STR key) { return MFulchn.contains(lockchain_key(file, key)); }

int relufil(FDESC& file) {
  if (keep_locks_at_close) return 0;
  if (file.type == DBTYPE::DISTRIBUTED && file.parts_loaded) {
    for (DistributedPart& part : file.parts)
      if (part.file) release_through(*part.file);
    return 0;
  }
  release_through(file);
  return 0;
}

void MFulchn_update(const FDESC* old, const FDESC& now) {
  std::vector<PendingLock> moved;
  for (auto at = MFulchn.begin(); at != MFulchn.end();) {
    if (at->second.file != old) {
      ++at;
      continue;
    }
    moved.push_back(std::move(at->second));
    at = MFulchn.erase(at);
  }
  for (PendingLock& entry : moved) {
    entry.file = &now;
    entry.inode = now.inode;
    std::string at = lockchain_key(&now, entry.key);
    MFulchn.insert_or_assign(std::move(at), std::move(entry));
  }
}

}  // namespace kestrune
