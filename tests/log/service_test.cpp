// The service start lays the system segment out again only when nobody else is attached.

#include <gtest/gtest.h>

#include <signal.h>

#include "host/service.h"
#include "log/control.h"
#include "platform/fixture.h"

namespace kestrune::testing {
namespace {

class Service : public Installation {};

TEST_F(Service, LaysTheSegmentOutAgainOnlyWhenAlone) {
  ASSERT_TRUE(start_process());
  log_control()->chkpt_mark.store(77);
  Signal attached, done;
  const pid_t other = run_child([&] {
    leave_installation();
    if (!start_process()) return 90;
    attached.notify();
    done.wait();
    leave_installation();
    return 0;
  });
  attached.wait();
  ASSERT_EQ(ze_service_init(::getpid(), 0), 1);
  EXPECT_EQ(log_control()->chkpt_mark.load(), 77) << "another process is attached: nothing is cleared";
  EXPECT_EQ(DBshmseg->service_pid.load(), ::getpid());
  done.notify();
  EXPECT_EQ(wait_child(other), 0);

  ASSERT_EQ(ze_service_init(::getpid(), 0), 1);
  EXPECT_EQ(log_control()->chkpt_mark.load(), 0) << "alone: the segment is laid out afresh";
  EXPECT_EQ(log_control()->state.load(), log_state::off) << "logging is off in this installation";
  EXPECT_EQ(DBshmseg->service_pid.load(), ::getpid());
  EXPECT_EQ(ze_service_fin(), -1);
  EXPECT_EQ(DBshmseg->service_pid.load(), 0);
}

}  // namespace
}  // namespace kestrune::testing
