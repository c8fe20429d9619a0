#pragma once
// Conversions between the internal form of a value and the form a user reads and types.
//
// A code names one conversion, or several joined by value marks, which output applies from the
// first to the last and input from the last to the first. A value holding marks is converted
// element by element, the marks kept. The kinds, each described with its class:
//
//   D...             dates (DateCode)            MT...        times (TimeCode)
//   MD, ML, MR...    masked decimals             MC...        character classes
//   MX, MO, MB, XD   radix (RadixCode)           B, BB, BX, BP  bit strings
//   Q...             floating numbers            A..., F...   correlatives (plugged in)
//   T...             file translation (plugged in)
//
// The statuses: ok, bad_data (the value does not suit the code), bad_code (not a valid code),
// partial (some elements converted, others not). On bad_data and bad_code the value comes back
// unchanged; an empty code leaves every value as it is.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/str.h"
#include "conv/dates.h"
#include "conv/numbers/bits.h"
#include "conv/numbers/floating.h"
#include "conv/numbers/masked.h"
#include "conv/numbers/radix.h"
#include "conv/status.h"
#include "conv/text/text_classes.h"
#include "conv/times.h"

namespace kestrune {

/// A code handed to a plugged-in evaluator: a correlative or a file translation.
struct PluggedCode {
  bool correlative = false;
  std::string code;
};

/// One conversion of a code.
using ConversionStep = std::variant<DateCode, TimeCode, MaskedDecimal, CharClassCode, RadixCode, BitCode,
                                    FloatCode, PluggedCode>;

/// A code read once and applied to many values.
class Conversion {
 public:
  static Conversion parse(STR code);
  bool valid() const { return valid_; }

  /// Appends the output conversion of `value`.
  ConvStatus output(STR value, std::string& out) const;
  /// Appends the input conversion of `value`.
  ConvStatus input(STR value, std::string& out) const;

 private:
  ConvStatus run(STR value, bool input, std::string& out) const;

  bool valid_ = true;
  std::vector<ConversionStep> steps_;
};

/// Reads one code (no value marks); nothing when it is not valid.
std::optional<ConversionStep> parse_conversion_step(STR code);
/// Applies one step to a whole value, element by element where the step works on elements.
ConvStatus apply_conversion_step(const ConversionStep& step, STR value, bool input, std::string& out);

/// Output conversion of `value` by `code`, appended to `out`. A locale's hook, when one is
/// plugged in, is asked first.
ConvStatus oconv(STR value, STR code, std::string& out);
/// Input conversion of `value` by `code`, appended to `out`.
ConvStatus iconv(STR value, STR code, std::string& out);
Converted oconv(STR value, STR code);
Converted iconv(STR value, STR code);

/// TRANS: field `field` of the records named by `ids` (one record for each value) of the file
/// that `file` names in the account's VOC, with the missing-record rule `code`, through the
/// plugged-in file translation; `status` receives the outcome that STATUS() reports. Without a
/// file translation no file can be found: the empty text, status 1.
std::string trans(STR file, STR ids, STR field, STR code, int& status);

}  // namespace kestrune
