#include "ddl/tables/table_area.h"

#include <algorithm>
#include <set>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/records/dynamic_array.h"
#include "ddl/catalog.h"
#include "ddl/lexer.h"
#include "file/open/records.h"
#include "sqlcat/edit.h"
#include "sqlcat/lookup.h"
#include "sqlcat/stored.h"

namespace kestrune::ddl {

namespace {

bool is_character_type(std::int16_t code) { return code == 2 || code == 6; }

/// The names of the primary key, from the column or the table constraint; nothing after a
/// warning when there are two.
std::optional<std::vector<std::string>> primary_key(const TableDefinition& table) {
  std::vector<std::string> key;
  int given = 0;
  for (const ColumnDefinition& c : table.columns)
    if (c.primary_key) {
      key.push_back(c.name);
      ++given;
    }
  for (const TableConstraint& k : table.constraints)
    if (k.kind == ConstraintKind::primary_key) {
      key = k.columns;
      ++given;
    }
  if (given > 1) {
    warning(msg::ddl_two_primary_keys, table.name);
    return std::nullopt;
  }
  return key;
}

const ColumnDefinition* find_definition(const TableDefinition& table, STR name) {
  for (const ColumnDefinition& c : table.columns)
    if (c.name == name) return &c;
  return nullptr;
}

bool check_names(const TableDefinition& table) {
  std::set<std::string> seen;
  for (const ColumnDefinition& c : table.columns)
    if (!seen.insert(c.name).second) {
      warning(msg::ddl_duplicate_column, c.name, table.name);
      return false;
    }
  for (const TableConstraint& k : table.constraints)
    for (const std::string& name : k.columns)
      if (!seen.contains(name)) {
        warning(msg::ddl_unknown_column, table.name, name);
        return false;
      }
  return true;
}

bool add_column(SICA& area, const ColumnDefinition& c, bool key) {
  sica_column s = catalog_column(c, key);
  SicaEdit edit = DBadd_sica_column(area, s);
  if (!edit.ok()) return false;
  area = std::move(*edit.area);
  return true;
}

/// The associations: every multivalued column that names one is a member; a member marked KEY
/// is one of its keys, a ROWUNIQUE member one of its joint ROWUNIQUE set.
bool add_associations(SICA& area, const TableDefinition& table) {
  std::vector<std::string> names;
  for (const ColumnDefinition& c : table.columns)
    if (!c.association.empty() && std::find(names.begin(), names.end(), c.association) == names.end())
      names.push_back(c.association);
  for (const std::string& name : names) {
    sica_assoc a;
    a.name = name;
    bool any_row_unique = false;
    for (const ColumnDefinition& c : table.columns) {
      if (c.association != name) continue;
      const std::optional<sica_column> stored = DBget_sica_column(area, {.name = STR(c.name)});
      if (!stored || stored->key_position != 0) {
        warning(msg::ddl_assoc_key_part, c.name, name);
        return false;
      }
      if (!a.members.empty()) a.members += ' ';
      a.members += std::to_string(stored->column_number);
      a.roles += c.association_key ? '1' : c.row_unique ? '2' : '0';
      any_row_unique = any_row_unique || c.row_unique;
    }
    if (!any_row_unique) a.flags |= sica_assoc_flag::no_row_unique;
    SicaEdit edit = DBadd_sica_assoc(area, a);
    if (!edit.ok()) return false;
    area = std::move(*edit.area);
  }
  return true;
}

bool add_unique(SICA& area, const sica_uniquec* unique, int column) {
  SicaEdit edit = DBadd_sica_uniquec(area, unique, column);
  if (!edit.ok()) return false;
  area = std::move(*edit.area);
  return true;
}

/// The UNIQUE constraints and the indexes that enforce them: an unnamed UNIQUE column gets an
/// unnamed entry and an index named like the column, a named constraint a named entry and an
/// index of its name.
bool add_uniques(TablePlan& plan, const TableDefinition& table) {
  struct Wanted {
    std::string name;
    std::vector<std::string> columns;
  };
  std::vector<Wanted> wanted;
  for (const ColumnDefinition& c : table.columns)
    if (c.unique) wanted.push_back({c.unique_name, {c.name}});
  for (const TableConstraint& k : table.constraints)
    if (k.kind == ConstraintKind::unique) wanted.push_back({k.name, k.columns});
  int unnamed = 0;
  for (Wanted& w : wanted) {
    if (w.columns.size() > 1) {
      // Kept by an index of the joined values; an unnamed one is named after the table.
      if (w.name.empty()) w.name = table.name + "_UNIQUE" + std::to_string(++unnamed);
      const std::optional<std::string> list = constraint_columns(plan.area, w.columns);
      if (!list) return false;
      const sica_uniquec u{w.name, *list, ""};
      if (!add_unique(plan.area, &u, 0)) return false;
      plan.indexes.push_back({w.name, "", 0, w.columns});
      continue;
    }
    const std::optional<sica_column> c = DBget_sica_column(plan.area, {.name = STR(w.columns.front())});
    if (!c) return false;
    if (c->key_position != 0) {
      // The whole key is unique already; a part of it cannot be kept unique by an index.
      if (plan.area.key_column_count() == 1) continue;
      warning(msg::ddl_unique_key_part, table.name, c->name);
      return false;
    }
    if (w.name.empty()) {
      if (!add_unique(plan.area, nullptr, c->column_number)) return false;
      plan.indexes.push_back({c->name, c->name, c->column_number, {}});
    } else {
      const sica_uniquec u{w.name, std::to_string(c->column_number), ""};
      if (!add_unique(plan.area, &u, 0)) return false;
      plan.indexes.push_back({w.name, c->name, c->column_number, {}});
    }
  }
  return true;
}

/// The column list of the parent's key that `wanted` names: its primary key when it is empty
/// or names the key columns in order, else a UNIQUE constraint over exactly those columns.
/// `unique_bits` and `unique_name` say which.
std::optional<std::string> parent_columns(const SICA& parent, const std::vector<std::string>& wanted,
                                          std::uint32_t& unique_bits, std::string& unique_name) {
  std::vector<std::string> key;
  for (int k = 1; k <= parent.key_column_count(); ++k)
    if (const std::optional<sica_column> c = DBget_sica_column(parent, {.key_position = k}))
      key.push_back(c->name);
  unique_bits = 0;
  unique_name.clear();
  if ((wanted.empty() && !key.empty()) || (!wanted.empty() && wanted == key))
    return constraint_columns(parent, key);
  const std::optional<std::string> list = constraint_columns(parent, wanted);
  if (!list) return std::nullopt;
  for (STR e : parent.entries(SicaSection::uniques)) {
    const std::optional<sica_uniquec> u = sica_decode_unique(e);
    if (u && u->columns == *list) {
      unique_bits = 2;
      unique_name = u->name;
      return list;
    }
  }
  return std::nullopt;
}

/// True when one of the listed columns of `area` is of a type other than CHARACTER or VARCHAR.
bool lists_non_character(const SICA& area, const std::vector<std::string>& names) {
  for (const std::string& name : names)
    if (const std::optional<sica_column> c = DBget_sica_column(area, {.name = STR(name)});
        c && !is_character_type(c->sql_type))
      return true;
  return false;
}

std::vector<std::string> key_names(const SICA& area) {
  std::vector<std::string> key;
  for (int k = 1; k <= area.key_column_count(); ++k)
    if (const std::optional<sica_column> c = DBget_sica_column(area, {.key_position = k}))
      key.push_back(c->name);
  return key;
}

/// May the session's user reference the parent table?
bool may_reference(const SICA& parent, const Session& session) {
  if (session.dba || parent.owner() == sica_owner_everyone) return true;
  const std::optional<sica_permission> p = sica_load_perms(parent, session.user);
  return p && (p->owner == 1 || (p->privileges & sica_privilege::references));
}

}  // namespace

sica_column catalog_column(const ColumnDefinition& c, bool key) {
  sica_column s;
  s.name = c.name;
  s.conversion = c.display_conversion.empty() ? c.type.conversion : c.display_conversion;
  s.format = c.display_format.empty() ? c.type.format : c.display_format;
  s.default_literal = c.default_literal;
  s.association = c.association;
  s.not_null_name = c.not_null_name;
  s.flags = (c.multivalued ? sica_column_flag::multivalued : 0) |
            (c.not_null || key ? sica_column_flag::not_null : 0) |
            (c.not_empty ? sica_column_flag::not_empty : 0) | (c.unique ? sica_column_flag::unique : 0) |
            (c.row_unique ? sica_column_flag::row_unique : 0) | (key ? sica_column_flag::key_part : 0) |
            (static_cast<std::uint32_t>(c.default_kind) << 6);
  s.sql_type = c.type.code;
  s.size = c.type.size;
  return s;
}

bool add_reference(TablePlan& plan, const TableDefinition& table, const Session& session,
                   const std::string& name, const std::vector<std::string>& columns, const Reference& r) {
  const bool self = r.table == table.name;
  std::optional<SICA> parent_area;
  std::string parent_path;
  if (self) {
    parent_area = plan.area;
  } else {
    const std::optional<std::string> path = table_data_path(session, r.table);
    if (!path) return false;
    OwnedFile parent;
    if (!open_file(parent, *path)) return false;
    parent_area = read_area(*parent);
    if (!parent_area) {
      warning(msg::ddl_no_table, r.table);
      return false;
    }
    if (!may_reference(*parent_area, session)) {
      warning(msg::ddl_not_permitted, std::string("reference"), r.table);
      return false;
    }
    parent_path = *path;
  }
  std::uint32_t unique_bits = 0;
  std::string unique_name;
  const std::optional<std::string> parent_list =
      parent_columns(*parent_area, r.columns, unique_bits, unique_name);
  if (!parent_list) {
    warning(msg::ddl_parent_key, r.table);
    return false;
  }
  const std::vector<std::string> parent_names = r.columns.empty() ? key_names(*parent_area) : r.columns;
  if (parent_names.size() != columns.size()) {
    warning(msg::ddl_ref_column_count, table.name, r.table);
    return false;
  }
  const std::optional<std::string> child_list = constraint_columns(plan.area, columns);
  if (!child_list) return false;
  bool multivalued = false, nullable = true;
  for (const std::string& c : columns) {
    const ColumnDefinition* d = find_definition(table, c);
    multivalued = multivalued || (d && d->multivalued);
    nullable = nullable && d && !d->not_null && !d->primary_key;
  }
  const std::uint32_t actions = static_cast<std::uint32_t>(r.on_delete) << 3 |
                                static_cast<std::uint32_t>(r.on_update) << 5 | unique_bits |
                                (multivalued ? 0x80u : 0) | (nullable ? 0x100u : 0);
  sica_refer child{name,
                   r.table,
                   self ? session.schema : parent_area->schema_name(),
                   *parent_list,
                   *child_list,
                   unique_name,
                   actions | (lists_non_character(plan.area, columns) ? 0x200u : 0)};
  SicaEdit edit = DBadd_sica_refer(plan.area, child);
  if (!edit.ok()) return false;
  plan.area = std::move(*edit.area);
  sica_refer referenced_by{name,
                           table.name,
                           session.schema,
                           *child_list,
                           *parent_list,
                           unique_name,
                           1 | actions | (lists_non_character(*parent_area, parent_names) ? 0x200u : 0)};
  if (self) {
    edit = DBadd_sica_refer(plan.area, referenced_by);
    if (!edit.ok()) return false;
    plan.area = std::move(*edit.area);
  } else {
    plan.parents.push_back({r.table, parent_path, std::move(referenced_by)});
  }
  return true;
}

namespace {

bool add_references(TablePlan& plan, const TableDefinition& table, const Session& session) {
  for (const ColumnDefinition& c : table.columns)
    if (c.reference && !add_reference(plan, table, session, c.reference_name, {c.name}, *c.reference))
      return false;
  for (const TableConstraint& k : table.constraints)
    if (k.kind == ConstraintKind::foreign_key &&
        !add_reference(plan, table, session, k.name, k.columns, *k.reference))
      return false;
  return true;
}

}  // namespace

std::optional<std::string> constraint_columns(const SICA& area, const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) {
    const std::optional<sica_column> c = DBget_sica_column(area, {.name = STR(name)});
    if (!c) {
      warning(msg::ddl_unknown_column, area.table_name(), name);
      return std::nullopt;
    }
    if (!list.empty()) list += ' ';
    list += c->key_position != 0 ? "0 " + std::to_string(c->key_position) : std::to_string(c->column_number);
  }
  return list;
}

