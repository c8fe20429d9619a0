#include "file/open/records.h"

#include <array>
#include <cstdlib>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/process/settings.h"
#include "base/records/dynamic_array.h"
#include "file/compiled_item.h"
#include "file/file_latches.h"
#include "file/groups/block.h"
#include "file/open/open.h"
#include "file/open/replication.h"
#include "file/remote/layer_files.h"
#include "file/suspend.h"
#include "log/control.h"
#include "log/put.h"
#include "nls/session/map_walk.h"
#include "nls/session/session.h"
#include "platform/config.h"
#include "platform/segments/system_segment.h"
#include "platform/signals/signals.h"

namespace kestrune {

int db_op_code = op_code::none;
int trans_cache_stale = 0;
bool record_changed = false;
int DBBFLG = 3;

void register_grouped_organisations();

namespace {

constexpr int type_slots = DBTYPE::XMLDATA + 1;

std::string refuse_read(FDESC& file, STR, int& status) {
  warning(msg::organisation_missing, file.path(), file.type);
  status = read_status::unreadable;
  return {};
}

WriteResult refuse_write(FDESC& file, STR, STR, int, int&) {
  warning(msg::organisation_missing, file.path(), file.type);
  return WriteResult::failed;
}

WriteResult refuse_delete(FDESC& file, STR, int) {
  warning(msg::organisation_missing, file.path(), file.type);
  return WriteResult::failed;
}

constexpr Organisation missing{refuse_read, refuse_write, refuse_delete};

std::array<Organisation, type_slots>& rows() {
  static std::array<Organisation, type_slots> table = [] {
    std::array<Organisation, type_slots> empty;
    empty.fill(missing);
    return empty;
  }();
  return table;
}

/// The table, with the organisations of this folder in it.
std::array<Organisation, type_slots>& organisations() {
  static bool filled = false;
  if (!filled) {
    filled = true;
    register_grouped_organisations();
  }
  return rows();
}

const Organisation& organisation_of(int type) {
  return type >= 0 && type < type_slots ? organisations()[static_cast<std::size_t>(type)] : missing;
}

bool holds_terminator(STR key) { return key.find('\xFF') != STR::npos; }

const ConfigRecord& config() {
  static const ConfigRecord defaults = default_config();
  return DBshmseg ? DBshmseg->config : defaults;
}

}  // namespace

bool maps_keys(const FDESC& file) {
  return NLSon && !is_directory_type(file.type) && file.type != DBTYPE::DISTRIBUTED && file.key_map;
}

bool map_into_file(const FDESC& file, STR text, std::string& out) {
  int status = map_ok;
  out = NLSSTRmap(text, file.key_map, &status, map_mode::keep_marks);
  return status == map_ok;
}

namespace {

/// Where a compiled I-descriptor's code begins (after the field mark that ends its stamp), or the
/// record's end: the code is never mapped.
std::size_t mapped_part(STR record) {
  if (record.empty() || (record[0] != 'I' && record[0] != 'i')) return record.size();
  const std::string stamp = dyn_extract(record, itype_stamp_field, 1, 0);
  if ((std::strtol(stamp.c_str(), nullptr, 10) >> 16) != itype_magic) return record.size();
  std::size_t at = 0;
  for (int marks = 0; marks < itype_stamp_field; ++marks) {
    at = record.find(mark::field, at);
    if (at == STR::npos) return record.size();
    ++at;
  }
  return at;
}

}  // namespace

bool map_record(STR record, const nls_map* map, std::string& out) {
  const std::size_t head = mapped_part(record);
  int status = map_ok;
  out = NLSSTRmap(record.substr(0, head), map, &status, map_mode::keep_marks);
  out.append(record.substr(head));
  return status == map_ok;
}

const ConfigRecord& file_layer_config() { return config(); }

bool organisation_present(int type) { return organisation_of(type).read != missing.read; }

std::string group_read_by_type(FDESC& file, STR key, int& status) {
  return organisation_of(file.type).read(file, key, status);
}

WriteResult group_write_by_type(FDESC& file, STR key, STR record, int flags, int& status) {
  return organisation_of(file.type).write(file, key, record, flags, status);
}

WriteResult group_delete_by_type(FDESC& file, STR key, int flags) {
  return organisation_of(file.type).remove(file, key, flags);
}

void register_organisation(int type, const Organisation& organisation) {
  if (type >= 0 && type < type_slots) organisations()[static_cast<std::size_t>(type)] = organisation;
}

namespace {

// A change of a logged file is refused before it starts while the log daemon does not take
// records, rather than made and then found unloggable.
bool log_refuses(const FDESC& file, STR key, const Message& refusal) {
  if (file.log_id == 0 || LG_daemon_ok() == 0) return false;
  warning(refusal, std::string(key));
  warning(msg::logged_file_unchanged, file.path());
  return true;
}

}  // namespace

namespace {

// A directory file has no OS file of its own, and neither has an XMLDATA file, whose records are
// a prepared document's: their ids have no limit of the file's.
bool has_own_file(const FDESC& file) { return !is_directory_type(file.type) && file.type != DBTYPE::XMLDATA; }

}  // namespace

ReadCheck DBread_check(FDESC& file, STR key, CheckMode mode) {
  if (!file.in_use) {
    warning(msg::file_not_open);
    return ReadCheck::not_open;
  }
  if (has_own_file(file) && !file_handles_usable(file)) return ReadCheck::not_open;
  if (file.type == DBTYPE::VIEW) {
    warning(msg::view_not_readable);
    return ReadCheck::view;
  }
  const bool directory = !has_own_file(file);
  switch (mode) {
    case CheckMode::write:
      if (log_refuses(file, key, msg::logged_write_refused)) return ReadCheck::not_logged;
      if (!file.writable()) {
        warning(msg::write_read_only);
        // A program that writes in a loop to a file it may only read is slowed down, not spun.
        (void)zesleep(1);
        return ReadCheck::refused;
      }
      if (!directory && static_cast<std::int64_t>(key.size()) > file.max_key) {
        warning(msg::key_too_long, file.max_key, file.path(), static_cast<std::int64_t>(key.size()));
        return ReadCheck::refused;
      }
      // The byte 0xFF ends a record id in a group: an id holding it would be stored as another.
      if (!directory && ((key.size() == 1 && static_cast<unsigned char>(key[0]) == settings().null_byte) ||
                         holds_terminator(key))) {
        warning(msg::key_not_storable);
        return ReadCheck::refused;
      }
      return ReadCheck::ok;
    case CheckMode::read:
      if (!directory && static_cast<std::int64_t>(key.size()) > file.max_key) {
        warning(msg::read_key_too_long, file.max_key, file.path(), static_cast<std::int64_t>(key.size()));
        return ReadCheck::refused;
      }
      return ReadCheck::ok;
    case CheckMode::remove:
      if (log_refuses(file, key, msg::logged_delete_refused)) return ReadCheck::not_logged;
      if (!file.writable()) {
        warning(msg::delete_read_only);
        return ReadCheck::refused;
      }
      if (!directory && static_cast<std::int64_t>(key.size()) > file.max_key) {
        warning(msg::key_too_long, file.max_key, file.path(), static_cast<std::int64_t>(key.size()));
        return ReadCheck::refused;
      }
      return ReadCheck::ok;
  }
  return ReadCheck::ok;
}

std::string DBread_key(FDESC& file, STR key, int& status) {
  // No group holds an id with the terminator byte in it.
  if (!is_directory_type(file.type) && holds_terminator(key)) {
    status = read_status::not_found;
    db_op_code = op_code::none;
    return {};
  }
  if (!maps_keys(file)) return organisation_of(file.type).read(file, key, status);
  std::string mapped_key;
  if (!map_into_file(file, key, mapped_key)) {
    status = read_status::unmappable_key;
    return {};
  }
  if (holds_terminator(mapped_key)) {
    status = read_status::not_found;
    return {};
  }
  std::string record = organisation_of(file.type).read(file, mapped_key, status);
  if (record.empty() || !file.rec_map) return record;
  std::string mapped;
  if (!map_record(record, file.rec_map, mapped) && config().nls_read_errors != 0) {
    status = read_status::unmappable_record;
    return {};
  }
  return mapped;
}

std::string DBread(FDESC& file, STR key, int& status) {
  if (file.remote) return netDBread(file, key, status);
  db_op_code = op_code::read;
  status = read_status::not_found;
  if (DBread_check(file, key, CheckMode::read) != ReadCheck::ok) {
    db_op_code = op_code::none;
    return {};
  }
  count_file_activity(file, file_counter::reads);
  if (PendingChanges* changes = pending_changes(file)) {
    std::string own;
    if (const std::optional<bool> exists = changes->read(file, key, own)) {
      status = *exists ? read_status::found : read_status::not_found;
      db_op_code = op_code::none;
      return own;
    }
  }
  const bool cached = file.flags & descriptor_flag::read_cache;
  if (cached) {
    if (const auto hit = file.read_cache.find(std::string(key)); hit != file.read_cache.end()) {
      status = read_status::found;
      db_op_code = op_code::none;
      return hit->second;
    }
  }
  std::string record = DBread_key(file, key, status);
  if (cached && status == read_status::found) read_cache_add(file, key, record);
  return record;
}

void read_cache_add(FDESC& file, STR key, STR record) {
  if (file.flags & descriptor_flag::cache_only_kv) {
    if (record.empty()) return;
    const char first = record.front();
    if (first != 'K' && first != 'V' && first != 'k' && first != 'v') return;
  }
  const std::int64_t cost = static_cast<std::int64_t>(key.size() + record.size()) + 20;
  if (file.cache_used + cost >= file.cache_limit) return;
  if (file.read_cache.emplace(std::string(key), std::string(record)).second)
    file.cache_used = static_cast<std::int16_t>(file.cache_used + cost);
}

void DBfree_fdlist(FDESC& file) {
  file.read_cache.clear();
  file.cache_used = 0;
}

namespace {

// A change of a replicated file goes to the replication ring once it is in the file, with the
// id and record as the caller gave them (`given_key`, `given`), before they were put into the
// file's character set: the replica puts them into its own.
WriteResult write_and_replicate(FDESC& file, STR key, STR record, int flags, int& status, STR given_key,
                                STR given) {
  const WriteResult rc = organisation_of(file.type).write(file, key, record, flags, status);
  if (rc == WriteResult::written || record_changed) replicate_change(file, given_key, &given);
  return rc;
}

// A removed record goes to the replicas even when its indexes could not follow it: the file no
// longer holds it. So does a stored one.
WriteResult delete_and_replicate(FDESC& file, STR key, int flags, STR given_key) {
  const WriteResult rc = organisation_of(file.type).remove(file, key, flags);
  if (rc == WriteResult::written || record_changed) replicate_change(file, given_key, nullptr);
  return rc;
}

}  // namespace

WriteResult DBwrite_by_type(FDESC& file, STR key, STR record, int flags, int& status) {
  record_changed = false;
  wait_while_updates_suspended();
  if (!maps_keys(file)) return write_and_replicate(file, key, record, flags, status, key, record);
  std::string mapped_key, mapped_record;
  if (!map_into_file(file, key, mapped_key)) return write_result::unmappable_key;
  if (holds_terminator(mapped_key)) {
    warning(msg::key_not_storable);
    return WriteResult::refused;
  }
  if (!map_record(record, file.key_map, mapped_record) && config().nls_write_errors != 0)
    return write_result::unmappable_record;
  return write_and_replicate(file, mapped_key, mapped_record, flags, status, key, record);
}

SeveralWritten DBwrite_several(FDESC& file, std::span<const GatheredRecord> writes, int flags) {
  SeveralWritten done;
  const Organisation& organisation = organisation_of(file.type);
  if (!organisation.write_several || maps_keys(file) || !(flags & write_flag::keep_lock)) {
    for (std::size_t n = 0; n < writes.size(); ++n) {
      done.tried = n + 1;
      int status = 0;
      if (const WriteResult rc = DBwrite_by_type(file, writes[n].key, writes[n].record, flags, status);
          rc != WriteResult::written) {
        done.result = rc;
        done.failed = n;
        return done;
      }
    }
    return done;
  }
  wait_while_updates_suspended();
  std::vector<WriteOutcome> outcomes(writes.size());
  record_changed = false;
  done.tried = organisation.write_several(file, writes, flags, outcomes);
  for (std::size_t n = 0; n < done.tried; ++n) {
    const WriteOutcome& outcome = outcomes[n];
    const bool stored = outcome.result == WriteResult::written;
    if (stored || outcome.changed) replicate_change(file, writes[n].key, &writes[n].record);
    if (!stored && done.result == WriteResult::written) {
      done.result = outcome.result;
      done.failed = n;
    }
  }
  record_changed = done.tried > 0 && (outcomes[done.tried - 1].result == WriteResult::written ||
                                      outcomes[done.tried - 1].changed);
  return done;
}

namespace {

PendingLocks* pending = nullptr;
PendingChanges* transaction_changes = nullptr;
WriteRules* rules = nullptr;

bool has_rules(const FDESC& file) { return rules && (file.sql || file.sql_unrestricted); }

// A file without SQL state takes no mark in a record id, apart from the text mark that joins
// the parts of a multi-part id; the configuration can allow every mark but 0xFF. An SQL table
// checks its id by its own key columns.
bool key_marks_refused(const FDESC& file, STR key) {
  if (file.sql || file.sql_unrestricted || is_directory_type(file.type)) return false;
  const unsigned limit = (config().flags & config_flag::marks_in_keys) ? 0xFF : 0xFC;
  for (const char c : key) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != 0xFB && byte >= limit) return true;
  }
  return false;
}

