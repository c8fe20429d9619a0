#include "os/process/process.h"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "os/fault.h"
#include "os/terminal.h"

extern char** environ;

namespace kestrune::os {
namespace {

std::string name_of(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// The parent's environment with the options' changes applied.
std::vector<std::string> child_environment(const SpawnOptions& options) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string entry = *e;
    const std::string name = name_of(entry);
    bool dropped = false;
    for (const std::string& u : options.unset_env) dropped |= u == name;
    for (const std::string& s : options.set_env) dropped |= name_of(s) == name;
    if (!dropped) env.push_back(entry);
  }
  for (const std::string& s : options.set_env) env.push_back(s);
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (std::string& t : texts) result.push_back(t.data());
  result.push_back(nullptr);
  return result;
}

// Starts a child as another user. posix_spawn cannot change the user, so this forks; the process
// is single-threaded, and the child only makes async-signal-safe calls before it execs.
Result spawn_as_user(const std::string& program, std::vector<char*>& args, std::vector<char*>& env,
                     const SpawnOptions& options) {
  const pid_t pid = ::fork();
  if (pid < 0) return Result{-1, errno};
  if (pid > 0) return Result{pid, 0};
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int real = 1; real < NSIG; ++real) ::signal(real, SIG_DFL);
  auto move_to = [](int from, int to) {
    if (from >= 0 && from != to) ::dup2(from, to);
  };
  if (options.null_input)
    move_to(::open("/dev/null", O_RDONLY), 0);
  else
    move_to(options.input, 0);
  if (options.null_output) {
    move_to(::open("/dev/null", O_WRONLY), 1);
    ::dup2(1, 2);
  } else {
    move_to(options.output, 1);
    move_to(options.error, 2);
  }
  if (options.new_session) ::setsid();
  if (::geteuid() != 0) (void)::seteuid(0);  // a parent acting as another user is root underneath
  if (::initgroups(options.user_name.c_str(), static_cast<gid_t>(options.group_id)) < 0 ||
      ::setgid(static_cast<gid_t>(options.group_id)) < 0 || ::setuid(static_cast<uid_t>(options.user_id)) < 0)
    ::_exit(126);
  if (options.keep_fd >= 0) (void)::fcntl(options.keep_fd, F_SETFD, 0);
  if (program.find('/') == std::string::npos)
    ::execvpe(program.c_str(), args.data(), env.data());
  else
    ::execve(program.c_str(), args.data(), env.data());
  ::_exit(127);
}

}  // namespace

Result spawn(const std::string& program, const std::vector<std::string>& argv, const SpawnOptions& options) {
  if (const int e = fault_point()) return Result{-1, e};
  give_back_read_ahead();
  const UserFileModes users_modes;  // the child makes files as the user would
  if (options.user_id >= 0) {
    std::vector<std::string> args = argv;
    if (args.empty()) args.push_back(program);
    std::vector<std::string> env = child_environment(options);
    std::vector<char*> arg_pointers = pointers(args);
    std::vector<char*> env_pointers = pointers(env);
    return spawn_as_user(program, arg_pointers, env_pointers, options);
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attributes, &all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (options.new_session) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attributes, flags);

  // A descriptor dup'ed onto itself loses close-on-exec in the child alone.
  if (options.keep_fd >= 0) posix_spawn_file_actions_adddup2(&actions, options.keep_fd, options.keep_fd);
  if (options.null_input)
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  else if (options.input >= 0)
    posix_spawn_file_actions_adddup2(&actions, options.input, 0);
  if (options.null_output) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  } else {
    if (options.output >= 0) posix_spawn_file_actions_adddup2(&actions, options.output, 1);
    if (options.error >= 0) posix_spawn_file_actions_adddup2(&actions, options.error, 2);
  }

  std::vector<std::string> args = argv;
  if (args.empty()) args.push_back(program);
  std::vector<std::string> env = child_environment(options);
  std::vector<char*> arg_pointers = pointers(args);
  std::vector<char*> env_pointers = pointers(env);
  pid_t pid = 0;
  const bool search = program.find('/') == std::string::npos;
  const int rc = search ? ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, arg_pointers.data(),
                                         env_pointers.data())
                        : ::posix_spawn(&pid, program.c_str(), &actions, &attributes, arg_pointers.data(),
                                        env_pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) return Result{-1, rc};
  return Result{pid, 0};
}

ChildState wait_child(int pid, bool block) {
  int status = 0;
  const pid_t rc = ::waitpid(pid, &status, block ? 0 : WNOHANG);
  if (rc < 0) return ChildState{false, 0, errno};
  if (rc == 0) return ChildState{};
  if (WIFEXITED(status)) return ChildState{true, WEXITSTATUS(status), 0};
  if (WIFSIGNALED(status)) return ChildState{true, 128 + WTERMSIG(status), 0};
  return ChildState{};
}

Result open_process_fd(int pid) {
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd < 0) return Result{-1, errno};
  ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  return Result{fd, 0};
}

std::optional<std::string> get_env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

Result set_env(const std::string& name, const std::string& value) {
  return ::setenv(name.c_str(), value.c_str(), 1) < 0 ? Result{-1, errno} : Result{};
}

Result unset_env(const std::string& name) {
  return ::unsetenv(name.c_str()) < 0 ? Result{-1, errno} : Result{};
}

Result make_pipe(Pipe& pipe) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) < 0) return Result{-1, errno};
  pipe.read = fds[0];
  pipe.write = fds[1];
  return Result{};
}

Result duplicate(int fd, bool inheritable) {
  const int copy = ::fcntl(fd, inheritable ? F_DUPFD : F_DUPFD_CLOEXEC, 3);
  return copy < 0 ? Result{-1, errno} : Result{copy, 0};
}

Result read_some(int fd, std::span<char> buffer) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n >= 0) return Result{n, 0};
    if (errno != EINTR) return Result{-1, errno};
  }
}

std::int64_t bytes_waiting(int fd) {
  int count = 0;
  return ::ioctl(fd, FIONREAD, &count) < 0 ? 0 : count;
}

Result seek(int fd, std::int64_t offset) {
  const off_t at = ::lseek(fd, offset, SEEK_SET);
  return at < 0 ? Result{-1, errno} : Result{at, 0};
}

Result position(int fd) {
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  return at < 0 ? Result{-1, errno} : Result{at, 0};
}

ProcessTimes process_times() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval& t) { return std::int64_t(t.tv_sec) * 1000 + t.tv_usec / 1000; };
  return ProcessTimes{ms(usage.ru_utime), ms(usage.ru_stime)};
}

std::int64_t tick_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

void yield() { ::sched_yield(); }

}  // namespace kestrune::os
