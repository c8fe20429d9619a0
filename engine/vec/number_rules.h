#pragma once
// The rules that choose how two numbers are added, subtracted and multiplied: in 32 bits while
// both are integers and the result fits, as decimal text in exact mode when a long text takes
// part, and as doubles otherwise. The element-wise engine and the scalar arithmetic of the
// element-wise opcodes share them.

#include <cstdint>
#include <string>

#include "base/str.h"

namespace kestrune::vec_detail {

/// Exact arithmetic is configured: more than 15 digits.
bool exact_mode();

/// A number as the rules see it: an integer, or a double with, in exact mode, the long decimal
/// text it was read from.
struct ArithNumber {
  bool is_integer = true;
  std::int32_t integer = 0;
  double real = 0;
  STR exact;

  double value() const { return is_integer ? integer : real; }
  /// Whether it can take part in decimal-text arithmetic: an integer or a number with a text.
  bool exact_partner() const { return is_integer || !exact.empty(); }
};

/// What one operation gives: an integer, a double or an exact decimal text.
struct ArithResult {
  enum class Kind { integer, real, text } kind = Kind::integer;
  std::int32_t integer = 0;
  double real = 0;
  std::string text;
};

ArithResult add_or_subtract(const ArithNumber& x, const ArithNumber& y, bool add);
ArithResult multiply(const ArithNumber& x, const ArithNumber& y);

}  // namespace kestrune::vec_detail