/// A plain write or delete of a logged file goes into the log once it is done and its latch is
/// free; nothing waits for it to be written. A change whose record the log did not take is
/// reported as `not_logged`, though it is in the file. A change is logged when it is in the
/// file, also when the record's indexes then failed (`indexes_behind`, kept as the result); a
/// delete of an absent key is never logged.
WriteResult log_plain_change(const FDESC& file, STR key, const STR* record, WriteResult rc) {
  if (file.log_id == 0) return rc;
  if (record ? rc != WriteResult::written && !record_changed : !record_changed) return rc;
  const int logged =
      LG_log_data(key, record ? *record : STR{}, file.log_id, record ? log_kind::write : log_kind::remove);
  return logged == 0 ? rc : WriteResult::not_logged;
}

/// A write or delete without the keep-lock flag has given up this process's lock on `key`, in
/// the file and in the file its resize writes into, unless another process held it (`rc`).
void forget_pending_lock(const FDESC& file, STR key, int flags, WriteResult rc) {
  if (!pending || (flags & write_flag::keep_lock) || rc == WriteResult::locked) return;
  pending->forget(file.lock, key);
  if (file.linked) pending->forget(file.linked->lock, key);
}

}  // namespace

void set_pending_locks(PendingLocks* locks) { pending = locks; }

