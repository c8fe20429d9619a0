#pragma once
// What the session verbs ask of the system: the whole environment, the file-creation mask and
// the delay of small packets on a network session's sockets.

#include <optional>
#include <string>
#include <vector>

#include "os/file.h"

namespace kestrune::os {

/// Every "NAME=value" string of the process environment, in its order.
std::vector<std::string> environment_strings();

/// Puts a whole "NAME=value" string into the environment.
[[nodiscard]] Result put_env(const std::string& assignment);

/// The file-creation mask; with `replacement` it is set to that and the old one returned.
int file_creation_mask(std::optional<int> replacement = std::nullopt);

/// Sets TCP_NODELAY on socket `fd` to `on`.
[[nodiscard]] Result set_no_delay(int fd, bool on);

/// Seconds since 1970 of a local date and time (month 1 to 12), by the process's time zone and
/// its daylight saving time at that moment. Fields out of range carry over (30 February is
/// 1 or 2 March).
std::int64_t local_seconds(int year, int month, int day, int hour, int minute);

}  // namespace kestrune::os
