#pragma once
// Table names that only the SQL catalog knows: SCHEMA.TABLE, a table of the account's own schema
// whose name holds an underscore, TABLE_ASSOC (an association of a table used as a table of its
// own), and @TMP. Each becomes a VOC-style file pointer that the lexer classifies like any F
// record: field 1 the text below, field 2 the data path, field 3 the dictionary path, field 9
// the association name, or the one-byte null value when the pointer stands for no association.

#include <memory>
#include <optional>
#include <string>

#include "base/str.h"

namespace kestrune {

struct FDESC;
class QueryFiles;

/// Field 1 of a file pointer made from the catalog.
inline constexpr STR catalog_pointer_text = "File pointer created by SQL for remote access";

/// Where the lexer recorded the joins of a delimited identifier: the dot of SCHEMA.TABLE and the
/// underscore of TABLE_ASSOC (0 when none). Such a word is split only there.
struct CatalogWord {
  bool delimited = false;
  std::size_t dot_at = 0, underscore_at = 0;
};

/// The catalog files ZE_SCHEMA and ZE_TABLES of one statement, opened on first need and closed
/// with the object; a file that cannot be opened leaves the names that need it unresolved.
class CatalogNames {
 public:
  /// `catalog_directory` holds ZE_SCHEMA and ZE_TABLES; `home_dictionary` is the path of the
  /// installation's DICT.DICT. The VOC and `files` must outlive the object.
  CatalogNames(QueryFiles& files, FDESC& voc, std::string catalog_directory, std::string home_dictionary);
  ~CatalogNames();
  CatalogNames(const CatalogNames&) = delete;
  CatalogNames& operator=(const CatalogNames&) = delete;

  /// The pointer of a table-name word with a dot or an underscore; none when the catalog does
  /// not resolve it.
  std::optional<std::string> table_pointer(STR word, const CatalogWord& where);

  /// The pointer of a ZE_TABLES `record` found under `key` for `word`. A base table's pointer is
  /// kept in the VOC under `word` (written when absent or when `force`; a different record
  /// already there gives warning 1540 and the null string, a failed write warning 1539); an
  /// association table's is only returned.
  std::string remote_file_pointer_make(STR word, STR record, STR key, bool force);
  /// The pointer of TABLE_ASSOC named by `key` (schema, text mark, word): the table's data and
  /// dictionary with the association as field 9; the null string when no split of the word at
  /// an underscore names a table and one of its associations or multivalued fields.
  std::string assoc_table_pointer(STR key, const CatalogWord& where);
  /// The pointer of a SCHEMA.TABLE `word` whose VOC record the catalog made, made again with
  /// the force flag; none when the VOC record is no such pointer or ZE_TABLES lacks the table.
  std::optional<std::string> refresh_pointer(STR word);
  /// The pointer of @TMP: the account's file of that name with the installation's DICT.DICT.
  std::string sql_temp_pointer(STR word) const;
  /// The pointer of @OLD or @NEW: the data and dictionary of the running trigger's table, found
  /// in ZE_TABLES, else through the VOC under the table's name; the null string when neither
  /// has it.
  std::string sql_trigger_pointer(STR word, STR schema, STR table);
  /// The account's SQL schema, read once from its VOC; empty when it has none.
  const std::string& account_schema_load();

  /// Whether ZE_TABLES can be read.
  bool tables_available() { return catalog_file(1) != nullptr; }
  /// The ZE_TABLES record of `key`; none when it is absent or ZE_TABLES cannot be opened.
  std::optional<std::string> table_record(STR key);

 private:
  FDESC* catalog_file(int which);
  std::optional<std::string> dictionary_read(STR dictionary_path, STR id);
  // Whether the catalog area of the table at `data_path` has the association `name`.
  bool catalog_association(STR data_path, STR name);

  QueryFiles& files_;
  FDESC& voc_;
  std::string directory_, home_dictionary_;
  std::shared_ptr<FDESC> schemas_, tables_;
  bool schemas_tried_ = false, tables_tried_ = false;
  std::optional<std::string> schema_;
};

/// Whether `record` is a file pointer made from the catalog.
bool is_catalog_pointer(STR record);

}  // namespace kestrune
