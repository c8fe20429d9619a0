#pragma once
// Numbers and their text: deciding whether a text is a number and of which kind, reading
// integers, and writing integers and doubles as text. The decimal point is `decimal_point()`
// (base/process/text_locale.h).

#include <cstdint>
#include <optional>
#include <string>

#include "base/str.h"

namespace kestrune {

/// The text of a number, held by value so that producing it allocates nothing.
class NumberText {
 public:
  STR view() const { return STR(data_ + start_, sizeof data_ - start_); }
  operator STR() const { return view(); }
  std::size_t size() const { return sizeof data_ - start_; }

  /// Builds a text from its last byte backwards. At most 24 bytes.
  void push_front(char c) { data_[--start_] = c; }

 private:
  char data_[24];
  std::uint8_t start_ = sizeof data_;
};

/// The decimal text of an integer: "-" for negatives, "0" for 0.
NumberText zeitoa(std::int32_t value);
NumberText zeltoa(std::int32_t value);
NumberText numbertoa(std::int64_t value);

/// What the number parsers found in a text.
struct ParsedNumber {
  bool is_integer = false;  // the value is in `integer`; otherwise in `real`
  std::int32_t integer = 0;
  double real = 0;
  /// Where parsing stopped: empty when the whole text was a number, else the offset of the first
  /// byte not used. An empty text stops at 0.
  std::optional<std::size_t> stop;
  /// `STRparse_number` only: with extended precision on, an integer of more than nine and at most
  /// `exact_digits` significant digits that ends the text (or ends at a mark) is also given here
  /// as text, from its sign through its last digit, for decimal-string arithmetic. A view of the
  /// parsed text; empty otherwise.
  STR long_number;
};

/// Parses a number as the language reads it: blanks and tabs around it, an optional sign, digits
/// with an optional decimal point, an optional exponent "e" or "E" with up to three digits. At
/// most nine significant digits with nothing after the point and no exponent make an integer;
/// anything else a double. A number beyond the range of a double is rejected: integer 0, with a
/// stop. Uses its own arithmetic, so that the result does not depend on the C library's locale.
ParsedNumber stfori(STR text);
/// As `stfori`, also filling `long_number`.
ParsedNumber STRparse_number(STR text);
/// As `STRparse_number`, with the value always in `real` (an integer converted); `is_integer`
/// tells whether the text was an integer.
ParsedNumber STRparse_number2(STR text);
/// The value of a text as a double; `stop` as for `stfori`.
double stf(STR text, std::optional<std::size_t>* stop = nullptr);

/// True when the whole text has number form: optional blanks, sign, digits with an optional
/// point (one digit at least), an optional exponent of one to three digits, optional blanks; and
/// a magnitude within the range of a double.
bool numform(STR text);

/// Whether a text is an optional sign and at least one digit, and where the check stopped.
struct IntForm {
  bool is_integer;
  std::size_t stop;
};
IntForm intform(STR text);

/// Integer readers: an optional sign, then digits up to the first byte that is not one. No
/// blanks; no digits give 0. The result wraps around on overflow.
std::int32_t STRtoi(STR text);
std::int32_t STRtoint_prefix(STR text);
std::int64_t STRtoll(STR text);
std::int64_t STRtol64(STR text);
/// `STRtoll` when `wide`, else `STRtoi` widened.
std::int64_t STRtonumber(STR text, bool wide);
/// As `STRtoll` on a zero-terminated string, after leading white space.
std::int64_t atonumber(const char* text);

/// Appends the text of `value` with at most 15 significant digits and `precision` decimals
/// (negative means 15). With `round`, the last decimal kept is rounded half away from zero;
/// without it the fraction is cut. With `trim`, trailing zeros of the fraction and then a
/// trailing point are removed. A zero result has no sign. Infinity and NaN give "inf", "-inf"
/// and "nan".
void dtoa(double value, int precision, bool round, bool trim, std::string& out);
std::string dtoa(double value, int precision, bool round = true, bool trim = true);

/// The integer text of a number of 15 or more integer digits, when `dtoa` would show no fraction
/// and no rounding inside its 15 digits, and the text is at most 16 bytes. Nothing otherwise.
std::optional<NumberText> dtoa_fixed(double value, int precision, bool round, bool trim);

/// Makes room in `buffer` for `need` more bytes. `capacity` is the room the caller counts on:
/// when it is short of size + need it becomes the smallest power of two above need + capacity
/// and the buffer reserves that much. Returns the capacity.
std::size_t bigger(std::string& buffer, std::size_t& capacity, std::size_t need);

}  // namespace kestrune
