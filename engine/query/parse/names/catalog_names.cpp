#include "query/parse/names/catalog_names.h"

#include <cstddef>
#include <vector>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/records/dynamic_array.h"
#include "base/text/strings.h"
#include "file/descriptor.h"
#include "file/header.h"
#include "file/header_io.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "query/parse/query_files.h"
#include "sqlcat/lookup.h"
#include "sqlcat/state.h"

namespace kestrune {

namespace {

enum CatalogFileKind { schema_file = 0, tables_file = 1 };

std::string field(STR record, int n) { return dyn_extract(record, n, 0, 0); }

std::string pointer_of(STR data_path, STR dictionary_path, STR association) {
  std::string pointer(catalog_pointer_text);
  pointer += mark::field;
  pointer += data_path;
  pointer += mark::field;
  pointer += dictionary_path;
  for (int n = 4; n <= 9; ++n) pointer += mark::field;
  pointer += association;
  return pointer;
}

// A dictionary record that an association table can stand on: an association phrase, or a
// field that holds several values (a D or I item marked M, an A or S item that is multivalued
// or controls or depends on others).
bool names_association(STR record) {
  const std::string type = field(record, 1);
  if (type.starts_with("PH")) return true;
  if (type.starts_with("D") || type.starts_with("I")) return field(record, 6).starts_with("M");
  if (type.starts_with("A") || type.starts_with("S")) {
    if (field(record, 5).starts_with("M")) return true;
    const std::string controls = field(record, 4);
    return controls.size() >= 2 && (controls[0] == 'C' || controls[0] == 'D') && controls[1] == ';';
  }
  return false;
}

}  // namespace

bool is_catalog_pointer(STR record) { return field(record, 1) == catalog_pointer_text; }

CatalogNames::CatalogNames(QueryFiles& files, FDESC& voc, std::string catalog_directory,
                           std::string home_dictionary)
    : files_(files),
      voc_(voc),
      directory_(std::move(catalog_directory)),
      home_dictionary_(std::move(home_dictionary)) {}

CatalogNames::~CatalogNames() = default;

FDESC* CatalogNames::catalog_file(int which) {
  std::shared_ptr<FDESC>& file = which == schema_file ? schemas_ : tables_;
  bool& tried = which == schema_file ? schemas_tried_ : tables_tried_;
  if (!tried && !directory_.empty()) {
    tried = true;
    file = files_.open_path(directory_ + (which == schema_file ? "/ZE_SCHEMA" : "/ZE_TABLES"));
  }
  return file.get();
}

std::optional<std::string> CatalogNames::table_record(STR key) {
  FDESC* tables = catalog_file(tables_file);
  if (!tables) return std::nullopt;
  return files_.read(*tables, key);
}

std::optional<std::string> CatalogNames::dictionary_read(STR dictionary_path, STR id) {
  const std::shared_ptr<FDESC> dictionary = files_.open_path(dictionary_path);
  if (!dictionary) return std::nullopt;
  return files_.read(*dictionary, id);
}

bool CatalogNames::catalog_association(STR data_path, STR name) {
  const std::shared_ptr<FDESC> data = files_.open_path(data_path);
  return data && data->sql && sica_find_entry(data->sql->area, name).has_value();
}

const std::string& CatalogNames::account_schema_load() {
  if (schema_) return *schema_;
  schema_.emplace();
  const std::optional<FieldPosition> area = field_position(voc_.layout, header_field::voc_area);
  // The area's last two bytes are never text.
  if (!area || area->size < 2) return *schema_;
  std::vector<std::byte> bytes(static_cast<std::size_t>(area->size));
  if (!read_header_bytes(voc_, voc_.handle, header_field::voc_area, bytes)) return *schema_;
  std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size() - 2);
  text.resize(std::min(text.size(), text.find('\0')));
  *schema_ = std::move(text);
  return *schema_;
}

std::string CatalogNames::remote_file_pointer_make(STR word, STR record, STR key, bool force) {
  const std::string kind = field(record, 2);
  if (kind.starts_with("A") && catalog_file(tables_file)) {
    // The association's name follows the schema, the text mark, the table's name and one
    // joining character.
    const std::size_t mark_at = key.find(mark::text);
    const std::size_t from = mark_at == STR::npos ? key.size() : mark_at + 1 + field(record, 3).size() + 1;
    return pointer_of(field(record, 6), field(record, 7), from < key.size() ? key.substr(from) : STR());
  }
  const std::string pointer = pointer_of(field(record, 6), field(record, 7), sql_null_text());
  const QueryFiles::LockedRead existing = files_.read_locked(voc_, word);
  using Outcome = QueryFiles::LockedRead::Outcome;
  // A VOC record that cannot be read is never written over: the name is someone's.
  if (existing.outcome == Outcome::failed || (existing.outcome == Outcome::found && !force)) {
    files_.release(voc_, word);
    if (existing.outcome == Outcome::found && existing.record == pointer) return pointer;
    warning(msg::query_catalog_name_taken, word);
    return {};
  }
  if (!files_.write(voc_, word, pointer)) {
    files_.release(voc_, word);
    warning(msg::query_catalog_pointer_unwritable, word, STR());
  }
  return pointer;
}

