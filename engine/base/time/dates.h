#pragma once
// Internal dates and times. A date is a day number: day 0 is 31 December 1967, day 1 is
// 1 January 1968, negative numbers run backwards. A time is the seconds since local midnight.
//
// Days before the calendar switch are Julian dates, later ones Gregorian. By default the first
// Gregorian day is 11 January 1583 (day -140607), ten days after 31 December 1582 (Julian).
// With the environment variable _ZED3Date set, every year follows the Gregorian rule.

#include <cstdint>
#include <optional>
#include <string>

#include "base/str.h"

namespace kestrune {

class VAR;

/// Where the Julian calendar gives way to the Gregorian one.
struct CalendarSwitch {
  int first_gregorian_day = -140607;  // 11 January 1583
  int gap = 10;                       // calendar days dropped at the switch
};

/// Sets the calendar switch for this process: from the environment, else `from_locale` (the
/// current locale's switch, when its time conventions carry one), else the default. Called at
/// start-up and whenever the locale changes.
void calendar_init(std::optional<CalendarSwitch> from_locale = std::nullopt);

/// The year of day number `day` for a switch that drops `gap` days.
int calendar_switch_year(int day, int gap);

/// Gregorian leap days between 1 January 1968 and 1 January of `year` (negative before 1968).
int leap_days_gregorian(int year);
/// The same count under the calendar switch. `day` matters only in the switch year itself,
/// where it tells whether the day lies before the switch.
int leap_days_before(int year, int day);
/// Whether `year` is a leap year under the calendar switch.
bool is_leap_year(int year);

struct YearDay {
  int year;
  int yday;  // from 1
};
/// Splits a day number into its year and day of the year.
YearDay day_to_year_yday(int day);

/// A day number as a calendar date.
struct CalendarDate {
  int year;
  int month;  // 1..12
  int day;    // 1..31
};
CalendarDate calendar_date(int day);

/// Today's day number, in local time.
int today();
/// Today's day number and the seconds since midnight, from one reading of the clock.
void todaytime(int& day, int& seconds);
/// The same, stored into two values as integers.
void todaytime(VAR& day, VAR& seconds);
/// Seconds since local midnight.
int now();
int current_year();
int current_month();

/// Sets @DATE, @TIME, @YEAR (two digits, as text), @YEAR4, @MONTH and @DAY from one reading of
/// the clock.
void timeset();

/// What turns a time of day and a day number into display text: the output conversions, or a
/// locale's time conventions when they are in force. Without one, the built-in forms are used:
/// "13:05:09" and "31 JAN 2024".
class DateTimeText {
 public:
  virtual ~DateTimeText() = default;
  virtual std::string time_of_day(int seconds) const = 0;
  virtual std::string date(int day) const = 0;
  /// True while a locale's time conventions are in force: TIMEDATE then parts time and date
  /// with one blank instead of the catalogue's gap.
  virtual bool locale_conventions() const = 0;
};
const DateTimeText* current_date_time_text();
void set_date_time_text(const DateTimeText* text);

/// The text of the TIMEDATE function: the time, a gap, and today's date.
std::string timedate();
/// The local date and time of `seconds` since 1970, or empty when `seconds` is below 1.
std::string datetime(std::int64_t seconds);
/// An eight-digit date (years since 1900, month from 0, day) as "month/day/year".
std::string Strdate(STR digits);

}  // namespace kestrune
