// The shell started from outside: where there is no installation to join, with a sentence in
// its arguments, and on a terminal.

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/service/install.h"
#include "os/process_ids.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

struct Ended {
  int code = -1;
  std::string error;
};

std::string beside_tests(const char* program) {
  return (std::filesystem::path(os::executable_path()).parent_path() / program).string();
}

// Runs zesh with `arguments` in the environment `environment` alone; what it wrote to
// standard error (and, with `output`, to standard output) and its exit code.
Ended run_zesh(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
               bool output = false) {
  const std::string zesh = beside_tests("zesh");
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_ends[1], 2);
    if (output) ::dup2(pipe_ends[1], 1);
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

// The shell on a pseudo-terminal, in the account `account`.
class Terminal {
 public:
  Terminal(const std::string& account, const std::vector<std::string>& environment) {
    pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ != 0) return;
    std::vector<char*> envp;
    for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const std::string zesh = beside_tests("zesh");
    char* argv[] = {const_cast<char*>("zesh"), const_cast<char*>("-a"), const_cast<char*>(account.c_str()),
                    nullptr};
    ::execve(zesh.c_str(), argv, envp.data());
    ::_exit(127);
  }
  ~Terminal() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Reads what the terminal shows until `text` appears, within ten seconds; what was read up to
  // it is used up.
  bool shows(const std::string& text) {
    for (int i = 0; i < 100 && screen_.find(text) == std::string::npos; ++i) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[512];
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      screen_.append(buffer, static_cast<std::size_t>(n));
    }
    const std::size_t at = screen_.find(text);
    if (at == std::string::npos) return false;
    screen_.erase(0, at + text.size());
    return true;
  }
  void type(const std::string& keys) {
    if (::write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) ADD_FAILURE();
  }
  const std::string& screen() const { return screen_; }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  std::string screen_;
};

// A paragraph's prompts take the words of the sentence that ran it, given as the shell's
// arguments or typed at a terminal.
TEST(ShellStart, AParagraphSeesTheWordsOfItsSentence) {
  testing::TempDir dir;
  const std::string home = dir / "home";
  ASSERT_EQ(make_installation(home, "test"), 0);
  const std::string account = home + "/accounts/DEMO";
  const std::string put = "ZEHOME=" + home + " " + beside_tests("script_voc_put") + " " + account + "/VOC P7";
  FILE* writer = ::popen(put.c_str(), "w");
  ASSERT_NE(writer, nullptr);
  std::fputs(
      "PA\xFE"
      "DISPLAY <<C2>> and <<I3,Word>>",
      writer);
  ASSERT_EQ(::pclose(writer), 0);
  const std::vector<std::string> environment{"ZEHOME=" + home, "TERM=console"};
  const Ended ran = run_zesh({"-a", account, "P7", "hello", "world"}, environment, true);
  EXPECT_EQ(ran.error, "hello and world\n");

  Terminal terminal(account, environment);
  ASSERT_TRUE(terminal.shows("Ctrl-D leaves")) << terminal.screen();
  terminal.type("P7 hello world\r");
  EXPECT_TRUE(terminal.shows("hello and world")) << terminal.screen();
}

// At a terminal a search text takes as many characters as the longest record id the
// configuration allows, and no more.
TEST(ShellStart, ASearchTextAtATerminalIsAsLongAsTheLongestRecordId) {
  testing::TempDir dir;
  const std::string home = dir / "home";
  ASSERT_EQ(make_installation(home, "test"), 0);
  const std::string config =
      "ZEHOME=" + home + " " + beside_tests("zeadmin") + " config MAXKEY 10 > /dev/null";
  ASSERT_EQ(std::system(config.c_str()), 0);
  Terminal terminal(home + "/accounts/DEMO", {"ZEHOME=" + home, "TERM=console"});
  ASSERT_TRUE(terminal.shows("Ctrl-D leaves")) << terminal.screen();
  terminal.type("SEARCH CUSTOMERS\r");
  ASSERT_TRUE(terminal.shows("empty line ends the list):")) << terminal.screen();
  terminal.type("Emil Weberzzzz\r");
  ASSERT_TRUE(terminal.shows("empty line ends the list):")) << terminal.screen();
  terminal.type("\r");
  EXPECT_TRUE(terminal.shows("1 record(s) selected")) << terminal.screen();
}

// A shell whose output nobody reads any more (the reader of its pipe has gone) ends in order:
// with its message and exit code 1, its SQL handles given back before the engine's statics go,
// never aborted by the C library.
TEST(ShellStart, EndsInOrderWhenNobodyReadsItsOutput) {
  testing::TempDir dir;
  const std::string home = dir / "home";
  ASSERT_EQ(make_installation(home, "test"), 0);
  int output[2], error[2], input[2];
  ASSERT_EQ(::pipe(output), 0);
  ASSERT_EQ(::pipe(error), 0);
  ASSERT_EQ(::pipe(input), 0);
  ::close(output[0]);  // nobody reads
  const std::string zesh = beside_tests("zesh");
  const std::string account = home + "/accounts/DEMO";
  const std::string zehome = "ZEHOME=" + home;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(input[0], 0);
    ::dup2(output[1], 1);
    ::dup2(error[1], 2);
    for (int fd : {input[0], input[1], output[1], error[0], error[1]}) ::close(fd);
    char* argv[] = {const_cast<char*>("zesh"), const_cast<char*>("-a"), const_cast<char*>(account.c_str()),
                    nullptr};
    char* envp[] = {const_cast<char*>(zehome.c_str()), const_cast<char*>("TERM=console"), nullptr};
    ::execve(zesh.c_str(), argv, envp);
    ::_exit(127);
  }
  ::close(input[0]);
  ::close(output[1]);
  ::close(error[1]);
  // More than the output's buffer holds, so that a write fails while the sentences run.
  std::string sentences;
  for (int i = 0; i < 40; ++i) sentences += "LIST VOC\n";
  (void)!::write(input[1], sentences.data(), sentences.size());
  ::close(input[1]);
  std::string said;
  char buffer[512];
  for (ssize_t n; (n = ::read(error[0], buffer, sizeof buffer)) > 0;) said.append(buffer, n);
  ::close(error[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << ": " << said;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(said,
            "The engine has met an error it cannot recover from.\n"
            "The file 'standard output' cannot be opened again.\nSystem error  32\n");
}

}  // namespace
}  // namespace kestrune
