#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/life/init.h"
#include "platform/config.h"
#include "platform/home.h"

namespace kestrune {
namespace {

// Starts an engine process that keeps the installation attached until `release` is closed, as
// a running system does for every program it starts; returns its id, or -1.
pid_t start_keeper(int& release) {
  int ready[2], hold[2];
  if (::pipe(ready) != 0) return -1;
  if (::pipe(hold) != 0) return -1;
  const pid_t keeper = ::fork();
  if (keeper == 0) {
    ::close(ready[0]);
    ::close(hold[1]);
    init(2);
    char byte = 1;
    (void)::write(ready[1], &byte, 1);
    (void)::read(hold[0], &byte, 1);
    try {
      fin(0);
    } catch (const FinUnwind&) {
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(hold[0]);
  char byte = 0;
  (void)::read(ready[0], &byte, 1);
  ::close(ready[0]);
  release = hold[1];
  return byte == 1 ? keeper : -1;
}

// One engine process's start and end, timed inside a fresh child so that each round starts
// from nothing, as a program run by the engine does. With argument 1 another engine process
// holds the installation meanwhile; with 0 every round is the first process, which makes the
// system segment, and the last, which removes it.
void BM_InitAndFin(benchmark::State& state) {
  // KESTRUNE_BENCH_HOME names a complete installation (zeadmin init) to start in instead.
  const char* given = std::getenv("KESTRUNE_BENCH_HOME");
  const std::string home =
      given ? std::string(given)
            : (std::filesystem::temp_directory_path() / ("kestrune-bench-" + std::to_string(::getpid())))
                  .string();
  std::filesystem::create_directories(home);
  ConfigRecord config = default_config();
  config.nls_on = 0;  // a bare home has no maps; KESTRUNE_BENCH_HOME measures with them
  if (!given && write_config(config, home + "/.zeconfig") != 0) {
    state.SkipWithError("cannot write the configuration");
    return;
  }
  ::setenv("ZEHOME", home.c_str(), 1);
  reset_zehome();
  int release = -1;
  const pid_t keeper = state.range(0) != 0 ? start_keeper(release) : 0;
  if (keeper < 0) {
    state.SkipWithError("the installation cannot be started");
    return;
  }
  for (auto _ : state) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) break;
    const pid_t child = ::fork();
    if (child == 0) {
      const auto start = std::chrono::steady_clock::now();
      init(2);
      try {
        fin(0);
      } catch (const FinUnwind&) {
      }
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      (void)::write(pipe_fds[1], &seconds, sizeof seconds);
      ::_exit(0);
    }
    double seconds = 0;
    (void)::read(pipe_fds[0], &seconds, sizeof seconds);
    ::waitpid(child, nullptr, 0);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    state.SetIterationTime(seconds);
  }
  if (keeper > 0) {
    ::close(release);
    ::waitpid(keeper, nullptr, 0);
  }
  if (!given) std::filesystem::remove_all(home);
}
BENCHMARK(BM_InitAndFin)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kestrune
