#pragma once
// What the conversions take from a locale's time conventions.

#include <string>

#include "base/time/dates.h"
#include "nls/session/locale.h"

namespace kestrune {

/// Makes the locale's first date code the process's default date format (warning 20065 naming
/// the code, and nothing changed, when it is not one) and sets the calendar switch again. The
/// process set-up hands it to `set_time_conventions_listener`.
void take_time_conventions(const LocaleConventions& conventions);

/// The date and time texts of the clock functions (TIMEDATE, date-time pairs). While the current
/// locale's TIME conventions are in force (national language support and locales on, and the
/// locale has a TIME category), they are made by the locale's first date and time codes and
/// TIMEDATE parts them with one blank; otherwise by the output conversions D and MTS. The process
/// set-up plugs it into `set_date_time_text`.
class ConversionDateTimeText final : public DateTimeText {
 public:
  std::string time_of_day(int seconds) const override;
  std::string date(int day) const override;
  bool locale_conventions() const override;
};

}  // namespace kestrune
