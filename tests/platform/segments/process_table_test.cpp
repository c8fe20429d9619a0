#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <sstream>
#include <vector>

#include "os/fault.h"
#include "os/file.h"
#include "platform/fixture.h"
#include "platform/segments/segment.h"
#include "platform/utility.h"

namespace kestrune {
namespace {

using testing::Installation;

TEST_F(Installation, UsersAreTheGroupLeadersThatMatch) {
  ASSERT_TRUE(testing::start_process());  // a foreground group leader
  testing::Signal up, done;
  auto member = [&](int terminal_type, bool leader) {
    return testing::run_child([&, terminal_type, leader] {
      testing::leave_installation();
      ProcessIdentity who = testing::this_process();
      who.terminal_type = static_cast<std::uint32_t>(terminal_type);
      if (!leader) who.process_group = ::getppid();
      if (shminit(leader ? 1 : 0, who) != 0) return 1;
      if (!attach_process_table(who)) return 2;
      up.notify();
      done.wait();
      testing::leave_installation();
      return 0;
    });
  };
  const pid_t background = member(1, true);
  up.wait();
  const pid_t not_leader = member(0, false);
  up.wait();
  {
    const ProcessUsers all = proctbl_find_users(-1, 0, 0);
    EXPECT_EQ(all.count(), 2);
    EXPECT_EQ(all.background, 1);
    EXPECT_EQ(all.foreground, 1);
    EXPECT_EQ(DBshmseg->processes_in_use.load(), 3);
    EXPECT_EQ(DBshmseg->leaders_in_use.load(), 2);
    const struct {
      std::int64_t uid;
      int pid, pgrp, count;
    } cases[] = {{-1, background, 0, 1},
                 {-1, not_leader, 0, 0},
                 {-1, 0, ::getpid(), 1},
                 {static_cast<std::int64_t>(::getuid()) + 1, 0, 0, 0},
                 {::getuid(), 0, 0, 2}};
    for (const auto& c : cases)
      EXPECT_EQ(proctbl_find_users(c.uid, c.pid, c.pgrp).count(), c.count) << c.pid << " " << c.uid;
  }
  EXPECT_EQ(update_user_pte_info(42, 2, "annette"), 1);
  {
    ProcessTableLock lock;
    ProcessTableEntry* own = proctbl_find_entry(::getpid());
    ASSERT_EQ(own, own_process_entry());
    EXPECT_EQ(own->user_id, 42u);
    EXPECT_EQ(std::string(own->login.data()), "annette");
  }
  ::kill(background, SIGKILL);
  EXPECT_EQ(testing::wait_child(background), 128 + SIGKILL);
  EXPECT_EQ(proctbl_find_users(-1, 0, 0).count(), 1) << "a killed user is gone from the list";
  EXPECT_EQ(DBshmseg->leaders_in_use.load(), 1);
  done.notify();
  EXPECT_EQ(testing::wait_child(not_leader), 0);
}

// Which segment of the table an entry lies in, or -1.
int segment_of(const ProcessTableEntry* entry) {
  for (int i = 0;; ++i) {
    const std::span<ProcessTableEntry> segment = attach_segment(i, false);
    if (segment.empty()) return -1;
    if (entry >= segment.data() && entry < segment.data() + segment.size()) return i;
  }
}

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(Installation, AFullTableGrowsBySegmentsAndSaysWhichOneCannotBeMade) {
  const std::string events = home_ + "/events";
  set_event_log(events);
  ProcessIdentity who = testing::this_process();
  ASSERT_EQ(shminit(1, who), 0);
  testing::Signal up, done;
  std::vector<pid_t> holders;
  for (int i = 0; i < process_entries_per_segment; ++i) {
    holders.push_back(testing::run_child([&] {
      testing::leave_installation();
      const ProcessIdentity me = testing::this_process();
      if (shminit(1, me) != 0 || !attach_process_table(me)) return 2;
      up.notify();
      done.wait();
      testing::leave_installation();
      return 0;
    }));
    up.wait();
  }
  ASSERT_EQ(DBshmseg->processes_in_use.load(), process_entries_per_segment);
  ASSERT_EQ(attach_segment(1, false).size(), 0u) << "fifty processes fit in the first segment";

  // Every file call of making the second segment fails in turn: the process gets no entry, the
  // log names the segment and the reason, and nothing is left claimed.
  const std::string second = segment_path(segment_key::process_table_base + 1).value();
  ASSERT_FALSE(attach_segment(0, false).empty());
  ProcessTableEntry* entry = nullptr;
  int failures = 0;
  for (int nth = 1; !entry && nth < 40; ++nth) {
    os::arm_fault(nth, os::FaultAction::fail, ENOSPC);
    entry = attach_process_table(who);
    os::disarm_fault();
    if (entry) break;
    ++failures;
    EXPECT_EQ(DBshmseg->processes_in_use.load(), process_entries_per_segment) << nth;
    EXPECT_EQ(own_process_entry(), nullptr) << nth;
  }
  ASSERT_NE(entry, nullptr);
  EXPECT_GT(failures, 0);
  const std::string log = read_text(events);
  EXPECT_NE(log.find("proctbl error: Failed to attach process table memory segment " + second + ": " +
                     os::error_text(ENOSPC)),
            std::string::npos)
      << log;
  EXPECT_EQ(segment_of(entry), 1) << "the fifty-first process takes the second segment";
  EXPECT_EQ(entry, attach_segment(1, false).data());
  EXPECT_EQ(DBshmseg->processes_in_use.load(), process_entries_per_segment + 1);

  // A killed holder's entry in the first segment is taken before the second one's next entry.
  detach_process_table();
  ::kill(holders[7], SIGKILL);
  EXPECT_EQ(testing::wait_child(holders[7]), 128 + SIGKILL);
  ASSERT_EQ(shminit(1, who), 0);
  entry = attach_process_table(who);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry, attach_segment(0, false).data() + 7);
  EXPECT_EQ(DBshmseg->processes_in_use.load(), process_entries_per_segment);
  for (std::size_t i = 0; i + 1 < holders.size(); ++i) done.notify();
  for (std::size_t i = 0; i < holders.size(); ++i) {
    if (i == 7) continue;
    EXPECT_EQ(testing::wait_child(holders[i]), 0);
  }
  set_event_log("");
}

TEST_F(Installation, AProcessKilledHoldingTheTableLockLeavesTheCountsRight) {
  ASSERT_TRUE(testing::start_process());
  const pid_t holder = testing::run_child([] {
    testing::leave_installation();
    if (!testing::start_process()) return 1;
    lock_process_table();
    // Killed between freeing its entry and lowering the counters.
    own_process_entry()->in_use.store(0);
    ::raise(SIGKILL);
    return 2;
  });
  EXPECT_EQ(testing::wait_child(holder), 128 + SIGKILL);
  {
    ProcessTableLock lock;
    EXPECT_EQ(DBshmseg->processes_in_use.load(), 1);
    EXPECT_EQ(DBshmseg->leaders_in_use.load(), 1);
  }
  EXPECT_EQ(proctbl_find_users(-1, 0, 0).count(), 1);
}

}  // namespace
}  // namespace kestrune
