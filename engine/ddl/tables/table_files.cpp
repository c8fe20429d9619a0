#include "ddl/tables/table_files.h"

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/records/dynamic_array.h"
#include "ddl/catalog.h"
#include "file/open/create.h"
#include "file/open/records.h"
#include "os/file.h"
#include "os/shared/shared.h"
#include "record/index/index_build.h"
#include "sqlcat/edit.h"
#include "sqlcat/lookup.h"
#include "sqlcat/stored.h"

namespace kestrune::ddl {

namespace {

constexpr char FM = mark::field;

const char* const type_names[] = {"INTEGER", "SMALLINT", "CHAR",     "FLOAT",   "REAL",
                                  "DOUBLE",  "VARCHAR",  "DECIMAL",  "NUMERIC", "DATE",
                                  "TIME",    "NCHAR",    "NVARCHAR", "BIT",     "BIT VARYING"};

/// The type text of a dictionary item: the type and its size, as the query side reads it back.
std::string type_text(const sica_column& c) {
  if (c.sql_type < 0 || c.sql_type > 14) return "";
  std::string text = type_names[c.sql_type];
  if (c.sql_type == 7 || c.sql_type == 8) {
    const int scale = c.conversion.size() > 2 && c.conversion[0] == 'M' ? c.conversion[2] - '0' : 0;
    return text + "," + std::to_string(c.size) + "," + std::to_string(scale);
  }
  if (c.size > 0) text += "," + std::to_string(c.size);
  return text;
}

bool is_usable_name(STR name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == STR::npos &&
         name.find('\0') == STR::npos && name.find_first_of("\xFF\xFE\xFD\xFC\xFB") == STR::npos;
}

}  // namespace

bool write_items(const std::string& path, const std::vector<std::pair<std::string, std::string>>& items) {
  OwnedFile dict;
  if (!open_file(dict, path)) return false;
  for (const auto& [key, record] : items) {
    int status = 0;
    if (DBwrite(*dict, key, record, 0, status) != WriteResult::written) {
      warning(msg::ddl_catalog_unwritable, path, key);
      return false;
    }
  }
  return true;
}

namespace {

/// The dictionary of a table: an item per column, @ID, @KEY, @SELECT and a phrase per
/// association.
std::vector<std::pair<std::string, std::string>> dictionary_items(const SICA& area) {
  std::vector<std::pair<std::string, std::string>> items;
  std::string key_names;
  for (STR e : area.entries(SicaSection::columns)) {
    const std::optional<sica_column> c = sica_decode_column(e);
    if (!c) continue;
    items.emplace_back(c->name, column_item(*c, area.key_column_count()));
    if (c->key_position != 0) key_names += (key_names.empty() ? "" : " ") + c->name;
  }
  items.emplace_back("@ID",
                     "D" + std::string(1, FM) + "0" + FM + FM + area.table_name() + FM + "10L" + FM + "S");
  if (!key_names.empty()) items.emplace_back("@KEY", "PH" + std::string(1, FM) + key_names);
  if (std::string phrase = sica_default_phrase(area); !phrase.empty()) items.emplace_back("@SELECT", phrase);
  for (STR e : area.entries(SicaSection::assocs))
    if (const std::optional<sica_assoc> a = sica_decode_assoc(e))
      if (std::string phrase = sica_assoc_phrase(area, a->name); !phrase.empty())
        items.emplace_back(a->name, phrase);
  return items;
}

std::string text_of(int n) { return std::to_string(n); }

/// The catalog records of the table: ZE_TABLES, one ZE_COLUMNS record per column, one ZE_ASSOC
/// record per association.
std::vector<CatalogRecord> catalog_records(const SICA& area, const Session& session, const std::string& data,
                                           const std::string& dict) {
  std::vector<CatalogRecord> records;
  const std::string schema = area.schema_name(), table = area.table_name();
  const std::string owner = text_of(area.owner());
  records.push_back(
      {ze_tables,
       {catalog_key(schema, table), owner + FM + "BASE" + FM + table + FM + FM + FM + data + FM + dict}});
  for (STR e : area.entries(SicaSection::columns)) {
    const std::optional<sica_column> c = sica_decode_column(e);
    if (!c) continue;
    std::string positions;
    if (!c->association.empty()) {
      const std::optional<sica_assoc> a = sica_find_entry(area, c->association);
      int plain = 0, keyed = 0;
      if (a) {
        const std::vector<int> members = a->member_numbers();
        for (std::size_t i = 0; i < members.size() && i < a->roles.size(); ++i) {
          const bool key = a->roles[i] == '1';
          (key ? keyed : plain) += 1;
          if (members[i] == c->column_number) {
            positions = key ? std::string("0") + mark::value + text_of(area.key_column_count() + keyed)
                            : text_of(plain) + mark::value + "0";
            break;
          }
        }
      }
    }
    records.push_back({ze_columns,
                       {catalog_key(schema, table, c->name),
                        std::string(type_text(*c)) + FM +
                            text_of(c->key_position ? c->key_position : c->column_number) + FM + positions}});
  }
  for (STR e : area.entries(SicaSection::assocs)) {
    const std::optional<sica_assoc> a = sica_decode_assoc(e);
    if (!a) continue;
    records.push_back({ze_assoc,
                       {catalog_key(schema, table) + "_" + a->name,
                        std::string("UNORDERED") + FM + FM + FM + ((a->flags & 0x10) ? "YES" : "NO")}});
  }
  (void)session;
  return records;
}

/// The scrambled bytes of the file's area, as stored; nothing when it has none.
std::optional<std::string> stored_bytes(const std::string& path) {
  OwnedFile file;
  if (!open_file(file, path)) return std::nullopt;
  std::string bytes;
  if (DBreadSICA(*file, bytes) != SicaReadStatus::found) return std::nullopt;
  return bytes;
}

bool restore_bytes(const std::string& path, const std::string& bytes) {
  OwnedFile file;
  return open_file(file, path) && DBupdateSICA(*file, bytes, true) == 0;
}

}  // namespace

bool link_parent(const ParentLink& parent, Undo& undo) {
  const std::optional<std::string> old = stored_bytes(parent.data_path);
  OwnedFile file;
  if (!old || !open_file(file, parent.data_path)) return false;
  const std::optional<SICA> area = read_area(*file);
  if (!area) return false;
  SicaEdit edit = DBadd_sica_refer(*area, parent.referenced_by);
  if (!edit.ok() || !store_area(*file, std::move(*edit.area), true)) return false;
  undo.add([path = parent.data_path, bytes = *old] { (void)restore_bytes(path, bytes); });
  return true;
}

namespace {

/// Compiles the CHECK constraints against the new dictionary and adds them to the area.
bool add_checks(SICA& area, const TableDefinition& table, const std::string& dict_path) {
  std::vector<std::pair<std::string, std::string>> checks;
  for (const ColumnDefinition& c : table.columns)
    checks.insert(checks.end(), c.checks.begin(), c.checks.end());
  for (const TableConstraint& k : table.constraints)
    if (k.kind == ConstraintKind::check) checks.emplace_back(k.name, k.condition);
  for (auto& [name, condition] : checks) {
    sica_constraint check;
    check.name = name;
    check.condition = condition;
    check.columns = check_columns(area, condition);
    if (DBcompile_sica_constraint(dict_path, check, true) != SicaEditStatus::done) {
      warning(msg::ddl_check_failed, name.empty() ? condition : name, table.name);
      return false;
    }
    SicaEdit edit = DBadd_sica_constraint(area, check);
    if (!edit.ok()) return false;
    area = std::move(*edit.area);
  }
  return true;
}

bool make_indexes(const std::string& data_path, const std::string& dict_path, const TablePlan& plan,
                  const Session& session, Undo& undo) {
  if (plan.indexes.empty()) return true;
  OwnedFile file;
  if (!open_file(file, data_path)) return false;
  for (const UniqueIndex& u : plan.indexes) {
    if (!u.columns.empty()) {
      std::optional<IndexDefinition> joined =
          joined_index(session, dict_path, u.name, u.columns, plan.area.table_name(), undo);
      if (!joined) return false;
      joined->unique = joined->no_empty = true;
      if (kestrune::create_index(*file, *joined) != index_result::done) return false;
      continue;
    }
    const std::optional<sica_column> c = DBget_sica_column(plan.area, {.name = STR(u.column)});
    IndexDefinition index;
    index.name = u.name;
    index.type = 'D';
    index.definition = std::to_string(u.field);
    index.multi = c && (c->flags & sica_column_flag::multivalued);
    index.no_empty = true;  // an empty value is a null, which UNIQUE lets repeat
    index.unique = true;
    if (kestrune::create_index(*file, index) != index_result::done) return false;
  }
  return true;
}

}  // namespace

std::string column_item(const sica_column& c, int key_columns) {
  const bool multi_part = c.key_position != 0 && key_columns > 1;
  const std::string format = c.format.empty() ? "10L" : c.format;
  const std::string sm = (c.flags & sica_column_flag::multivalued) ? "M" : "S";
  if (multi_part)
    return "I" + std::string(1, FM) + "FIELD(@ID,@TM," + text_of(c.key_position) + ")" + FM + c.conversion +
           FM + c.name + FM + format + FM + sm + FM + FM + type_text(c);
  const int field = c.key_position != 0 ? 0 : c.column_number;
  return "D" + std::string(1, FM) + text_of(field) + FM + c.conversion + FM + c.name + FM + format + FM + sm +
         FM + c.association + FM + type_text(c);
}

bool store_area(FDESC& file, SICA area, bool replace) {
  sica_seal(area);
  const std::optional<std::string> encoded = DBencodeSICA(area);
  return encoded && DBupdateSICA(file, *encoded, replace) == 0;
}

bool may_create_in_schema(const Session& session) {
  if (session.schema.empty()) {
    warning(msg::ddl_no_schema);
    return false;
  }
  if (session.dba) return true;
  CatalogTable schemas(session.home, ze_schema);
  const std::optional<std::string> record = schemas.read(session.schema);
  if (record && dyn_xtract(*record, 1, 0, 0).value_or("") == text_of(session.user.auth_id)) return true;
  warning(msg::ddl_schema_not_owned, session.schema);
  return false;
}

bool name_taken(const Session& session, STR name) {
  OwnedFile voc;
  int status = read_status::not_found;
  if (open_file(voc, session.directory + "/VOC")) (void)DBread(*voc, name, status);
  os::FileInfo info;
  if (status == read_status::found || os::path_info(session.directory + "/" + std::string(name), info).ok() ||
      os::path_info(session.directory + "/D_" + std::string(name), info).ok()) {
    warning(msg::ddl_name_taken, std::string(name));
    return true;
  }
  return false;
}

Outcome make_table(const TableDefinition& table, Session& session) {
  if (!may_create_in_schema(session)) return Outcome::failed;
  if (!is_usable_name(table.name) || table.name.size() > sica_word::name_size) {
    warning(msg::ddl_bad_name, table.name);
    return Outcome::failed;
  }
  if (name_taken(session, table.name)) return Outcome::failed;
  std::optional<TablePlan> plan = plan_table(table, session);
  if (!plan) return Outcome::failed;

  const std::string data = session.directory + "/" + table.name,
                    dict = session.directory + "/D_" + table.name;
  const std::string stem = session.directory + "/." + table.name + ".new" + text_of(os::process_id());
  // The files are made under names of their own and take their names only when whole.
  std::string data_at = stem, dict_at = stem + ".dict";
  Undo undo;  // after the names it reads
  NewFile shape;
  shape.type = table.file_type;
  if (table.file_type >= 2 && table.file_type <= 18) shape.modulus = 7;
  if (do_mkdb(data_at, shape) != 0) return Outcome::failed;
  undo.add([&data_at] { remove_new_file(data_at); });
  NewFile dict_shape;
  if (do_mkdb(dict_at, dict_shape) != 0) return Outcome::failed;
  undo.add([&dict_at] { remove_new_file(dict_at); });
  if (!write_items(dict_at, dictionary_items(plan->area))) return Outcome::failed;
  if (!add_checks(plan->area, table, dict_at)) return Outcome::failed;
  {
    OwnedFile file;
    if (!open_file(file, data_at) || !store_area(*file, plan->area, false)) {
      warning(msg::ddl_step_failed, table.name, std::string("storing the catalog area"));
      return Outcome::failed;
    }
  }
  for (auto [from, to] : {std::pair{&data_at, data}, std::pair{&dict_at, dict}}) {
    if (const os::Result moved = os::rename_file(*from, to); !moved.ok()) {
      warning(msg::ddl_step_failed, table.name, "naming " + to + ": " + os::error_text(moved.error));
      return Outcome::failed;
    }
    *from = to;
  }
  // A static file keeps its indexes in a directory beside it.
  undo.add([dir = session.directory + "/I_" + table.name] {
    os::FileInfo info;
    if (os::path_info(dir, info).ok()) remove_new_file(dir);
  });
  if (!make_indexes(data, dict, *plan, session, undo)) return Outcome::failed;
  for (const ParentLink& parent : plan->parents)
    if (!link_parent(parent, undo)) {
      warning(msg::ddl_step_failed, table.name, "the reference to " + parent.table);
      return Outcome::failed;
    }
  if (!write_catalog_records(session, catalog_records(plan->area, session, data, dict), undo) ||
      !write_file_pointer(session, table.name))
    return Outcome::failed;
  undo.keep();
  return Outcome::done;
}

bool write_catalog_records(const Session& session, const std::vector<CatalogRecord>& records, Undo& undo) {
  for (const auto& [catalog, record] : records) {
    CatalogTable file(session.home, catalog);
    if (!file.write(record.first, record.second)) {
      warning(msg::ddl_catalog_unwritable, std::string(catalog), record.first);
      return false;
    }
    undo.add([home = session.home, catalog = catalog, key = record.first] {
      CatalogTable again(home, catalog);
      (void)again.remove(key);
    });
  }
  return true;
}

bool write_file_pointer(const Session& session, STR name) {
  OwnedFile voc;
  int status = 0;
  const std::string table(name);
  if (!open_file(voc, session.directory + "/VOC") ||
      DBwrite(*voc, table, "F" + std::string(1, FM) + table + FM + "D_" + table, 0, status) !=
          WriteResult::written) {
    warning(msg::ddl_step_failed, table, std::string("its VOC entry"));
    return false;
  }
  return true;
}

}  // namespace kestrune::ddl
