#pragma once
// The process's conversion settings: the conventions that dates and numbers are shown with, the
// century pivot, and the seams that the process set-up plugs in.

#include <cstddef>
#include <optional>
#include <string>

#include "base/time/dates.h"
#include "conv/hooks.h"
#include "conv/status.h"

namespace kestrune {

/// How numbers are written: the locale's conventions, or these defaults.
struct NumberConventions {
  std::string decimal = ".";
  std::string thousands = ",";
  std::string currency = "$";
};

/// The longest text a value holds: a counted string's length is a signed 32-bit count, and so is
/// a record's in a file of 32-bit layout.
inline constexpr std::size_t largest_text = 0x7FFFFFFF;

struct ConversionSettings {
  /// The day comes before the month in the default date form.
  bool european_dates = false;
  /// Two-digit years on input fall in the hundred years from this one.
  int century_pivot = 1930;
  /// The capitalising conversion (MCT) leaves the rest of each word as it stands instead of
  /// lowering it. Set by ASSIGN and read by SYSTEM.
  int capitalise_switch = 0;
  NumberConventions numbers;
  /// The longest result a conversion or a format gives: a code whose result would be longer
  /// fails as bad data, the value back unchanged. What a value holds, unless set lower.
  std::size_t largest_result = largest_text;
  LocaleConversionHook* locale_hook = nullptr;
  Correlatives* correlatives = nullptr;
  FileTranslation* translation = nullptr;
};

/// This process's conversion settings.
inline ConversionSettings& conversion_settings() {
  static ConversionSettings the_settings;
  return the_settings;
}

/// What a conversion throws when its result would pass `largest_result`; the entry points of
/// the conversions and formats catch it.
struct ResultTooLong {};

/// Throws `ResultTooLong` when `out` grown by `more` bytes would pass `largest_result`.
inline void check_result_room(const std::string& out, std::size_t more = 0) {
  const std::size_t largest = conversion_settings().largest_result;
  if (out.size() > largest || more > largest - out.size()) throw ResultTooLong{};
}

/// Runs `work`, which appends a conversion of `value` to `out` and returns its status; when
/// the result would pass `largest_result`, what it appended is taken back and `value` appended
/// instead, with the status bad_data.
template <class Work>
ConvStatus within_largest_result(STR value, std::string& out, Work&& work) {
  const std::size_t start = out.size();
  try {
    const ConvStatus status = work();
    check_result_room(out);
    return status;
  } catch (const ResultTooLong&) {
    out.resize(start);
    out += value;
    return ConvStatus::bad_data;
  }
}

/// The decimal point that conversions read and write.
STR conversion_point();

/// Makes `year` the century pivot. A year 0 to 99 is counted from the current year less 100.
/// Returns the new pivot, or -1, with nothing changed, when the outcome lies outside 1000-9999.
int set_century_pivot(int year);

/// Takes up number conventions: the conversions' decimal point and thousands separator, and the
/// decimal point of number texts.
void number_locale_setup(const NumberConventions& conventions);

/// Loads the date and number conventions of the current locale, or the defaults without one,
/// and sets the calendar switch again (the locale's, when it has one).
void date_locale_setup(const NumberConventions& conventions = {},
                       std::optional<CalendarSwitch> calendar = std::nullopt);

}  // namespace kestrune
