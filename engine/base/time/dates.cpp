#include "base/time/dates.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "base/messages/startup_texts.h"
#include "base/msg.h"
#include "base/values/var.h"
#include "os/clock.h"

namespace kestrune {
namespace {

// The switch in force. Arithmetic is done in 64 bits so that no day number, however far out,
// overflows on the way; every result fits the 32-bit types of the interface again.
struct CalendarState {
  std::int64_t first_gregorian_day;
  std::int64_t gap;
  std::int64_t switch_year;      // years up to this one follow the Julian rule
  std::int64_t first_leap_year;  // the first multiple of 4 not below the switch year
};

// Far enough back that every year follows the Gregorian rule.
constexpr std::int64_t proleptic_switch_year = -10000000;

// C++ division truncates toward zero, as these formulas require for years before 1968.
std::int64_t gregorian_leap_days_before_1968(std::int64_t year) {
  return (year - 1968) / 4 + (year - 2000) / 400 - (year - 2000) / 100;
}

std::int64_t switch_year_of(std::int64_t day, std::int64_t gap) {
  const std::int64_t year = (day - 365) / 365 + 1968;
  const std::int64_t yday = day - 365 * (year - 1968) - gregorian_leap_days_before_1968(year) - gap;
  return yday > (year % 4 == 0 ? 366 : 365) ? year + 1 : year;
}

CalendarState make_calendar(std::optional<CalendarSwitch> from_locale) {
  const CalendarSwitch chosen = from_locale.value_or(CalendarSwitch{});
  CalendarState state{chosen.first_gregorian_day, chosen.gap, 0, 0};
  if (std::getenv("_ZED3Date") != nullptr) {
    state.switch_year = proleptic_switch_year;
  } else {
    state.switch_year = std::min(switch_year_of(state.first_gregorian_day, state.gap),
                                 switch_year_of(state.first_gregorian_day - 1, state.gap));
  }
  state.first_leap_year = state.switch_year + (4 - state.switch_year % 4) % 4;
  return state;
}

CalendarState& calendar() {
  static CalendarState state = make_calendar(std::nullopt);
  return state;
}

std::int64_t leap_days(std::int64_t year, std::int64_t day) {
  if (year >= 1968) return (year - 1601) / 400 + (year - 1965) / 4 - (year - 1901) / 100;
  const CalendarState& c = calendar();
  const std::int64_t gregorian = gregorian_leap_days_before_1968(year);
  if (year > c.switch_year) return gregorian;
  if (year == c.switch_year) return day < c.first_gregorian_day ? gregorian + c.gap : gregorian;
  // Julian leap years back from the switch, on top of the Gregorian count at the switch year.
  return c.gap + (year - c.first_leap_year) / 4 + gregorian_leap_days_before_1968(c.switch_year);
}

bool leap_year(std::int64_t year) {
  if (year <= calendar().switch_year) return year % 4 == 0;
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// The day number of day `yday` of the local `year`; days after the switch, as now always are.
int day_number(int year, int yday) {
  const std::int64_t y = year;
  return static_cast<int>((y - 1968) * 365 + leap_days(y, calendar().first_gregorian_day) + yday);
}

constexpr std::array<const char*, 12> month_abbreviations = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                             "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

// The built-in forms: the time as HH:MM:SS, the date as DD MMM YYYY.
class BuiltInDateTimeText final : public DateTimeText {
 public:
  std::string time_of_day(int seconds) const override {
    seconds = ((seconds % 86400) + 86400) % 86400;
    char text[16];
    const int hours = seconds / 3600;
    const int minutes = seconds / 60 % 60;
    text[0] = static_cast<char>('0' + hours / 10);
    text[1] = static_cast<char>('0' + hours % 10);
    text[2] = ':';
    text[3] = static_cast<char>('0' + minutes / 10);
    text[4] = static_cast<char>('0' + minutes % 10);
    text[5] = ':';
    text[6] = static_cast<char>('0' + seconds % 60 / 10);
    text[7] = static_cast<char>('0' + seconds % 10);
    return std::string(text, 8);
  }

  std::string date(int day) const override {
    const CalendarDate date = calendar_date(day);
    std::string text;
    text += static_cast<char>('0' + date.day / 10);
    text += static_cast<char>('0' + date.day % 10);
    text += ' ';
    text += month_abbreviations[date.month - 1];
    text += ' ';
    if (date.year >= 0 && date.year < 1000) text.append(date.year < 10 ? 3 : date.year < 100 ? 2 : 1, '0');
    text += std::to_string(date.year);
    return text;
  }

  bool locale_conventions() const override { return false; }
};

const DateTimeText*& installed_date_time_text() {
  static const DateTimeText* text = nullptr;
  return text;
}

const DateTimeText& date_time_text() {
  static const BuiltInDateTimeText built_in;
  const DateTimeText* text = installed_date_time_text();
  return text != nullptr ? *text : built_in;
}

// The gap of TIMEDATE, from the installation's start-up texts the first time it is needed.
const std::string& timedate_gap() {
  static const std::string gap = startup_text(msg::timedate_gap);
  return gap;
}

// The number at the start of `text`: its leading digits, 0 when there are none.
int leading_number(STR text) {
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

void calendar_init(std::optional<CalendarSwitch> from_locale) { calendar() = make_calendar(from_locale); }

int calendar_switch_year(int day, int gap) { return static_cast<int>(switch_year_of(day, gap)); }

int leap_days_gregorian(int year) {
  const std::int64_t y = year;
  if (y < 1968) return static_cast<int>(gregorian_leap_days_before_1968(y));
  return static_cast<int>((y - 1601) / 400 + (y - 1965) / 4 - (y - 1901) / 100);
}

int leap_days_before(int year, int day) { return static_cast<int>(leap_days(year, day)); }

bool is_leap_year(int year) { return leap_year(year); }

// The first guess assumes years of 365 days, which is never early for a later day and never late
// for an earlier one; the loop then steps a year at a time to the year that holds the day.
YearDay day_to_year_yday(int day) {
  const std::int64_t n = day;
  std::int64_t year;
  std::int64_t yday;
  if (n >= 0) {
    year = (n - 1) / 365 + 1968;
    std::int64_t rest = n - 365 * (year - 1968);
    yday = rest - leap_days(year, n);
    while (yday <= 0) {
      --year;
      rest += 365;
      yday = rest - leap_days(year, n);
    }
  } else {
    year = (n - 365) / 365 + 1968;
    std::int64_t rest = n - 365 * (year - 1968);
    yday = rest - leap_days(year, n);
    while (yday > (leap_year(year) ? 366 : 365)) {
      ++year;
      rest -= 365;
      yday = rest - leap_days(year, n);
    }
  }
  return YearDay{static_cast<int>(year), static_cast<int>(yday)};
}

CalendarDate calendar_date(int day) {
  // Two years past the first Gregorian day every year follows the Gregorian rule, and the date
  // comes from the 400-year cycle counted from 1 March of year 0.
  if (day >= calendar().first_gregorian_day + 2 * 366) {
    const std::int64_t from_march_0 = std::int64_t{day} + 718'736;  // day 0 is 31 December 1967
    const std::int64_t era = (from_march_0 >= 0 ? from_march_0 : from_march_0 - 146'096) / 146'097;
    const std::int64_t of_era = from_march_0 - era * 146'097;
    const std::int64_t year_of_era = (of_era - of_era / 1'460 + of_era / 36'524 - of_era / 146'096) / 365;
    const std::int64_t of_year = of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const std::int64_t month_from_march = (5 * of_year + 2) / 153;
    const int mday = static_cast<int>(of_year - (153 * month_from_march + 2) / 5 + 1);
    const int month = static_cast<int>(month_from_march < 10 ? month_from_march + 3 : month_from_march - 9);
    return CalendarDate{static_cast<int>(year_of_era + era * 400 + (month <= 2)), month, mday};
  }
  const YearDay split = day_to_year_yday(day);
  std::array<int, 12> lengths = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (leap_year(split.year)) lengths[1] = 29;
  int month = 0;
  int rest = split.yday;
  while (month < 11 && rest > lengths[month]) rest -= lengths[month++];
  return CalendarDate{split.year, month + 1, rest};
}

int today() {
  const os::LocalTime local = os::local_time(os::clock_seconds());
  return day_number(local.year, local.yday + 1);
}

void todaytime(int& day, int& seconds) {
  const os::LocalTime local = os::local_time(os::clock_seconds());
  day = day_number(local.year, local.yday + 1);
  seconds = local.hour * 3600 + local.minute * 60 + local.second;
}

void todaytime(VAR& day, VAR& seconds) {
  int d = 0;
  int s = 0;
  todaytime(d, s);
  day.store_integer(d);
  seconds.store_integer(s);
}

int now() {
  const os::LocalTime local = os::local_time(os::clock_seconds());
  return local.hour * 3600 + local.minute * 60 + local.second;
}

int current_year() { return os::local_time(os::clock_seconds()).year; }

int current_month() { return os::local_time(os::clock_seconds()).month; }

const DateTimeText* current_date_time_text() { return installed_date_time_text(); }

void set_date_time_text(const DateTimeText* text) { installed_date_time_text() = text; }

std::string timedate() {
  constexpr std::size_t longest = 255;
  constexpr std::size_t widest_gap = 4;
  int day = 0;
  int seconds = 0;
  todaytime(day, seconds);
  const DateTimeText& text = date_time_text();
  std::string result = text.time_of_day(seconds);
  // Only the length of the catalogue's text counts: it is the number of blanks.
  const std::size_t gap = text.locale_conventions() ? 1 : std::min(timedate_gap().size(), widest_gap);
  result.append(gap, ' ');
  result += text.date(day);
  if (result.size() > longest) result.resize(longest);
  return result;
}

std::string datetime(std::int64_t seconds) {
  if (seconds < 1) return std::string();
  const os::LocalTime local = os::local_time(seconds);
  const DateTimeText& text = date_time_text();
  return text.date(day_number(local.year, local.yday + 1)) + ' ' +
         text.time_of_day(local.hour * 3600 + local.minute * 60 + local.second);
}

std::string Strdate(STR digits) {
  const auto part = [digits](std::size_t at, std::size_t length) {
    return at < digits.size() ? leading_number(digits.substr(at, length)) : 0;
  };
  return std::to_string(part(4, 2) + 1) + '/' + std::to_string(part(6, 2)) + '/' +
         std::to_string(1900 + part(0, 4));
}

}  // namespace kestrune
