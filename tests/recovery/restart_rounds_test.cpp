// An installation with logging run as its administrator runs it: rounds of four shells changing
// hot rows of a logged file with inserts and deletes, `kill -9` of one shell, of the log daemon or
// of everything, `zeadmin stop` and `zeadmin start`. After each round every acknowledged change
// is there, no survivor died, what an earlier start decided stays decided, and every file of the
// installation is sound, with the logs that `zeadmin log on` makes. Every program's output is
// read to its end under a time limit, so a daemon that keeps its starter's pipe fails the test.
// KESTRUNE_RESTART_ROUNDS sets the number of rounds (20; scripts/recovery_soak.sh runs 200), shared
// out among four installations that run side by side. Every wait for another process is bounded
// and says what it waited for, with what that process was doing.
// KESTRUNE_KEEP_FAILED names a directory where a failing round leaves its installation, with a
// copy of the home as it was before that round's start (prev_home), for a look at what the
// start did.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/file_checker.h"
#include "support/loop_device.h"
#include "support/process_state.h"
#include "support/temp_dir.h"

namespace kestrune::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string bin(const std::string& program) {
  return (fs::read_symlink("/proc/self/exe").parent_path() / program).string();
}

/// Starts `argv` with standard input from `input` (or /dev/null) and its output and errors into
/// `output_fd`.
pid_t spawn(const std::vector<std::string>& argv, const std::string& input, int output_fd) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  const int in = ::open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
  ::dup2(in, 0);
  ::dup2(output_fd, 1);
  ::dup2(output_fd, 2);
  for (int fd = 3; fd < 1024; ++fd) ::close(fd);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  ::execv(args[0], args.data());
  ::_exit(127);
}

struct Ran {
  int status = -1;  // the exit status; 128 + the signal when one ended it
  std::string output;
  bool whole = false;  // the output was read to its end within the limit
};

int status_of(int wait_status) {
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

/// What process `pid` is doing, for a wait that gave up on it: its state, the kernel function it
/// sleeps in and its system call.
std::string doing(pid_t pid) {
  const std::string at = "/proc/" + std::to_string(pid);
  std::string syscall = proc_text(at + "/syscall");
  if (!syscall.empty()) syscall = syscall.substr(0, syscall.find(' '));
  return "process " + std::to_string(pid) + " in state " + scheduling_state(pid) + ", sleeping in " +
         proc_text(at + "/wchan") + ", system call " + syscall;
}

/// Waits for child `pid` to end, for at most `limit`: its exit status (128 + the signal that ended
/// it), or nothing when it has not ended, and is then left running.
std::optional<int> await_end(pid_t pid, std::chrono::seconds limit) {
  int wait_status = 0;
  pid_t ended = 0;
  if (!await([&] { return (ended = ::waitpid(pid, &wait_status, WNOHANG)) != 0; }, limit))
    return std::nullopt;
  if (ended != pid) return -1;
  return status_of(wait_status);
}

/// Runs a program and reads its output to the end, for at most `limit`.
Ran run(const std::vector<std::string>& argv, const std::string& input = {},
        std::chrono::seconds limit = 60s) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  const pid_t pid = spawn(argv, input, pipe_fds[1]);
  ::close(pipe_fds[1]);
  Ran ran;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[4096];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd waiting{pipe_fds[0], POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (got <= 0) {
      ran.whole = got == 0;
      break;
    }
    ran.output.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipe_fds[0]);
  if (!ran.whole) ::kill(pid, SIGKILL);
  // A program that closed its output without ending is killed as well, and says so.
  std::optional<int> status = await_end(pid, limit);
  if (!status) {
    ran.output += "\n[" + argv[0] + " had not ended " + std::to_string(limit.count()) +
                  " s after the end of its output: " + doing(pid) + "; killed]\n";
    ran.whole = false;
    ::kill(pid, SIGKILL);
    status = await_end(pid, limit);
  }
  ran.status = status.value_or(-1);
  return ran;
}

/// One statement of a writer's script: what it changes, and the marker printed after it.
struct Change {
  enum Kind { insert, update, remove } kind;
  std::string key;
};

