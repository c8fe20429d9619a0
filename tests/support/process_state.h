#pragma once
// Waits on the state of another process or thread, as the system shows it, for the tests that
// must act while it is blocked.

#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace kestrune::testing {

/// The scheduling state of process or thread `id` ('R', 'S', 'D', 'Z', ...); '?' when it has gone.
inline char scheduling_state(pid_t id) {
  std::ifstream in("/proc/" + std::to_string(id) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(in)), {});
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
