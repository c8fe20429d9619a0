#pragma once
// The compile result of CREATE VIEW: the view's query is parsed without running, and one line
// of text describes the view for the definition program that stores it: its columns with their
// SQL types and attributes, the place of each updatable column in the base table, the base
// tables and columns it reads. engine/exec/view/README.md says how the line is used.

#include <cstdint>
#include <string>

#include "base/str.h"
#include "query/model/block.h"

namespace kestrune {

/// The name under which a compile only checks whether a view could be updated: the reasons it
/// cannot are shown, and such a view is written as a FAILURE.
inline constexpr STR probe_view_name = "PrObEvIeW";

/// How far a view can be updated.
enum class ViewUpdateKind : int {
  none = 0,          // not updatable, or no column reads a base field
  keys_missing = 1,  // updatable, but a key column of a base table is not a view column
  keyed = 2,         // updatable, with every key column of every base table among the columns
  fixed = 7,         // every key column present, but not updatable
};

/// Writes the compile result of the view `name` whose query is `block` to the file at `path`.
/// 0 when written (SUCCESS or FAILURE); -1 after warning 950089 when the file cannot be made.
int write_view_compile_result(query_block& block, STR name, STR path);

/// What `column_sql_type` works out besides the code.
struct SqlColumnType {
  int code = -1;  // `sql_type_code`, or -1 when it cannot be derived
  int length = 0;
  int scale = 0;
  std::uint32_t flags = 0;  // the catalog column's flags (NOT NULL, UNIQUE, ROWUNIQUE, default kind)
  std::string default_literal;
};
/// The SQL type of an output column of a query.
SqlColumnType column_sql_type(query_block& block, const column_spec& column);
/// The type's text in a compile result, ending with a blank; empty for -1.
std::string sql_type_text(const SqlColumnType& type);

/// How far the view whose query is `block` can be updated; with `report` each reason is shown.
ViewUpdateKind view_updatable_kind(query_block& block, bool report);

}  // namespace kestrune
