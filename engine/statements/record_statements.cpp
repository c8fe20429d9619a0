#include "statements/record_statements.h"

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "lock/records/release.h"
#include "platform/config.h"
#include "record/files/open_by_name.h"
#include "record/files/read_lock.h"
#include "statements/statement_host.h"

namespace kestrune {

namespace {

int isolation_refusal(FDESC& file, STR key, int operation, bool wait) {
  return check_isolation(file, key, operation, wait);
}

RecordOutcome refused(int code) { return RecordOutcome{IoOutcome::else_clause, code, {}}; }

bool is_same_file(const FDESC& a, const FDESC& b) {
  return &a == &b || (a.in_use && b.in_use && a.inode == b.inode && a.device == b.device);
}

// A program that changes the VOC must not go on reading what the process cached of it.
void forget_cached_voc(FDESC& changed) {
  StatementHost* host = statement_host();
  FDESC* voc = host ? host->voc() : nullptr;
  if (voc && voc->in_use && is_same_file(*voc, changed)) DBfree_fdlist(*voc);
}

// A descriptor that nobody holds any more is closed whole, whatever opens were left on it, so
// the process's list of open files never names a descriptor that has gone. A transaction that
// still needs it keeps it, and gives it back to the next open of the file inside it.
std::shared_ptr<FDESC> shared_file(std::unique_ptr<FDESC> opened) {
  return std::shared_ptr<FDESC>(opened.release(),
                                [](FDESC* file) { const OwnedFile gone{std::unique_ptr<FDESC>(file)}; });
}

int lock_holder(FDESC& file, STR key) { return DBrecordlocked(file.lock, key).user; }

}  // namespace

std::shared_ptr<FDESC> open_file_by_name(STR dict, STR name, bool mark_sql, int& status) {
  StatementHost* host = statement_host();
  FDESC* voc = host ? host->voc() : nullptr;
  status = 0;
  if (!voc) {
    status = -2;
    return nullptr;
  }
  OwnedFile opened;
  const int result = DBopenfileo_owned(opened, *voc, dict, name, status, 0);
  if (result != open_by_name::opened) {
    if (result == open_by_name::no_voc) status = -2;
    if (result == open_by_name::not_a_file) status = -1;
    return nullptr;
  }
  std::shared_ptr<FDESC> file = shared_file(opened.release());
  file->part_name = std::string(name);
  if (mark_sql && file_layer_config().open_integrity == 0)
    if (const SqlStateMarker marker = sql_state_marker()) marker(*file);
  return file;
}

RecordOutcome read_record(FDESC& file, STR key, ReadLock lock, bool wait) {
  if (const int code = isolation_refusal(file, key, access_kind::read, wait)) return refused(code);
  RecordOutcome out;
  if (lock == ReadLock::none) {
    out.record = DBread(file, key, out.status);
    out.outcome = out.status == read_status::found ? IoOutcome::then_clause : IoOutcome::else_clause;
    if (out.outcome != IoOutcome::then_clause) out.record.clear();
    return out;
  }
  const int request = lock == ReadLock::update ? lock_request::read_update : lock_request::read_shared;
  out.record = DBReadLock(file, key, out.status, request, wait);
  switch (out.status) {
    case read_lock_status::locked:
    case read_lock_status::update_met: out.outcome = IoOutcome::then_clause; break;
    case read_lock_status::not_locked:
      if (!wait) {
        out.outcome = IoOutcome::locked;
        out.status = lock_holder(file, key);
      }
      break;
    default: break;
  }
  if (out.outcome != IoOutcome::then_clause) out.record.clear();
  return out;
}

RecordOutcome write_record(FDESC& file, STR key, STR record, bool keep_lock, bool wait) {
  if (const int code = isolation_refusal(file, key, access_kind::write, wait)) return refused(code);
  const int flags = (keep_lock ? write_flag::keep_lock : 0) | (wait ? 0 : write_flag::no_wait);
  int status = 0;
  const WriteResult result = DBwrite(file, key, record, flags, status);
  if (result == WriteResult::locked) return RecordOutcome{IoOutcome::locked, lock_holder(file, key), {}};
  // A file of another host that could not be reached (warned): the statement's ELSE clause, with
  // the result's number in STATUS().
  if (result != WriteResult::written && file.remote)
    return RecordOutcome{IoOutcome::else_clause, write_result_number(result), {}};
  if (result != WriteResult::written) fatal(msg::record_not_written, key, file.path());
  forget_cached_voc(file);
  return RecordOutcome{IoOutcome::then_clause, 0, {}};
}

RecordOutcome delete_record(FDESC& file, STR key, bool wait) {
  if (const int code = isolation_refusal(file, key, access_kind::remove, wait)) return refused(code);
  const WriteResult result = DBdelete(file, key, wait ? 0 : write_flag::no_wait);
  if (result == WriteResult::locked) return RecordOutcome{IoOutcome::locked, lock_holder(file, key), {}};
  if (result != WriteResult::written && file.remote)
    return RecordOutcome{IoOutcome::else_clause, write_result_number(result), {}};
  if (result != WriteResult::written) fatal(msg::record_not_deleted, key, file.path());
  forget_cached_voc(file);
  return RecordOutcome{IoOutcome::then_clause, 0, {}};
}

void release_locks(FDESC* file, std::optional<STR> key) {
  if (!file) {
    (void)DBclrlock(std::nullopt, std::nullopt);
    MFulchn.clear();
    return;
  }
  if (key) {
    int status = 0;
    (void)DBrelease(file->lock, *key, status);
    lockchain_remove(file, *key);
    return;
  }
  (void)DBclrlock(file->path(), std::nullopt);
  std::erase_if(MFulchn, [file](const auto& entry) { return entry.second.file == file; });
}

}  // namespace kestrune
