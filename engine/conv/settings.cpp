#include "conv/settings.h"

#include "base/process/settings.h"
#include "conv/dates.h"
#include "conv/times.h"

namespace kestrune {

STR conversion_point() { return conversion_settings().numbers.decimal; }

void number_locale_setup(const NumberConventions& conventions) {
  conversion_settings().numbers = conventions;
  // Number texts read and write the same decimal point as the conversions.
  settings().decimal_point = conventions.decimal.empty() ? '.' : conventions.decimal.front();
}

void date_locale_setup(const NumberConventions& conventions, std::optional<CalendarSwitch> calendar) {
  number_locale_setup(conventions);
  calendar_init(calendar);
}

}  // namespace kestrune
