#pragma once
// Bit strings: B, BB, BX and BP codes.
//
// The internal form of a bit string is upper-case hexadecimal digits followed by one trailer
// byte: "," when every digit is whole (a string given in hexadecimal), or the digit 1 to 4
// saying how many bits of the last digit belong to the string (one given in binary digits; the
// bits stand at the top of the digit). So the string has 4 x bytes - 8 + (trailer AND 7) bits.
// The empty string is the empty bit string.
//
//   BB  binary digits           BX  hexadecimal digits
//   B   binary digits, or hexadecimal for a string given in hexadecimal
//   BP  the same as a literal: B'0101' or X'1F'
//
// Input takes the code's own form; B and BP take binary digits or either literal.

#include <optional>
#include <string>

#include "base/str.h"
#include "conv/status.h"

namespace kestrune {

class BitCode {
 public:
  enum class Form : char { either, binary, hex, literal };
  /// Nothing when `code` is not a bit-string code.
  static std::optional<BitCode> parse(STR code);
  ConvStatus output(STR value, std::string& out) const;
  ConvStatus input(STR value, std::string& out) const;

 private:
  Form form_ = Form::either;
};

/// The bits of an internal bit string as 0 and 1 characters, or nothing when `value` is not one.
std::optional<std::string> bitstr_bin_oc(STR value);

/// The number of bits of an internal bit string.
std::size_t bit_string_length(STR value);

}  // namespace kestrune
