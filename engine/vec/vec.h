#pragma once
// The element-wise engines: functions of the language applied to every element of a dynamic
// array, or to every pair of elements of two arrays, giving an array of the results with the
// same delimiters.
//
// An element is the run of bytes between two delimiters (any byte from 0xF7 up) or a delimiter
// and an end; the empty text is one empty element, and a delimiter at the end is followed by
// one. The element that is exactly the null byte (`sql_null_text()`) is the null element. Each
// engine appends its result to the caller's buffer: the element results, each followed by the
// delimiter byte that followed its element in the input.
//
// The operation codes are seen by every caller (the opcodes, the query executor, the SQL layers
// and the correlatives) and keep their numbers.

#include <cstdint>
#include <string>

#include "base/str.h"
#include "base/values/var.h"
#include "conv/hooks.h"

namespace kestrune {

/// Operations of `vec1`. A code outside the table gives an empty result for every element.
enum class Vec1Op : int {
  count = 13,        // occurrences of the argument
  field = 14,        // FIELD: field i2 of the element, i3 of them, split by the argument
  format = 15,       // the format of the element by the argument
  iconv = 16,        // input conversion by the argument; status in `vec_status`
  index = 17,        // position of the i2-th occurrence of the argument; "0" for null
  num = 18,          // "1" for a number or the empty element
  oconv = 19,        // output conversion by the argument; status in `vec_status`
  repeat = 20,       // the element i1 times
  trim = 21,         // blanks trimmed at both ends and inner runs to one
  logical_not = 22,  // "1" for empty or zero
  length = 23,       // length (characters under NLS); "0" for null
  seq = 24,          // code of the first byte
  space = 25,        // as many blanks as the element's leading integer; null is fatal
  character = 26,    // the byte of the leading integer modulo 256
  substring = 27,    // from i1, i2 long
  trim_front = 31,   // leading blanks
  trim_back = 32,    // trailing blanks
  negate = 33,
  absolute = 34,
  is_null = 35,           // "1" for the null element, else "0"
  oconv_of_iconv = 36,    // output conversion of the input conversion
  oconv_empty_zero = 37,  // as oconv, the empty element converted as "0"
  replace = 38,           // the argument for each value; only 0xFD and above end an element
  iconv_exponent = 39,    // as iconv, numbers with an exponent written out first
  unichar = 40,           // the character of the code point
  uniseq = 41,            // the code point of the first character
  display_length = 42,    // display columns by the map named in the argument
  length_or_null = 44,    // as length, null for null
  empty_to_null = 45,
  null_to_empty = 46,
  cast = 47,  // `cast_value` with i1 the target type, i2 keep, i3 the source kind
};

/// Operations of `vec2`. A code outside the table gives an empty result at every position.
enum class Vec2Op : int {
  equal = 5,
  not_equal = 6,
  less_equal = 7,
  less = 8,
  greater_equal = 9,
  greater = 10,
  concat = 11,
  splice = 12,       // a, then the whole third operand, then b
  trim = 21,         // repeats of b's first character removed at both ends of a
  substring = 27,    // a from b for c (the third operand is an array)
  logical_or = 29,   // three-valued
  logical_and = 30,  // three-valued
  trim_front = 31,
  trim_back = 32,
  sql_substring = 43,  // as substring, with the rules of an SQL SUBSTRING
};

/// Operations of `vec_arith` and `value_arith`. The query executor's floating division (48)
/// is division.
enum class ArithOp : int {
  add = 1,
  subtract = 2,
  multiply = 3,
  divide = 4,
  remainder = 28,
  float_divide = 48
};

/// The field, value and subvalue numbers of the element that `vec1` is computing, so that a
/// correlative naming another field takes the value at the same place; 0, 0, 0 outside a walk.
/// A walk nested inside an element's conversion leaves the outer walk's numbers as they were.
struct VecPosition {
  std::int32_t field = 0;
  std::int32_t value = 0;
  std::int32_t subvalue = 0;
};
extern VecPosition vec_position;

/// The status of the last conversion that `vec1` made (0 converted, 1 bad data, 2 bad code,
/// 3 partly converted).
extern std::int32_t vec_status;

/// While set, a divisor element that is not a number counts as 1, without a warning. Only the
/// correlatives set it, around their divisions.
extern bool nonnumeric_divisor_is_one;

/// While set, the formats of `vec1` measure and pad by this display-width measure (FMTDP sets
/// it around one call).
extern const TextMeasure* format_display_map;

/// One array operand of a pairing engine and its reuse flag: when set, the operand's element is
/// kept while the other operand moves on past it; when clear, an empty element takes its place.
struct VecOperand {
  STR text;
  bool reuse = false;
};

/// Applies `op` to every element of `data`, appending the results. `argument` is the text the
/// operation uses (code, mask, substring, delimiter, map name, replacement), `i1` to `i3` its
/// integers. Warnings are printed and the walk goes on; only a null element of `space` is fatal.
void vec1(STR data, STR argument, int i1, int i2, int i3, Vec1Op op, std::string& out);
std::string vec1(STR data, STR argument, int i1, int i2, int i3, Vec1Op op);

/// Turns the map name of the display-length operation into the name to look up, `channel` (its
/// `i1`) being the print channel that an alias such as LPTR stands for. Set by the layer that
/// owns print channels; without it, names are looked up as given.
using MapAliasResolver = std::string (*)(STR name, int channel);
void set_map_alias_resolver(MapAliasResolver resolver);

/// Pairs the elements of `x` and `y` (and of `z` for the substrings) and appends `op` of each
/// pair. At each position the finer delimiter decides: the operand whose element ends there
/// moves on, and the other keeps its element (reuse) or gives an empty one. `z` is the middle
/// text of a splice, used whole. `mode` is the comparison mode of `compare`. The inputs are
/// never changed.
void vec2(VecOperand x, STR z, VecOperand y, Vec2Op op, int mode, std::string& out);
std::string vec2(VecOperand x, STR z, VecOperand y, Vec2Op op, int mode);

/// Element-wise arithmetic on two arrays, appending number texts. Delimiters pair as bytes; a
/// missing element is 0 (1 as a divisor) unless its operand's reuse flag keeps the last one.
/// `precision` is the decimals of float results; a negative one drops the fraction.
void vec_arith(VecOperand x, VecOperand y, ArithOp op, int precision, std::string& out);
std::string vec_arith(VecOperand x, VecOperand y, ArithOp op, int precision);

/// The element-wise IF: for each element of `condition`, the next piece of `then_array` when the
/// element is true, else of `else_array`; pieces are cut at the condition's delimiter, so a
/// field-mark condition picks whole fields.
void vec_build(STR condition, VecOperand then_array, VecOperand else_array, std::string& out);
std::string vec_build(STR condition, VecOperand then_array, VecOperand else_array);

/// The SQL source kinds of `cast_value`.
inline constexpr int cast_from_date = 68;  // "D"
inline constexpr int cast_from_time = 84;  // "T"

/// Appends the cast of one value to the SQL data type `target` (2 and 6 character, 9 date,
/// 10 time, 0, 1, 3, 4, 5, 7, 8 numeric, above 10 unchanged), converting by `code`. A value
/// that cannot be cast prints warning 950229 and gives the null value.
void cast_value(STR value, int target, STR code, bool keep, int source_kind, std::string& out);

/// The arithmetic of the element-wise operators: two plain numbers are computed as the scalar
/// operators compute them (integer, float or exact text), anything else element-wise by
/// `vec_arith` at the PRECISION setting, as text. An unassigned operand counts as 0, with a
/// warning only when the other operand is an array.
VAR value_arith(const VAR& x, const VAR& y, ArithOp op);

}  // namespace kestrune
