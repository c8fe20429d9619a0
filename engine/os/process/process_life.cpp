#include "os/process/process_life.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "os/process_ids.h"

namespace kestrune::os {

std::optional<std::uint64_t> process_start_time(int pid) {
  if (pid <= 0) return std::nullopt;
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char text[1024];
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  text[n] = '\0';
  // The command name is in parentheses and may hold any byte, so fields are counted from the
  // last ')': state is field 3, start time field 22.
  const char* p = std::strrchr(text, ')');
  if (!p || p[1] != ' ') return std::nullopt;
  p += 2;
  if (*p == 'Z' || *p == 'X' || *p == 'x') return std::nullopt;
  for (int field = 3; field < 22; ++field) {
    p = std::strchr(p, ' ');
    if (!p) return std::nullopt;
    ++p;
  }
  return std::strtoull(p, nullptr, 10);
}

std::uint64_t own_start_time() {
  static std::uint64_t generation = ~std::uint64_t{0};
  static std::uint64_t start = 0;
  if (generation != fork_generation()) {
    start = process_start_time(static_cast<int>(::getpid())).value_or(0);
    generation = fork_generation();
  }
  return start;
}

bool process_running(int pid, std::uint64_t start) {
  const std::optional<std::uint64_t> now = process_start_time(pid);
  return now && *now == start;
}

}  // namespace kestrune::os
