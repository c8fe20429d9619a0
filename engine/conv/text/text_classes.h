#pragma once
// Character-class conversions (MC codes) and the text helpers that go with them.
//
//   MCU upper case      MCL lower case      MCT capitals at the start of each word
//   MCA letters only    MCN digits only     MCB letters and digits only
//   MC/A no letters     MC/N no digits      MC/B neither letters nor digits
//   MCP non-printing characters made visible
//
// They act alike on input and output. Letters and digits are ASCII; other bytes are kept as
// they are by the case conversions.

#include <optional>
#include <string>

#include "base/str.h"
#include "conv/status.h"

namespace kestrune {

class CharClassCode {
 public:
  enum class Action : char {
    upper,
    lower,
    capitalise,
    letters,
    digits,
    letters_and_digits,
    no_letters,
    no_digits,
    neither,
    printable,
  };

  /// Nothing when `code` is not a character-class code.
  static std::optional<CharClassCode> parse(STR code);
  ConvStatus apply(STR value, std::string& out) const;

 private:
  Action action_ = Action::upper;
};

/// Appends `text` with every byte that does not print (controls, DEL and the system delimiters)
/// shown as "^" and its three-digit decimal code.
void np_conv(STR text, std::string& out);
std::string np_conv(STR text);

/// Raises every system delimiter from 0xF8 to 0xFE one level, in place.
void ZEraise(std::string& text);
/// Raises only the text, subvalue, value and field marks one level, in place: 0xF8 to 0xFA stay.
void ZEraise_marks(std::string& text);

}  // namespace kestrune