/// A shell that runs a script of changes, each followed by a marker line, into an output file.
struct Writer {
  std::vector<Change> changes;
  std::string script, output;
  pid_t pid = 0;
  bool killed = false;
  int status = 0;
};

const char* result_of(Change::Kind kind) {
  switch (kind) {
    case Change::insert: return "1 row inserted.";
    case Change::update: return "1 row updated.";
    case Change::remove: return "1 row deleted.";
  }
  return "";
}

constexpr int hot_rows = 20;

void write_script(Writer& writer, int round, int number, int statements) {
  std::ofstream out(writer.script);
  for (int n = 1; static_cast<int>(writer.changes.size()) < statements; ++n) {
    const std::string key =
        "R" + std::to_string(round) + "W" + std::to_string(number) + "N" + std::to_string(n);
    const std::string hot = "H" + std::to_string((n * 7 + number * 3) % hot_rows);
    out << "INSERT INTO HOT (@ID, V) VALUES ('" << key << "', '" << n << "');\n";
    writer.changes.push_back({Change::insert, key});
    out << "DISPLAY =" << writer.changes.size() << "\n";
    out << "UPDATE HOT SET V = '" << key << "' WHERE @ID = '" << hot << "';\n";
    writer.changes.push_back({Change::update, hot});
    out << "DISPLAY =" << writer.changes.size() << "\n";
    if (n % 2 == 0) {
      const std::string earlier =
          "R" + std::to_string(round) + "W" + std::to_string(number) + "N" + std::to_string(n - 1);
      out << "DELETE FROM HOT WHERE @ID = '" << earlier << "';\n";
      writer.changes.push_back({Change::remove, earlier});
      out << "DISPLAY =" << writer.changes.size() << "\n";
    }
  }
}

/// The changes whose result the shell printed (and so acknowledged), by index.
std::set<std::size_t> acknowledged(const Writer& writer) {
  std::ifstream in(writer.output);
  std::set<std::size_t> done;
  std::string line, since;
  while (std::getline(in, line)) {
    if (line.size() > 1 && line[0] == '=' && std::isdigit(static_cast<unsigned char>(line[1]))) {
      const std::size_t index = std::stoul(line.substr(1)) - 1;
      if (index < writer.changes.size() &&
          since.find(result_of(writer.changes[index].kind)) != std::string::npos)
        done.insert(index);
      since.clear();
    } else {
      since += line + "\n";
    }
  }
  return done;
}

std::string file_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

/// Every hashed and dynamic file of the installation: the directories holding a DATA.30.
std::vector<std::string> every_file(const std::string& home) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(home))
    if (entry.is_regular_file() && entry.path().filename() == "DATA.30")
      files.push_back(entry.path().parent_path().string());
  return files;
}

/// The parameter is the part of the rounds that the installation runs (of `parts`).
class RestartRounds : public ::testing::TestWithParam<int> {
 public:
  static constexpr int parts = 4;

