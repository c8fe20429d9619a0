// The cost of joining and leaving an installation, and of an uncontended semaphore.

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/config.h"
#include "platform/home.h"
#include "platform/segments/process_segment.h"
#include "platform/segments/process_table.h"
#include "platform/segments/semaphore.h"
#include "platform/segments/system_segment.h"

namespace kestrune {
namespace {

// A private home, with another process holding the installation open as a running system has.
class BenchHome {
 public:
  explicit BenchHome(bool held = true) {
    std::string pattern =
        std::string(std::getenv("BENCH_DIR") ? std::getenv("BENCH_DIR") : "/tmp") + "/kestrune-bench-XXXXXX";
    path_ = ::mkdtemp(pattern.data());
    (void)write_config(default_config(), path_ + "/.zeconfig");
    ::setenv("ZEHOME", path_.c_str(), 1);
    reset_zehome();
    if (!held) return;
    int ready[2];
    (void)::pipe(ready);
    holder_ = ::fork();
    if (holder_ == 0) {
      if (library_attach() != AttachStatus::ok) ::_exit(1);
      (void)::write(ready[1], "x", 1);
      ::pause();
      ::_exit(0);
    }
    char byte;
    (void)::read(ready[0], &byte, 1);
  }
  ~BenchHome() {
    if (holder_ > 0) {
      ::kill(holder_, SIGKILL);
      ::waitpid(holder_, nullptr, 0);
    }
    if (const std::optional<std::string> run = run_directory(path_); run && run->rfind("/dev/shm/", 0) == 0)
      std::filesystem::remove_all(*run);
    std::filesystem::remove_all(path_);
  }

 private:
  std::string path_;
  pid_t holder_ = 0;
};

ProcessIdentity this_process() {
  ProcessIdentity who;
  who.pid = ::getpid();
  who.process_group = ::getpid();
  who.user_id = ::getuid();
  who.effective_user_id = ::geteuid();
  return who;
}

void BM_JoinAndLeaveInstallation(benchmark::State& state) {
  BenchHome home;
  const ProcessIdentity who = this_process();
  for (auto _ : state) {
    if (shminit(1, who) != 0 || !attach_process_table(who)) state.SkipWithError("cannot join");
    detach_process_table();
    shm_process_fin();
    library_detach();
  }
}
BENCHMARK(BM_JoinAndLeaveInstallation)->Unit(benchmark::kMicrosecond);

// The first process in lays every segment out, and the last one out removes them.
void BM_FirstProcessJoinsAndLeaves(benchmark::State& state) {
  BenchHome home(false);
  const ProcessIdentity who = this_process();
  for (auto _ : state) {
    if (shminit(1, who) != 0 || !attach_process_table(who)) state.SkipWithError("cannot join");
    detach_process_table();
    shm_process_fin();
    library_detach();
  }
}
BENCHMARK(BM_FirstProcessJoinsAndLeaves)->Unit(benchmark::kMicrosecond);

void BM_FreeSemaphoreTakenAndCleared(benchmark::State& state) {
  BenchHome home;
  if (library_attach() != AttachStatus::ok) state.SkipWithError("cannot attach");
  const int i = semaphore_numbers().user(0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(semset(i));
    semclr(i);
  }
  library_detach();
}
BENCHMARK(BM_FreeSemaphoreTakenAndCleared);

}  // namespace
}  // namespace kestrune
