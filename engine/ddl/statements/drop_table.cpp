// DROP TABLE name [CASCADE | RESTRICT]
//
// A table that another table references is dropped only with CASCADE, which takes the
// references out of those tables. The files go last, once nothing else can fail.

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/records/dynamic_array.h"
#include "ddl/catalog.h"
#include "ddl/parse.h"
#include "ddl/statement.h"
#include "ddl/tables/table_area.h"
#include "ddl/tables/table_files.h"
#include "file/open/create.h"
#include "file/open/records.h"
#include "os/file.h"
#include "sqlcat/edit.h"
#include "sqlcat/stored.h"

namespace kestrune::ddl {

namespace {

/// Removes the referential entries of the table at `path` that name `other` and (when given)
/// the constraint `name`, keeping the old area for the undo.
bool unlink_table(const std::string& path, STR other, bool referenced_by, Undo& undo) {
  OwnedFile file;
  if (!open_file(file, path)) return false;
  std::string old;
  if (DBreadSICA(*file, old) != SicaReadStatus::found) return true;
  std::optional<SICA> area = DBdecodeSICA(old);
  if (!area) return false;
  bool changed = false;
  for (bool again = true; again;) {
    again = false;
    for (STR e : area->entries(SicaSection::refers)) {
      const std::optional<sica_refer> r = sica_decode_refer(e);
      if (!r || r->other_table != other || ((r->flags & 1) != 0) != referenced_by) continue;
      // Unnamed entries too: the entry is taken out where it lies.
      const std::int32_t at = static_cast<std::int32_t>(e.data() - area->bytes().data());
      sica_splice(*area, SicaSection::refers, at, static_cast<std::int32_t>(e.size()), {}, -1);
      sica_set_action_bits(*area);
      changed = again = true;
      break;
    }
  }
  if (!changed) return true;
  if (!store_area(*file, std::move(*area), true)) return false;
  undo.add([path, old] {
    OwnedFile again;
    if (open_file(again, path)) (void)DBupdateSICA(*again, old, true);
  });
  return true;
}

bool may_change(const SICA& area, const Session& session) {
  return session.dba || area.owner() == session.user.auth_id || area.owner() == sica_owner_everyone;
}

}  // namespace

Outcome drop_table(Tokens& tokens, Session& session) {
  const std::string name = parse_name(tokens, "a table name");
  const bool cascade = tokens.accept("CASCADE");
  if (!cascade) (void)tokens.accept("RESTRICT");
  expect_end(tokens);

  const std::optional<std::string> path = table_data_path(session, name);
  if (!path) return Outcome::failed;
  std::optional<SICA> area;
  {
    OwnedFile file;
    if (open_file(file, *path)) area = read_area(*file);
  }
  if (!area || area->section_count(SicaSection::table_info) > 12) {
    warning(msg::ddl_no_table, name);
    return Outcome::failed;
  }
  if (!may_change(*area, session)) {
    warning(msg::ddl_not_permitted, std::string("drop"), name);
    return Outcome::failed;
  }
  std::vector<sica_refer> refers;
  for (STR e : area->entries(SicaSection::refers))
    if (std::optional<sica_refer> r = sica_decode_refer(e); r && r->other_table != name) refers.push_back(*r);
  for (const sica_refer& r : refers)
    if ((r.flags & 1) && !cascade) {
      warning(msg::ddl_table_referenced, name, r.other_table);
      return Outcome::failed;
    }

  Undo undo;
  for (const sica_refer& r : refers) {
    const std::optional<std::string> other = table_data_path(session, r.other_table);
    // A table gone already holds nothing to take back.
    if (!other) continue;
    if (!unlink_table(*other, name, !(r.flags & 1), undo)) {
      warning(msg::ddl_step_failed, name, "the references of " + r.other_table);
      return Outcome::failed;
    }
  }
  std::vector<std::pair<const char*, std::string>> keys = {
      {ze_tables, catalog_key(area->schema_name(), name)}};
  for (STR e : area->entries(SicaSection::columns))
    if (const std::optional<sica_column> c = sica_decode_column(e))
      keys.emplace_back(ze_columns, catalog_key(area->schema_name(), name, c->name));
  for (STR e : area->entries(SicaSection::assocs))
    if (const std::optional<sica_assoc> a = sica_decode_assoc(e))
      keys.emplace_back(ze_assoc, catalog_key(area->schema_name(), name) + "_" + a->name);
  for (const auto& [catalog, key] : keys) {
    CatalogTable file(session.home, catalog);
    const std::optional<std::string> record = file.read(key);
    if (!record) continue;
    if (!file.remove(key)) {
      warning(msg::ddl_catalog_unwritable, std::string(catalog), key);
      return Outcome::failed;
    }
    undo.add([home = session.home, catalog = catalog, key = key, record = *record] {
      CatalogTable again(home, catalog);
      (void)again.write(key, record);
    });
  }
  std::string voc_record;
  {
    OwnedFile voc;
    int status = 0;
    if (open_file(voc, session.directory + "/VOC")) voc_record = DBread(*voc, name, status);
    if (status != read_status::found || DBdelete(*voc, name, 0) != WriteResult::written) {
      warning(msg::ddl_step_failed, name, std::string("removing its VOC entry"));
      return Outcome::failed;
    }
  }
  undo.keep();
  std::string dict(dyn_xtract(voc_record, 3, 0, 0).value_or(""));
  if (!dict.empty() && dict.front() != '/') dict = session.directory + "/" + dict;
  for (const std::string& gone : {*path, dict, session.directory + "/I_" + name}) {
    os::FileInfo info;
    if (!gone.empty() && os::path_info(gone, info).ok()) remove_new_file(gone);
  }
  return Outcome::done;
}

}  // namespace kestrune::ddl
