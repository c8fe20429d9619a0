#pragma once
// The wall clock and the local calendar time of the process's time zone.

#include <cstdint>

namespace kestrune::os {

/// A time split into its local calendar parts, as the C library gives them.
struct LocalTime {
  int year = 1970;  // the full year
  int month = 1;    // 1..12
  int day = 1;      // day of the month, 1..31
  int yday = 0;     // day of the year, from 0
  int hour = 0;
  int minute = 0;
  int second = 0;
};

/// Seconds since 1 January 1970, UTC.
std::int64_t clock_seconds();

/// `seconds` (since 1970) in local time. A time the C library cannot split gives 1 January 1970.
LocalTime local_time(std::int64_t seconds);

}  // namespace kestrune::os
