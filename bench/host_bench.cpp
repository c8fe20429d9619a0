#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/init.h"
#include "platform/config.h"
#include "platform/home.h"

namespace kestrune {
namespace {

// One engine process's start and end, timed inside a fresh child so that each round starts
// from nothing, as a program run by the engine does.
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
  if (!given) std::filesystem::remove_all(home);
}
BENCHMARK(BM_InitAndFin)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kestrune
