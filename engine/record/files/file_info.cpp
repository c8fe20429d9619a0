#include "record/files/file_info.h"

#include <fmt/format.h>

#include <vector>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/paths/paths.h"
#include "base/records/dynamic_array.h"
#include "base/values/at_variables.h"
#include "file/descriptor.h"
#include "file/groups/block.h"
#include "file/header.h"
#include "file/header_io.h"
#include "file/open/dynamic_table.h"
#include "file/remote/layer_files.h"
#include "nls/session/map_walk.h"
#include "nls/session/session.h"
#include "os/clock.h"
#include "os/files/path_access.h"
#include "os/process/identity.h"
#include "platform/config.h"
#include "platform/segments/system_segment.h"

namespace kestrune {

namespace {

constexpr std::size_t data30_suffix = 8;  // "/DATA.30"

bool dynamic(const FDESC& file) { return file.type == DBTYPE::DYNAMIC; }

/// The path of the file as its users name it: a dynamic file's directory, not its DATA.30.
std::string file_path(const FDESC& file) {
  std::string path = file.path();
  if (dynamic(file) && path.size() >= data30_suffix) path.resize(path.size() - data30_suffix);
  return path;
}

std::string internal_path(STR path) {
  if (!NLSon || !NLSos_ipmap) return std::string(path);
  int status = map_ok;
  return NLSSTRmap(path, NLSos_ipmap, &status, map_mode::every_byte);
}

std::string full_os_path(const FDESC& file) {
  const std::string path = internal_path(file_path(file));
  if (is_remote_path(path)) return path;
  return make_full_path(path, account_path());
}

std::string control_value(const FDESC& file, int code) {
  const std::optional<std::int64_t> value = get_t30info(file, code);
  return value ? std::to_string(*value) : std::string();
}

/// A number the integer divisions of the current load give.
std::string current_load(const FDESC& file) {
  const std::int64_t space = get_t30info(file, 7).value_or(0);
  const std::int64_t modulus = get_t30info(file, 4).value_or(0);
  const std::int64_t per_cent = static_cast<std::int64_t>(file.separation) * modulus * 512 / 100;
  return per_cent > 0 ? std::to_string(space / per_cent) : "0";
}

/// The file's own map name, as its header or its directory's map file records it.
std::string own_map_name(FDESC& file) {
  if (is_directory_type(file.type)) return file.nls_map_name;
  const std::optional<FieldPosition> at = field_position(file.layout, header_field::nls_map_name);
  if (!at) return {};
  std::vector<std::byte> bytes(static_cast<std::size_t>(at->size));
  if (!read_header_bytes(file, file.handle, header_field::nls_map_name, bytes)) return {};
  std::string name(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  name.resize(std::min(name.size(), name.find('\0')));
  return name;
}

std::string map_text(FDESC& file) {
  if (!NLSon) return {};
  const std::string own = own_map_name(file);
  if (!own.empty()) return own;
  if (is_directory_type(file.type)) return NLSdefdirmap + "(NLSDEFDIRMAP)";
  const ConfigRecord& config = DBshmseg ? DBshmseg->config : default_config();
  return std::string(config.nls_file_map.data()) + "(NLSDEFFILEMAP)";
}

std::string header_layout_text(const FDESC& file) {
  std::string result;
  for (int field = 0; field < header_field::count; ++field) {
    const std::optional<FieldPosition> at = field_position(file.layout, field);
    if (!at) continue;
    dyn_replace(result, field + 1, 1, 0, std::to_string(at->offset));
    dyn_replace(result, field + 1, 2, 0, std::to_string(at->size));
  }
  return result;
}

std::string directory_info(FDESC& file, int key) {
  switch (key) {
    case -12: return os::host_name();
    case 0: return file.in_use ? "1" : "0";
    case 1: return file.part_name;
    case 2: return full_os_path(file);
    case 3: return "4";
    case 5: return "1";
    case 13:
    case 17: return "0";
    case 20: return map_text(file);
    default: return {};
  }
}

std::string dynamic_info(FDESC& file, int key) {
  switch (key) {
    case 4: return get_t30info(file, 1).value_or(0) == 20 ? "2" : "3";
    case 5: return control_value(file, 4);
    case 6: return std::to_string(file.modulus);
    case 7: return std::to_string(file.separation / 2);
    case 8: return control_value(file, 6);
    case 9: return control_value(file, 3);
    case 10: return control_value(file, 2);
    case 11: return current_load(file);
    case 19: return "0";
    default: return {};
  }
}

/// The keys that every file with a header answers alike.
std::string common_info(FDESC& file, int key) {
  switch (key) {
    case -12: return os::host_name();
    case 0: return file.in_use ? "1" : "0";
    case 1: return file.part_name;
    case 2: return full_os_path(file);
    case 3: return dynamic(file) ? "3" : file.type == DBTYPE::DISTRIBUTED ? "7" : "1";
    case 4: return std::to_string(file.type);
    case 5: return std::to_string(file.modulus);
    case 13: return file.indexes.empty() ? "0" : "1";
    case 17: return file.type == DBTYPE::DISTRIBUTED ? "0" : file.log_id != 0 ? "1" : "0";
    case 20: return map_text(file);
    case 21: return std::to_string(file.max_key);
    case 99: return header_layout_text(file);
    default: return {};
  }
}

/// Seconds since local midnight and the day number of a time in seconds since 1970.
struct LocalStamp {
  int time;
  int date;
};

std::int64_t days_from_civil(std::int64_t y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

LocalStamp local_stamp(std::int64_t seconds) {
  const os::LocalTime t = os::local_time(seconds);
  // Day 0 is 31 December 1967.
  const std::int64_t day = days_from_civil(t.year, t.month, t.day) - days_from_civil(1967, 12, 31);
  return {t.hour * 3600 + t.minute * 60 + t.second, static_cast<int>(day)};
}

void put_number(std::string& result, int field, std::int64_t value) {
  dyn_replace(result, field, 0, 0, std::to_string(value));
}

}  // namespace

std::string account_path() {
  const VAR& path = ATvar[at::path];
  if (path.is_string()) {
    std::string text = str_load(path).take();
    if (!text.empty()) return text;
  }
  return os::current_directory().value_or(std::string());
}

std::string make_full_path(STR name, STR directory) {
  if (is_absolute_path(name)) return std::string(name);
  std::string base(directory);
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  if (name == ".") return base;
  STR rest = name;
  if (rest.starts_with("./")) {
    rest.remove_prefix(2);
  } else {
    while (rest == ".." || rest.starts_with("../")) {
      const std::size_t slash = base.rfind('/');
      base.resize(slash == std::string::npos || slash == 0 ? std::min<std::size_t>(base.size(), 1) : slash);
      rest.remove_prefix(rest == ".." ? 2 : 3);
    }
    if (rest.empty()) return base;
  }
  return base + (base.ends_with('/') ? "" : "/") + std::string(rest);
}

void put_os_status_fields(std::string& result, const os::Status& facts) {
  put_number(result, 5, facts.mode & 0xFFFF);
  put_number(result, 6, facts.size);
  put_number(result, 7, static_cast<std::int64_t>(facts.links));
  put_number(result, 8, facts.uid);
  put_number(result, 9, 0);
  put_number(result, 10, static_cast<std::int64_t>(facts.inode));
  put_number(result, 11, static_cast<std::int64_t>(facts.device));
  put_number(result, 12, static_cast<std::int64_t>(facts.special_device));
  int field = 13;
  for (const std::int64_t when : {facts.accessed, facts.modified, facts.changed}) {
    const LocalStamp stamp = local_stamp(when);
    put_number(result, field++, stamp.time);
    put_number(result, field++, stamp.date);
  }
}

std::optional<std::string> owner_name(int uid) {
  const std::optional<os::UserRecord> user = os::user_by_id(uid);
  if (!user) return std::nullopt;
  return user->name;
}

namespace {

// The rights STATUS shows of an SQL table: change, select and delete.
constexpr std::uint32_t sql_privilege_bits = 0x7;

/// One field for each part of a distributed file, in part-table order: the part's number for
/// key 15, else the part's own answer to `key`. A file whose part table is not loaded has no
/// parts to ask.
std::string per_part(FDESC& file, int key) {
  std::string result;
  for (std::size_t at = 0; at < file.parts.size(); ++at) {
    if (at > 0) result += mark::field;
    const DistributedPart& part = file.parts[at];
    if (key == 15)
      result += std::to_string(part.number);
    else if (part.file)
      result += DBfinfo(*part.file, key);
  }
  return result;
}

std::string distributed_info(FDESC& file, int key) {
  switch (key) {
    case 1: return file.part_name;
    case 3: return "7";
    case 13: return file.indexes.empty() ? "0" : "1";
    case 17: return "0";
    case 99: return header_layout_text(file);
    case 0:
    case 2:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
    case 15:
    case 18:
    case 19:
    case 20: return per_part(file, key);
    default: return {};
  }
}

/// The values of `value` for each part of a loaded distributed file, as one field of values.
template <typename Value>
std::string each_part(const FDESC& file, Value value) {
  std::string result;
  for (std::size_t at = 0; at < file.parts.size(); ++at) {
    if (at > 0) result += mark::value;
    result += value(file.parts[at]);
  }
  return result;
}

void put_part_fields(std::string& result, const FDESC& file) {
  if (file.type == DBTYPE::DISTRIBUTED && file.parts_loaded) {
    dyn_replace(result, 24, 0, 0,
                each_part(file, [](const DistributedPart& p) { return std::to_string(p.number); }));
    dyn_replace(result, 25, 0, 0, each_part(file, [](const DistributedPart& p) {
                  return p.file ? internal_path(p.file->path()) : std::string();
                }));
    dyn_replace(result, 26, 0, 0, each_part(file, [](const DistributedPart& p) { return p.listed_path; }));
  } else if (file.part_no != 0) {
    put_number(result, 24, file.part_no);
  }
}

}  // namespace

std::string DBfinfo(FDESC& file, int key) {
  if (file.remote) return netDBfinfo(file, key);
  if (is_directory_type(file.type)) return directory_info(file, key);
  if (file.type == DBTYPE::DISTRIBUTED) return distributed_info(file, key);
  if (dynamic(file)) {
    if (std::string value = dynamic_info(file, key); !value.empty() || key == 19) return value;
    if (key >= 6 && key <= 11) return {};
  } else if (key >= 6 && key <= 11) {
    return {};
  }
  return common_info(file, key);
}

std::string DBstatus(FDESC& file, int& status) {
  status = 1;
  if (!file.in_use) return {};
  if (file.remote) return netDBstatus(file, status);
  if (!is_directory_type(file.type) && !file_handles_usable(file)) return {};
  os::Status facts;
  if (!os::status_of(file.path(), facts).ok()) return {};
  std::string result;
  put_os_status_fields(result, facts);
  if (dynamic(file)) {
    // A dynamic file is known by its directory.
    os::Status directory;
    if (!os::status_of(file_path(file), directory).ok()) return {};
    put_number(result, 10, static_cast<std::int64_t>(directory.inode));
    put_number(result, 11, static_cast<std::int64_t>(directory.device));
  }
  dyn_replace(result, 20, 0, 0, internal_path(file.path()));
  put_number(result, 21, file.type);
  if (!is_directory_type(file.type)) {
    put_number(result, 22, file.modulus);
    put_number(result, 23, file.separation);
  }
  put_part_fields(result, file);
  dyn_replace(result, 27, 0, 0, internal_path(abspath(file_path(file))));
  const bool sql_table = file.sql || file.sql_unrestricted;
  if (sql_table) put_number(result, 28, file.sql_rights & sql_privilege_bits);
  put_number(result, 29, sql_table ? 1 : 0);
  if (const std::optional<std::string> owner = owner_name(facts.uid)) dyn_replace(result, 30, 0, 0, *owner);
  if (!is_directory_type(file.type)) {
    dyn_replace(result, 31, 0, 0, fmt::format("{:08X}", file.magic));
    put_number(result, 32, static_cast<int>(file.layout));
  }
  put_number(result, 33, file.max_key);
  status = 0;
  return result;
}

}  // namespace kestrune
