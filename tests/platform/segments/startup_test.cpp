#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <vector>

#include "platform/fixture.h"
#include "platform/segments/segment.h"
#include "platform/segments/semaphore.h"
#include "platform/segments/task_lock.h"

namespace kestrune {
namespace {

using testing::Installation;

struct Report {
  int pid;
  int signature;
  int creator;
  int leader;
};

TEST_F(Installation, SixtyProcessesStartedAtOnceShareOneSegmentWithDistinctUsers) {
  constexpr int processes = 60;
  int start[2], reports[2], end[2];
  ASSERT_EQ(::pipe(start), 0);
  ASSERT_EQ(::pipe(reports), 0);
  ASSERT_EQ(::pipe(end), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < processes; ++i) {
    children.push_back(testing::run_child([&] {
      ::close(start[1]);
      ::close(end[1]);
      char byte;
      (void)::read(start[0], &byte, 1);  // everyone goes at once, when the pipe closes
      if (!testing::start_process()) return 1;
      const Report report{::getpid(), signature, DBshmseg->creator_pid, job_leader};
      if (::write(reports[1], &report, sizeof report) != sizeof report) return 2;
      (void)::read(end[0], &byte, 1);
      testing::leave_installation();
      return 0;
    }));
  }
  ::close(start[0]);
  ::close(start[1]);
  std::vector<Report> got(processes);
  for (Report& report : got)
    ASSERT_EQ(::read(reports[0], &report, sizeof report), static_cast<ssize_t>(sizeof report));

  ASSERT_EQ(library_attach(), AttachStatus::ok);
  EXPECT_EQ(proctbl_find_users(-1, 0, 0).count(), processes);
  EXPECT_EQ(DBshmseg->processes_in_use.load(), processes);
  ::close(end[1]);
  for (const pid_t child : children) EXPECT_EQ(testing::wait_child(child), 0);

  std::set<int> signatures, pids;
  for (const Report& report : got) {
    signatures.insert(report.signature);
    pids.insert(report.pid);
    EXPECT_EQ(report.creator, got[0].creator);
    EXPECT_EQ(report.leader, 1);
  }
  EXPECT_EQ(signatures.size(), static_cast<std::size_t>(processes));
  EXPECT_TRUE(pids.count(got[0].creator)) << "the segment was made by one of them";
  EXPECT_EQ(DBshmseg->processes_in_use.load(), 0);
  ::close(end[0]);
  ::close(reports[0]);
  ::close(reports[1]);
}

TEST_F(Installation, NextProcessTakesTaskLockAndSemaphoreOfAKilledOne) {
  ASSERT_TRUE(testing::start_process());  // keeps the installation alive across the kill
  const int semaphore = semaphore_numbers().user(3);
  testing::Signal ready;
  const pid_t victim = testing::run_child([&] {
    testing::leave_installation();
    if (!testing::start_process()) return 1;
    if (plock(5, 2) != 0) return 2;
    (void)semset(semaphore);
    ready.notify();
    ::pause();
    return 0;
  });
  ready.wait();
  EXPECT_EQ(plock(5, 2), 255);
  EXPECT_FALSE(semtry(semaphore).has_value());
  ::kill(victim, SIGKILL);
  EXPECT_EQ(testing::wait_child(victim), 128 + SIGKILL);

  const pid_t next = testing::run_child([&] {
    testing::leave_installation();
    if (!testing::start_process()) return 1;
    if (plock(5, 2) != 0) return 2;
    if (semset(semaphore) != SemTaken::recovered) return 3;
    semclr(semaphore);
    punlock();
    testing::leave_installation();
    return 0;
  });
  EXPECT_EQ(testing::wait_child(next), 0);
  EXPECT_EQ(reap_process_table(), 0) << "the victim's entry was freed by the next process";
  EXPECT_EQ(DBshmseg->processes_in_use.load(), 1);
}

TEST_F(Installation, ReleasingATaskLockLeavesAnotherHoldersSemaphoreAlone) {
  ASSERT_TRUE(testing::start_process());
  const int guard = semaphore_numbers().task(7);
  testing::Signal held, done;
  const pid_t holder = testing::run_child([&] {
    testing::leave_installation();
    if (!testing::start_process()) return 1;
    (void)semset(guard);
    held.notify();
    done.wait();
    semclr(guard);
    return 0;
  });
  held.wait();
  semclr(guard);  // what releasing lock 7 does first: not ours, so nothing
  EXPECT_EQ(sem_holder(guard)->held.load(), 1);
  EXPECT_EQ(sem_holder(guard)->pid.load(), holder);
  EXPECT_FALSE(semtry(guard).has_value());
  done.notify();
  EXPECT_EQ(testing::wait_child(holder), 0);
  EXPECT_TRUE(semtry(guard).has_value());
  semclr(guard);
}

TEST_F(Installation, SemaphoreIsTakenAgainByItsHolderAndClearedAsOften) {
  ASSERT_TRUE(testing::start_process());
  const int i = semaphore_numbers().log_buffer();
  EXPECT_EQ(semset(i), SemTaken::acquired);
  EXPECT_EQ(semset(i), SemTaken::acquired);
  EXPECT_EQ(sem_holder(i)->signature.load(), signature);
  semclr(i);
  EXPECT_TRUE(sem_held_by_me(i));
  semclr(i);
  EXPECT_FALSE(sem_held_by_me(i));
  EXPECT_EQ(sem_holder(i)->held.load(), 0);
}

TEST_F(Installation, BadStartGivesOneMessageNamingTheFileAndAnExitCode) {
  const ProcessIdentity who = testing::this_process();
  {
    std::ofstream(home_ + "/.zeconfig", std::ios::binary | std::ios::in | std::ios::out).write("damage", 6);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(shminit(1, who), -1);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(home_ + "/.zeconfig"), std::string::npos);
  }
  {
    ConfigRecord conflict = default_config();
    conflict.euro_on = 1;
    conflict.system_euro = conflict.sql_null;
    ASSERT_EQ(write_config(conflict, home_ + "/.zeconfig"), 0);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(shminit(1, who), -1);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("euro"), std::string::npos);
  }
  {
    ::unsetenv("ZEHOME");
    ::setenv("HOME", "relative", 1);
    ::unsetenv("XDG_DATA_HOME");
    reset_zehome();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(shminit(1, who), -1);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("ZEHOME"), std::string::npos);
  }
  EXPECT_FALSE(library_attached());
}

