#pragma once
// Cursor addressing and the @(-n) screen codes, built from the terminal description, and the
// terminfo parameter language that expands them.

#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "base/str.h"

namespace kestrune {

/// The terminal string for @(col,row) and @(-n,arg). Valid until the next call. Screen control
/// is empty when the terminal channel is no terminal; the mark graphics (-79), the map names
/// (-80, -81) and -74 are always given.
STR cursor(int col, int row);
/// The same, whatever the terminal channel is.
std::string expand_cursor(int col, int row);
/// One @(-n) code applied to its string.
std::string cursor_special(STR string, int code, int arg);

/// Expands a parameter string with integer parameters.
std::string terminfo_expand(STR string, std::span<const long> parameters);
/// Expands a cursor-addressing string (row, then column), stepping around bytes that the
/// terminal line would change.
std::string terminfo_goto(STR string, int col, int row);

/// Returns 0: the terminal function of a description that has none.
int return_zero();

/// A parameter of TPARM(): a number or a text; the null value is refused.
struct TparmValue {
  std::variant<long, std::string> value;
  bool null = false;
};
/// The TPARM() function: the parameter string expanded with program values; %c of 0 writes the
/// byte 0. A null parameter that the string uses raises message 40022.
std::string tparm_eval(STR string, std::span<const TparmValue> parameters);

}  // namespace kestrune
