#pragma once
// Making an SQL table's files whole or not at all: the data file with its catalog area and the
// indexes of its UNIQUE constraints, the dictionary, the referenced-by entries of its parents,
// the catalog records and the VOC entry.

#include "ddl/definition.h"
#include "ddl/statement.h"
#include "ddl/table_area.h"

namespace kestrune::ddl {

/// Makes the table `table` of the session's schema. Nothing is left of it on failure.
Outcome make_table(const TableDefinition& table, Session& session);

/// The dictionary item of a column of the area.
std::string column_item(const sica_column& column, int key_columns);

/// Rewrites the catalog area of the open file, keeping the old area until the new one is in
/// place; false after a warning.
bool store_area(FDESC& file, SICA area, bool replace);

/// May the session's user create tables in its schema?
bool may_create_in_schema(const Session& session);

/// True, after a warning, when the VOC or the account's directory already holds `name`.
bool name_taken(const Session& session, STR name);

}  // namespace kestrune::ddl