// The configuration copy places every table of the system segment, and the area records place
// the areas of the folders above. A segment in use whose copy does not give the size it was made
// with (damaged, or laid out by another build of the engine), or whose area records point
// outside it, is refused with its message rather than read past its end.
TEST_F(Installation, ASegmentWhoseTablesDoNotFitItIsRefused) {
  ASSERT_EQ(library_attach(), AttachStatus::ok);
  const ConfigRecord kept_config = DBshmseg->config;
  const int kept_count = DBshmseg->area_count;
  const auto kept_areas = DBshmseg->areas;
  const std::uint64_t kept_holders = DBshmseg->holders_offset;
  const std::function<void(ShmControlBlock&)> damages[] = {
      [](ShmControlBlock& c) { c.config.fsemnum += 100; },
      [](ShmControlBlock& c) { c.areas[0].offset = c.size; },
      [](ShmControlBlock& c) { c.areas[1].size = c.size; },
      [](ShmControlBlock& c) { c.area_count = 1000; },
      [](ShmControlBlock& c) { c.areas[2].name.fill('x'); },
      [](ShmControlBlock& c) { c.holders_offset = c.size; },
  };
  for (std::size_t i = 0; i < std::size(damages); ++i) {
    damages[i](*DBshmseg);
    EXPECT_EQ(testing::wait_child(testing::run_child([] {
                testing::leave_installation();
                ::testing::internal::CaptureStderr();
                const AttachStatus status = library_attach();
                const std::string said = ::testing::internal::GetCapturedStderr();
                if (status != AttachStatus::damaged_segment) return 1;
                return said.find("damaged") != std::string::npos ? 0 : 2;
              })),
              0)
        << "damage " << i;
    DBshmseg->config = kept_config;
    DBshmseg->area_count = kept_count;
    DBshmseg->areas = kept_areas;
    DBshmseg->holders_offset = kept_holders;
  }
}

