#include "os/process/run_program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>

#include "os/terminal.h"

extern char** environ;

namespace kestrune::os {

Result run_program(const std::string& path, const std::vector<std::string>& argv) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::fflush(nullptr);    // the child must not repeat what is buffered here
  give_back_read_ahead();  // and reads its input on from where ours stands
  pid_t child;
  const int rc = ::posix_spawn(&child, path.c_str(), nullptr, nullptr, args.data(), environ);
  if (rc != 0) return Result{-1, rc};
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return Result{-1, errno};
  }
  if (WIFEXITED(status)) return Result{WEXITSTATUS(status), 0};
  if (WIFSIGNALED(status)) return Result{128 + WTERMSIG(status), 0};
  return Result{1, 0};
}

Result start_detached(const std::string& path, const std::vector<std::string>& argv) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::fflush(nullptr);
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
  ::posix_spawnattr_init(&attributes);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  ::posix_spawn_file_actions_init(&actions);
  // A daemon keeps none of its starter's descriptors: a pipe it held open would keep whoever
  // reads the starter's output to its end waiting for as long as the daemon runs.
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
  ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t child;
  const int rc = ::posix_spawn(&child, path.c_str(), &actions, &attributes, args.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
  if (rc != 0) return Result{-1, rc};
  return Result{child, 0};
}

}  // namespace kestrune::os
