#pragma once
// The process's conversion settings: the conventions that dates and numbers are shown with, the
// century pivot, and the seams that the process set-up plugs in.

#include <optional>
#include <string>

#include "base/dates.h"
#include "conv/hooks.h"

namespace kestrune {

/// How numbers are written: the locale's conventions, or these defaults.
struct NumberConventions {
  std::string decimal = ".";
  std::string thousands = ",";
  std::string currency = "$";
};

struct ConversionSettings {
  /// The day comes before the month in the default date form.
  bool european_dates = false;
  /// Two-digit years on input fall in the hundred years from this one.
  int century_pivot = 1930;
  /// The capitalising conversion (MCT) leaves the rest of each word as it stands instead of
  /// lowering it. Set by ASSIGN and read by SYSTEM.
  int capitalise_switch = 0;
  NumberConventions numbers;
  LocaleConversionHook* locale_hook = nullptr;
  Correlatives* correlatives = nullptr;
  FileTranslation* translation = nullptr;
};

/// This process's conversion settings.
inline ConversionSettings& conversion_settings() {
  static ConversionSettings the_settings;
  return the_settings;
}

/// The decimal point that conversions read and write.
STR conversion_point();

/// Makes `year` the century pivot. A year 0 to 99 is counted from the current year less 100.
/// Returns the new pivot, or -1, with nothing changed, when the outcome lies outside 1000-9999.
int set_century_pivot(int year);

/// Loads the date and number conventions of the current locale, or the defaults without one,
/// and sets the calendar switch again (the locale's, when it has one).
void date_locale_setup(const NumberConventions& conventions = {},
                       std::optional<CalendarSwitch> calendar = std::nullopt);

/// The date and time texts of the clock functions (TIMEDATE, date-time pairs) made by the
/// output conversions D and MTS; the process set-up plugs it into `set_date_time_text`.
class ConversionDateTimeText final : public DateTimeText {
 public:
  std::string time_of_day(int seconds) const override;
  std::string date(int day) const override;
  bool locale_conventions() const override { return false; }
};

}  // namespace kestrune