TEST_F(Installation, StaleProcessSegmentOfAKilledJobIsMadeAfresh) {
  ProcessIdentity who = testing::this_process();
  who.process_group = 4242;
  const pid_t first = testing::run_child([&] {
    if (shminit(1, who) != 0) return 1;
    Pshmseg->attach_state.store(0);  // a leader that never let a child take over
    ::kill(::getpid(), SIGKILL);
    return 0;
  });
  EXPECT_EQ(testing::wait_child(first), 128 + SIGKILL);
  ASSERT_EQ(shminit(1, who), 0);
  EXPECT_EQ(job_leader, 1);
}

// The shared catalog is attached only when the host asks for it and the installation has one;
// a loader that failed leaves the process without it, and the end of the process leaves it.
TEST_F(Installation, TheSharedCatalogIsAttachedWhenAskedForAndReady) {
  ASSERT_EQ(library_attach(), AttachStatus::ok);  // keeps the installation between the starts
  SharedSegment catalog;
  ASSERT_EQ(catalog.open(segment_key::catalog, 4096, true), SegmentStatus::ok);
  auto& first_word = *reinterpret_cast<std::atomic<std::int32_t>*>(catalog.data());
  struct Case {
    int present, asked, first;
    bool attached;
    int asked_after;
  };
  for (const Case c : {Case{1, 1, 4, true, -1}, Case{1, 0, 4, false, 0}, Case{0, 1, 4, false, 1},
                       Case{1, 1, 1, false, -1}}) {
    DBshmseg->catalog_present.store(c.present);
    first_word.store(c.first);
    Cshmkey = c.asked;
    ASSERT_EQ(shminit(1, testing::this_process()), 0);
    EXPECT_EQ(Cshmseg != nullptr, c.attached) << c.present << c.asked << c.first;
    EXPECT_EQ(Cshmkey, c.asked_after);
    if (Cshmseg) {
      EXPECT_EQ(reinterpret_cast<std::atomic<std::int32_t>*>(Cshmseg)->load(), 4);
    }
    shm_process_fin();
    EXPECT_EQ(Cshmseg, nullptr);
  }
  Cshmkey = 0;
}

TEST_F(Installation, ChildTakesOverTheJobsSegmentOnlyWhenOffered) {
  ProcessIdentity leader = testing::this_process();
  ASSERT_EQ(shminit(1, leader), 0);
  EXPECT_EQ(job_leader, 1);
  const int job_signature = signature;
  auto child_of_job = [&] {
    testing::leave_installation();
    ProcessIdentity child = testing::this_process();
    child.process_group = leader.process_group;
    ::testing::internal::CaptureStderr();
    const int code = shminit(1, child);
    const std::string said = ::testing::internal::GetCapturedStderr();
    if (code != 0) return said.find("process segment") != std::string::npos ? 10 : 11;
    return signature == job_signature && job_leader == 0 && saved_attach_state() == 1 ? 0 : 12;
  };
  EXPECT_EQ(testing::wait_child(testing::run_child(child_of_job)), 10);
  Pshmseg->attach_state.store(1);
  EXPECT_EQ(testing::wait_child(testing::run_child(child_of_job)), 0);
}

