#include "os/run_program.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>

extern char** environ;

namespace kestrune::os {

Result run_program(const std::string& path, const std::vector<std::string>& argv) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::fflush(nullptr);  // the child must not repeat what is buffered here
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

}  // namespace kestrune::os
