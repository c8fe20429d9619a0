#pragma once
// Waits on the state of another process or thread, as the system shows it, for the tests that
// must act while it is blocked.

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace kestrune::testing {

/// The whole text of a file under /proc; empty when it cannot be read, as when its process ends
/// between the open and the read (a stream would throw there).
inline std::string proc_text(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  return text;
}

/// The scheduling state of process or thread `id` ('R', 'S', 'D', 'Z', ...); '?' when it has gone.
inline char scheduling_state(pid_t id) {
  const std::string text = proc_text("/proc/" + std::to_string(id) + "/stat");
  const std::size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

/// Waits until process or thread `id` sleeps in a blocking call; false when it has not within
/// `limit`.
inline bool await_sleeping(pid_t id, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (scheduling_state(id) != 'S') {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

/// Waits until `done()` holds; false when it has not within `limit`.
template <typename Done>
bool await(Done done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace kestrune::testing
