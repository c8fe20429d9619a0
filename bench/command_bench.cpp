#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/str.h"
#include "command/accounts/setup.h"
#include "command/command.h"
#include "command/session/session.h"
#include "command/verbs.h"
#include "file/open/create.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "host/life/init.h"
#include "host/service/install.h"
#include "os/process_ids.h"
#include "platform/home.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

struct RemovedAtExit {
  fs::path path;
  ~RemovedAtExit() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// An installation made once for the measures of this file, removed at exit.
const std::string& bench_home() {
  static const std::string home = [] {
    const fs::path top = fs::temp_directory_path() / ("kestrune-command-bench-" + std::to_string(::getpid()));
    fs::create_directories(top);
    // Removed by a static of its own: at exit `home` is gone before an atexit call would run.
    static const RemovedAtExit removal{top};
    const std::string path = (top / "home").string();
    if (make_installation(path, "command_bench") != 0) return std::string();
    return path;
  }();
  return home;
}

// Runs `argv` with its output thrown away; the seconds from start to exit.
double run_program(const std::vector<std::string>& argv) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The shell started with one built-in verb and left, against SQLite doing the least it can;
// "ratio" is the shell's time over SQLite's (the aim is at most 2).
void BM_ShellStart(benchmark::State& state) {
  const std::string& home = bench_home();
  if (home.empty()) {
    state.SkipWithError("cannot make an installation");
    return;
  }
  ::setenv("ZEHOME", home.c_str(), 1);
  const std::string zesh = (fs::path(os::executable_path()).parent_path() / "zesh").string();
  const std::string demo = home + "/accounts/DEMO";
  double shell = 0, sqlite = 0;
  for (auto _ : state) {
    const double took = run_program({zesh, "-a", demo, "WHO"});
    shell += took;
    sqlite += run_program({"sqlite3", ":memory:", "select 1"});
    state.SetIterationTime(took);
  }
  state.counters["sqlite_us"] = benchmark::Counter(sqlite * 1e6 / static_cast<double>(state.iterations()));
  state.counters["ratio"] = benchmark::Counter(sqlite > 0 ? shell / sqlite : 0);
}
BENCHMARK(BM_ShellStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

int verb_nothing() { return 0; }
// A row of the tape verbs, which this system does not build.
const VerbRows bench_verbs{{{77, "BENCH.NOTHING", verb_nothing}}};

constexpr int paragraph_lines = 1000;

// A child process: an account whose paragraph runs `paragraph_lines` built-in verbs; the
// seconds of `rounds` runs of it.
double paragraph_seconds(const std::string& home, int rounds) {
  init(static_cast<int>(InitMode::host_catches));
  const std::string account = fs::path(home).parent_path() / ("ACCOUNT" + std::to_string(::getpid()));
  fs::create_directories(account);
  NewFile shape;
  if (do_mkdb(account + "/VOC", shape) != 0) return -1;
  FDESC voc;
  int status = 0;
  if (DBopen(voc, account + "/VOC", status, 0) != 1) return -1;
  std::string paragraph = "PA";
  for (int i = 0; i < paragraph_lines; ++i)
    paragraph +=
        "\xFE"
        "NOTHING";
  (void)DBwrite(voc, "NOTHING",
                "V\xFE"
                "BENCH.NOTHING\xFEI",
                0, status);
  (void)DBwrite(voc, "PARA", paragraph, 0, status);
  DBclose(voc);
  if (::chdir(account.c_str()) != 0) return -1;
  ze_init_runtime_environment();
  if (clattach(0) != 0) return -1;
  const auto start = std::chrono::steady_clock::now();
  for (int round = 0; round < rounds; ++round) {
    std::string sentence = "PARA";
    clexec(sentence, ClexecMode::sentence);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Built-in verbs run one a line of a paragraph; the aim is at least 100,000 a second.
void BM_ParagraphVerbs(benchmark::State& state) {
  const std::string& home = bench_home();
  if (home.empty()) {
    state.SkipWithError("cannot make an installation");
    return;
  }
  ::setenv("ZEHOME", home.c_str(), 1);
  reset_zehome();
  constexpr int rounds = 20;
  for (auto _ : state) {
    int fds[2];
    if (::pipe(fds) != 0) break;
    const pid_t child = ::fork();
    if (child == 0) {
      double seconds = -1;
      try {
        seconds = paragraph_seconds(home, rounds);
        fin(0);
      } catch (const FinUnwind&) {
      }
      (void)::write(fds[1], &seconds, sizeof seconds);
      ::_exit(0);
    }
    double seconds = -1;
    (void)::read(fds[0], &seconds, sizeof seconds);
    ::waitpid(child, nullptr, 0);
    ::close(fds[0]);
    ::close(fds[1]);
    if (seconds <= 0) {
      state.SkipWithError("the paragraph did not run");
      return;
    }
    state.SetIterationTime(seconds);
  }
  state.SetItemsProcessed(state.iterations() * rounds * paragraph_lines);
}
BENCHMARK(BM_ParagraphVerbs)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace kestrune
