#include <gtest/gtest.h>

#include <csignal>

#include "platform/fixture.h"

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

}  // namespace
}  // namespace kestrune
