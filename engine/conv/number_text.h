#pragma once
// Numbers as decimal text, exact to the digit: what masked decimals and numeric formats scale,
// round and lay out. Nothing here passes through a double.

#include <optional>
#include <string>

#include "base/str.h"
#include "conv/settings.h"

namespace kestrune {

/// A decimal number held as its digits: value = digits x 10^-scale, with the sign apart.
class DecimalText {
 public:
  /// Reads [blanks][sign]digits[point digits][blanks]; at least one digit. No exponent.
  static std::optional<DecimalText> parse(STR text, STR point);
  /// The same, with an optional exponent (E or e, a sign, digits) after the digits.
  static std::optional<DecimalText> parse_scientific(STR text, STR point);

  /// Multiplies by 10 to the power `places` (negative divides); exact.
  void shift(int places);
  /// Keeps `places` digits after the point, a half rounding away from zero, or cut when
  /// `truncate` is set. Fewer digits than that are left as they are.
  void round_to(int places, bool truncate = false);

  bool negative() const { return negative_; }
  void set_negative(bool negative) { negative_ = negative; }
  bool is_zero() const { return digits_.find_first_not_of('0') == std::string::npos; }
  /// The digits before the point, without leading zeros ("0" for none).
  STR integer_digits() const {
    STR whole = STR(digits_).substr(0, digits_.size() - static_cast<std::size_t>(scale_));
    while (whole.size() > 1 && whole.front() == '0') whole.remove_prefix(1);
    return whole;
  }
  /// The digits after the point, as many as the scale.
  STR fraction_digits() const {
    return STR(digits_).substr(digits_.size() - static_cast<std::size_t>(scale_));
  }
  int scale() const { return scale_; }

 private:
  void keep_one_integer_digit() {
    if (digits_.size() <= static_cast<std::size_t>(scale_))
      digits_.insert(0, static_cast<std::size_t>(scale_) + 1 - digits_.size(), '0');
  }

  bool negative_ = false;
  std::string digits_;
  int scale_ = 0;
};

/// How a negative (or positive) amount is marked.
enum class SignStyle : char {
  minus,           // a leading "-"
  credit,          // C: "CR" after a negative amount
  debit_positive,  // D: "DB" after a positive amount
  debit_negative,  // B: "DB" after a negative amount
  angle,           // E: a negative amount between "<" and ">"
  trailing_minus,  // M: "-" after a negative amount
  none,            // N: no sign at all
};

/// The layout of an amount: decimals, scaling and the option letters of masked decimals and
/// numeric formats.
struct NumberStyle {
  int decimals = 0;
  int scale = 0;
  bool thousands = false;       // ,
  bool currency = false;        // $: the currency sign next to the number
  bool fixed_currency = false;  // F: the currency sign at the left edge of a padded field
  bool zero_empty = false;      // Z: an amount of zero shows as nothing
  bool truncate = false;        // T: cut surplus decimals instead of rounding
  SignStyle sign = SignStyle::minus;
  /// [prefix,thousands,decimal,suffix]: texts that replace the conventions' own.
  bool custom = false;
  std::string prefix, separator, point, suffix;

  /// Reads one option letter (either case); false when `letter` is none. `signs_seen` counts
  /// the sign letters, of which a style may have only one.
  bool take_option(char letter, int& signs_seen);
  /// Reads "[prefix,thousands,decimal,suffix]" at `at`; a backslash quotes the next character (a comma
  /// or a bracket), and an empty thousands or decimal text keeps the conventions' own. Returns
  /// the position after the closing bracket, or npos when there is none.
  std::size_t take_custom(STR code, std::size_t at);

  STR point_text(const NumberConventions& conventions) const;
  STR separator_text(const NumberConventions& conventions) const;
};

/// Appends `value`, already scaled and rounded, laid out by `style`. The currency sign of F is
/// left to the caller, which knows the field.
void render_amount(const DecimalText& value, const NumberStyle& style, const NumberConventions& conventions,
                   std::string& out);

/// Reads an amount as `render_amount` writes it (currency, separators, sign marks, fill
/// characters), or a plain number. Nothing when it is not one.
std::optional<DecimalText> parse_amount(STR text, const NumberStyle& style,
                                        const NumberConventions& conventions);

/// Bits of the flags of `numeric_scan`.
namespace scan {
inline constexpr int warn = 1;
inline constexpr int keep_zeros = 2;
inline constexpr int cut_to_precision = 8;
}  // namespace scan

/// Scans a text as a number for comparison: the digits with their point, less leading zeros
/// (while two characters remain), trailing fraction zeros (unless `keep_zeros`) and a trailing
/// point. A text that is no number gives "0" and, with flags, warning 40025; an empty text
/// gives "0" without one. `precision` is the number of decimals that `cut_to_precision` keeps.
STR numeric_scan(STR text, bool& negative, int& decimals, int flags, int precision = 4);

}  // namespace kestrune