void set_write_rules(WriteRules* write_rules) { rules = write_rules; }

WriteRules* write_rules() { return rules; }

PendingLocks* pending_locks() { return pending; }

void set_pending_changes(PendingChanges* changes) { transaction_changes = changes; }

PendingChanges* pending_changes() { return transaction_changes; }

PendingChanges* pending_changes(const FDESC& file) { return file.work_file ? nullptr : transaction_changes; }

namespace {

/// A part of a distributed file written on its own stores only the ids that its algorithm gives
/// to it: nothing to go on, else the write's result.
std::optional<WriteResult> part_refuses(FDESC& file, STR key) {
  PartLoader* loader = loaded_part_loader();
  if (file.part_no == 0 || file.part_alg.empty() || !loader) return std::nullopt;
  switch (loader->check_key(file, key, 1)) {
    case 0: return std::nullopt;
    case 21: return WriteResult::no_part_number;
    case 37: return WriteResult::not_this_part;
    default: return WriteResult::refused;
  }
}

}  // namespace

WriteResult DBwrite(FDESC& file, STR key, STR record, int flags, int& status, const SqlRowCause* cause) {
  if (file.remote) return netDBwrite(file, key, record, flags, status);
  db_op_code = op_code::write;
  status = write_status::unlocked;
  if (const std::optional<WriteResult> refused = part_refuses(file, key)) {
    db_op_code = op_code::none;
    return *refused;
  }
  if (const ReadCheck check = DBread_check(file, key, CheckMode::write); check != ReadCheck::ok) {
    db_op_code = op_code::none;
    return write_result_of(check);
  }
  if (key_marks_refused(file, key)) {
    status = write_status::refused_key;
    db_op_code = op_code::none;
    return WriteResult::failed;
  }
  note_own_change(file);
  const bool checked = has_rules(file);
  if (checked) {
    if (const std::optional<WriteResult> done = rules->write(file, key, record, flags, status, cause)) {
      db_op_code = op_code::none;
      return *done;
    }
    db_op_code = op_code::write;
  }
  trans_cache_stale = 1;
  // Inside a transaction the file changes at its commit; the lock stays until then.
  if (PendingChanges* changes = pending_changes(file); changes && changes->change(file, key, record)) {
    db_op_code = op_code::none;
    return WriteResult::written;
  }
  const WriteResult rc =
      log_plain_change(file, key, &record, DBwrite_by_type(file, key, record, flags, status));
  forget_pending_lock(file, key, flags, rc);
  if (checked) rules->changed();
  if (rc != WriteResult::locked)
    count_file_activity(
        file, flags & write_flag::keep_lock ? file_counter::writes_keeping_lock : file_counter::writes);
  db_op_code = op_code::none;
  return rc;
}

