#include "os/process/session_calls.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

extern char** environ;

namespace kestrune::os {

std::vector<std::string> environment_strings() {
  std::vector<std::string> strings;
  for (char** entry = environ; entry && *entry; ++entry) strings.emplace_back(*entry);
  return strings;
}

Result put_env(const std::string& assignment) {
  const std::size_t equals = assignment.find('=');
  if (equals == std::string::npos || equals == 0) return {0, EINVAL};
  if (::setenv(assignment.substr(0, equals).c_str(), assignment.c_str() + equals + 1, 1) != 0)
    return {0, errno};
  return {};
}

int file_creation_mask(std::optional<int> replacement) {
  const mode_t old = ::umask(static_cast<mode_t>(replacement.value_or(0)));
  if (!replacement) ::umask(old);
  return static_cast<int>(old);
}

Result set_no_delay(int fd, bool on) {
  const int value = on ? 1 : 0;
  if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) != 0) return {0, errno};
  return {};
}

std::int64_t local_seconds(int year, int month, int day, int hour, int minute) {
  std::tm when{};
  when.tm_year = year - 1900;
  when.tm_mon = month - 1;
  when.tm_mday = day;
  when.tm_hour = hour;
  when.tm_min = minute;
  when.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&when));
}

}  // namespace kestrune::os