std::string CatalogNames::assoc_table_pointer(STR key, const CatalogWord& where) {
  const std::size_t mark_at = key.find(mark::text);
  if (mark_at == STR::npos) return {};
  const std::string& schema = account_schema_load();
  for (std::size_t at = key.find('_', mark_at + 1); at != STR::npos; at = key.find('_', at + 1)) {
    if (where.delimited && at != mark_at + 1 + where.underscore_at) continue;
    const STR prefix = key.substr(0, at);
    const STR rest = key.substr(at + 1);
    if (rest.empty()) continue;
    std::string data_path, dictionary_path;
    bool base_table = false;  // its catalog area may be read for its associations
    if (const std::optional<std::string> table = table_record(prefix)) {
      data_path = field(*table, 6);
      dictionary_path = field(*table, 7);
      base_table = field(*table, 2) == "BASE";
    } else if (!schema.empty() && prefix.size() > schema.size() && prefix.starts_with(schema) &&
               prefix[schema.size()] == mark::text) {
      const STR name = prefix.substr(schema.size() + 1);
      const std::optional<std::string> data = files_.voc_path(name, "");
      const std::optional<std::string> dictionary = files_.voc_path(name, "DICT");
      if (!data || !dictionary) continue;
      data_path = *data;
      dictionary_path = *dictionary;
    } else {
      continue;
    }
    const std::optional<std::string> member = dictionary_read(dictionary_path, rest);
    if ((member && names_association(*member)) || (base_table && catalog_association(data_path, rest)))
      return pointer_of(data_path, dictionary_path, rest);
  }
  return {};
}

std::optional<std::string> CatalogNames::refresh_pointer(STR word) {
  const std::size_t dot = word.find('.');
  if (dot == STR::npos || dot == 0) return std::nullopt;
  const std::optional<std::string> pointer = files_.voc_record(word);
  if (!pointer || !is_catalog_pointer(*pointer)) return std::nullopt;
  std::string key(word);
  key[dot] = mark::text;
  const std::optional<std::string> record = table_record(key);
  if (!record) return std::nullopt;
  std::string made = remote_file_pointer_make(word, *record, key, true);
  if (made.empty()) return std::nullopt;
  return made;
}

std::string CatalogNames::sql_temp_pointer(STR word) const {
  return pointer_of(word, home_dictionary_, sql_null_text());
}

std::string CatalogNames::sql_trigger_pointer(STR, STR schema, STR table) {
  std::string key(schema);
  key += mark::text;
  key += table;
  if (const std::optional<std::string> record = table_record(key))
    return pointer_of(field(*record, 6), field(*record, 7), sql_null_text());
  const std::optional<std::string> voc = files_.read(voc_, table);
  if (!voc || !field(*voc, 1).starts_with('F')) return {};
  return pointer_of(field(*voc, 2), field(*voc, 3), sql_null_text());
}

std::optional<std::string> CatalogNames::table_pointer(STR word, const CatalogWord& where) {
  const auto resolved = [](std::string pointer) -> std::optional<std::string> {
    if (pointer.empty()) return std::nullopt;
    return pointer;
  };
  const std::size_t dot = where.delimited ? (where.dot_at ? where.dot_at : STR::npos) : word.find('.');
  if (dot != STR::npos && dot > 0 && dot + 1 < word.size() && catalog_file(schema_file) &&
      catalog_file(tables_file)) {
    const STR schema = word.substr(0, dot);
    if (files_.read(*catalog_file(schema_file), schema)) {
      std::string key(word);
      key[dot] = mark::text;
      if (const std::optional<std::string> record = table_record(key)) {
        if (auto pointer = resolved(remote_file_pointer_make(word, *record, key, false))) return pointer;
      } else {
        CatalogWord split = where;
        if (split.underscore_at > dot) split.underscore_at -= dot + 1;
        if (auto pointer = resolved(assoc_table_pointer(key, split))) return pointer;
      }
    }
  }
  if (word.find('_') == STR::npos || !catalog_file(tables_file)) return std::nullopt;
  const std::string& schema = account_schema_load();
  std::string key = schema;
  key += mark::text;
  key += word;
  if (!schema.empty() && !(where.delimited && where.underscore_at)) {
    if (const std::optional<std::string> record = table_record(key))
      return resolved(remote_file_pointer_make(word, *record, key, false));
  }
  return resolved(assoc_table_pointer(key, where));
}

}  // namespace kestrune