std::optional<std::string> table_data_path(const Session& session, STR table) {
  OwnedFile voc;
  int status = 0;
  std::string record;
  if (open_file(voc, session.directory + "/VOC")) record = DBread(*voc, table, status);
  if (status != read_status::found || !record.starts_with("F")) {
    warning(msg::ddl_no_table, std::string(table));
    return std::nullopt;
  }
  std::string path(dyn_xtract(record, 2, 0, 0).value_or(""));
  if (path.empty()) {
    warning(msg::ddl_no_table, std::string(table));
    return std::nullopt;
  }
  if (path.front() != '/') path = session.directory + "/" + path;
  return path;
}

std::string check_columns(const SICA& area, STR condition) {
  std::size_t bad_at = 0;
  const std::optional<std::vector<Token>> tokens = tokenize(condition, bad_at);
  std::string list;
  std::set<int> seen;
  if (!tokens) return list;
  for (const Token& t : *tokens) {
    if (t.kind != TokenKind::name && t.kind != TokenKind::quoted_name) continue;
    const std::optional<sica_column> c = DBget_sica_column(area, {.name = STR(t.text)});
    if (!c) continue;
    const int number = c->key_position != 0 ? 0 : c->column_number;
    if (!seen.insert(number).second) continue;
    if (!list.empty()) list += ' ';
    list += std::to_string(number);
  }
  return list;
}

