#include "platform/signals/signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "base/process/critical.h"
#include "platform/signal_roster.h"
#include "support/process_state.h"

namespace kestrune {
namespace {

int runs[33];
void count_run(int sig) { ++runs[sig]; }

class Signals : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int& r : runs) r = 0;
    ASSERT_TRUE(nt_signal_init("kestrune-test." + std::to_string(::getpid()) + "."));
    set_signal_roster(&roster_);
    own_ = &roster_.add(::getpid(), ::getpid());
    set_pending_word(&own_->pending);
    own_pending() = 0;
  }
  void TearDown() override {
    set_pending_word(nullptr);
    set_signal_roster(nullptr);
    nt_signal_fin();
  }
  testing::SharedRoster roster_;
  testing::SharedRoster::Entry* own_ = nullptr;
};

TEST_F(Signals, ASignalSentInsideAHoldRunsOnceAtItsEnd) {
  signal(signal_terminate, count_run);
  {
    CriticalSection hold;
    EXPECT_EQ(kill(::getpid(), signal_terminate), 0);
    EXPECT_EQ(kill(::getpid(), signal_terminate), 0);
    EXPECT_EQ(runs[signal_terminate], 0);
    EXPECT_NE(own_pending().load() & (1 << 14), 0);
    hold.leave();
  }
  EXPECT_EQ(runs[signal_terminate], 1);
  EXPECT_EQ(own_pending().load(), 0);
}

TEST_F(Signals, ASignalToItselfRunsBeforeKillReturns) {
  signal(signal_terminate, count_run);
  EXPECT_EQ(kill(::getpid(), signal_terminate), 0);
  EXPECT_EQ(runs[signal_terminate], 1);
}

TEST_F(Signals, MessageWaitingRunsEvenWhileSignalsAreHeld) {
  set_msg_handler(count_run);
  CriticalSection hold;
  EXPECT_EQ(raise(signal_message), 0);
  EXPECT_EQ(kill(::getpid(), 0), 0);  // a delivery point
  EXPECT_EQ(runs[signal_message], 1);
  hold.leave();
}

TEST_F(Signals, TheMessageSlotIsNotChangedBySignal) {
  set_msg_handler(count_run);
  EXPECT_EQ(signal(signal_message, signal_ignore), count_run);
  EXPECT_EQ(signal(signal_message, signal_default), count_run);
}

TEST_F(Signals, IgnoredAndDefaultSignalsOnlyClearTheirBit) {
  signal(signal_hangup, signal_ignore);
  ASSERT_EQ(raise(signal_hangup), 0);
  ASSERT_EQ(raise(signal_status), 0);
  run_pending_signals();
  EXPECT_EQ(own_pending().load(), 0);
}

TEST_F(Signals, AGroupWithNoMemberIsAnError) {
  errno = 0;
  EXPECT_EQ(kill(-999999, signal_terminate), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST_F(Signals, TestingADeadProcessFindsItGoneAndFreesItsEntry) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  roster_.add(child, child);  // left behind, as by a crash
  errno = 0;
  EXPECT_EQ(kill(child, 0), -1);
  EXPECT_FALSE(roster_.has(child));
  EXPECT_EQ(kill(-child, signal_terminate), -1);
}

TEST_F(Signals, AProcessOutsideTheEngineGetsOnlyTheEndingSignals) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGTERM, SIG_DFL);
    (void)::write(ready[1], "r", 1);
    ::pause();
    ::_exit(0);
  }
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  EXPECT_EQ(kill(child, signal_alarm), -1);
  EXPECT_EQ(kill(child, signal_terminate), 0);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

TEST_F(Signals, AnotherEngineProcessWakesAWaitAndItsHandlerRuns) {
  signal(signal_status, count_run);
  const int parent = ::getpid();
  const pid_t child = ::fork();
  if (child == 0) {
    nt_signal_fin();
    if (!nt_signal_init("kestrune-test." + std::to_string(parent) + ".")) ::_exit(2);
    set_pending_word(&roster_.add(::getpid(), parent).pending);
    // The parent's signal must find it in pause().
    if (!testing::await_sleeping(parent)) ::_exit(3);
    ::_exit(kill(-parent, signal_status) == 0 ? 0 : 1);
  }
  // pause() returns once the child's signal has run here; the group includes the child too.
  EXPECT_EQ(pause(), -1);
  EXPECT_EQ(errno, EINTR);
  EXPECT_EQ(runs[signal_status], 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(Signals, ARealInterruptBecomesSignalTwo) {
  signal(signal_interrupt, count_run);
  {
    CriticalSection hold;
    ::kill(::getpid(), SIGINT);
    EXPECT_NE(own_pending().load() & 2, 0);
    hold.leave();
  }
  EXPECT_EQ(runs[signal_interrupt], 1);
}

TEST_F(Signals, AnAlarmRunsAfterItsTimeAndCancellingStopsIt) {
  signal(signal_alarm, count_run);
  alarm(1);
  alarm(0);
  zesleep(2);
  EXPECT_EQ(runs[signal_alarm], 0);
  const auto start = std::chrono::steady_clock::now();
  alarm(1);
  zesleep(2);  // woken at one second, sleeps the rest
  EXPECT_EQ(runs[signal_alarm], 1);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
}

TEST(SignalsDisabled, EverythingFailsBeforeInit) {
  EXPECT_FALSE(signals_enabled());
  EXPECT_EQ(kill(::getpid(), signal_terminate), -1);
  EXPECT_EQ(raise(signal_terminate), -1);
  EXPECT_EQ(pause(), -1);
  EXPECT_EQ(signal(signal_terminate, signal_ignore), signal_default);
}

}  // namespace
}  // namespace kestrune
