#include "file/records.h"

#include <array>

#include "base/fatal.h"
#include "base/msg.h"
#include "base/settings.h"

namespace kestrune {

int db_op_code = op_code::none;
int DBBFLG = 3;

void register_grouped_organisations();

namespace {

constexpr int type_slots = 42;

std::string refuse_read(FDESC& file, STR, int& status) {
  warning(msg::organisation_missing, file.path(), file.type);
  status = read_status::unreadable;
  return {};
}

int refuse_write(FDESC& file, STR, STR, int, int&) {
  warning(msg::organisation_missing, file.path(), file.type);
  return 1;
}

int refuse_delete(FDESC& file, STR, int) {
  warning(msg::organisation_missing, file.path(), file.type);
  return 1;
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

}  // namespace

void register_organisation(int type, const Organisation& organisation) {
  if (type >= 0 && type < type_slots) organisations()[static_cast<std::size_t>(type)] = organisation;
}

int DBread_check(FDESC& file, STR key, CheckMode mode) {
  if (!file.in_use) {
    warning(msg::file_not_open);
    return 7;
  }
  if (!is_directory_type(file.type) &&
      (file.handle.check() != 0 || (file.over_handle && file.over_handle->check() != 0))) {
    warning(msg::file_reopen_failed, file.path(),
            std::string("it was closed to make room and is no longer there"));
    return 7;
  }
  if (file.type == DBTYPE::VIEW) {
    warning(msg::view_not_readable);
    return 1;
  }
  const bool directory = is_directory_type(file.type);
  switch (mode) {
    case CheckMode::write:
      if (!file.writable()) {
        warning(msg::write_read_only);
        return -1;
      }
      if (!directory && static_cast<std::int64_t>(key.size()) > file.max_key) {
        warning(msg::key_too_long, file.max_key);
        return -1;
      }
      // The byte 0xFF ends a record id in a group: an id holding it would be stored as another.
      if (!directory && ((key.size() == 1 && static_cast<unsigned char>(key[0]) == settings().null_byte) ||
                         holds_terminator(key))) {
        warning(msg::key_not_storable);
        return -1;
      }
      return 0;
    case CheckMode::read:
      if (!directory && static_cast<std::int64_t>(key.size()) > file.max_key) {
        warning(msg::read_key_too_long, file.max_key);
        return -1;
      }
      return 0;
    case CheckMode::remove:
      if (!file.writable()) {
        warning(msg::delete_read_only);
        return -1;
      }
      if (!directory && static_cast<std::int64_t>(key.size()) > file.max_key) {
        warning(msg::key_too_long, file.max_key);
        return -1;
      }
      return 0;
  }
  return 0;
}

std::string DBread_key(FDESC& file, STR key, int& status) {
  // No group holds an id with the terminator byte in it.
  if (!is_directory_type(file.type) && holds_terminator(key)) {
    status = read_status::not_found;
    db_op_code = op_code::none;
    return {};
  }
  return organisation_of(file.type).read(file, key, status);
}

std::string DBread(FDESC& file, STR key, int& status) {
  db_op_code = op_code::read;
  status = read_status::not_found;
  if (DBread_check(file, key, CheckMode::read) != 0) {
    db_op_code = op_code::none;
    return {};
  }
  count_file_activity(file, file_counter::reads);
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

int DBwrite_by_type(FDESC& file, STR key, STR record, int flags, int& status) {
  return organisation_of(file.type).write(file, key, record, flags, status);
}

int DBwrite(FDESC& file, STR key, STR record, int flags, int& status) {
  db_op_code = op_code::write;
  status = -2;
  if (const int check = DBread_check(file, key, CheckMode::write); check != 0) {
    db_op_code = op_code::none;
    return check;
  }
  const int rc = DBwrite_by_type(file, key, record, flags, status);
  if (rc != 2)
    count_file_activity(
        file, flags & write_flag::keep_lock ? file_counter::writes_keeping_lock : file_counter::writes);
  db_op_code = op_code::none;
  return rc;
}

int DBdelete_file(FDESC& file, STR key, int flags) {
  if (!is_directory_type(file.type) && holds_terminator(key)) return 0;
  return organisation_of(file.type).remove(file, key, flags);
}

int DBdelete(FDESC& file, STR key, int flags) {
  db_op_code = op_code::remove;
  if (const int check = DBread_check(file, key, CheckMode::remove); check != 0) {
    db_op_code = op_code::none;
    return check;
  }
  const int rc = DBdelete_file(file, key, flags);
  if (!(flags & write_flag::keep_lock)) count_file_activity(file, file_counter::deletes);
  db_op_code = op_code::none;
  return rc;
}

}  // namespace kestrune
