#pragma once
// The SQL catalog of an installation: the files of <home>/sql/catalog that record schemas,
// tables, columns, associations and users, and the account's own schema name, kept in a
// header area of its VOC.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/str.h"
#include "file/open/open.h"
#include "sqlcat/state.h"

namespace kestrune::ddl {

/// The catalog tables.
inline constexpr const char* ze_schema = "ZE_SCHEMA";
inline constexpr const char* ze_tables = "ZE_TABLES";
inline constexpr const char* ze_users = "ZE_USERS";
inline constexpr const char* ze_columns = "ZE_COLUMNS";
inline constexpr const char* ze_assoc = "ZE_ASSOC";
inline constexpr const char* ze_views = "ZE_VIEWS";

/// The catalog's directory in the installation `home`.
std::string catalog_directory(STR home);

/// Opens `path` into `file`, closing what it held; false (after a warning of the file layer)
/// when it cannot be opened.
[[nodiscard]] bool open_file(OwnedFile& file, const std::string& path, int flags = 0);

/// One catalog table opened for reading and writing its records.
class CatalogTable {
 public:
  CatalogTable(STR home, const char* name);
  bool is_open() const { return file_.is_open(); }
  /// The record, or nothing when it is absent or cannot be read.
  std::optional<std::string> read(STR key);
  [[nodiscard]] bool write(STR key, STR record);
  [[nodiscard]] bool remove(STR key);

 private:
  OwnedFile file_;
};

/// Makes the catalog of an installation: every catalog table with its dictionary, the schema
/// CATALOG, and `login` (user number `uid`) registered as its administrator. 0, or -1 after a
/// message.
[[nodiscard]] int make_sql_catalog(STR home, STR login, std::int32_t uid);

/// The login name under which the one installing administers the catalog: the SQL user's, or,
/// while no log-on has given the process a user id, the name of the user the process runs as.
/// Empty when neither has a name. Only the administrator is registered: a process that has not
/// logged on still has no login name of its own, so it is never an administrator by this.
std::string installer_login(const SqlUser& installer);

/// Makes the account at `directory` the schema `schema`, owned by `uid`: its ZE_SCHEMA record,
/// and the schema name in its VOC. 0, or -1 after a message.
[[nodiscard]] int register_schema(STR home, STR schema, STR directory, std::int32_t uid);

/// The schema name kept in the VOC at `voc_path`; nothing when it has none.
std::optional<std::string> voc_schema(const std::string& voc_path);
/// Writes the schema name into the VOC's header area.
[[nodiscard]] bool set_voc_schema(const std::string& voc_path, STR schema);

/// True when `login` is registered as an administrator in ZE_USERS.
bool catalog_dba(STR home, STR login);

/// The key of a catalog record made of several names: the names joined by text marks.
std::string catalog_key(STR schema, STR table);
std::string catalog_key(STR schema, STR table, STR column);

}  // namespace kestrune::ddl
