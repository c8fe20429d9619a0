// The date and time @-variables.

#include <array>

#include "base/time/dates.h"
#include "base/values/at_variables.h"
#include "os/clock.h"

namespace kestrune {
namespace {

// The slots of the date and time variables, looked up once.
struct DateSlots {
  int date, time, year, year4, month, day;
};

int slot(STR name) { return find_at_variable(name).value_or(-1); }

const DateSlots& date_slots() {
  static const DateSlots slots{slot("@DATE"),  slot("@TIME"),  slot("@YEAR"),
                               slot("@YEAR4"), slot("@MONTH"), slot("@DAY")};
  return slots;
}

void store(int at, double value) {
  if (at >= 0) ATvar[static_cast<std::size_t>(at)].store_number(value);
}

}  // namespace

void timeset() {
  const os::LocalTime local = os::local_time(os::clock_seconds());
  const DateSlots& slots = date_slots();
  store(slots.date, (local.year - 1968) * 365 + 1 + leap_days_gregorian(local.year) + local.yday);
  store(slots.time, local.hour * 3600 + local.minute * 60 + local.second);
  if (slots.year >= 0) {
    const int two_digits = local.year % 100;
    const std::array<char, 2> text = {static_cast<char>('0' + two_digits / 10),
                                      static_cast<char>('0' + two_digits % 10)};
    ATvar[static_cast<std::size_t>(slots.year)].store_string(STR(text.data(), text.size()));
  }
  store(slots.year4, local.year);
  store(slots.month, local.month);
  store(slots.day, local.day);
}

}  // namespace kestrune
