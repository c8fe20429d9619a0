#pragma once
// Column and association look-ups in a decoded catalog area. None changes the area. Each walks
// its section in stored order and stops at the first match: by name exactly (case-sensitive);
// by number, a non-zero key position selects that key part, else a non-zero column number that
// data column. A name, when given, is used and the numbers are ignored.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/str.h"
#include "sqlcat/area.h"

namespace kestrune {

struct FDESC;

/// How a column is selected: by `name` when it is set, else by key position, else by number.
struct SicaSelector {
  std::optional<STR> name{};
  int column_number = 0;
  int key_position = 0;
  bool given() const { return name.has_value() || column_number != 0 || key_position != 0; }
};

/// The first matching column; nothing when no selector is given, the table has no columns, or
/// nothing matches.
std::optional<sica_column> DBget_sica_column(const SICA& area, SicaSelector which);

/// 1 when a column of exactly that name exists, 0 when none does.
int DBfind_sica_column(const SICA& area, STR name);

/// What `sica_find_column` reports of one column.
enum class SicaAttribute {
  type_and_size = 1,     // out1 SQL type, out2 size
  name = 2,              // needs a number or key position; the name in the result
  conversion = 3,        // the conversion in the result; out1, out2 type and size
  key_and_number = 4,    // needs a name; out1 key position, out2 column number
  null_constraints = 5,  // out1 NOT NULL bit, out2 NOT EMPTY bit
};

/// The answer of `sica_find_column`: the two numbers and, for the name and conversion, the text
/// (empty when the column's is).
struct SicaFound {
  std::int32_t out1 = 0, out2 = 0;
  std::string text;
};

/// One attribute of one column. Nothing when no selector is given, the table has no columns, the
/// attribute's needs are not met, or nothing matches. `outputs` tells which outputs the caller
/// asked for (selectors 1, 4 and 5 need both).
std::optional<SicaFound> sica_find_column(const SICA& area, SicaSelector which, SicaAttribute attribute,
                                          bool both_outputs = true);

/// The names of the key parts (by key position) and of the data columns (by column number); a
/// slot with no column stays empty. Selector -1 asks for a whole list, 0 for none; a positive
/// selector names one column. Nothing after warning 960090 when both are 0 or both positive, or
/// when a column has an empty name.
struct SicaColnames {
  std::vector<std::string> keys, data;
};
std::optional<SicaColnames> DBget_sica_colnames(const SICA& area, int key_selector, int column_selector);

/// The association of exactly that name.
std::optional<sica_assoc> sica_find_entry(const SICA& area, STR name);

/// "PH", a field mark, and the names of all columns in stored order, separated by blanks; empty
/// when no column has a name.
std::string sica_default_phrase(const SICA& area);
/// The same form for the members of an association whose role is "1" or "2", in member order.
std::string sica_assoc_phrase(const SICA& area, STR association);

/// An estimate of a row's width: the item header size plus each format's width plus 1.
std::int32_t sica_row_width(const FDESC& file, const SICA& area);

/// The multivalued data columns that a CHECK's column list names (`multivalued` says which
/// columns are), in ascending order; key parts are passed over.
std::vector<int> sica_check_value_columns(STR columns, const std::function<bool(int)>& multivalued);
/// The same, the area's columns saying which are multivalued.
std::vector<int> sica_check_value_columns(const SICA& area, STR columns);

/// Decides a CHECK on a record as each row of the association it names: where its multivalued
/// `columns` hold several values, `holds` is asked once for each value position, of the record
/// with each of `columns` holding only its value there (empty where it has fewer) and the other
/// fields whole, and every answer must be true; otherwise it is asked of the record as it stands.
bool sica_check_each_row(STR record, const std::vector<int>& columns, const std::function<bool(STR)>& holds);

}  // namespace kestrune
