#pragma once
// Numbers and their text: parsing, integer text, and the text of a double at a precision.

#include <cstdint>
#include <optional>
#include <string>

#include "base/str.h"

namespace kestrune {

/// The decimal text of an integer, held by value so that producing it allocates nothing.
class NumberText {
 public:
  STR view() const { return STR(data_, size_); }
  operator STR() const { return view(); }

 private:
  friend NumberText zeitoa(std::int32_t value);
  friend NumberText numbertoa(std::int64_t value);
  char data_[24];
  std::uint8_t size_ = 0;
};

NumberText zeitoa(std::int32_t value);
NumberText numbertoa(std::int64_t value);

/// What `stfori` found in a text.
struct ParsedNumber {
  bool is_integer = false;  // the value is in `integer`; otherwise in `real`
  std::int32_t integer = 0;
  double real = 0;
  /// Where parsing stopped: empty when the whole text was a number, else the first byte not used.
  std::optional<std::size_t> stop;
};

/// Parses a number in the engine's own arithmetic (not strtod), as the language reads it.
ParsedNumber stfori(STR text);
/// The value of a text as a double; `stop` as for `stfori`.
double stf(STR text, std::optional<std::size_t>* stop = nullptr);
/// True when the whole text has number form.
bool numform(STR text);

/// Appends the text of `value` at `precision` digits after the point.
void dtoa(double value, int precision, bool round, bool trim, std::string& out);
std::string dtoa(double value, int precision, bool round = true, bool trim = true);

}  // namespace kestrune
