#include "ddl/catalog.h"

#include <vector>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "file/header.h"
#include "file/header_io.h"
#include "file/open/create.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "os/file.h"
#include "os/files/directory.h"
#include "os/process_ids.h"
#include "platform/session/unix_calls.h"

namespace kestrune::ddl {

namespace {

constexpr char FM = mark::field;

constexpr const char* catalog_tables[] = {ze_schema, ze_tables, ze_users, ze_columns, ze_assoc, ze_views};

/// The dictionary of a catalog table names its fields, so that its records can be listed.
struct CatalogField {
  const char* table;
  const char* name;
  int number;
};
constexpr CatalogField catalog_fields[] = {
    {ze_schema, "OWNER", 1},       {ze_schema, "DIRECTORY", 2},  {ze_tables, "OWNER", 1},
    {ze_tables, "KIND", 2},        {ze_tables, "TABLE.NAME", 3}, {ze_tables, "DATA.PATH", 6},
    {ze_tables, "DICT.PATH", 7},   {ze_users, "DBA", 1},         {ze_users, "OWNER", 2},
    {ze_users, "INSTALLER", 3},    {ze_users, "SCHEMAS", 4},     {ze_users, "TABLES", 5},
    {ze_columns, "COLUMN.NO", 2},  {ze_columns, "POSITIONS", 3}, {ze_assoc, "MODE", 1},
    {ze_assoc, "ORDER.COLUMN", 2}, {ze_assoc, "ORDER", 3},       {ze_assoc, "KEYED", 4},
};

std::string field_item(const std::string& heading, int number) {
  return "D" + std::string(1, FM) + std::to_string(number) + FM + FM + heading + FM + "15L" + FM + "S";
}

bool write_record(const std::string& path, STR key, STR record) {
  OwnedFile file;
  if (!open_file(file, path)) return false;
  int status = 0;
  if (DBwrite(*file, key, record, 0, status) != WriteResult::written) {
    warning(msg::ddl_catalog_unwritable, path, std::string(key));
    return false;
  }
  return true;
}

/// Makes one catalog table and its dictionary, unless it exists.
bool make_catalog_table(const std::string& directory, const char* name) {
  const std::string data = directory + "/" + name, dict = directory + "/D_" + name;
  os::FileInfo info;
  if (os::path_info(data, info).ok()) return true;
  NewFile shape;
  if (do_mkdb(data, shape) != 0) return false;
  if (do_mkdb(dict, shape) != 0) {
    remove_new_file(data);
    return false;
  }
  if (!write_record(dict, "@ID", field_item(name, 0))) return false;
  for (const CatalogField& f : catalog_fields)
    if (STR(f.table) == name && !write_record(dict, f.name, field_item(f.name, f.number))) return false;
  return true;
}

}  // namespace

std::string catalog_directory(STR home) { return std::string(home) + "/sql/catalog"; }

bool open_file(OwnedFile& file, const std::string& path, int flags) {
  int status = 0;
  file = OwnedFile::open(path, status, flags);
  return file.is_open();
}

CatalogTable::CatalogTable(STR home, const char* name) {
  (void)open_file(file_, catalog_directory(home) + "/" + name);
}

std::optional<std::string> CatalogTable::read(STR key) {
  if (!file_.is_open()) return std::nullopt;
  int status = 0;
  std::string record = DBread(*file_, key, status);
  if (status != read_status::found) return std::nullopt;
  return record;
}

bool CatalogTable::write(STR key, STR record) {
  int status = 0;
  return file_.is_open() && DBwrite(*file_, key, record, 0, status) == WriteResult::written;
}

bool CatalogTable::remove(STR key) {
  return file_.is_open() && DBdelete(*file_, key, 0) == WriteResult::written;
}

int make_sql_catalog(STR home, STR login, std::int32_t uid) {
  const std::string directory = catalog_directory(home);
  for (const std::string& d : {std::string(home) + "/sql", directory}) {
    os::FileInfo info;
    if (os::path_info(d, info).ok()) continue;
    if (const os::Result made = os::make_directory(d, 0755); !made.ok()) {
      warning(msg::ddl_catalog_unmade, d, os::error_text(made.error));
      return -1;
    }
  }
  for (const char* name : catalog_tables)
    if (!make_catalog_table(directory, name)) {
      warning(msg::ddl_catalog_unmade, directory + "/" + name, std::string("the file cannot be made"));
      return -1;
    }
  const std::string id = std::to_string(uid);
  // An installer whose log-in name is unknown cannot be registered: the schemas it owns are its
  // own all the same.
  if (!login.empty() &&
      !write_record(directory + "/" + ze_users, login, "YES" + std::string(1, FM) + "YES" + FM + "YES"))
    return -1;
  return write_record(directory + "/" + ze_schema, "CATALOG", id + FM + directory) ? 0 : -1;
}

std::string installer_login(const SqlUser& installer) {
  if (!installer.login.empty() || installer.auth_id != -1) return installer.login;
  const std::optional<UserEntry> self = getpwuid(static_cast<int>(os::effective_user_id()));
  return self ? self->name : std::string();
}

int register_schema(STR home, STR schema, STR directory, std::int32_t uid) {
  if (!write_record(catalog_directory(home) + "/" + ze_schema, schema,
                    std::to_string(uid) + FM + std::string(directory)))
    return -1;
  if (!set_voc_schema(std::string(directory) + "/VOC", schema)) {
    warning(msg::ddl_catalog_unwritable, std::string(directory) + "/VOC", std::string("@SCHEMA"));
    return -1;
  }
  return 0;
}

std::optional<std::string> voc_schema(const std::string& voc_path) {
  OwnedFile voc;
  if (!open_file(voc, voc_path)) return std::nullopt;
  const std::optional<FieldPosition> area = field_position(voc->layout, header_field::voc_area);
  if (!area || area->size < 2) return std::nullopt;
  std::vector<std::byte> bytes(static_cast<std::size_t>(area->size));
  if (!read_header_bytes(*voc, voc->handle, header_field::voc_area, bytes)) return std::nullopt;
  std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size() - 2);
  text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
  if (text.empty()) return std::nullopt;
  return text;
}

bool set_voc_schema(const std::string& voc_path, STR schema) {
  OwnedFile voc;
  if (!open_file(voc, voc_path)) return false;
  const std::optional<FieldPosition> area = field_position(voc->layout, header_field::voc_area);
  // The area's last two bytes are never text.
  if (!area || schema.size() + 2 > static_cast<std::size_t>(area->size)) return false;
  std::vector<std::byte> bytes(static_cast<std::size_t>(area->size), std::byte{0});
  for (std::size_t i = 0; i < schema.size(); ++i) bytes[i] = static_cast<std::byte>(schema[i]);
  return write_header_bytes(*voc, voc->handle, header_field::voc_area, bytes);
}

bool catalog_dba(STR home, STR login) {
  if (login.empty()) return false;
  CatalogTable users(home, ze_users);
  const std::optional<std::string> record = users.read(login);
  return record && record->starts_with("YES");
}

std::string catalog_key(STR schema, STR table) {
  return std::string(schema) + mark::text + std::string(table);
}

std::string catalog_key(STR schema, STR table, STR column) {
  return catalog_key(schema, table) + mark::text + std::string(column);
}

}  // namespace kestrune::ddl
