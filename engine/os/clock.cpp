#include "os/clock.h"

#include <time.h>

namespace kestrune::os {

std::int64_t clock_seconds() { return static_cast<std::int64_t>(::time(nullptr)); }

LocalTime local_time(std::int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm parts {};
  LocalTime local;
  if (::localtime_r(&t, &parts) == nullptr) return local;
  local.year = parts.tm_year + 1900;
  local.month = parts.tm_mon + 1;
  local.day = parts.tm_mday;
  local.yday = parts.tm_yday;
  local.hour = parts.tm_hour;
  local.minute = parts.tm_min;
  local.second = parts.tm_sec;
  return local;
}

}  // namespace kestrune::os
