#include "os/process_ids.h"

#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace kestrune::os {
namespace {

std::uint64_t generation = 0;

void after_fork_in_child() { ++generation; }

const bool fork_counted = [] {
  ::pthread_atfork(nullptr, nullptr, after_fork_in_child);
  return true;
}();

}  // namespace

std::vector<std::uint32_t> supplementary_groups() {
  const int count = ::getgroups(0, nullptr);
  if (count <= 0) return {};
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int got = ::getgroups(count, groups.data());
  if (got < 0) return {};
  return {groups.begin(), groups.begin() + got};
}

CpuTime cpu_time() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) { return t.tv_sec * 1000L + t.tv_usec / 1000L; };
  return {ms(usage.ru_utime), ms(usage.ru_stime)};
}

std::uint64_t fork_generation() { return generation; }

std::uint32_t real_user_id() { return ::getuid(); }

std::uint32_t effective_user_id() { return ::geteuid(); }

std::optional<std::string> user_name(std::uint32_t uid) {
  std::vector<char> buffer(4096);
  struct passwd entry;
  struct passwd* found = nullptr;
  while (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE)
    buffer.resize(buffer.size() * 2);
  if (!found) return std::nullopt;
  return std::string(found->pw_name);
}

std::string executable_path() {
  std::vector<char> buffer(4096);
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n <= 0) return {};
  return std::string(buffer.data(), static_cast<std::size_t>(n));
}

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

}  // namespace kestrune::os
