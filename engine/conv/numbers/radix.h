#pragma once
// Radix conversions: numbers in hexadecimal (MX), octal (MO) and binary (MB), and the 0C forms
// that show each byte of a text in that radix (MX0C: two upper-case hexadecimal digits a byte).
// XD shows a hexadecimal number in decimal. Input runs each the other way.
//
// A number shown in a radix is a 32-bit integer: a negative one shows its two's complement.

#include <cstdint>
#include <optional>
#include <string>

#include "base/str.h"
#include "conv/status.h"

namespace kestrune {

class RadixCode {
 public:
  /// Nothing when `code` is not a radix code.
  static std::optional<RadixCode> parse(STR code);
  ConvStatus output(STR value, std::string& out) const;
  ConvStatus input(STR value, std::string& out) const;
  /// The 0C forms work on every byte of a value, marks included.
  bool whole_value() const { return bytes_; }

 private:
  int bits_per_digit_ = 4;  // 4 hexadecimal, 3 octal, 1 binary
  bool bytes_ = false;      // 0C: each byte of the text
  bool from_hex_ = false;   // XD
};

/// The decimal text of a hexadecimal number (letters in either case), or nothing when the text
/// is empty, too long, or holds a character that is no hexadecimal digit.
std::optional<std::string> xtd(STR text);
/// The value of an octal number, or nothing when the text is not one.
std::optional<std::int64_t> otd(STR text);
/// When `text` is an optionally signed run of decimal digits, its value as a 32-bit integer in
/// upper-case hexadecimal without leading zeros (a negative value as eight digits of its two's
/// complement), status ok; otherwise `text` itself with bad_data. Appends to `out`.
ConvStatus dtx(STR text, std::string& out);
/// Each byte of `bytes` as two upper-case hexadecimal digits, appended to `out`.
void mx0c_oc(STR bytes, std::string& out);

}  // namespace kestrune
