#pragma once
// Waits on the state of another process or thread, as the system shows it, for the tests that
// must act while it is blocked.

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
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

/// The number of the system call that process or thread `id` is blocked in; -1 while it runs (or
/// is ready to), -2 when it has gone.
inline long system_call(pid_t id) {
  const std::string text = proc_text("/proc/" + std::to_string(id) + "/syscall");
  if (text.empty()) return -2;
  if (text.rfind("running", 0) == 0) return -1;
  return std::strtol(text.c_str(), nullptr, 10);
}

/// Whether process or thread `id` sleeps for a time (`sleep`, `nanosleep`, `clock_nanosleep`).
inline bool sleeps_for_a_time(pid_t id) {
  const long call = system_call(id);
  return call == SYS_nanosleep || call == SYS_clock_nanosleep;
}

/// The processor time that process `id` has used, in clock ticks; -1 when it has gone.
inline long long processor_ticks(pid_t id) {
  const std::string text = proc_text("/proc/" + std::to_string(id) + "/stat");
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::size_t at = close + 2;
  // utime and stime are the 12th and 13th fields after the name.
  for (int field = 0; field < 11 && at != std::string::npos; ++field) at = text.find(' ', at) + 1;
  if (at == 0 || at >= text.size()) return -1;
  char* end = nullptr;
  const long long user = std::strtoll(text.c_str() + at, &end, 10);
  return user + std::strtoll(end, nullptr, 10);
}

/// Waits until process `id` has spent `ticks` of processor time (clock ticks) beyond what it had
/// used at the call: it is busy with what it was given, not waiting for it. False when it has not
/// within `limit`.
inline bool await_busy(pid_t id, long long ticks = 10,
                       std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const long long before = processor_ticks(id);
  const auto end = std::chrono::steady_clock::now() + limit;
  while (processor_ticks(id) < before + ticks) {
    if (before < 0 || std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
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
