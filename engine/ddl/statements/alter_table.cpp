// ALTER TABLE name
//   ADD [COLUMN] column definition
//   ADD [CONSTRAINT name] CHECK (...) | UNIQUE (column) | FOREIGN KEY (...) REFERENCES ...
//   DROP CONSTRAINT name
//   ALTER [COLUMN] column SET DEFAULT literal | DROP DEFAULT
//   ENABLE | DISABLE TRIGGER name | ALL
//
// Columns are never removed. A constraint is added only when every row already meets it.

#include <algorithm>
#include <cstdlib>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/records/dynamic_array.h"
#include "base/text/strings.h"
#include "ddl/catalog.h"
#include "ddl/parse.h"
#include "ddl/statement.h"
#include "ddl/tables/table_area.h"
#include "ddl/tables/table_files.h"
#include "file/open/records.h"
#include "interp/code/itype.h"
#include "interp/machine/program.h"
#include "record/index/index_build.h"
#include "record/scan.h"
#include "sqlcat/edit.h"
#include "sqlcat/lookup.h"
#include "sqlcat/stored.h"

namespace kestrune::ddl {

namespace {

/// The table being altered: its open data file, its area, and its dictionary's path.
struct Altered {
  std::string name, data, dict;
  OwnedFile file;
  SICA area;
};

/// Every row of the open file, until `each` returns false; false also when the file cannot be
/// read whole.
template <class Each>
bool each_row(FDESC& file, Each each) {
  ScanState state;
  STR key, record;
  std::int64_t count = 0;
  bool whole = true;
  for (int mode = scan_mode::start;; mode = scan_mode::next) {
    const int result = DBscan(file, mode, key, record, 0, false, count, &state);
    if (result != scan_result::key) {
      whole = result == scan_result::end || result == scan_result::empty;
      break;
    }
    if (!each(key, record)) {
      whole = false;
      break;
    }
  }
  (void)DBscan(file, scan_mode::end, key, record, 0, false, count, &state);
  return whole;
}

bool has_rows(FDESC& file) {
  bool any = false;
  (void)each_row(file, [&](STR, STR) {
    any = true;
    return false;
  });
  return any;
}

/// True when every row passes the CHECK as a change of it would: true ("1...") and unknown (the
/// null value) pass, at each value position of the multivalued columns it names.
bool rows_meet(FDESC& file, const SICA& area, const sica_constraint& check) {
  const ProgramRef program = loaditype(check.compiled);
  if (!program) return false;
  const std::vector<int> multivalued = sica_check_value_columns(area, check.columns);
  return each_row(file, [&](STR key, STR record) {
    return sica_check_each_row(record, multivalued, [&](STR row) {
      const std::string result = EvalItype(program, row, key);
      return result.starts_with("1") || STR(result) == sql_null_text();
    });
  });
}

bool replace_area(Altered& t, SicaEdit edit) {
  if (!edit.ok()) return false;
  if (!store_area(*t.file, *edit.area, true)) {
    warning(msg::ddl_step_failed, t.name, std::string("storing the catalog area"));
    return false;
  }
  t.area = std::move(*edit.area);
  return true;
}

Outcome add_column(Altered& t, Tokens& tokens, const Session& session) {
  ColumnDefinition c = parse_column(tokens);
  expect_end(tokens);
  if (DBget_sica_column(t.area, {.name = STR(c.name)})) {
    warning(msg::ddl_duplicate_column, c.name, t.name);
    return Outcome::failed;
  }
  if (c.primary_key || c.reference || c.unique || !c.checks.empty() || !c.association.empty()) {
    warning(msg::ddl_alter_column_constraint, c.name);
    return Outcome::failed;
  }
  if ((c.not_null || c.not_empty) && has_rows(*t.file)) {
    warning(msg::ddl_rows_break, t.name, c.name);
    return Outcome::failed;
  }
  sica_column s = catalog_column(c, false);
  SicaEdit edit = DBadd_sica_column(t.area, s);
  if (!edit.ok()) return Outcome::failed;
  const SICA widened = *edit.area;
  std::vector<std::pair<std::string, std::string>> items = {
      {s.name, column_item(s, widened.key_column_count())}};
  if (std::string phrase = sica_default_phrase(widened); !phrase.empty())
    items.emplace_back("@SELECT", phrase);
  if (!write_items(t.dict, items) || !replace_area(t, std::move(edit))) return Outcome::failed;
  CatalogTable columns(session.home, ze_columns);
  (void)columns.write(catalog_key(t.area.schema_name(), t.name, s.name),
                      std::string(1, mark::field) + std::to_string(s.column_number));
  return Outcome::done;
}

Outcome add_check(Altered& t, const TableConstraint& k) {
  sica_constraint check;
  check.name = k.name;
  check.condition = k.condition;
  check.columns = check_columns(t.area, k.condition);
  if (DBcompile_sica_constraint(t.dict, check, true) != SicaEditStatus::done) {
    warning(msg::ddl_check_failed, k.name.empty() ? k.condition : k.name, t.name);
    return Outcome::failed;
  }
  if (!rows_meet(*t.file, t.area, check)) {
    warning(msg::ddl_rows_break, t.name, k.name.empty() ? k.condition : k.name);
    return Outcome::failed;
  }
  return replace_area(t, DBadd_sica_constraint(t.area, check)) ? Outcome::done : Outcome::failed;
}

Outcome add_unique(Altered& t, const TableConstraint& k, const Session& session) {
  Undo undo;
  IndexDefinition index;
  std::optional<sica_column> c;
  if (k.columns.size() > 1) {
    const std::string name =
        k.name.empty() ? t.name + "_UNIQUE" + std::to_string(t.area.section_count(SicaSection::uniques) + 1)
                       : k.name;
    std::optional<IndexDefinition> joined = joined_index(session, t.dict, name, k.columns, t.name, undo);
    if (!joined) return Outcome::failed;
    index = std::move(*joined);
  } else {
    c = DBget_sica_column(t.area, {.name = STR(k.columns.front())});
    // The whole key is unique already.
    if (c && c->key_position != 0 && t.area.key_column_count() == 1) return Outcome::done;
    if (!c || c->key_position != 0) {
      warning(msg::ddl_unique_key_part, t.name, k.columns.front());
      return Outcome::failed;
    }
    index.name = k.name.empty() ? c->name : k.name;
    index.definition = std::to_string(c->column_number);
    index.multi = c->flags & sica_column_flag::multivalued;
  }
  index.no_empty = index.unique = true;
  const std::optional<std::string> list = constraint_columns(t.area, k.columns);
  if (!list) return Outcome::failed;
  if (kestrune::create_index(*t.file, index) != index_result::done) return Outcome::failed;
  undo.add([&t, name = index.name] { (void)kestrune::drop_index(*t.file, name); });
  if (!values_unique(*t.file, index.name)) {
    warning(msg::ddl_rows_not_unique, t.name, index.name);
    return Outcome::failed;
  }
  const sica_uniquec named{index.name, *list, ""};
  if (!replace_area(t, c && k.name.empty() ? DBadd_sica_uniquec(t.area, nullptr, c->column_number)
                                           : DBadd_sica_uniquec(t.area, &named, 0)))
    return Outcome::failed;
  undo.keep();
  return Outcome::done;
}

/// The parent's key values of a reference, to test the rows against.
std::optional<std::vector<std::string>> parent_values(const std::string& path, const sica_refer& r) {
  OwnedFile parent;
  if (!open_file(parent, path)) return std::nullopt;
  std::vector<std::string> values;
  const bool by_key = r.other_columns.starts_with("0 ");
  const int field = by_key ? 0 : std::atoi(r.other_columns.c_str());
  if (!each_row(*parent, [&](STR key, STR record) {
        values.emplace_back(by_key ? std::string(key)
                                   : std::string(dyn_xtract(record, field, 0, 0).value_or("")));
        return true;
      }))
    return std::nullopt;
  std::sort(values.begin(), values.end());
  return values;
}

Outcome add_foreign_key(Altered& t, const TableConstraint& k, Session& session) {
  TableDefinition table;
  table.name = t.name;
  for (const std::string& name : k.columns) {
    const std::optional<sica_column> c = DBget_sica_column(t.area, {.name = STR(name)});
    if (!c) {
      warning(msg::ddl_unknown_column, t.name, name);
      return Outcome::failed;
    }
    ColumnDefinition d;
    d.name = name;
    d.multivalued = c->flags & sica_column_flag::multivalued;
    d.not_null = c->flags & sica_column_flag::not_null;
    table.columns.push_back(d);
  }
  if (k.columns.size() != 1) {
    warning(msg::ddl_foreign_key_one_column, t.name);
    return Outcome::failed;
  }
  TablePlan plan{t.area, {}, {}};
  if (!add_reference(plan, table, session, k.name, k.columns, *k.reference)) return Outcome::failed;
  // Every row's value must be a key of the parent, or empty.
  const std::optional<sica_refer> child = [&]() -> std::optional<sica_refer> {
    for (STR e : plan.area.entries(SicaSection::refers))
      if (const std::optional<sica_refer> r = sica_decode_refer(e); r && !(r->flags & 1) && r->name == k.name)
        return r;
    return std::nullopt;
  }();
  if (!child) return Outcome::failed;
  const std::optional<std::string> parent_path =
      plan.parents.empty() ? std::optional(t.data) : std::optional(plan.parents.front().data_path);
  const std::optional<std::vector<std::string>> keys = parent_values(*parent_path, *child);
  const bool by_key = child->columns.starts_with("0 ");
  const int field = by_key ? 0 : std::atoi(child->columns.c_str());
  if (!keys || !each_row(*t.file, [&](STR key, STR record) {
        const std::string value =
            by_key ? std::string(key) : std::string(dyn_xtract(record, field, 0, 0).value_or(""));
        return value.empty() || std::binary_search(keys->begin(), keys->end(), value);
      })) {
    warning(msg::ddl_rows_break, t.name, k.name.empty() ? k.reference->table : k.name);
    return Outcome::failed;
  }
  Undo undo;
  for (const ParentLink& parent : plan.parents)
    if (!link_parent(parent, undo)) return Outcome::failed;
  if (!store_area(*t.file, plan.area, true)) return Outcome::failed;
  undo.keep();
  return Outcome::done;
}

Outcome drop_constraint(Altered& t, Tokens& tokens, Session& session) {
  const std::string name = parse_name(tokens, "a constraint name");
  expect_end(tokens);
  if (DBget_sica_uniquec(t.area, STR(name), 0, std::nullopt)) {
    OwnedFile& file = t.file;
    if (!replace_area(t, DBdelete_sica_uniquec(t.area, name))) return Outcome::failed;
    (void)kestrune::drop_index(*file, name);
    return Outcome::done;
  }
  if (const std::optional<sica_refer> r = DBget_sica_refer(t.area, STR(name), 0)) {
    if (r->flags & 1) {
      warning(msg::ddl_drop_in_child, name, r->other_table);
      return Outcome::failed;
    }
    Undo undo;
    if (r->other_table != t.name) {
      const std::optional<std::string> parent = table_data_path(session, r->other_table);
      if (parent) {
        OwnedFile file;
        std::optional<SICA> area;
        if (open_file(file, *parent)) area = read_area(*file);
        if (area && DBget_sica_refer(*area, STR(name), 0)) {
          const std::string old = area->bytes();
          SicaEdit edit = DBdelete_sica_refer(*area, name);
          if (!edit.ok() || !store_area(*file, *edit.area, true)) return Outcome::failed;
          undo.add([path = *parent, old] {
            OwnedFile again;
            if (open_file(again, path)) (void)store_area(*again, SICA(old), true);
          });
        }
      }
    }
    SicaEdit edit = DBdelete_sica_refer(t.area, name);
    // A table that references itself holds both entries.
    if (edit.ok() && DBget_sica_refer(*edit.area, STR(name), 0)) edit = DBdelete_sica_refer(*edit.area, name);
    if (!replace_area(t, std::move(edit))) return Outcome::failed;
    undo.keep();
    return Outcome::done;
  }
  SicaEdit edit = DBdelete_sica_constraint(t.area, name);
  if (!edit.ok()) {
    warning(msg::ddl_no_constraint, t.name, name);
    return Outcome::failed;
  }
  return replace_area(t, std::move(edit)) ? Outcome::done : Outcome::failed;
}

Outcome alter_default(Altered& t, Tokens& tokens) {
  const std::string name = parse_name(tokens, "a column name");
  std::optional<sica_column> c = DBget_sica_column(t.area, {.name = STR(name)});
  if (!c) {
    warning(msg::ddl_unknown_column, t.name, name);
    return Outcome::failed;
  }
  c->flags &= ~sica_column_flag::default_mask;
  c->default_literal.clear();
  if (tokens.accept_all("SET DEFAULT")) {
    ColumnDefinition d;
    const Token& v = tokens.peek();
    if (v.kind == TokenKind::text || v.kind == TokenKind::number) {
      d.default_kind = DefaultKind::literal;
      d.default_literal = tokens.next().text;
    } else if (tokens.accept("NULL")) {
      d.default_kind = DefaultKind::null;
    } else if (tokens.accept("USER") || tokens.accept("CURRENT_DATE") || tokens.accept("CURRENT_TIME")) {
      d.default_kind = DefaultKind::at_insert;
    } else {
      syntax_error(tokens, "a literal, NULL, USER, CURRENT_DATE or CURRENT_TIME");
    }
    c->flags |= static_cast<std::uint32_t>(d.default_kind) << 6;
    c->default_literal = d.default_literal;
  } else if (!tokens.accept_all("DROP DEFAULT")) {
    syntax_error(tokens, "SET DEFAULT or DROP DEFAULT");
  }
  expect_end(tokens);
  return replace_area(t, DBput_sica_column(t.area, *c)) ? Outcome::done : Outcome::failed;
}

Outcome switch_trigger(Altered& t, Tokens& tokens, bool disable) {
  std::optional<std::string> name;
  if (!tokens.accept("ALL")) name = parse_name(tokens, "a trigger name or ALL");
  expect_end(tokens);
  SICA changed = t.area;
  if (DBupdate_sica_trigger(changed, name ? std::optional<STR>(*name) : std::nullopt, disable) !=
      SicaEditStatus::done) {
    warning(msg::ddl_no_trigger, t.name, name.value_or("ALL"));
    return Outcome::failed;
  }
  return replace_area(t, {SicaEditStatus::done, std::move(changed)}) ? Outcome::done : Outcome::failed;
}

}  // namespace

Outcome alter_table(Tokens& tokens, Session& session) {
  Altered t;
  t.name = parse_name(tokens, "a table name");
  const std::optional<std::string> path = table_data_path(session, t.name);
  if (!path || !open_file(t.file, *path)) return Outcome::failed;
  std::optional<SICA> area = read_area(*t.file);
  if (!area) {
    warning(msg::ddl_no_table, t.name);
    return Outcome::failed;
  }
  t.area = std::move(*area);
  t.data = *path;
  t.dict = session.directory + "/D_" + t.name;
  if (!session.dba && t.area.owner() != session.user.auth_id && t.area.owner() != sica_owner_everyone) {
    const std::optional<sica_permission> p = sica_load_perms(t.area, session.user);
    if (!p || !(p->privileges & sica_privilege::alter)) {
      warning(msg::ddl_not_permitted, std::string("alter"), t.name);
      return Outcome::failed;
    }
  }
  if (tokens.accept("ADD")) {
    if (!at_table_constraint(tokens)) {
      (void)tokens.accept("COLUMN");
      return add_column(t, tokens, session);
    }
    const TableConstraint k = parse_table_constraint(tokens);
    expect_end(tokens);
    switch (k.kind) {
      case ConstraintKind::check: return add_check(t, k);
      case ConstraintKind::unique: return add_unique(t, k, session);
      case ConstraintKind::foreign_key: return add_foreign_key(t, k, session);
      case ConstraintKind::primary_key: warning(msg::ddl_alter_key, t.name); return Outcome::failed;
    }
  }
  if (tokens.accept_all("DROP CONSTRAINT")) return drop_constraint(t, tokens, session);
  if (tokens.accept("ALTER")) {
    (void)tokens.accept("COLUMN");
    return alter_default(t, tokens);
  }
  if (tokens.accept_all("ENABLE TRIGGER"))
    return may_change_triggers(t.area, session, t.name) ? switch_trigger(t, tokens, false) : Outcome::failed;
  if (tokens.accept_all("DISABLE TRIGGER"))
    return may_change_triggers(t.area, session, t.name) ? switch_trigger(t, tokens, true) : Outcome::failed;
  syntax_error(tokens, "ADD, DROP CONSTRAINT, ALTER COLUMN, ENABLE TRIGGER or DISABLE TRIGGER");
}

}  // namespace kestrune::ddl
