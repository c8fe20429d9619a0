// The shell started where there is no installation to join.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/install.h"
#include "os/process_ids.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

struct Ended {
  int code = -1;
  std::string error;
};

// Runs zesh with `arguments` in the environment `environment` alone; what it wrote to
// standard error and its exit code.
Ended run_zesh(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
  const std::string zesh = (std::filesystem::path(os::executable_path()).parent_path() / "zesh").string();
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_ends[1], 2);
    ::close(pipe_ends[0]);
    std::vector<char*> argv{const_cast<char*>("zesh")}, envp;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    ::execve(zesh.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(pipe_ends[1]);
  Ended ended;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) ended.error.append(buffer, n);
  ::close(pipe_ends[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ended.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ended;
}

// An account directory is no installation: without ZEHOME the shell says where it looked for
// one and how to make or name it, whether the account is given by directory or by name.
TEST(ShellStart, SaysWhereItLookedForTheInstallation) {
  testing::TempDir dir;
  const std::string home = dir / "home";
  ASSERT_EQ(make_installation(home, "test"), 0);
  const std::string user = dir / "user";
  std::filesystem::create_directory(user);
  const std::string expected = "zesh: no Kestrune installation was found in " + user +
                               "/.local/share/kestrune (ZEHOME is not set): set ZEHOME to the directory that "
                               "zeadmin init made, or make one with zeadmin init DIRECTORY\n";
  for (const std::string& account : {home + "/accounts/DEMO", std::string("DEMO")}) {
    const Ended ended = run_zesh({"-a", account, "WHO"}, {"HOME=" + user, "TERM=console"});
    EXPECT_EQ(ended.error, expected) << account;
    EXPECT_EQ(ended.code, 1) << account;
  }
  const Ended named = run_zesh({"-a", home + "/accounts/DEMO", "WHO"}, {"ZEHOME=" + user, "TERM=console"});
  EXPECT_EQ(named.error, "zesh: no Kestrune installation was found in " + user +
                             ": set ZEHOME to the directory that zeadmin init made, or make one with zeadmin "
                             "init DIRECTORY\n");
}

}  // namespace
}  // namespace kestrune
