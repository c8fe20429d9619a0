#pragma once
// Masked decimals: MD, ML and MR.
//
//   M{D|L|R} [decimals [scale]] [options] [[prefix,thousands,decimal,suffix]] [mask]
//
// The value is an integer scaled by 10^scale (the scale is the decimals when it is not given);
// output divides it and shows `decimals` digits after the point, a half rounding away from
// zero, all on the decimal text. Input multiplies back and rounds to the digits that the
// output would show beyond the scale. ML and MR lay the result out left or right in the mask;
// MD lays it out right.

#include <optional>
#include <string>

#include "base/str.h"
#include "conv/number_text.h"
#include "conv/numbers/layout.h"
#include "conv/status.h"

namespace kestrune {

class MaskedDecimal {
 public:
  /// Nothing when `code` is not a masked-decimal code.
  static std::optional<MaskedDecimal> parse(STR code);
  ConvStatus output(STR value, std::string& out) const;
  ConvStatus input(STR value, std::string& out) const;

 private:
  NumberStyle style_;
  FieldLayout layout_;
};

}  // namespace kestrune
