#include "launcher_runner.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <vector>

namespace kestrune::launcher {
namespace {

void collect_ended_children(int) {
  const int saved = errno;
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  errno = saved;
}

// The file actions and attributes of one start, released whatever happens.
class SpawnSetting {
 public:
  SpawnSetting() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
  }
  ~SpawnSetting() {
    posix_spawnattr_destroy(&attributes_);
    posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetting(const SpawnSetting&) = delete;
  SpawnSetting& operator=(const SpawnSetting&) = delete;

  [[nodiscard]] int change_directory(const std::string& directory) {
    return posix_spawn_file_actions_addchdir_np(&actions_, directory.c_str());
  }
  // The child starts with every signal unblocked, whatever the launcher's toolkit blocks.
  [[nodiscard]] int unblock_signals() {
    sigset_t none;
    sigemptyset(&none);
    if (const int error = posix_spawnattr_setsigmask(&attributes_, &none)) return error;
    return posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK);
  }
  [[nodiscard]] int spawn(const Start& start) {
    std::vector<char*> arguments;
    for (const std::string& argument : start.arguments)
      arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    pid_t child = 0;
    return posix_spawnp(&child, start.program.c_str(), &actions_, &attributes_, arguments.data(), environ);
  }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

}  // namespace

std::optional<std::string> launcher_directory() {
  std::string path(4096, '\0');
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return std::nullopt;
  path.resize(static_cast<std::size_t>(length));
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  path.resize(slash + 1);
  return path;
}

ProcessorSources machine_sources() {
  ProcessorSources sources;
  if (const char* value = std::getenv("PROCESSOR_ARCHITECTURE")) sources.environment = value;
  utsname names{};
  if (uname(&names) == 0) sources.machine = names.machine;
  return sources;
}

void collect_children() {
  struct sigaction action {};
  action.sa_handler = collect_ended_children;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  sigaction(SIGCHLD, &action, nullptr);
}

std::optional<Message> start_program(const Start& start) {
  struct stat status {};
  if (!start.required_file.empty() && stat(start.required_file.c_str(), &status) != 0)
    return start_failure_message(start, StartStep::required_file, errno);
  SpawnSetting setting;
  int error = setting.unblock_signals();
  if (!error && !start.working_directory.empty()) error = setting.change_directory(start.working_directory);
  if (!error) error = setting.spawn(start);
  if (error) return start_failure_message(start, StartStep::program, error);
  return std::nullopt;
}

}  // namespace kestrune::launcher
