#pragma once
// Formats: the layout of a value in a report column, a message directive or the FMT function.
//
//   [M] [width] [[fill] justification] [decimals [scale]] [options] [mask]
//
// The justification is one of L, R, T, U (either case) and may follow one fill character. A
// decimal digit after it gives the decimals, a second one the scaling (a power of ten the value
// is divided by; without one it equals the decimals after M and is 0 otherwise). The options
// are "$", ",", T, Z and at most one of B, C, D, E, M, N (see NumberStyle). Decimals, scaling, an
// option or M make the format numeric. The mask lays the text into "#", "%" and "*" positions.

#include <optional>
#include <string>

#include "base/str.h"
#include "conv/hooks.h"
#include "conv/number_text.h"
#include "conv/numbers/layout.h"
#include "conv/status.h"

namespace kestrune {

/// What the caller hands a format besides the value.
struct FormatOptions {
  /// The value's own number, when it was one: used in place of a value text that reads as
  /// exactly 0 while this is not 0.
  std::optional<double> value_number;
  /// An empty value under a numeric format is bad data instead of 0.
  bool ultix = false;
  /// Measures characters and display widths; bytes without one.
  const TextMeasure* measure = nullptr;
};

/// Characters of one column each: how a format measures text under national language support
/// when no display map is named.
const TextMeasure& character_measure();

/// A format read once and applied to many values.
class FormatCode {
 public:
  static FormatCode parse(STR code);
  bool valid() const { return valid_; }
  bool numeric() const { return numeric_; }

  /// Appends the formatted value. A bad format, a value that does not suit it or a result
  /// longer than the longest result appends the value unchanged and says so.
  ConvStatus apply(STR value, std::string& out, const FormatOptions& options = {}) const;
  /// The layout of a valid format that only pads and folds text, with neither numbers nor a
  /// mask; null for any other.
  const FieldLayout* text_layout() const {
    return valid_ && !numeric_ && layout_.positions == 0 ? &layout_ : nullptr;
  }

 private:
  ConvStatus apply_valid(STR value, std::string& out, const FormatOptions& options) const;

  bool valid_ = false;
  bool numeric_ = false;
  NumberStyle style_;
  FieldLayout layout_;
};

/// Formats `value` by `code`, appending to `out`: 0 done, 1 the value does not suit, 2 a bad
/// format. A locale's hook, when one is plugged in, is asked first.
ConvStatus format(STR value, STR code, std::string& out, const FormatOptions& options = {});
Converted format(STR value, STR code, const FormatOptions& options = {});

/// Appends a numeric value laid out by `style` and `layout`; the common ground of numeric
/// formats and masked decimals. Nothing when the value is not a number.
bool format_amount(STR value, const NumberStyle& style, const FieldLayout& layout, const TextMeasure* measure,
                   std::string& out);

}  // namespace kestrune
