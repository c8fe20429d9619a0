#pragma once
// SQL data types and value classes: what a column's values are, where the type comes from (a
// table's catalog area, the SQL type text of a dictionary item, or the item's conversion and
// format), and the conversion and format codes a type stands for.

#include <cstdint>
#include <string>

#include "base/str.h"

namespace kestrune {

struct query_column;

/// An SQL data type. The values are stored in catalog areas and handed to SQL clients.
enum class sql_type_code : std::int16_t {
  none = -1,
  integer = 0,
  smallint = 1,
  character = 2,
  float_ = 3,
  real = 4,
  double_precision = 5,
  varchar = 6,
  decimal = 7,
  numeric = 8,
  date = 9,
  time = 10,
  national_char = 11,
  nvarchar = 12,
  bit = 13,
  bit_varying = 14,
};

/// "INTEGER", "SMALLINT", ... "BIT VARYING"; empty for `none` and unknown codes.
STR sql_type_name(sql_type_code code);
/// CHARACTER, VARCHAR, NATIONAL CHAR and NVARCHAR.
bool is_character_type(sql_type_code code);
/// BIT and BIT VARYING.
bool is_bit_type(sql_type_code code);

/// The class of a column's values. The letters are what sort keys and comparisons carry
/// (`Qcomptype`), so they keep their values. `floating_marker` is only ever carried by a
/// parameter marker; comparisons treat `integer`, `number` and `floating_marker` alike.
enum class ValueClass : char {
  text = 0,
  bit = 'B',
  number = 'N',  // decimal or floating; `is_float` tells which
  integer = 'I',
  date = 'D',
  time = 'T',
  floating_marker = 'R',
};

/// True for the three number classes.
constexpr bool is_number_class(ValueClass c) {
  return c == ValueClass::number || c == ValueClass::integer || c == ValueClass::floating_marker;
}
/// The word a type error names a class by: "bit", "date", "number", "time" or "character".
STR value_class_word(ValueClass c);

/// The setters of a value class and its flags. Each sets the class, the numeric and floating
/// flags and, where the target has one, the justification, as one step.
template <class T>
void dtype_set(T& target, ValueClass c, bool is_number, bool is_float, char justification) {
  target.data_class = c;
  target.is_number = is_number;
  target.is_float = is_float;
  if (justification == 0) return;
  if constexpr (requires { target.justification = 'R'; })
    target.justification = justification;
  else
    target.right_justified = justification == 'R';
}
template <class T>
void dtype_set_text(T& t) {
  dtype_set(t, ValueClass::text, false, false, 0);
}
template <class T>
void dtype_set_bit(T& t) {
  dtype_set(t, ValueClass::bit, false, false, 0);
}
template <class T>
void dtype_set_float(T& t) {
  dtype_set(t, ValueClass::number, true, true, 'R');
}
template <class T>
void dtype_set_decimal(T& t) {
  dtype_set(t, ValueClass::number, true, false, 'R');
}
template <class T>
void dtype_set_integer(T& t) {
  dtype_set(t, ValueClass::integer, true, false, 'R');
}
template <class T>
void dtype_set_datetime(T& t, ValueClass date_or_time) {
  dtype_set(t, date_or_time, false, false, 'R');
}

/// A type as the grammar gives it (CAST, typed SQL columns): code, length or precision, scale.
struct SqlTypeRecord {
  sql_type_code code = sql_type_code::none;
  std::int32_t length = 0;  // characters, bits, or digits of precision; 0 when not given
  std::int32_t scale = 0;
  bool length_given = false;
};

/// Applies the defaults and limits of a type written in a statement (CHARACTER 1 to 254,
/// VARCHAR 1 to 65535, FLOAT precision not 0, DECIMAL and NUMERIC precision at least 1, scale 0
/// to 9 and not above the precision). False after the warning that names the limit broken.
[[nodiscard]] bool sql_type_record_check(SqlTypeRecord& type);

/// Gives `column` the SQL type, length, scale, conversion and format that `type` stands for.
void sql_type_conversion(const SqlTypeRecord& type, query_column& column);

/// What an SQL type text of a dictionary item or catalog column says.
struct ParsedSqlType {
  sql_type_code code = sql_type_code::none;
  std::int32_t length = 0;
  std::int16_t scale = 0;
};

/// Reads an SQL type text: a type name cut to its significant letters, in any case, with
/// comma-separated numbers after it ("DEC,7,2", "VARB", "NV,0"). A decimal type with a scale
/// and no conversion in `conversion` sets it to "MDn". `none` for a text that names no type.
ParsedSqlType sqltype_parse(STR text, std::string& conversion);

/// The justification letter of a format code: the first of L or T ('L'), R ('R') or U ('U')
/// outside quotes; 'L' when there is none.
char format_justification(STR format);
/// The display width a format code begins with; 0 when it begins with no number.
int format_width(STR format);

}  // namespace kestrune
