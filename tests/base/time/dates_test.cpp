#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>

#include "base/time/dates.h"
#include "base/values/at_variables.h"
#include "base/values/var.h"

namespace kestrune {
namespace {

using namespace std::chrono;

constexpr sys_days day_zero = sys_days(1967y / December / 31);
constexpr int first_gregorian_day = -140607;  // 11 January 1583

// Runs a test under the proleptic Gregorian calendar, and restores the switch after.
class ProlepticCalendar {
 public:
  ProlepticCalendar() {
    ::setenv("_ZED3Date", "1", 1);
    calendar_init();
  }
  ~ProlepticCalendar() {
    ::unsetenv("_ZED3Date");
    calendar_init();
  }
};

// The Julian day number of 1 January of a Julian year, by the usual closed formula (with
// truncating division; it holds from 4712 BC on).
long julian_day_of_julian_new_year(long year) {
  const long month = 1;
  const long day = 1;
  return 367 * year - 7 * (year + 5001 + (month - 9) / 7) / 4 + 275 * month / 9 + day + 1729777;
}
constexpr long julian_day_of_day_zero = 2439856;

void expect_agrees_with_chrono(int first, int last) {
  for (int n = first; n <= last; ++n) {
    const year_month_day ymd{day_zero + days(n)};
    const int year = static_cast<int>(ymd.year());
    const int yday = (sys_days(ymd) - sys_days(ymd.year() / January / 1)).count() + 1;
    const YearDay split = day_to_year_yday(n);
    ASSERT_EQ(split.year, year) << "day " << n;
    ASSERT_EQ(split.yday, yday) << "day " << n;
    const CalendarDate date = calendar_date(n);
    ASSERT_EQ(date.month, static_cast<int>(static_cast<unsigned>(ymd.month()))) << "day " << n;
    ASSERT_EQ(date.day, static_cast<int>(static_cast<unsigned>(ymd.day()))) << "day " << n;
    if (yday == 1) {  // and back: the day number of the year's first day
      ASSERT_EQ((year - 1968) * 365 + 1 + leap_days_before(year, n), n) << "year " << year;
      ASSERT_EQ(is_leap_year(year), ymd.year().is_leap()) << "year " << year;
    }
  }
}

TEST(Calendar, FixedDays) {
  const struct {
    int day, year, yday;
  } cases[] = {{0, 1967, 365},       {1, 1968, 1},         {11689, 2000, 1},    {20485, 2024, 31},
               {-140608, 1582, 365}, {-140607, 1583, 11},  {-1, 1967, 364},     {366, 1968, 366},
               {-140972, 1582, 1},   {-140973, 1581, 365}, {-141338, 1580, 366}};
  for (const auto& c : cases) {
    const YearDay split = day_to_year_yday(c.day);
    EXPECT_EQ(split.year, c.year) << c.day;
    EXPECT_EQ(split.yday, c.yday) << c.day;
  }
  EXPECT_EQ(calendar_switch_year(first_gregorian_day, 10), 1583);
  EXPECT_EQ(calendar_switch_year(first_gregorian_day - 1, 10), 1582);
}

TEST(Calendar, AgreesWithChronoFromTheSwitchOn) {
  // From 11 January 1583 to 31 December 9999, every day.
  const int last = (sys_days(9999y / December / 31) - day_zero).count();
  expect_agrees_with_chrono(first_gregorian_day, last);
}

TEST(Calendar, JulianBeforeTheSwitch) {
  // Every day from 1 January 4000 BC to 31 December 1582, against the Julian day number.
  const int first = static_cast<int>(julian_day_of_julian_new_year(-3999) - julian_day_of_day_zero);
  for (int n = first; n < first_gregorian_day; ++n) {
    const YearDay split = day_to_year_yday(n);
    ASSERT_EQ(julian_day_of_julian_new_year(split.year) + split.yday - 1, n + julian_day_of_day_zero)
        << "day " << n;
    ASSERT_GE(split.yday, 1);
    ASSERT_LE(split.yday, is_leap_year(split.year) ? 366 : 365);
  }
  EXPECT_TRUE(is_leap_year(1500));
  EXPECT_TRUE(is_leap_year(1580));
  EXPECT_FALSE(is_leap_year(1582));
  EXPECT_FALSE(is_leap_year(1700));
  EXPECT_FALSE(is_leap_year(1900));
  EXPECT_TRUE(is_leap_year(2000));
}

TEST(Calendar, ProlepticGregorianWhenAskedByTheEnvironment) {
  const ProlepticCalendar proleptic;
  EXPECT_FALSE(is_leap_year(1500));
  EXPECT_TRUE(is_leap_year(1600));
  const int first = (sys_days(year(-2000) / January / 1) - day_zero).count();
  const int last = (sys_days(2400y / December / 31) - day_zero).count();
  expect_agrees_with_chrono(first, last);
}

TEST(Calendar, ALocaleMayMoveTheSwitch) {
  // A switch on 14 September 1752 (Gregorian), eleven days after 2 September (Julian).
  const int switch_day = (sys_days(1752y / September / 14) - day_zero).count();
  calendar_init(CalendarSwitch{switch_day, 11});
  const YearDay before = day_to_year_yday(switch_day - 1);
  const YearDay after = day_to_year_yday(switch_day);
  calendar_init();
  EXPECT_EQ(before.year, 1752);
  EXPECT_EQ(before.yday, 246);  // 2 September of a Julian leap year
  EXPECT_EQ(after.year, 1752);
  EXPECT_EQ(after.yday, 258);  // 14 September of a Gregorian leap year
}

// The date of a day agrees with its year and day of the year, which are counted a year at a
// time: at the far ends of the day numbers, and across the first Gregorian years, where the
// date stops being counted that way, under the default switch and a later one.
void expect_date_agrees_with_year_day(int first, int last) {
  for (std::int64_t n = first; n <= last; ++n) {
    const int day = static_cast<int>(n);
    const YearDay split = day_to_year_yday(day);
    const CalendarDate date = calendar_date(day);
    ASSERT_EQ(date.year, split.year) << "day " << day;
    constexpr int before[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    const int yday = before[date.month - 1] + date.day + (date.month > 2 && is_leap_year(date.year));
    ASSERT_EQ(yday, split.yday) << "day " << day;
  }
}

TEST(Calendar, DatesAgreeWithTheYearsDayAtTheEnds) {
  expect_date_agrees_with_year_day(INT32_MAX - 800, INT32_MAX);
  expect_date_agrees_with_year_day(INT32_MIN, INT32_MIN + 800);
  expect_date_agrees_with_year_day(first_gregorian_day - 800, first_gregorian_day + 1600);
  const int switch_day = (sys_days(1752y / September / 14) - day_zero).count();
  calendar_init(CalendarSwitch{switch_day, 11});
  expect_date_agrees_with_year_day(switch_day - 800, switch_day + 1600);
  calendar_init();
}

TEST(Calendar, ExtremeDayNumbersAreSafe) {
  for (const int n : {INT32_MIN, INT32_MIN + 1, INT32_MAX, INT32_MAX - 1}) {
    const YearDay split = day_to_year_yday(n);
    EXPECT_GE(split.yday, 1) << n;
    EXPECT_LE(split.yday, 366) << n;
    const CalendarDate date = calendar_date(n);
    EXPECT_GE(date.month, 1);
    EXPECT_LE(date.month, 12);
  }
  EXPECT_EQ(leap_days_gregorian(INT32_MAX),
            (INT32_MAX - 1601LL) / 400 + (INT32_MAX - 1965LL) / 4 - (INT32_MAX - 1901LL) / 100);
}

TEST(Clock, TodayIsTheLocalDate) {
  int day = 0;
  int seconds = 0;
  todaytime(day, seconds);
  const int again = today();
  EXPECT_TRUE(again == day || again == day + 1);  // midnight may pass between the readings
  EXPECT_GE(seconds, 0);
  EXPECT_LT(seconds, 86400);
  EXPECT_EQ(day_to_year_yday(day).year, current_year() - (again != day && current_month() == 1));
  EXPECT_GE(current_month(), 1);
  EXPECT_LE(current_month(), 12);

  VAR date;
  VAR time;
  todaytime(date, time);
  EXPECT_EQ(date.type(), VarType::integer);
  EXPECT_EQ(time.type(), VarType::integer);
  EXPECT_GE(date.integer(), day);
}

TEST(Clock, DateAndTimeVariables) {
  const int before = today();
  timeset();
  const auto value = [](STR name) -> const VAR& {
    return ATvar[static_cast<std::size_t>(*find_at_variable(name))];
  };
  const int date = static_cast<int>(value("@DATE").number());
  EXPECT_TRUE(date == before || date == before + 1);
  EXPECT_EQ(value("@DATE").type(), VarType::number);
  EXPECT_GE(value("@TIME").number(), 0);
  EXPECT_LT(value("@TIME").number(), 86400);
  const CalendarDate parts = calendar_date(date);
  EXPECT_EQ(value("@YEAR4").number(), parts.year);
  EXPECT_EQ(value("@MONTH").number(), parts.month);
  EXPECT_EQ(value("@DAY").number(), parts.day);
  const std::string two = std::to_string(100 + parts.year % 100).substr(1);
  EXPECT_EQ(value("@YEAR").string(), two);
  EXPECT_EQ(value("@YEAR").type(), VarType::string);
}

TEST(Clock, Texts) {
  EXPECT_EQ(Strdate("01061125"), "12/25/2006");
  EXPECT_EQ(Strdate("00700001"), "1/1/1970");
  EXPECT_EQ(Strdate(""), "1/0/1900");  // short or damaged digits read as zeros
  EXPECT_EQ(Strdate("01x6\xFE"), "1/0/1901");
  EXPECT_EQ(datetime(0), "");
  EXPECT_EQ(datetime(-5), "");

  // TIMEDATE: HH:MM:SS, the gap, then DD MMM YYYY.
  const std::string text = timedate();
  ASSERT_EQ(text.size(), 8 + 2 + 11) << text;
  EXPECT_EQ(text[2], ':');
  EXPECT_EQ(text.substr(8, 2), "  ");
  EXPECT_EQ(text.substr(text.size() - 4), std::to_string(current_year()));
}

class FixedText final : public DateTimeText {
 public:
  std::string time_of_day(int seconds) const override { return "T" + std::to_string(seconds / 86400); }
  std::string date(int day) const override { return "D" + std::to_string(day > 0); }
  bool locale_conventions() const override { return true; }
};

TEST(Clock, TextsGoThroughTheInstalledConversions) {
  const FixedText fixed;
  set_date_time_text(&fixed);
  const std::string text = timedate();
  const std::string stamp = datetime(86400 * 365);
  set_date_time_text(nullptr);
  EXPECT_EQ(text, "T0 D1");
  EXPECT_EQ(stamp, "D1 T0");
}

TEST(Clock, BuiltInFormsOfAKnownTime) {
  // 1 February 2024 13:05:09 UTC, read in UTC.
  const char* saved = ::getenv("TZ");
  const std::string old = saved ? saved : "";
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  const std::string stamp = datetime(1706792709);
  saved ? ::setenv("TZ", old.c_str(), 1) : ::unsetenv("TZ");
  ::tzset();
  EXPECT_EQ(stamp, "01 FEB 2024 13:05:09");
}

}  // namespace
}  // namespace kestrune
