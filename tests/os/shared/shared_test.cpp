#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "os/shared/shared.h"
#include "support/temp_dir.h"

namespace kestrune::os {
namespace {

struct Shared {
  RobustMutex mutex;
  long counter;
};

Mapping map_shared(const std::string& path) {
  const Result fd = open_file(path, {.access = Access::read_write, .create = true});
  EXPECT_TRUE(fd.ok());
  EXPECT_TRUE(truncate_file(static_cast<int>(fd.value), sizeof(Shared)).ok());
  Mapping mapping;
  EXPECT_TRUE(mapping.map(static_cast<int>(fd.value), sizeof(Shared), true).ok());
  (void)close_file(static_cast<int>(fd.value));
  return mapping;
}

TEST(RobustMutex, ProcessesThatShareItLoseNoUpdate) {
  testing::TempDir dir;
  Mapping mapping = map_shared(dir / "segment");
  Shared* shared = mapping.at<Shared>(0);
  ASSERT_TRUE(shared->mutex.init().ok());
  constexpr int processes = 4, rounds = 20000;
  for (int p = 0; p < processes; ++p) {
    if (::fork() == 0) {
      for (int i = 0; i < rounds; ++i) {
        shared->mutex.lock();
        ++shared->counter;
        shared->mutex.unlock();
      }
      ::_exit(0);
    }
  }
  for (int p = 0; p < processes; ++p) ::wait(nullptr);
  EXPECT_EQ(shared->counter, processes * rounds);
}

TEST(RobustMutex, TheNextWaiterTakesItFromADeadHolder) {
  testing::TempDir dir;
  Mapping mapping = map_shared(dir / "segment");
  Shared* shared = mapping.at<Shared>(0);
  ASSERT_TRUE(shared->mutex.init().ok());
  const pid_t child = ::fork();
  if (child == 0) {
    shared->mutex.lock();
    ::_exit(0);  // dies holding it
  }
  ::waitpid(child, nullptr, 0);
  EXPECT_FALSE(process_alive(child));
  EXPECT_EQ(shared->mutex.lock_for(std::chrono::milliseconds(1000)), MutexWait::acquired_from_dead);
  shared->mutex.unlock();
  EXPECT_EQ(shared->mutex.try_lock(), MutexWait::acquired);
  shared->mutex.unlock();
}

TEST(FileLock, AnExclusiveLockIsRefusedWhileAnotherHoldsAShared) {
  testing::TempDir dir;
  const Result a = open_file(dir / "lock", {.access = Access::read_write, .create = true});
  const Result b = open_file(dir / "lock", {.access = Access::read_write});
  ASSERT_TRUE(a.ok() && b.ok());
  ASSERT_TRUE(lock_file(static_cast<int>(a.value), FileLockKind::shared, false).ok());
  EXPECT_EQ(lock_file(static_cast<int>(b.value), FileLockKind::exclusive, false).error, EWOULDBLOCK);
  (void)close_file(static_cast<int>(a.value));
  EXPECT_TRUE(lock_file(static_cast<int>(b.value), FileLockKind::exclusive, false).ok());
  (void)close_file(static_cast<int>(b.value));
}

}  // namespace
}  // namespace kestrune::os
