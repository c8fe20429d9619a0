#include "command/verbs/lock_verbs.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <variant>

#include "base/process/output.h"
#include "command/session/session.h"
#include "command/session/words.h"
#include "command/session_fixture.h"
#include "command/verbs.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "platform/fixture.h"
#include "platform/segments/task_lock.h"
#include "support/file_maker.h"

namespace kestrune {
namespace {

// The task locks live in the installation's shared memory: this process joins a private
// installation, and a second job is a child process.
class LockVerbs : public testing::Installation {
 protected:
  void SetUp() override {
    Installation::SetUp();
    ASSERT_TRUE(testing::start_process());
    ASSERT_TRUE(testing::make_file(dir_ / "VOC", {}));
    int status = 0;
    ASSERT_EQ(DBopen(VOC, dir_ / "VOC", status, 0), 1);
    ASSERT_EQ(DBwrite(VOC, "NOWAIT",
                      "K\xFE"
                      "69",
                      0, status),
              WriteResult::written);
    ASSERT_EQ(DBwrite(VOC, "HELPER",
                      "K\xFE"
                      "71",
                      0, status),
              WriteResult::written);
    set_output(&out_);
  }
  void TearDown() override {
    set_output(nullptr);
    punlock();
    DBclose(VOC);
    Installation::TearDown();
  }

  int run(std::string sentence) {
    sentence_ = std::move(sentence);
    const VerbEntry* entry = find_verb(sentence_.substr(0, sentence_.find(' ')));
    (void)start_sentence_words(sentence_);
    return std::get<PlainVerb>(entry->handler)();
  }

  // A second job that takes lock `n`, says so, and after `hold` either gives the lock back
  // (and lives on until `done`) or ends without giving it back.
  pid_t holder(int n, std::chrono::milliseconds hold, bool clears, testing::Signal& taken,
               testing::Signal* done = nullptr) {
    return testing::run_child([=, &taken] {
      testing::leave_installation();
      if (!testing::start_process()) return 90;
      if (plock(n, 1) != 0) return 91;
      taken.notify();
      ::usleep(static_cast<useconds_t>(hold.count() * 1000));
      if (clears) {
        (void)plock(n, 0);
        if (done) done->wait();
      }
      ::_exit(0);
    });
  }

  std::string sentence_;
  testing::CaughtOutput out_;
};

TEST_F(LockVerbs, NumbersAndOptions) {
  const struct {
    const char* sentence;
    int result;
  } cases[] = {{"LOCK", -1},        {"LOCK 64", -1},        {"LOCK -1", -1},      {"LOCK five", -1},
               {"LOCK 5 SOON", -1}, {"CLEAR.LOCKS 99", -1}, {"CLEAR.LOCKS x", -1}};
  for (const auto& c : cases) EXPECT_EQ(run(c.sentence), c.result) << c.sentence;
  EXPECT_EQ(task_lock_owner(5), 0) << "nothing was taken";

  EXPECT_EQ(run("LOCK 5"), 0);
  EXPECT_NE(task_lock_owner(5), 0);
  EXPECT_EQ(run("LOCK 6 NOWAIT"), 0);
  EXPECT_EQ(run("LOCK 7 HELPER"), 0);
  EXPECT_NE(task_lock_owner(7), 0);
  EXPECT_EQ(run("CLEAR.LOCKS 5"), 0);
  EXPECT_EQ(task_lock_owner(5), 0);
  EXPECT_EQ(run("CLEAR.LOCKS"), 0);
  EXPECT_EQ(task_lock_owner(6), 0);
  EXPECT_EQ(task_lock_owner(7), 0);
}

TEST_F(LockVerbs, ListingShowsEightEntriesALine) {
  ASSERT_EQ(run("LOCK 5"), 0);
  out_.take();
  ASSERT_EQ(list_locks(), 0);
  std::istringstream lines(out_.take());
  std::vector<std::string> all;
  for (std::string line; std::getline(lines, line);) all.push_back(line);
  ASSERT_GE(all.size(), 8u);
  EXPECT_EQ(all[0].substr(0, 10), " 0:------ ");
  EXPECT_EQ(all[0].substr(5 * 10, 3), " 5:");
  EXPECT_NE(all[0].substr(5 * 10 + 3, 6), "------");
  EXPECT_EQ(all[7].substr(7 * 10, 9), "63:------");
}

TEST_F(LockVerbs, WithoutWaitingALockHeldElsewhereFails) {
  testing::Signal taken;
  const pid_t child = holder(5, std::chrono::milliseconds(1500), false, taken);
  taken.wait();
  EXPECT_EQ(run("LOCK 5 NOWAIT"), -1);
  EXPECT_NE(out_.take().find("Lock 5 was not obtained"), std::string::npos);
  EXPECT_EQ(testing::wait_child(child), 0);
}

TEST_F(LockVerbs, AWaitingLockGoesOnWhenTheHolderClearsItOrEnds) {
  for (const bool clears : {true, false}) {
    testing::Signal taken, done;
    const pid_t child = holder(5, std::chrono::milliseconds(1200), clears, taken, &done);
    taken.wait();
    EXPECT_EQ(run("LOCK 5"), 0) << (clears ? "cleared" : "ended");
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, WNOHANG) == child, !clears)
        << "the lock came when the holder " << (clears ? "cleared it" : "ended");
    done.notify();
    EXPECT_EQ(run("CLEAR.LOCKS 5"), 0);
    if (clears) {
      EXPECT_EQ(testing::wait_child(child), 0);
    }
  }
}

}  // namespace
}  // namespace kestrune
