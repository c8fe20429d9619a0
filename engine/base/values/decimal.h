#pragma once
// Decimal-string arithmetic and the list aggregates.
//
// With a decimal precision above 15 digits (`Settings::exact_digits`, extended precision),
// integers longer than a double holds exactly are kept and computed as decimal texts: an
// optional "-", then digits; leading "0" and "+" characters are passed over while more than one
// character remains. Reading stops at the first byte that is not a digit, so any text is safe.
// Results are exact at any length and never carry a sign on zero.

#include <cstdint>
#include <optional>
#include <string>

#include "base/str.h"

namespace kestrune {

/// The operations of `str_arith`. The numbers are the opcodes that the element-wise and
/// aggregate callers pass on.
enum class DecimalOp { add = 520, subtract = 521, multiply = 522, divide = 523, remainder = 44 };

/// `left` op `right`. Divide rounds the quotient half away from zero; remainder takes the sign of
/// the dividend. A zero divisor gives "0" with a warning.
std::string str_arith(STR left, STR right, DecimalOp op);

/// Negative, 0 or positive in numeric order. Zero has no sign: "-0" equals "0".
int strnum_cmp(STR left, STR right);
/// The text without a leading "-": a view of `text`.
STR strnum_abs(STR text);
/// The negated text, built apart: `text` itself is left untouched. A zero stays unsigned.
std::string strnum_negate(STR text);
/// 0 when extended precision is on and `text` is a long integer text (an optional sign, then
/// digits only, at most `exact_digits` of them after the leading zeros); 1 otherwise.
int strnum_is_long(STR text);

/// The numeric minimum of a list's elements (elements end at any byte of 0xF7 or above).
struct ListMinimum {
  bool is_integer = true;  // the minimum is in `integer`; otherwise in `real`
  std::int32_t integer = 0;
  double real = 0;
  bool none = false;  // no element was taken
};
/// The elements that are the null value are skipped. With `warn`, an empty or non-numeric
/// element is skipped with a warning; without it, it counts as 0.
ListMinimum list_sum_int(STR list, bool warn);

/// The numeric maximum of a list's elements, as `list_sum_int` reads them.
struct ListMaximum {
  double value = 0;
  bool none = false;
};
ListMaximum list_sum_real(STR list, bool warn);

/// The collating minimum or maximum of a list's elements (`comp`, left-justified); null
/// elements are skipped. The empty text when no element was taken.
struct ListExtreme {
  std::string value;
  bool none = false;
};
ListExtreme list_min(STR list);
ListExtreme list_max(STR list);

/// The set functions of `num_parse`: any other code sums.
namespace set_function {
inline constexpr int minimum = 518;
inline constexpr int maximum = 519;
inline constexpr int count = 378;
inline constexpr int average = 507;
inline constexpr int average_alias = 47;
inline constexpr int sum = 377;
}  // namespace set_function

/// What `num_parse` computed. When `exact` holds text the result is that decimal text and
/// `value` is 0; otherwise the result is `value`.
struct SetResult {
  double value = 0;
  std::string exact;
  int count = 0;  // elements summed or counted
  bool none = false;
};

/// Evaluates a set function over a list's elements. Sums are kept as integers while they fit,
/// then as doubles; unless `no_escalation`, integers too long for a double's exact range turn the
/// sum (and minimum or maximum) into decimal text, and in extended precision so does a double sum
/// that grows past that range. A fraction ends the decimal text. An average gives the sum and the
/// count.
SetResult num_parse(STR list, int code, bool no_escalation, bool warn);

/// Converts a text by the input conversion "MD0". Registered by the conversions, which live
/// above this floor; nothing when none is registered.
using InputConversion = std::string (*)(STR text, STR code, int& status);
void set_input_conversion(InputConversion conversion);
std::optional<std::string> do_iconv(STR text);

}  // namespace kestrune
