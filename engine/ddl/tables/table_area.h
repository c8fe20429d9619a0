#pragma once
// The catalog area of a new table, built from its definition: its columns, the UNIQUE, CHECK
// and references entries, its associations, and the owner's privileges. What a definition
// cannot be is reported, and nothing is built.

#include <optional>
#include <string>
#include <vector>

#include "ddl/definition.h"
#include "ddl/statement.h"
#include "sqlcat/area.h"

namespace kestrune::ddl {

/// The catalog column of a column definition; a key part is NOT NULL whatever its definition
/// says.
sica_column catalog_column(const ColumnDefinition& c, bool key);

/// A UNIQUE constraint that an index enforces: the index's name and the column it indexes.
struct UniqueIndex {
  std::string name;
  std::string column;
  int field = 0;                     // the column's field number; 0 for the record id
  std::vector<std::string> columns;  // a constraint of several columns: all of them
};

/// A parent table referenced by the new one, with the referenced-by entry it is to get.
struct ParentLink {
  std::string table;
  std::string data_path;
  sica_refer referenced_by;
};

/// What the new table's files are made from.
struct TablePlan {
  SICA area;
  std::vector<UniqueIndex> indexes;
  std::vector<ParentLink> parents;
};

/// Adds one foreign key of `table` to the plan: its references entry, and the referenced-by
/// entry of the parent (in the plan's own area when the table references itself). False after
/// a warning.
bool add_reference(TablePlan& plan, const TableDefinition& table, const Session& session,
                   const std::string& name, const std::vector<std::string>& columns, const Reference& r);

/// Checks the definition and builds the plan. Nothing after a warning.
std::optional<TablePlan> plan_table(const TableDefinition& table, const Session& session);

/// The column list of a referential or UNIQUE entry: data columns by number, key parts as the
/// token 0 followed by the key position. Nothing when a name is not a column of the area.
std::optional<std::string> constraint_columns(const SICA& area, const std::vector<std::string>& names);

/// The data path of an SQL table named in this account's VOC; nothing after a warning when
/// the VOC names no file of that name.
std::optional<std::string> table_data_path(const Session& session, STR table);
/// The column list of a CHECK entry: the data column numbers that `condition` names, 0 for a
/// key column, each once, in the order met.
std::string check_columns(const SICA& area, STR condition);

/// Reads the catalog area of the open file; nothing when it has none or it cannot be decoded.
std::optional<SICA> read_area(FDESC& file);

}  // namespace kestrune::ddl
