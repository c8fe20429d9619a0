#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/fixture.h"
#include "platform/segments/semaphore.h"
#include "platform/segments/task_lock.h"

namespace kestrune {
namespace {

using testing::Installation;

ProcessIdentity job(int group) {
  ProcessIdentity who = testing::this_process();
  who.process_group = group;
  return who;
}

// Starts a process of `group`'s job as its leader would, and leaves the job's segment free for
// the next start.
int signature_of_job(int group) {
  if (shminit(1, job(group)) != 0) return 0;
  const int got = signature;
  shm_process_fin();
  return got;
}

TEST_F(Installation, GroupsThatCollideGetNeighbouringKeys) {
  EXPECT_EQ(signature_of_job(1234), 1234);
  EXPECT_EQ(signature_of_job(1234 + 32768), 1235);
  EXPECT_EQ(signature_of_job(1234), 1234) << "a job keeps its key";
  EXPECT_EQ(ze_sig_count(), 2);
  EXPECT_EQ(get_ze_signature(1235, 77), 1234 + 32768);
  EXPECT_EQ(get_ze_signature(999, 77), 77);
  EXPECT_EQ(get_ze_signature(40000, 77), 40000);
}

TEST_F(Installation, JobFindsItsKeyAfterTheJobBeforeItLeft) {
  EXPECT_EQ(signature_of_job(500), 500);
  EXPECT_EQ(signature_of_job(500 + 32768), 501);
  clear_ze_signature(500, true);  // the first job ended
  EXPECT_EQ(signature_of_job(500 + 32768), 501) << "a child of the second job must keep its leader's key";
  EXPECT_EQ(signature_of_job(500 + 65536), 500) << "the freed key is used again";
}

TEST_F(Installation, KeyOfADeadJobIsFreedForTheNext) {
  const pid_t dead = testing::run_child([] { return 0; });
  ASSERT_EQ(testing::wait_child(dead), 0);
  ProcessIdentity gone = job(700);
  gone.pid = dead;  // claimed by a process that is no more and left no table entry
  ASSERT_EQ(shminit(1, gone), 0);
  ASSERT_EQ(signature, 700);
  ASSERT_EQ(plock(3, 2), 0);
  shm_process_fin();
  EXPECT_EQ(signature_of_job(700 + 32768), 700);
  EXPECT_EQ(task_lock_owner(3), 0) << "the dead job's task lock went with its key";
}

TEST_F(Installation, BackgroundAndUnkeyableProcessesTakePhantomSlots) {
  ProcessIdentity background = job(321);
  background.terminal_type = 1;
  ASSERT_EQ(shminit(1, background), 0);
  EXPECT_LT(signature, 0);
  EXPECT_EQ(NET_signature, signature & 0xFFFF);
  const int phantom = signature;
  shm_process_fin();
  ASSERT_EQ(shminit(0, background), 0);
  EXPECT_EQ(signature, phantom) << "a job keeps its phantom slot too";
  shm_process_fin();
  EXPECT_EQ(sig_count(), 1);
  EXPECT_EQ(ze_sig_count(), 0);
  EXPECT_EQ(clean_signature_table(), 0);
  EXPECT_EQ(sig_count(), 1) << "its claimer is alive";
}

// With every phantom slot held by a live job, a background process has no signature: its start
// fails with the message that names the installation, and takes nothing.
TEST_F(Installation, AFullPhantomTableFailsTheStartOfABackgroundProcess) {
  ASSERT_EQ(library_attach(), AttachStatus::ok);
  for (int slot = 1; slot <= phantom_slots; ++slot) {
    SignatureEntry* entry = signature_entry(-slot);
    ASSERT_NE(entry, nullptr);
    entry->live_pid.store(::getpid());
    entry->job.store(-100000 - slot);
  }
  ProcessIdentity background = job(321);
  background.terminal_type = 1;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(shminit(1, background), 1);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find(home_), std::string::npos);
  EXPECT_EQ(signature, 0);
  EXPECT_EQ(Pshmseg, nullptr);
  EXPECT_EQ(sig_count(), phantom_slots);
}

// NOZELONGPID is read once per process, so the cases run in a fresh run of this program.
TEST_F(Installation, WithNoLongPidsEveryGroupAbove32767TakesAPhantomSlot) {
  if (!std::getenv("NOZELONGPID")) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::setenv("NOZELONGPID", "1", 1);
      const char* args[] = {"test_platform",
                            "--gtest_filter=Installation.WithNoLongPidsEveryGroupAbove32767TakesAPhantomSlot",
                            nullptr};
      ::execv("/proc/self/exe", const_cast<char**>(args));
      ::_exit(127);
    }
    EXPECT_EQ(testing::wait_child(child), 0);
    return;
  }
  const struct {
    int group;
    bool phantom;
  } cases[] = {{1234, false}, {32767, false},       {32768, true},
               {40000, true}, {65536 + 1234, true}, {70000, true}};
  for (const auto& c : cases) {
    const int got = signature_of_job(c.group);
    ASSERT_NE(got, 0) << c.group;
    if (c.phantom)
      EXPECT_LT(got, 0) << c.group;
    else
      EXPECT_EQ(got, c.group);
  }
  EXPECT_EQ(ze_sig_count(), 0);
}

}  // namespace
}  // namespace kestrune