// A child of the job that is offered the job's segment refuses one whose area records point
// outside it, naming the segment as damaged, rather than hand an area past its end.
TEST_F(Installation, ChildRefusesAJobSegmentWhoseAreasDoNotFitIt) {
  ProcessIdentity leader = testing::this_process();
  ASSERT_EQ(shminit(1, leader), 0);
  ASSERT_GT(Pshmseg->area_count, 1);
  Pshmseg->attach_state.store(1);
  auto child_of_job = [&] {
    testing::leave_installation();
    ProcessIdentity child = testing::this_process();
    child.process_group = leader.process_group;
    ::testing::internal::CaptureStderr();
    const int code = shminit(1, child);
    const std::string said = ::testing::internal::GetCapturedStderr();
    if (code == 0) return 1;
    return said.find("damaged") != std::string::npos ? 0 : 2;
  };
  const std::uint64_t kept_offset = Pshmseg->area_offsets[0], kept_size = Pshmseg->area_sizes[1];
  Pshmseg->area_offsets[0] = std::uint64_t{1} << 40;
  EXPECT_EQ(testing::wait_child(testing::run_child(child_of_job)), 0);
  Pshmseg->area_offsets[0] = kept_offset;
  Pshmseg->area_sizes[1] = std::uint64_t{1} << 40;
  EXPECT_EQ(testing::wait_child(testing::run_child(child_of_job)), 0);
  Pshmseg->area_sizes[1] = kept_size;
}

TEST_F(Installation, GateThatCannotBeHadFailsTheStartAtOnce) {
  const std::optional<std::string> run = run_directory(home_);
  ASSERT_TRUE(run);
  // A home made earlier with the same device and inode may have left its run directory behind.
  std::filesystem::remove_all(*run + "/gate");
  ASSERT_EQ(::mkdir((*run + "/gate").c_str(), 0700), 0);  // not a file that can be locked
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(shminit(1, testing::this_process()), 1);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("gate"), std::string::npos);
  EXPECT_FALSE(library_attached());
  ::rmdir((*run + "/gate").c_str());
  EXPECT_EQ(shminit(1, testing::this_process()), 0);
}

TEST_F(Installation, GateTraceIsKeptOnlyWhenItsFileExists) {
  const std::string temp = dir_ / "temp";
  ::mkdir(temp.c_str(), 0700);
  ::setenv("TEMP", temp.c_str(), 1);
  ASSERT_TRUE(testing::start_process());
  testing::leave_installation();
  EXPECT_FALSE(std::filesystem::exists(temp + "/ze_sema.log"));

  std::ofstream(temp + "/ze_sema.log").close();
  ASSERT_TRUE(testing::start_process());
  testing::leave_installation();
  std::string line;
  std::getline(std::ifstream(temp + "/ze_sema.log"), line);
  EXPECT_EQ(line.rfind("released by " + std::to_string(::getpid()) + " at line ", 0), 0u) << line;
  EXPECT_NE(line.find("of file zesetup at "), std::string::npos) << line;
  ::unsetenv("TEMP");
}

TEST_F(Installation, TwoHomesShareNoLocksOrUsers) {
  testing::Signal holding, done;
  const pid_t other_home = testing::run_child([&] {
    const std::string other = dir_ / "other";
    testing::make_home(other);
    testing::use_home(other);
    if (!testing::start_process()) return 1;
    if (plock(1, 2) != 0) return 2;
    holding.notify();
    done.wait();
    testing::leave_installation();
    return 0;
  });
  holding.wait();
  ProcessIdentity who = testing::this_process();
  who.process_group = 5151;  // another job than the child's
  ASSERT_EQ(shminit(1, who), 0);
  ASSERT_NE(attach_process_table(who), nullptr);
  EXPECT_EQ(plock(1, 2), 0) << "the other home's lock is not this home's";
  EXPECT_EQ(DBshmseg->processes_in_use.load(), 1);
  done.notify();
  EXPECT_EQ(testing::wait_child(other_home), 0);
}

}  // namespace
}  // namespace kestrune
