#include "conv/settings.h"

#include "base/process/settings.h"
#include "conv/dates.h"
#include "conv/times.h"

namespace kestrune {

STR conversion_point() { return conversion_settings().numbers.decimal; }

void date_locale_setup(const NumberConventions& conventions, std::optional<CalendarSwitch> calendar) {
  conversion_settings().numbers = conventions;
  // Number texts read and write the same decimal point as the conversions.
  settings().decimal_point = conventions.decimal.empty() ? '.' : conventions.decimal.front();
  calendar_init(calendar);
}

std::string ConversionDateTimeText::time_of_day(int seconds) const {
  std::string text;
  (void)time_oc(seconds, "MTS", text);
  return text;
}

std::string ConversionDateTimeText::date(int day) const {
  std::string text;
  (void)date_oc(day, "D", text);
  return text;
}

}  // namespace kestrune
