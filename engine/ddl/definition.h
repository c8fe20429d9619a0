#pragma once
// What a CREATE TABLE or ALTER TABLE says, as parsed: the columns with their types and column
// constraints, and the table constraints. Names are as written (upper-cased unless quoted).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::ddl {

/// A column's SQL type, with the conversion and format codes it gives the column.
struct ColumnType {
  std::int16_t code = 6;  // the catalog area's SQL type code
  std::int16_t size = 0;  // length or precision
  int scale = 0;
  std::string conversion, format;
};

/// A referential action of ON DELETE and ON UPDATE: the catalog area's numbers.
enum class RefAction : std::uint32_t { none = 0, set_default = 1, set_null = 2, cascade = 3 };

/// REFERENCES table [(columns)] [ON DELETE ...] [ON UPDATE ...].
struct Reference {
  std::string table;
  std::vector<std::string> columns;  // empty: the parent's primary key
  RefAction on_delete = RefAction::none, on_update = RefAction::none;
};

/// What DEFAULT gives a column: the catalog area's default kinds.
enum class DefaultKind : std::uint32_t { none = 0, null = 1, at_insert = 2, literal = 3 };

struct ColumnDefinition {
  std::string name;
  ColumnType type;
  bool multivalued = false;
  std::string association;  // ASSOC name of a multivalued column
  bool association_key = false;
  DefaultKind default_kind = DefaultKind::none;
  std::string default_literal;
  bool not_null = false, not_empty = false, unique = false, row_unique = false, primary_key = false;
  std::string not_null_name, unique_name;
  std::optional<Reference> reference;
  std::string reference_name;
  std::vector<std::pair<std::string, std::string>> checks;  // name, condition
  std::string display_format, display_conversion;           // FORMAT and CONV as written
};

enum class ConstraintKind { primary_key, unique, foreign_key, check };

struct TableConstraint {
  ConstraintKind kind = ConstraintKind::check;
  std::string name;
  std::vector<std::string> columns;
  std::optional<Reference> reference;
  std::string condition;
};

struct TableDefinition {
  std::string name;
  std::vector<ColumnDefinition> columns;
  std::vector<TableConstraint> constraints;
  /// Associations named by the columns: name and member names, in the order met.
  std::vector<std::pair<std::string, std::vector<std::string>>> associations;
  int file_type = 30;
};

}  // namespace kestrune::ddl
