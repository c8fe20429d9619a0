#pragma once
// The conversions between program values and SQL values that a program's statements use: a
// parameter's value made from its variable before an execute, a column's (or an output
// parameter's) value stored into its variable after a fetch.
//
// Client types: 1 character, 99 default, 100 basic (dates and times as text), 101 internal date,
// 102 number, 103 internal time, -2 binary.

#include "base/str.h"
#include "sqlclient/handles.h"

namespace kestrune {

/// The value of the parameter's variable for the statement's current parameter row, converted
/// into the parameter's value. 0, 1 (a warning queued) or -1 (a diagnostic on the statement).
int sqlc_param_to_sql(SQLSTMT& statement, SQLPARAM& parameter);
/// Stores the column's current value into its variable. 0, 1 or -1; a failed conversion leaves
/// the variable as it was.
int sqlc_column_to_var(SQLSTMT& statement, SQLCOLUMN& column);

/// The digits of a number's text: those before the decimal separator, the significant ones of
/// them, and all that count (trailing zeros of the fraction do not). 0 when the text is a
/// number, else nonzero.
struct DigitCount {
  int integer = 0, significant = 0, total = 0;
};
int numstr_scan(STR text, DigitCount& out);

}  // namespace kestrune
