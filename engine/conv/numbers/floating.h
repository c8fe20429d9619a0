#pragma once
// Floating numbers: Q codes.
//
//   Q [X | decimals] [E]
//
// Output shows a number (plain or with an exponent) as plain decimal text: with X, or with no
// digit, all its digits less trailing fraction zeros; with a digit, that many decimals, a half
// rounding away from zero. E shows it with an exponent instead: one digit before the point and
// E followed by the power of ten (1.5E3). Input takes either form and gives the plain decimal
// text. All of it is exact on the decimal digits.

#include <optional>
#include <string>

#include "base/str.h"
#include "conv/status.h"

namespace kestrune {

class FloatCode {
 public:
  /// Nothing when `code` is not a floating code.
  static std::optional<FloatCode> parse(STR code);
  ConvStatus output(STR value, std::string& out) const;
  ConvStatus input(STR value, std::string& out) const;

 private:
  int decimals_ = -1;  // -1: as many as the number has
  bool exponent_ = false;
};

}  // namespace kestrune