WriteResult DBdelete_file(FDESC& file, STR key, int flags) {
  record_changed = false;
  wait_while_updates_suspended();
  if (!is_directory_type(file.type) && holds_terminator(key)) return WriteResult::written;
  if (!maps_keys(file)) return delete_and_replicate(file, key, flags, key);
  // An id that has no form in the file's character set names no record there.
  std::string mapped_key;
  if (!map_into_file(file, key, mapped_key) || holds_terminator(mapped_key)) return WriteResult::written;
  return delete_and_replicate(file, mapped_key, flags, key);
}

WriteResult DBdelete(FDESC& file, STR key, int flags, const SqlRowCause* cause) {
  if (file.remote) return netDBdelete(file, key);
  db_op_code = op_code::remove;
  if (const ReadCheck check = DBread_check(file, key, CheckMode::remove); check != ReadCheck::ok) {
    db_op_code = op_code::none;
    return write_result_of(check);
  }
  note_own_change(file);
  const bool checked = has_rules(file);
  if (checked) {
    if (const std::optional<WriteResult> done = rules->remove(file, key, flags, cause)) {
      db_op_code = op_code::none;
      return *done;
    }
    db_op_code = op_code::remove;
  }
  trans_cache_stale = 1;
  if (PendingChanges* changes = pending_changes(file); changes && changes->change(file, key, std::nullopt)) {
    db_op_code = op_code::none;
    return WriteResult::written;
  }
  const WriteResult rc = log_plain_change(file, key, nullptr, DBdelete_file(file, key, flags));
  forget_pending_lock(file, key, flags, rc);
  if (checked) rules->changed();
  if (!(flags & write_flag::keep_lock)) count_file_activity(file, file_counter::deletes);
  db_op_code = op_code::none;
  return rc;
}

}  // namespace kestrune
