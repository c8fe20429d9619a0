// CREATE [UNIQUE] INDEX name ON file (column, ...) and DROP INDEX name ON file
//
// The file is any file of the account, an SQL table or not; a column is any item of its
// dictionary, a field or a computed one. An index of several columns indexes an I-descriptor
// of the index's name that joins their values with text marks. A UNIQUE index of an SQL table
// is also one of its UNIQUE constraints.

#include <charconv>
#include <set>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/records/dynamic_array.h"
#include "ddl/catalog.h"
#include "ddl/parse.h"
#include "ddl/statement.h"
#include "ddl/tables/table_area.h"
#include "ddl/tables/table_files.h"
#include "file/open/records.h"
#include "interp/machine/program.h"
#include "platform/session/children.h"
#include "record/index/index_build.h"
#include "record/index/index_info.h"
#include "record/index/index_update.h"
#include "record/scan.h"
#include "sqlcat/edit.h"
#include "sqlcat/stored.h"

namespace kestrune::ddl {

namespace {

constexpr char FM = mark::field;

/// The paths of a file of the account, from its VOC entry.
struct FilePaths {
  std::string data, dict;
};

std::optional<FilePaths> file_paths(const Session& session, STR name) {
  OwnedFile voc;
  int status = 0;
  std::string record;
  if (open_file(voc, session.directory + "/VOC")) record = DBread(*voc, name, status);
  if (status != read_status::found || !record.starts_with("F")) {
    warning(msg::ddl_no_file, std::string(name));
    return std::nullopt;
  }
  auto absolute = [&](int field) {
    std::string path(dyn_xtract(record, field, 0, 0).value_or(""));
    if (!path.empty() && path.front() != '/') path = session.directory + "/" + path;
    return path;
  };
  FilePaths paths{absolute(2), absolute(3)};
  if (paths.data.empty()) {
    warning(msg::ddl_no_file, std::string(name));
    return std::nullopt;
  }
  return paths;
}

/// Compiles the I-descriptor `key` of the dictionary in place with the installed compiler, and
/// reads it back.
std::optional<std::string> compiled_item(const Session& session, const std::string& dict,
                                         const std::string& key) {
  if (callunix(session.home + "/bin/cdict", {"cdict", dict, key}) != 0) return std::nullopt;
  OwnedFile file;
  int status = 0;
  if (!open_file(file, dict)) return std::nullopt;
  std::string record = DBread(*file, key, status);
  if (status != read_status::found || !loaditype(record)) return std::nullopt;
  return record;
}

/// What the index of one dictionary item is made from; nothing after a warning.
std::optional<IndexDefinition> item_index(const Session& session, const FilePaths& paths,
                                          const std::string& item, const std::string& file_name) {
  OwnedFile dict;
  int status = 0;
  std::string record;
  if (!paths.dict.empty() && open_file(dict, paths.dict)) record = DBread(*dict, item, status);
  dict.close();
  if (status != read_status::found) {
    warning(msg::ddl_unknown_column, file_name, item);
    return std::nullopt;
  }
  IndexDefinition index;
  index.name = item;
  const std::string type(dyn_xtract(record, 1, 0, 0).value_or(""));
  index.multi = dyn_xtract(record, 6, 0, 0).value_or("").starts_with("M");
  if (type.starts_with("D") || type.starts_with("A") || type.starts_with("S")) {
    index.type = 'D';
    index.definition = std::string(dyn_xtract(record, 2, 0, 0).value_or("0"));
    return index;
  }
  if (!type.starts_with("I")) {
    warning(msg::ddl_not_indexable, item, file_name);
    return std::nullopt;
  }
  index.type = 'I';
  std::optional<std::string> compiled =
      loaditype(record) ? std::optional(record) : compiled_item(session, paths.dict, item);
  if (!compiled) {
    warning(msg::ddl_not_indexable, item, file_name);
    return std::nullopt;
  }
  index.definition = std::move(*compiled);
  return index;
}

/// What a part of a joined index is made from, as its part list records it: a stored field (A
/// and S items without a correlative), the record key, or 0 for anything else.
int part_entry(STR item) {
  const STR type = dyn_xtract(item, 1, 0, 0).value_or(STR{});
  const bool stored = type.starts_with('D') || ((type.starts_with('A') || type.starts_with('S')) &&
                                                dyn_xtract(item, 8, 0, 0).value_or(STR{}).empty());
  const STR location = dyn_xtract(item, 2, 0, 0).value_or(STR{});
  int field = -1;
  const auto [end, error] = std::from_chars(location.data(), location.data() + location.size(), field);
  if (!stored || location.empty() || error != std::errc{} || end != location.data() + location.size() ||
      field < 0)
    return 0;
  return field == 0 ? index_part_record_key : field;
}

}  // namespace

std::optional<IndexDefinition> joined_index(const Session& session, const std::string& dict_path,
                                            const std::string& name, const std::vector<std::string>& columns,
                                            const std::string& file_name, Undo& undo) {
  const FilePaths paths{"", dict_path};
  OwnedFile dict;
  int status = 0;
  if (paths.dict.empty() || !open_file(dict, paths.dict)) {
    warning(msg::ddl_no_file, file_name);
    return std::nullopt;
  }
  (void)DBread(*dict, name, status);
  if (status == read_status::found) {
    warning(msg::ddl_name_taken, name);
    return std::nullopt;
  }
  std::string expression, empty, parts;
  for (const std::string& c : columns) {
    const std::string item = DBread(*dict, c, status);
    if (status != read_status::found) {
      warning(msg::ddl_unknown_column, file_name, c);
      return std::nullopt;
    }
    expression += (expression.empty() ? "" : " : CHAR(251) : ") + c;
    empty += (empty.empty() ? "" : " OR ") + c + " = \"\"";
    if (!parts.empty()) parts += mark::value;
    parts += std::to_string(part_entry(item));
  }
  // A row with an empty (null) part has no value: nulls do not collide. Field 9 lists the parts,
  // so that a query can look a row up by the values of them all.
  expression = "IF " + empty + " THEN \"\" ELSE " + expression;
  if (DBwrite(*dict, name,
              "I" + std::string(1, FM) + expression + FM + FM + name + FM + "20L" + FM + "S" + FM + FM + FM +
                  parts,
              0, status) != WriteResult::written) {
    warning(msg::ddl_catalog_unwritable, paths.dict, name);
    return std::nullopt;
  }
  dict.close();
  undo.add([path = paths.dict, name] {
    OwnedFile again;
    if (open_file(again, path)) (void)DBdelete(*again, name, 0);  // an undo goes as far as it can
  });
  std::optional<std::string> compiled = compiled_item(session, paths.dict, name);
  if (!compiled) {
    warning(msg::ddl_not_indexable, name, file_name);
    return std::nullopt;
  }
  IndexDefinition index;
  index.name = name;
  index.type = 'I';
  index.definition = std::move(*compiled);
  return index;
}

bool values_unique(FDESC& file, STR name) {
  const AKDESC* index = nullptr;
  for (const std::unique_ptr<AKDESC>& i : file.indexes)
    if (i->name == name) index = i.get();
  if (!index) return false;
  std::set<std::string> seen;
  ScanState state;
  STR key, record;
  std::int64_t count = 0;
  bool unique = true;
  for (int mode = scan_mode::start; unique; mode = scan_mode::next) {
    const int result = DBscan(file, mode, key, record, 0, false, count, &state);
    if (result != scan_result::key) {
      unique = result == scan_result::end || result == scan_result::empty;
      break;
    }
    const std::optional<std::string> values = index_values(file, *index, key, record);
    if (!values) {
      unique = false;
      break;
    }
    std::vector<STR> heap;
    std::set<std::string> own;
    const int n = ak_value_heap_build(heap, *values, index->multi == 'M');
    for (int i = 0; i < n; ++i) {
      const std::string v(heap[static_cast<std::size_t>(i)]);
      if (!v.empty() && own.insert(v).second && !seen.insert(v).second) unique = false;
    }
  }
  (void)DBscan(file, scan_mode::end, key, record, 0, false, count, &state);
  return unique;
}

namespace {

// The file an index statement names, open, with its catalog area when it is an SQL table.
struct IndexedFile {
  OwnedFile file;
  std::optional<SICA> area;
};

bool open_indexed(const FilePaths& paths, IndexedFile& out) {
  if (!open_file(out.file, paths.data)) return false;
  out.area = read_area(*out.file);
  return true;
}

// Anyone may index a plain file; an SQL table's indexes are its owner's and an administrator's,
// and with `alter_right` also those of a user holding ALTER. Warns when the user may not.
bool may_index(const IndexedFile& target, const Session& session, const std::string& file_name,
               bool alter_right) {
  const std::optional<SICA>& area = target.area;
  if (!area || session.dba || area->owner() == session.user.auth_id || area->owner() == sica_owner_everyone)
    return true;
  if (alter_right) {
    const std::optional<sica_permission> p = sica_load_perms(*area, session.user);
    if (p && (p->privileges & sica_privilege::alter)) return true;
  }
  warning(msg::ddl_not_permitted, std::string("index"), file_name);
  return false;
}

Outcome make_index(Tokens& tokens, Session& session, bool unique) {
  const std::string name = parse_name(tokens, "an index name");
  if (!tokens.accept("ON")) syntax_error(tokens, "ON");
  const std::string file_name = parse_name(tokens, "a file name");
  const std::vector<std::string> columns = parse_name_list(tokens, "a column name");
  expect_end(tokens);

  const std::optional<FilePaths> paths = file_paths(session, file_name);
  IndexedFile target;
  if (!paths || !open_indexed(*paths, target) || !may_index(target, session, file_name, true))
    return Outcome::failed;
  OwnedFile& file = target.file;
  std::optional<SICA>& area = target.area;
  Undo undo;
  std::optional<IndexDefinition> index;
  if (columns.size() == 1) {
    index = item_index(session, *paths, columns.front(), file_name);
    if (index) index->name = name;
  } else {
    index = joined_index(session, paths->dict, name, columns, file_name, undo);
  }
  if (!index) return Outcome::failed;
  index->unique = unique;
  index->no_empty = unique;  // empty values are nulls, which may repeat
  if (kestrune::create_index(*file, *index) != index_result::done) return Outcome::failed;
  undo.add([&file, name] { (void)kestrune::drop_index(*file, name); });
  if (unique && !values_unique(*file, name)) {
    warning(msg::ddl_rows_not_unique, file_name, name);
    return Outcome::failed;
  }
  if (unique && area) {
    const std::optional<std::string> list = constraint_columns(*area, columns);
    if (!list) return Outcome::failed;
    const sica_uniquec entry{name, *list, ""};
    SicaEdit edit = DBadd_sica_uniquec(*area, &entry, 0);
    if (!edit.ok() || !store_area(*file, std::move(*edit.area), true)) {
      warning(msg::ddl_step_failed, file_name, std::string("recording the UNIQUE constraint"));
      return Outcome::failed;
    }
  }
  undo.keep();
  return Outcome::done;
}

}  // namespace

Outcome create_index(Tokens& tokens, Session& session) { return make_index(tokens, session, false); }
Outcome create_unique_index(Tokens& tokens, Session& session) { return make_index(tokens, session, true); }

Outcome drop_index(Tokens& tokens, Session& session) {
  const std::string name = parse_name(tokens, "an index name");
  if (!tokens.accept("ON")) syntax_error(tokens, "ON");
  const std::string file_name = parse_name(tokens, "a file name");
  expect_end(tokens);
  const std::optional<FilePaths> paths = file_paths(session, file_name);
  IndexedFile target;
  if (!paths || !open_indexed(*paths, target) || !may_index(target, session, file_name, false))
    return Outcome::failed;
  OwnedFile& file = target.file;
  std::optional<SICA>& area = target.area;
  // A UNIQUE constraint kept by this index goes with it.
  if (area && DBget_sica_uniquec(*area, STR(name), 0, std::nullopt)) {
    SicaEdit edit = DBdelete_sica_uniquec(*area, name);
    if (!edit.ok() || !store_area(*file, std::move(*edit.area), true)) {
      warning(msg::ddl_step_failed, file_name, std::string("removing the UNIQUE constraint"));
      return Outcome::failed;
    }
  }
  return kestrune::drop_index(*file, name) == index_result::done ? Outcome::done : Outcome::failed;
}

}  // namespace kestrune::ddl