 protected:
  void SetUp() override {
    home_ = dir_ / "home";
    ::setenv("ZEHOME", home_.c_str(), 1);
    ::setenv("TERM", "console", 1);
    ::setenv("LC_ALL", "C", 1);
    for (const char* name :
         {"KESTRUNE_PROCESS_GROUP", "KESTRUNE_PARENT_PROCESS", "KESTRUNE_CONTROLLING_TERM"})
      ::unsetenv(name);
    account_ = home_ + "/accounts/DEMO";
    const Ran made = run({bin("zeadmin"), "init", home_});
    ASSERT_EQ(made.status, 0) << made.output;
    for (const std::string& file : every_file(home_)) {
      const FileCheck check = check_file(file);
      EXPECT_TRUE(check.ok()) << "as zeadmin init made it: " << file << "\n" << check.report();
    }
    std::ofstream(dir_ / "make")
        << "CREATE.FILE HOT\n"
        << "INSERT INTO DICT HOT (@ID, TYPE, LOC, FMT, SM) VALUES ('V', 'D', '1', '30L', 'S');\n";
    {
      std::ofstream rows(dir_ / "make", std::ios::app);
      for (int h = 0; h < hot_rows; ++h)
        rows << "INSERT INTO HOT (@ID, V) VALUES ('H" << h << "', 'start');\n";
      // BIG: rows enough that each UPDATE of them all logs about a megabyte.
      if (with_big_) {
        rows << "CREATE.FILE BIG\n"
             << "INSERT INTO DICT BIG (@ID, TYPE, LOC, FMT, SM) VALUES ('V', 'D', '1', '30L', 'S');\n";
        for (int i = 0; i < big_rows; ++i)
          rows << "INSERT INTO BIG (@ID, V) VALUES ('K" << i << "', 'start');\n";
      }
    }
    const Ran filled = shell(dir_ / "make");
    ASSERT_EQ(filled.status, 0) << filled.output.substr(0, 2000);
    std::vector<std::string> log_on{bin("zeadmin"), "log", "on", "DEMO", "HOT"};
    if (with_big_) log_on.push_back("BIG");
    const Ran logged = run(log_on);
    ASSERT_EQ(logged.status, 0) << logged.output;
    ASSERT_TRUE(logged.whole);
    EXPECT_EQ(logged.output.find('*'), std::string::npos) << logged.output;
  }
  void TearDown() override {
    if (home_.empty()) return;  // set up was skipped
    (void)run({bin("zeadmin"), "stop"});
    ::unsetenv("ZEHOME");
  }

  Ran shell(const std::string& script) { return run({bin("zesh"), "-a", account_}, script); }

  /// The log daemon's process, from `zeadmin status`; 0 when none runs.
  pid_t daemon_pid() {
    const Ran status = run({bin("zeadmin"), "status"});
    const std::size_t at = status.output.find("Process: ");
    return at == std::string::npos ? 0 : static_cast<pid_t>(std::atoi(status.output.c_str() + at + 9));
  }

  void start() {
    const Ran started = run({bin("zeadmin"), "start"});
    ASSERT_TRUE(started.whole) << "zeadmin start's output has no end: " << started.output;
    ASSERT_EQ(started.status, 0) << started.output << logs_state();
    ASSERT_NE(started.output.find("Log daemon: running."), std::string::npos) << started.output;
  }

  /// What the log directory holds, and the daemon's trace, for a start that failed.
  std::string logs_state() {
    std::string state = "logs:";
    for (const auto& entry : fs::directory_iterator(home_ + "/logs"))
      state += " " + entry.path().filename().string();
    return state + "\n" + run({bin("zeadmin"), "status"}).output + file_text(home_ + "/logs/lgterr");
  }

  static constexpr int big_rows = 20000;
  bool with_big_ = false;
  TempDir dir_;
  std::string home_, account_;
};

/// The processes that run with the installation's home, found through their environments.
std::vector<pid_t> processes_of(const std::string& home) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string environment = file_text(entry.path().string() + "/environ");
    if (environment.find("ZEHOME=" + home + '\0') != std::string::npos &&
        file_text(entry.path().string() + "/stat").find(") Z") == std::string::npos)
      found.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return found;
}

/// The administrator's commands around the log, each read to the end of its output.
class LogAdministration : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = dir_ / "home";
    ::setenv("ZEHOME", home_.c_str(), 1);
    ::setenv("TERM", "console", 1);
    ::setenv("LC_ALL", "C", 1);
    const Ran made = run({bin("zeadmin"), "init", home_});
    ASSERT_EQ(made.status, 0) << made.output;
  }
  void TearDown() override {
    (void)zeadmin({"stop"});
    ::unsetenv("ZEHOME");
  }
  Ran zeadmin(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), bin("zeadmin"));
    Ran ran = run(arguments);
    EXPECT_TRUE(ran.whole) << "the output of zeadmin " << arguments[1] << " has no end: " << ran.output;
    return ran;
  }
  TempDir dir_;
  std::string home_;
};