std::optional<SICA> read_area(FDESC& file) {
  std::string stored;
  if (DBreadSICA(file, stored) != SicaReadStatus::found) return std::nullopt;
  return DBdecodeSICA(std::move(stored));
}

std::optional<TablePlan> plan_table(const TableDefinition& table, const Session& session) {
  if (!check_names(table)) return std::nullopt;
  const std::optional<std::vector<std::string>> key = primary_key(table);
  if (!key) return std::nullopt;
  TablePlan plan{DBcreate_sica(session.user.auth_id, session.schema, table.name), {}, {}};
  for (const std::string& name : *key) {
    const ColumnDefinition* c = find_definition(table, name);
    if (!c) {
      warning(msg::ddl_unknown_column, table.name, name);
      return std::nullopt;
    }
    if (c->multivalued) {
      warning(msg::ddl_key_multivalued, table.name, name);
      return std::nullopt;
    }
    if (!add_column(plan.area, *c, true)) return std::nullopt;
  }
  for (const ColumnDefinition& c : table.columns)
    if (std::find(key->begin(), key->end(), c.name) == key->end() && !add_column(plan.area, c, false))
      return std::nullopt;
  if (!add_associations(plan.area, table) || !add_uniques(plan, table) ||
      !add_references(plan, table, session))
    return std::nullopt;
  return plan;
}

}  // namespace kestrune::ddl
