#pragma once
// Making an SQL table's files whole or not at all: the data file with its catalog area and the
// indexes of its UNIQUE constraints, the dictionary, the referenced-by entries of its parents,
// the catalog records and the VOC entry.

#include "ddl/definition.h"
#include "ddl/statement.h"
#include "ddl/tables/table_area.h"
#include "record/index/index_build.h"

namespace kestrune::ddl {

/// Makes the table `table` of the session's schema. Nothing is left of it on failure.
Outcome make_table(const TableDefinition& table, Session& session);

/// The dictionary item of a column of the area.
std::string column_item(const sica_column& column, int key_columns);

/// Rewrites the catalog area of the open file, keeping the old area until the new one is in
/// place; false after a warning.
bool store_area(FDESC& file, SICA area, bool replace);

/// Adds the referenced-by entry to a parent table, keeping its old area for the undo.
bool link_parent(const ParentLink& parent, Undo& undo);

/// Writes dictionary items (key, record) into the dictionary at `path`.
bool write_items(const std::string& path, const std::vector<std::pair<std::string, std::string>>& items);

/// The I-descriptor index that joins the values of `columns` with text marks (empty when one of
/// them is empty), written into the dictionary at `dict_path` under `name` and compiled there.
/// Nothing after a warning; the item goes with `undo`.
std::optional<IndexDefinition> joined_index(const Session& session, const std::string& dict_path,
                                            const std::string& name, const std::vector<std::string>& columns,
                                            const std::string& file_name, Undo& undo);

/// A record of a catalog table: the table's name, the key and the record.
using CatalogRecord = std::pair<const char*, std::pair<std::string, std::string>>;

/// Writes each record into its catalog table, each write taken back by `undo`. False after a
/// warning.
bool write_catalog_records(const Session& session, const std::vector<CatalogRecord>& records, Undo& undo);

/// Writes the VOC entry that names the data file `name` and its dictionary "D_" `name`. False
/// after a warning.
bool write_file_pointer(const Session& session, STR name);

/// True when no two records of the open file give one non-empty value of its index `name`.
bool values_unique(FDESC& file, STR name);

/// May the session's user create tables in its schema?
bool may_create_in_schema(const Session& session);

/// True, after a warning, when the VOC or the account's directory already holds `name`.
bool name_taken(const Session& session, STR name);

}  // namespace kestrune::ddl
