// Porting a moved installation: the stored paths of the account list, the new-account templates
// and the accounts' VOCs, and the owner and paths of the SQL catalog. Every record is read,
// changed in memory and written back whole, so a failure leaves the records not yet reached as
// they were and names the file and the record that stopped the port.

#include "command/accounts/port.h"

#include <array>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "base/messages/catalogue.h"
#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/numbers/number.h"
#include "base/records/dynamic_array.h"
#include "file/access/accounts.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "os/files/path_access.h"
#include "platform/session/unix_calls.h"
#include "record/files/open_by_name.h"
#include "record/select/file_select.h"
#include "record/select/select.h"
#include "sqlcat/area.h"
#include "sqlcat/state.h"
#include "sqlcat/stored.h"

namespace kestrune {

namespace {

constexpr STR default_old_home = "\\Ostrel\\ze";
constexpr std::size_t newacc_dictionary_suffix = 9;  // "/D_NEWACC"
constexpr std::size_t new_home_limit = 100;
constexpr int account_path_field = 11;

bool path_matches(STR value, STR old_path) {
  if (old_path.empty() || !value.starts_with(old_path)) return false;
  return value.size() == old_path.size() || value[old_path.size()] == '/';
}

// The fields a file's records have rewritten: by the record's kind for VOCs and templates.
std::vector<int> fields_to_port(STR record, bool account_list) {
  if (account_list) return {account_path_field};
  const char kind = record.empty() ? '\0' : record[0];
  if (kind == 'F' || kind == 'f') return {2, 3};
  if (kind == 'V' || kind == 'v') return {2};
  return {};
}

// Rewrites one file's records; 0, 1 (not opened) or 2 (a record not written).
int port_file(const std::string& path, STR old_path, STR new_path, bool verbose, bool account_list,
              std::vector<std::string>* accounts) {
  int opened = 0;
  const OwnedFile file = OwnedFile::open(path, opened, 0);
  if (!file) {
    (void)warning(msg::port_file_unopened, path);
    return 1;
  }
  if (verbose) printmsg(msg::port_file, path);
  SELLIST list;
  if (sselect(*file, list, true) != 0) {
    (void)warning(msg::port_file_unopened, path);
    return 1;
  }
  std::string id;
  while (readnext(list, id) == 0) {
    int status = 0;
    std::string record = DBread(*file, id, status);
    if (status != read_status::found) continue;
    bool changed = false;
    for (const int field : fields_to_port(record, account_list)) {
      const std::string value = dyn_extract(record, field, 0, 0);
      if (!path_matches(value, old_path)) continue;
      const std::string ported = portzebe_step(old_path.size(), value, new_path);
      if (ported == value) continue;
      if (verbose) {
        printmsg(msg::port_old_value, value);
        printmsg(msg::port_new_value, ported);
      }
      dyn_replace(record, field, 0, 0, ported);
      changed = true;
    }
    if (accounts && dcount(record, STR(&mark::field, 1)) >= account_path_field)
      accounts->push_back(dyn_extract(record, account_path_field, 0, 0));
    if (changed && DBwrite(*file, id, record, 0, status) != WriteResult::written) {
      (void)warning(msg::record_unwritable, id);
      (void)warning(msg::port_stopped, path);
      return 2;
    }
    if (verbose) printmsg(msg::port_record_done, id);
  }
  return 0;
}

bool is_file(const std::string& path) {
  int status = 0;
  const OwnedFile file = OwnedFile::open(path, status, 0);
  if (!file) return false;
  return file->type != 1 && file->type != 19;
}

// The SQL catalog's port stops at the first failure, after its texts on standard output.
struct SqlStop {
  int code;
};

[[noreturn]] void sql_stop(int code, std::initializer_list<std::string> texts) {
  for (const std::string& text : texts) std::printf("%s\n", text.c_str());
  std::fflush(stdout);
  throw SqlStop{code};
}

constexpr STR root_owner = "NT AUTHORITY\\system";
constexpr STR problem = "A Problem has occured during the SQL Catalog installation.";
constexpr const char* catalog_table_list[] = {"ZE_TABLES", "ZE_COLUMNS", "ZE_SCHEMA",
                                              "ZE_VIEWS",  "ZE_ASSOC",   "ZE_USERS"};

std::string catalog_path(STR name) { return engine_root() + "/sql/catalog/" + std::string(name); }

void open_catalog_file(OwnedFile& file, STR name, int code) {
  int status = 0;
  file = OwnedFile::open(catalog_path(name), status, 0);
  if (!file) sql_stop(code, {"Could not open " + catalog_path(name) + "."});
  DBset_write(*file);
  if (file->sql) file->sql->rights = 7;
}

// Gives a catalog file's area to `uid`. A plain file, without an area, is passed by.
void reown(STR name, int first_code, std::int32_t uid) {
  OwnedFile file;
  open_catalog_file(file, name, first_code);
  std::string bytes;
  const SicaReadStatus read = DBreadSICA(*file, bytes);
  if (read == SicaReadStatus::absent) return;
  std::optional<SICA> area;
  if (read == SicaReadStatus::found) area = DBdecodeSICA(bytes);
  if (!area) sql_stop(first_code + 1, {"Warning:  SICA information could not be read properly!!"});
  area->set_word(sica_word::owner, uid);
  const int length = area->word(sica_word::length);
  if (const std::optional<std::int32_t> sum = DBcsumSICA(area->bytes(), length))
    area->set_word(sica_checksum_offset(area->bytes()), *sum);
  const std::optional<std::string> encoded = DBencodeSICA(*area);
  if (!encoded || DBupdateSICA(*file, *encoded, true) != 0)
    sql_stop(first_code + 2, {"cannot write the sica into " + catalog_path(name) + "."});
}

// The record CATALOG of ZE_SCHEMA gets the new owner and the catalog's path; the owner it had
// before is returned.
std::string port_catalog_record(std::int32_t uid) {
  OwnedFile schema;
  open_catalog_file(schema, "ZE_SCHEMA", 13);
  int status = 0;
  std::string record = DBread(*schema, "CATALOG", status);
  if (status == read_status::not_found)
    sql_stop(14, {"Unable read CATALOG from ZE_SCHEMA.", std::string(problem)});
  if (status != read_status::found) sql_stop(16, {"Record CATALOG is locked. Please try again."});
  const std::string old_owner = dyn_extract(record, 1, 0, 0);
  const std::string directory = engine_root() + "/sql/catalog";
  dyn_replace(record, 1, 0, 0, std::string(zeitoa(uid).view()));
  dyn_replace(record, 2, 0, 0, directory);
  if (DBwrite(*schema, "CATALOG", record, 0, status) != WriteResult::written)
    sql_stop(15, {"Cannot write to " + directory + "."});
  return old_owner;
}

// Takes the pairs (CATALOG, table) out of fields 4 and 5; true when there were any.
bool drop_catalog_pairs(std::string& record) {
  bool had = false;
  const int count = static_cast<int>(dcount(dyn_extract(record, 4, 0, 0), STR(&mark::value, 1)));
  for (int v = count; v >= 1; --v) {
    if (dyn_extract(record, 4, v, 0) != "CATALOG") continue;
    dyn_delete(record, 4, v, 0);
    dyn_delete(record, 5, v, 0);
    had = true;
  }
  return had;
}

void port_owners(STR login, std::int32_t uid, STR old_owner_id) {
  reown("ZE_USERS", 17, uid);
  OwnedFile users;
  open_catalog_file(users, "ZE_USERS", 20);
  // The catalog's maker is registered under its log-in name, which the catalog record's owner
  // id names; it stands where an administrator's record would.
  std::string admin_key = "zeadm";
  if (const std::optional<UserEntry> owner = getpwuid(STRtoi(old_owner_id)); owner && !old_owner_id.empty())
    admin_key = owner->name;
  int status = 0;
  (void)DBread(*users, admin_key, status);
  if (status != read_status::found) {
    // The maker's id may name no user here: its record is the one that owns the catalog.
    SELLIST list;
    std::string id;
    if (sselect(*users, list, true) == 0)
      while (readnext(list, id) == 0) {
        if (id == root_owner || id == "zesql") continue;
        const std::string record = DBread(*users, id, status);
        if (status == read_status::found && dyn_extract(record, 2, 0, 0) == "YES") {
          admin_key = id;
          break;
        }
      }
  }
  struct Owner {
    std::string key;
    std::optional<std::string> record;
    bool listed = false;
    std::string failure;
  };
  std::array<Owner, 3> owners{{{std::string(root_owner), {}, false, "root"},
                               {"zesql", {}, false, "zesql"},
                               {admin_key, {}, false, "zeadm"}}};
  for (Owner& owner : owners) {
    std::string record = DBread(*users, owner.key, status);
    if (status == read_status::found) owner.record = std::move(record);
  }
  if (!owners[0].record && !owners[1].record && !owners[2].record)
    sql_stop(21, {std::string(problem), "Unable to read owner records from ZE_USERS file.",
                  "Owner must be root, zesql or zeadm."});
  bool any_listed = false;
  for (Owner& owner : owners) {
    if (!owner.record) continue;
    owner.listed = drop_catalog_pairs(*owner.record);
    any_listed = any_listed || owner.listed;
  }
  // The maker's record owns the catalog without listing its tables.
  if (owners[2].record && dyn_extract(*owners[2].record, 2, 0, 0) == "YES") any_listed = true;
  if (!any_listed)
    sql_stop(24, {std::string(problem), "Unable to locate catalog owner in ZE_USERS file.",
                  "Owner must be root, zesql or zeadm."});
  const std::size_t base = login == root_owner ? 0 : (login == "zesql" ? 1 : 2);
  std::string owner_record = owners[base].record.value_or(std::string());
  dyn_replace(owner_record, 1, 0, 0, "YES");
  dyn_replace(owner_record, 2, 0, 0, "YES");
  dyn_replace(owner_record, 3, 0, 0, login);
  for (const char* table : catalog_table_list) {
    dyn_insert(owner_record, 4, -1, 0, "CATALOG");
    dyn_insert(owner_record, 5, -1, 0, table);
  }
  if (DBwrite(*users, login, owner_record, 0, status) != WriteResult::written)
    sql_stop(23, {std::string(problem),
                  "Cannot write " + owners[base].failure + " owner record to ZE_USERS file!"});
  for (std::size_t i = 0; i < owners.size(); ++i) {
    Owner& owner = owners[i];
    if (i == base || owner.key == login) continue;
    const bool root_anyway = i == 0 && base == 2;
    if (!owner.record && !root_anyway) continue;
    std::string record = owner.record.value_or(std::string());
    dyn_replace(record, 1, 0, 0, "NO");
    dyn_replace(record, 3, 0, 0, login);
    if (root_anyway) dyn_replace(record, 2, 0, 0, "YES");
    if (DBwrite(*users, owner.key, record, 0, status) != WriteResult::written)
      sql_stop(23, {std::string(problem), "Cannot write " + owner.failure + " record to ZE_USERS file!"});
  }
}

// The rows of the catalog's own tables that ZE_TABLES holds get the new owner and paths.
void port_table_rows(std::int32_t uid) {
  OwnedFile tables;
  open_catalog_file(tables, "ZE_TABLES", 28);
  constexpr const char* names[] = {"ZE_TABLES", "ZE_COLUMNS", "ZE_SCHEMA",           "ZE_VIEWS",
                                   "ZE_ASSOC",  "ZE_USERS",   "ZE_USERS_TABLE_LIST", "ZE_USERS_PERM_LIST"};
  for (const char* name : names) {
    const std::string key = std::string("CATALOG") + mark::text + name;
    int status = 0;
    std::string record = DBread(*tables, key, status);
    if (status == read_status::not_found) continue;
    if (status != read_status::found) sql_stop(30, {"Unable read record from ZE_TABLES."});
    const std::string file_name = std::string(name).starts_with("ZE_USERS") ? "ZE_USERS" : name;
    dyn_replace(record, 1, 0, 0, std::string(zeitoa(uid).view()));
    dyn_replace(record, 6, 0, 0, catalog_path(file_name));
    dyn_replace(record, 7, 0, 0, catalog_path("D_" + file_name));
    if (DBwrite(*tables, key, record, 0, status) != WriteResult::written)
      sql_stop(29, {"Cannot write to ZE_TABLES."});
  }
}

// Rewrites `fields` of every row of the catalog file `name` whose value lies under the old home.
void port_rows(STR name, std::initializer_list<int> fields, STR old_path, STR new_path, int open_code,
               int write_code, const std::string& write_text) {
  OwnedFile file;
  open_catalog_file(file, name, open_code);
  SELLIST list;
  if (sselect(*file, list, true) != 0) sql_stop(open_code, {"Could not open " + catalog_path(name) + "."});
  std::string id;
  while (readnext(list, id) == 0) {
    int status = 0;
    std::string record = DBread(*file, id, status);
    if (status != read_status::found) continue;
    bool changed = false;
    for (const int field : fields) {
      const std::string value = dyn_extract(record, field, 0, 0);
      if (!path_matches(value, old_path)) continue;
      dyn_replace(record, field, 0, 0, portzebe_step(old_path.size(), value, new_path));
      changed = true;
    }
    if (changed && DBwrite(*file, id, record, 0, status) != WriteResult::written)
      sql_stop(write_code, {write_text});
  }
}

}  // namespace

PortPaths newacc_template_path(STR home_path) {
  PortPaths paths;
  paths.old_home = std::string(default_old_home);
  std::optional<std::string> record;
  bool any_voc = false;
  for (const char* voc_path : {"VOC", "NEWACC/NEWACC"}) {
    int status = 0;
    const OwnedFile voc = OwnedFile::open(voc_path, status, 0);
    if (!voc) continue;
    any_voc = true;
    std::string text = DBread(*voc, "NEWACC", status);
    if (status == read_status::found) record = std::move(text);
    break;
  }
  if (!any_voc) (void)warning(msg::voc_unavailable);
  if (record) {
    const std::string dictionary = dyn_extract(*record, 3, 0, 0);
    if (dictionary.size() >= newacc_dictionary_suffix + 1)
      paths.old_home = dictionary.substr(0, dictionary.size() - newacc_dictionary_suffix);
  }
  if (!home_path.empty()) {
    paths.new_home = std::string(home_path);
  } else if (std::optional<std::string> here = os::current_directory()) {
    paths.new_home = here->substr(0, new_home_limit);
  }
  return paths;
}

std::string portzebe_step(std::size_t old_length, STR value, STR new_path) {
  std::string ported(new_path);
  if (old_length < value.size()) ported.append(value.substr(old_length));
  return ported;
}

int portzebe(STR old_path, STR new_path, bool verbose) {
  std::vector<std::string> accounts;
  if (const int failed = port_file(account_list, old_path, new_path, verbose, true, &accounts)) return failed;
  // A multi-level NEWACC holds the templates as its parts; a plain one is the template itself.
  std::vector<std::string> templates;
  if (is_file("NEWACC/NEWACC")) {
    for (const char* part : {"NEWACC", "INFORMATION", "PICK", "REALITY", "IN2", "PIOPEN"})
      templates.push_back(std::string("NEWACC/") + part);
  } else {
    templates = {"NEWACC",         "NEWACC/NEWACC", "NEWACC/INFORMATION", "NEWACC/PICK",
                 "NEWACC/REALITY", "NEWACC/IN2",    "NEWACC/PIOPEN"};
  }
  for (const std::string& path : templates)
    if (const int failed = port_file(path, old_path, new_path, verbose, false, nullptr)) return failed;
  // Every account's VOC names the home's shared files as the templates do. An account whose
  // directory is gone has no VOC to port and does not stop the others.
  for (const std::string& directory : accounts) {
    const std::string voc = directory + "/VOC";
    if (!is_file(voc)) {
      (void)warning(msg::port_file_unopened, voc);
      continue;
    }
    if (const int failed = port_file(voc, old_path, new_path, verbose, false, nullptr)) return failed;
  }
  return 0;
}

}  // namespace kestrune

namespace kestrune {

int port_sqlbe(int flag, STR login, std::int32_t uid) {
  try {
    if (flag == 0) {
      reown("ZE_ASSOC", 1, uid);
      reown("ZE_COLUMNS", 4, uid);
      reown("ZE_VIEWS", 7, uid);
      reown("ZE_SCHEMA", 10, uid);
    }
    const std::string old_owner = port_catalog_record(uid);
    if (flag == 0) {
      port_owners(login, uid, old_owner);
      reown("ZE_TABLES", 25, uid);
    }
    port_table_rows(uid);
  } catch (const SqlStop& stop) {
    return stop.code;
  }
  return 0;
}

int port_catalog_paths(STR old_path, STR new_path) {
  try {
    port_rows("ZE_SCHEMA", {2}, old_path, new_path, 13, 15,
              "Cannot write to " + engine_root() + "/sql/catalog.");
    port_rows("ZE_TABLES", {6, 7}, old_path, new_path, 28, 29, "Cannot write to ZE_TABLES.");
  } catch (const SqlStop& stop) {
    return stop.code;
  }
  return 0;
}

}  // namespace kestrune