TEST_F(LogAdministration, LogsAreMadeFirstReleasedAtEachStopAndAddedOnRequest) {
  (void)zeadmin({"config", "TXLOG", "1"});
  Ran started = zeadmin({"start"});
  EXPECT_EQ(started.status, 1);
  EXPECT_EQ(
      started.output,
      "Transaction logging is on, but its logs are not made: run zeadmin log on ACCOUNT FILE... first.\n");
  (void)zeadmin({"config", "TXLOG", "0"});

  const Ran refused = zeadmin({"log", "on", "DEMO", "CUSTOMERS", "CUST", "ORDERS"});
  EXPECT_EQ(refused.status, 1) << refused.output;
  EXPECT_NE(refused.output.find("CUST cannot be opened: not a file of the account."), std::string::npos)
      << refused.output;
  EXPECT_FALSE(fs::exists(home_ + "/logs")) << "nothing is made for a list that is refused";

  const Ran logged = zeadmin({"log", "on", "DEMO", "CUSTOMERS", "ORDERS"});
  EXPECT_EQ(logged.status, 0) << logged.output;
  EXPECT_EQ(logged.output.find('*'), std::string::npos) << logged.output;
  // The two logs made are enough for any number of starts and stops.
  for (int i = 0; i < 4; ++i) {
    started = zeadmin({"start"});
    EXPECT_EQ(started.status, 0) << started.output;
    EXPECT_EQ(started.output, "Log daemon: running.\n");
    const Ran stopped = zeadmin({"stop"});
    EXPECT_EQ(stopped.output, "Log daemon: shut down.\n")
        << "the deadlock daemon's configuration is optional";
  }
  started = zeadmin({"start"});
  const Ran checkpoint = zeadmin({"log", "checkpoint"});
  EXPECT_EQ(checkpoint.status, 0) << checkpoint.output;
  EXPECT_NE(checkpoint.output.find("Checkpoint taken"), std::string::npos) << checkpoint.output;
  const Ran added = zeadmin({"log", "add", "2", "--size", "1"});
  EXPECT_EQ(added.status, 0) << added.output;
  EXPECT_NE(added.output.find("Logs: 4, 3 of them fresh"), std::string::npos) << added.output;
  const std::size_t made = added.output.rfind("Made the log ");
  ASSERT_NE(made, std::string::npos) << added.output;
  const std::string path = added.output.substr(made + 13, added.output.find(".\n", made) - made - 13);
  EXPECT_EQ(fs::file_size(path), 1u << 20) << added.output;
}

TEST_F(LogAdministration, LogsOnABlockDeviceAreMadeThereUsedAndAddedAfterTheLast) {
  const LoopDevice device(dir_ / "disk", 24 << 20);
  if (device.path().empty()) GTEST_SKIP() << "no raw log device: " << device.why();
  const Ran plain = zeadmin({"log", "on", "DEMO", "CUSTOMERS", "--device", dir_ / "disk"});
  EXPECT_EQ(plain.status, 1) << "a file is no block device";
  EXPECT_NE(plain.output.find("is not a block device"), std::string::npos) << plain.output;
  // The refusal leaves the configuration naming no device, so the next try may name another.

  const Ran logged = zeadmin({"log", "on", "DEMO", "CUSTOMERS", "--device", device.path()});
  ASSERT_EQ(logged.status, 0) << logged.output;
  EXPECT_NE(logged.output.find("Made the log lg1 at offset 0 of " + device.path() + "."), std::string::npos)
      << logged.output;
  EXPECT_NE(logged.output.find("Made the log lg2 at offset 8388608 of " + device.path() + "."),
            std::string::npos)
      << logged.output;
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(zeadmin({"start"}).output, "Log daemon: running.\n");
    EXPECT_EQ(zeadmin({"stop"}).output, "Log daemon: shut down.\n");
  }
  const Ran added = zeadmin({"log", "add", "1", "--size", "1"});
  EXPECT_EQ(added.status, 0) << added.output;
  EXPECT_NE(added.output.find(" at offset 16777216 of " + device.path() + "."), std::string::npos)
      << added.output;
  EXPECT_NE(added.output.find("Logs: 3, 3 of them fresh"), std::string::npos) << added.output;
  for (const auto& entry : fs::directory_iterator(home_ + "/logs")) {
    const std::string name = entry.path().filename().string();
    EXPECT_FALSE(name.size() > 2 && name.rfind("lg", 0) == 0 && std::isdigit(name[2]))
        << "a log file: " << name;
  }
}

