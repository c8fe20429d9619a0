// The cost of a free group latch and of a record lock: one bucket semaphore taken and given
// back each, and no system call.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "lock/latch.h"
#include "platform/config.h"
#include "platform/home.h"
#include "platform/segments/process_segment.h"
#include "platform/segments/system_segment.h"

namespace kestrune {
namespace {

// A private home that this process joins for the run.
class LockHome {
 public:
  LockHome() {
    std::string pattern = std::string(std::getenv("BENCH_DIR") ? std::getenv("BENCH_DIR") : "/tmp") +
                          "/kestrune-lock-bench-XXXXXX";
    path_ = ::mkdtemp(pattern.data());
    (void)write_config(default_config(), path_ + "/.zeconfig");
    ::setenv("ZEHOME", path_.c_str(), 1);
    reset_zehome();
    ProcessIdentity who;
    who.pid = ::getpid();
    who.process_group = ::getpid();
    who.user_id = ::getuid();
    who.effective_user_id = ::geteuid();
    joined_ = shminit(1, who) == 0;
  }
  ~LockHome() {
    shm_process_fin();
    library_detach();
    if (const std::optional<std::string> run = run_directory(path_); run && run->rfind("/dev/shm/", 0) == 0)
      std::filesystem::remove_all(*run);
    std::filesystem::remove_all(path_);
  }
  bool joined() const { return joined_; }

 private:
  std::string path_;
  bool joined_ = false;
};

LockFile bench_file() {
  LockFile f;
  f.device = 1;
  f.inode = 4242;
  f.type = 30;
  return f;
}

void BM_LockGroupLatchFree(benchmark::State& state) {
  LockHome home;
  if (!home.joined()) return state.SkipWithError("cannot join the installation");
  LockFile f = bench_file();
  std::uint64_t group = 4096;
  for (auto _ : state) {
    if (DBrsemp(f, group, {}, LOCKREQ{Latch::read, RecordLock::none}, LockOptions{}) != lock_status::granted)
      return state.SkipWithError("latch refused");
    (void)DBrsemv(f, group, {}, LOCKREQ{Latch::read, RecordLock::none});
    group = group == 4096 * 64 ? 4096 : group + 4096;
  }
}
BENCHMARK(BM_LockGroupLatchFree);

void BM_LockWriteLatchFree(benchmark::State& state) {
  LockHome home;
  if (!home.joined()) return state.SkipWithError("cannot join the installation");
  LockFile f = bench_file();
  for (auto _ : state) {
    if (DBwsemp(f, 8192, "KEY", false) != lock_status::granted) return state.SkipWithError("latch refused");
    DBwsemv(f, 8192);
  }
}
BENCHMARK(BM_LockWriteLatchFree);

void BM_LockRecordLockAndRelease(benchmark::State& state) {
  LockHome home;
  if (!home.joined()) return state.SkipWithError("cannot join the installation");
  LockFile f = bench_file();
  for (auto _ : state) {
    if (DBrsemp(f, 8192, "CUSTOMER*1042", LOCKREQ{Latch::read, RecordLock::update}, LockOptions{}) !=
        lock_status::granted)
      return state.SkipWithError("lock refused");
    (void)DBrsemv(f, 8192, {}, LOCKREQ{Latch::read, RecordLock::none});
    (void)DBrsemv(f, 8192, "CUSTOMER*1042", LOCKREQ{Latch::none, RecordLock::update});
  }
}
BENCHMARK(BM_LockRecordLockAndRelease);

}  // namespace
}  // namespace kestrune
