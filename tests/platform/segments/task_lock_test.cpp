#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/fixture.h"
#include "platform/segments/semaphore.h"
#include "platform/segments/task_lock.h"
#include "support/process_state.h"

namespace kestrune {
namespace {

using testing::Installation;

TEST_F(Installation, TaskLockIsOwnedByOneJob) {
  ASSERT_TRUE(testing::start_process());
  EXPECT_EQ(plock(2, 1), 0);
  EXPECT_EQ(plock(2, 2), 0) << "taking it twice";
  EXPECT_EQ(task_lock_owner(2), signature);
  testing::Signal tried;
  const pid_t other = testing::run_child([&] {
    testing::leave_installation();
    if (!testing::start_process()) return 1;
    const int got = plock(2, 2);
    testing::leave_installation();
    return got;
  });
  EXPECT_EQ(testing::wait_child(other), 255);
  EXPECT_EQ(plock(2, 0), 0);
  EXPECT_EQ(task_lock_owner(2), 0);
  EXPECT_EQ(plock(2, 0), 0) << "releasing a free lock";
}

TEST_F(Installation, TaskLockNumbersAndModesAreChecked) {
  ASSERT_TRUE(testing::start_process());
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(plock(_PSEMNUM, 1), -1);
  EXPECT_EQ(plock(-1, 0), -1);
  EXPECT_EQ(plock(3, 3), 255) << "a mode that names no action";
  EXPECT_EQ(plock(3, -1), 255);
  const std::string said =
      ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(task_lock_owner(3), 0) << "a bad mode takes nothing";
  EXPECT_NE(said.find("Task lock mode 3 is not known"), std::string::npos) << said;
  EXPECT_EQ(plock(_PSEMNUM - 1, 2), 0);
  punlock();
  EXPECT_EQ(task_lock_owner(_PSEMNUM - 1), 0);
}

TEST_F(Installation, OnlyTheAdministratorReleasesAnotherJobsLock) {
  ASSERT_TRUE(testing::start_process());
  ASSERT_EQ(plock(4, 1), 0);
  const pid_t user = testing::run_child([] {
    testing::leave_installation();
    if (!testing::start_process()) return 1;
    if (::getuid() == 0 && ::setuid(65534) != 0) return 2;
    const int got = plock(4, 0);
    return got;
  });
  EXPECT_EQ(testing::wait_child(user), 255);
  EXPECT_NE(task_lock_owner(4), 0);
  if (::getuid() == 0) {
    const pid_t root = testing::run_child([] {
      testing::leave_installation();
      if (!testing::start_process()) return 1;
      const int got = plock(4, 0);
      testing::leave_installation();
      return got;
    });
    EXPECT_EQ(testing::wait_child(root), 0);
    EXPECT_EQ(task_lock_owner(4), 0);
  }
}

TEST_F(Installation, WaitingForATaskLockEndsWhenItIsReleased) {
  ASSERT_TRUE(testing::start_process());
  ASSERT_EQ(plock(6, 1), 0);
  testing::Signal waiting;
  const pid_t waiter = testing::run_child([&] {
    testing::leave_installation();
    if (!testing::start_process()) return 1;
    waiting.notify();
    const int got = plock(6, 1);
    testing::leave_installation();
    return got;
  });
  waiting.wait();
  // A waiter for a task lock tries it once a second and leaves no mark of its wait: it has found
  // the lock held once it sleeps.
  ASSERT_TRUE(testing::await_sleeping(waiter));
  EXPECT_EQ(plock(6, 0), 0);
  EXPECT_EQ(testing::wait_child(waiter), 0);
}

TEST_F(Installation, WithoutTaskLocksTheSignaturesStillHaveTheirSemaphore) {
  ConfigRecord config = default_config();
  config.psemnum = 0;
  ASSERT_EQ(write_config(config, home_ + "/.zeconfig"), 0);
  ASSERT_TRUE(testing::start_process());
  EXPECT_GT(signature, 0);
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(plock(0, 1), -1);
  ::testing::internal::GetCapturedStdout();
  ::testing::internal::GetCapturedStderr();
  punlock();
}

}  // namespace
}  // namespace kestrune