TEST_F(LogAdministration, AStoppedDaemonRefusesOnceAndAKilledOneIsStartedAgain) {
  ASSERT_EQ(zeadmin({"log", "on", "DEMO", "CUSTOMERS"}).status, 0);
  std::ofstream(dir_ / "change") << "UPDATE CUSTOMERS SET CITY = 'Bonn' WHERE @ID = '1';\nDISPLAY after\n";
  const Ran refused = run({bin("zesh"), "-a", home_ + "/accounts/DEMO"}, dir_ / "change");
  const std::string refusal =
      "The transaction log is not running: the change cannot be logged, and is refused. "
      "Start the log daemon with zeadmin start.\n";
  EXPECT_EQ(refused.output, refusal + "after\n");

  ASSERT_EQ(zeadmin({"start"}).status, 0);
  const Ran status = zeadmin({"status"});
  const std::size_t at = status.output.find("Process: ");
  ASSERT_NE(at, std::string::npos) << status.output;
  const pid_t killed = std::atoi(status.output.c_str() + at + 9);
  ::kill(killed, SIGKILL);
  ASSERT_TRUE(await([killed] { return ::kill(killed, 0) != 0 || scheduling_state(killed) == 'Z'; }, 10s))
      << "the daemon outlived its kill";
  const Ran again = zeadmin({"start"});
  EXPECT_EQ(again.status, 0) << again.output;
  EXPECT_EQ(again.output, "Log daemon: running.\n");
  const Ran changed = run({bin("zesh"), "-a", home_ + "/accounts/DEMO"}, dir_ / "change");
  EXPECT_EQ(changed.output, "1 row updated.\nafter\n");
  // Stop ends every program that start began.
  (void)zeadmin({"stop"});
  (void)await([&] { return processes_of(home_).empty(); }, 60s);
  EXPECT_TRUE(processes_of(home_).empty());
}

TEST_F(LogAdministration, TheLogsAndWhatTheDaemonWritesAreNoOtherUsersWhateverTheUmask) {
  const mode_t before = ::umask(0);
  ASSERT_EQ(zeadmin({"log", "on", "DEMO", "CUSTOMERS"}).status, 0);
  ASSERT_EQ(zeadmin({"start"}).status, 0);
  std::ofstream(dir_ / "change") << "UPDATE CUSTOMERS SET CITY = 'Bonn' WHERE @ID = '1';\n";
  EXPECT_EQ(run({bin("zesh"), "-a", home_ + "/accounts/DEMO"}, dir_ / "change").output, "1 row updated.\n");
  (void)zeadmin({"log", "add", "1", "--size", "1"});
  (void)zeadmin({"stop"});
  ::umask(before);
  for (const auto& entry : fs::recursive_directory_iterator(home_)) {
    if (entry.is_symlink()) continue;
    const auto others = entry.status().permissions() & fs::perms::others_all;
    EXPECT_EQ(others, fs::perms::none) << entry.path();
  }
  const auto logs = fs::status(home_ + "/logs").permissions();
  EXPECT_EQ(logs & fs::perms::all, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

/// The same installation with a logged file of 20,000 rows beside HOT. Filling it and updating
/// it whole thirty times takes minutes under the address sanitizer, longer than a test may run:
/// these run in the plain build.
class LargeTransactions : public RestartRounds {
 protected:
  LargeTransactions() { with_big_ = true; }
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "too slow under the address sanitizer";
#else
    RestartRounds::SetUp();
#endif
  }
};

TEST_F(LargeTransactions, UpdatesInARowNeverFindTheDefaultLogsFull) {
  start();
  if (HasFatalFailure()) return;
  // Each UPDATE is one transaction of about a megabyte of log: the log left at a switch is
  // held by the one then open, and is given back before the logs would be full.
  constexpr int updates = 30;
  {
    std::ofstream out(dir_ / "updates");
    for (int i = 0; i < updates; ++i) out << "UPDATE BIG SET V = 'U" << i << "';\n";
  }
  const Ran updated = run({bin("zesh"), "-a", account_}, dir_ / "updates", 240s);
  ASSERT_TRUE(updated.whole) << updated.output.substr(0, 2000);
  EXPECT_EQ(updated.status, 0) << updated.output.substr(0, 2000);
  std::string all_updated;
  for (int i = 0; i < updates; ++i) all_updated += std::to_string(big_rows) + " rows updated.\n";
  EXPECT_EQ(updated.output, all_updated);
  const Ran status = run({bin("zeadmin"), "status"});
  EXPECT_NE(status.output.find("Log: "), std::string::npos) << status.output;
  EXPECT_EQ(status.output.find("full"), std::string::npos) << status.output;
}

TEST_F(LargeTransactions, AStopAfterAShellDiedInOneLeavesNothingCommittedToRedo) {
  start();
  if (HasFatalFailure()) return;
  {
    std::ofstream out(dir_ / "small");
    for (int i = 0; i < 300; ++i)
      out << "UPDATE HOT SET V = 'S" << i << "' WHERE @ID = 'H" << i % hot_rows << "';\n";
  }
  ASSERT_EQ(shell(dir_ / "small").status, 0);
  // The same UPDATE again and again, each its own transaction: the kill comes once the first
  // has ended, so it finds the shell inside one of the others, however fast the machine.
  {
    std::ofstream update(dir_ / "update");
    for (int i = 0; i < 50; ++i) update << "UPDATE BIG SET V = 'killed';\n";
  }
  const int out = ::open((dir_ / "update.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const pid_t killed = spawn({bin("zesh"), "-a", account_}, dir_ / "update", out);
  ::close(out);
  const auto running = [killed] {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(killed), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
  };
  (void)await(
      [&] { return file_text(dir_ / "update.out").find("rows updated.") != std::string::npos || !running(); },
      60s);
  ::kill(killed, SIGKILL);
  const std::optional<int> ended = await_end(killed, 60s);
  ASSERT_TRUE(ended) << "the killed shell has not ended within 60 s: " << doing(killed);
  ASSERT_EQ(*ended, 128 + SIGKILL) << "the UPDATE ended before its kill: " << file_text(dir_ / "update.out");

  const Ran stopped = run({bin("zeadmin"), "stop"});
  ASSERT_TRUE(stopped.whole) << stopped.output;
  start();
  if (HasFatalFailure()) return;
  std::ofstream(dir_ / "count_big") << "COUNT BIG\n";
  const Ran first = shell(dir_ / "count_big");
  // The killed UPDATE alone may be redone, when its commit had begun; the 300 committed before
  // the stop are on disk.
  const std::size_t at = first.output.find("redid ");
  if (at != std::string::npos) {
    EXPECT_LE(std::atoi(first.output.c_str() + at + 6), 1) << first.output;
  }
  EXPECT_NE(first.output.find(std::to_string(big_rows) + " record(s) counted."), std::string::npos)
      << first.output;

  // The killed UPDATE is there whole or not at all, and every file is sound.
  const FileCheck big = check_file(account_ + "/BIG");
  EXPECT_TRUE(big.ok()) << big.report();
  std::set<std::string> values;
  for (const auto& [key, record] : big.records) values.insert(record);
  EXPECT_EQ(values.size(), 1u);
  const FileCheck hot = check_file(account_ + "/HOT");
  for (int h = 0; h < hot_rows; ++h) {
    const auto found = hot.records.find("H" + std::to_string(h));
    ASSERT_NE(found, hot.records.end()) << h;
    EXPECT_NE(found->second.find("S" + std::to_string(280 + h)), std::string::npos) << found->second;
  }
  for (const std::string& file : every_file(home_)) {
    const FileCheck check = check_file(file);
    EXPECT_TRUE(check.ok()) << file << "\n" << check.report();
  }
}

// Each of the four installations runs its share of the rounds, numbered as one run of them all
// would number them, so that together they kill what one run would.
TEST_P(RestartRounds, KillsAndRestartsLoseNoAcknowledgedChangeAndKillNoSurvivor) {
  const char* rounds_text = std::getenv("KESTRUNE_RESTART_ROUNDS");
  const int all_rounds = rounds_text ? std::atoi(rounds_text) : 20;
  const int first = all_rounds * GetParam() / parts, rounds = all_rounds * (GetParam() + 1) / parts;
  std::mt19937 random(20 + static_cast<unsigned>(GetParam()));
  std::set<std::string> decided;  // the rows each round left, as its check found them
  std::int64_t acknowledged_changes = 0, survivors = 0;
  // The first logged change after a start goes through at once, with no word of full logs.
  std::ofstream(dir_ / "count") << "UPDATE HOT SET V = 'counted' WHERE @ID = 'H0';\nCOUNT HOT\n";
  start();
  if (HasFatalFailure()) return;
  for (int round = first; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<Writer> writers(4);
    for (int w = 0; w < 4; ++w) {
      writers[w].script = dir_ / ("w" + std::to_string(w));
      writers[w].output = dir_ / ("w" + std::to_string(w) + ".out");
      write_script(writers[w], round, w, 6000);
      const int out = ::open(writers[w].output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      writers[w].pid = spawn({bin("zesh"), "-a", account_}, writers[w].script, out);
      ::close(out);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100 + random() % 1400));
    const int kind = round % 3;  // one shell, the daemon, everything
    if (kind != 1) {
      for (int w = 0; w < 4; ++w) {
        if (kind == 0 && w != static_cast<int>(round / 3 % 4)) continue;
        ::kill(writers[w].pid, SIGKILL);
        writers[w].killed = true;
      }
    }
    if (kind != 0) {
      const pid_t daemon = daemon_pid();
      ASSERT_NE(daemon, 0);
      ::kill(daemon, SIGKILL);
    }
    // The survivors go on a moment, and are then asked to end.
    std::this_thread::sleep_for(300ms);
    for (Writer& writer : writers)
      if (!writer.killed) ::kill(writer.pid, SIGTERM);
    for (Writer& writer : writers) {
      const std::optional<int> ended = await_end(writer.pid, 60s);
      if (!ended) {
        ADD_FAILURE() << (writer.killed ? "a killed shell" : "a survivor")
                      << " has not ended within 60 s of its " << (writer.killed ? "SIGKILL: " : "SIGTERM: ")
                      << doing(writer.pid) << "\n"
                      << file_text(writer.output).substr(0, 2000);
        for (const Writer& any : writers) ::kill(any.pid, SIGKILL);
        for (const Writer& any : writers) (void)await_end(any.pid, 60s);
        return;
      }
      writer.status = *ended;
      const std::string said = file_text(writer.output);
      // The logs that zeadmin log on makes never fill: a checkpoint gives one back in time.
      for (const char* full : {"Log files are full", "The log files are full"})
        EXPECT_EQ(said.find(full), std::string::npos) << said.substr(0, 2000);
      if (writer.killed) continue;
      EXPECT_TRUE(writer.status < 128 || writer.status == 128 + SIGTERM)
          << "a survivor died with " << writer.status << ":\n"
          << said.substr(said.size() > 2000 ? said.size() - 2000 : 0);
      EXPECT_EQ(said.find("terminate called"), std::string::npos) << said.substr(0, 2000);
    }
    // A sanitizer's report (its lines begin "==PID==") is a fault of the process that wrote it,
    // a killed one included.
    for (const Writer& writer : writers) {
      const std::string said = file_text(writer.output);
      const std::size_t found = said.find("Sanitizer");
      if (found == std::string::npos) continue;
      const std::size_t line = said.rfind('\n', found);
      ADD_FAILURE() << (writer.killed ? "a killed" : "a surviving") << " shell's sanitizer report:\n"
                    << said.substr(line == std::string::npos ? 0 : line + 1, 4000);
    }

    const Ran stopped = run({bin("zeadmin"), "stop"});
    ASSERT_TRUE(stopped.whole) << stopped.output;
    const char* keep = std::getenv("KESTRUNE_KEEP_FAILED");
    if (keep) {
      std::error_code ignored;
      fs::remove_all(dir_ / "prev_home", ignored);
      fs::copy(home_, dir_ / "prev_home", fs::copy_options::recursive | fs::copy_options::copy_symlinks,
               ignored);
    }
    // A failing round leaves the test's directory where KESTRUNE_KEEP_FAILED says.
    struct KeepOnFailure {
      const char* where;
      const TempDir& dir;
      int round;
      ~KeepOnFailure() {
        if (!where || !::testing::Test::HasFailure()) return;
        const fs::path to = fs::path(where) / ("round" + std::to_string(round));
        std::error_code ignored;
        fs::create_directories(to, ignored);
        fs::copy(dir.path(), to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ignored);
        std::printf("kept the installation of the failing round in %s\n", to.c_str());
      }
    } kept{keep, dir_, round};
    start();
    if (HasFatalFailure()) return;
    const Ran counted = shell(dir_ / "count");
    ASSERT_NE(counted.output.find("record(s) counted."), std::string::npos) << counted.output;
    // What the start rolled forward it says first, in the first process.
    const std::size_t said =
        counted.output.rfind("The roll-forward after a crash ", 0) == 0 ? counted.output.find('\n') + 1 : 0;
    EXPECT_EQ(counted.output.find("1 row updated.\n", said), said) << counted.output;

    const FileCheck hot = check_file(account_ + "/HOT");
    EXPECT_TRUE(hot.ok()) << hot.report();
    for (int h = 0; h < hot_rows; ++h) EXPECT_TRUE(hot.records.count("H" + std::to_string(h))) << h;
    for (const Writer& writer : writers) {
      const std::set<std::size_t> done = acknowledged(writer);
      acknowledged_changes += static_cast<std::int64_t>(done.size());
      survivors += writer.killed ? 0 : 1;
      // A shell's output can lag behind what it did: a change after the last one it acknowledged
      // may have been made.
      const std::size_t seen = done.empty() ? 0 : *done.rbegin() + 1;
      std::set<std::string> maybe_removed;
      for (std::size_t i = 0; i < writer.changes.size(); ++i)
        if (writer.changes[i].kind == Change::remove && (done.count(i) || i >= seen))
          maybe_removed.insert(writer.changes[i].key);
      for (std::size_t i : done) {
        const Change& change = writer.changes[i];
        const bool there = hot.records.count(change.key) != 0;
        if (change.kind == Change::insert && !maybe_removed.count(change.key)) {
          EXPECT_TRUE(there) << "an acknowledged insert is lost: " << change.key;
        }
        if (change.kind == Change::remove) {
          EXPECT_FALSE(there) << "an acknowledged delete came back: " << change.key;
        }
      }
    }
    // What a start decided about the changes of earlier rounds, later starts keep: the rows of
    // earlier rounds are exactly those there when their round was checked.
    std::set<std::string> earlier;
    for (const auto& [key, record] : hot.records) {
      if (key.empty() || key[0] != 'R') continue;
      if (std::atoi(key.c_str() + 1) < round)
        earlier.insert(key);
      else
        decided.insert(key);
    }
    for (const std::string& key : earlier)
      EXPECT_TRUE(decided.count(key)) << "a later start brought back a change of an earlier round: " << key;
    for (const std::string& key : decided)
      if (std::atoi(key.c_str() + 1) < round) {
        EXPECT_TRUE(earlier.count(key)) << "a later start took away a change of an earlier round: " << key;
      }
    for (const std::string& file : every_file(home_)) {
      const FileCheck check = check_file(file);
      EXPECT_TRUE(check.ok()) << file << "\n" << check.report();
    }
    if (HasFailure()) return;
  }
  std::printf("rounds %d to %d: %lld acknowledged changes, %lld survivors of a kill, %zu rows left\n", first,
              rounds - 1, static_cast<long long>(acknowledged_changes), static_cast<long long>(survivors),
              decided.size());
}

INSTANTIATE_TEST_SUITE_P(Part, RestartRounds, ::testing::Range(0, RestartRounds::parts));

}  // namespace
}  // namespace kestrune::testing
