// The deadlock daemon and its settings: two processes that wait for each other's record locks,
// and the daemon that picks one of them.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/service/service.h"
#include "lock/lock_fixture.h"
#include "lock/records/release.h"
#include "support/process_state.h"

namespace kestrune::testing {
namespace {

namespace fs = std::filesystem;

std::string beside(const char* name) {
  return (fs::read_symlink("/proc/self/exe").parent_path() / name).string();
}

std::string read_all(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(DeadlockSettings, ValuesAreKeptInRange) {
  TempDir dir;
  struct Case {
    std::string text;
    DeadlockSettings want;
  };
  const std::vector<Case> cases = {
      {"t=5\nr=7\ns=2\nl=/var/log/dl\n", {15, 0, 1, "/var/log/dl"}},
      {"t=40\nr=2\ns=0\n", {40, 2, 0, ""}},
      // A last line without a line end keeps its last character.
      {"# comment\nl=/tmp/deadlocks.log", {0, 0, 0, "/tmp/deadlocks.log"}},
      {"l=\nx=9\nt=\n", {15, 0, 0, ""}},
      // A number too long for the setting is taken at its own sign and size, never wrapped.
      {"s=4294967296\nt=4294967311\nr=-4294967295\n", {2147483647, 0, 1, ""}},
  };
  for (const Case& c : cases) {
    std::ofstream(dir.path() + "/zedlockd.config") << c.text;
    DeadlockSettings got;
    ASSERT_TRUE(LK_read_config(dir.path(), got)) << c.text;
    EXPECT_EQ(got.timeout, c.want.timeout) << c.text;
    EXPECT_EQ(got.mode, c.want.mode) << c.text;
    EXPECT_EQ(got.start, c.want.start) << c.text;
    EXPECT_EQ(got.log_path, c.want.log_path) << c.text;
  }
  DeadlockSettings untouched;
  untouched.mode = 2;
  fs::remove(dir.path() + "/zedlockd.config");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(LK_read_config(dir.path(), untouched));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find(dir.path() + "/zedlockd.config cannot be read"),
            std::string::npos);
  EXPECT_EQ(untouched.mode, 2);
}

TEST_F(LockTest, InACrossDeadlockOneIsChosenAndTheOtherFinishes) {
  start();
  std::ofstream(home_ + "/zedlockd.config") << "t=15\nr=0\ns=1\nl=" << home_ << "/deadlocks.log";
  constexpr std::uint64_t group = 4096;
  Signal first_taken, second_taken, go;
  // Each takes its own record, then asks for the other's.
  auto crosser = [&](const char* mine, const char* theirs, Signal& taken, const std::string& err) {
    return child([=, &taken, &go] {
      if (!std::freopen(err.c_str(), "w", stderr)) return 80;
      std::setvbuf(stderr, nullptr, _IONBF, 0);
      LockFile f = LockTest::file(601);
      if (DBrsemp(f, group, mine, read_update, no_wait) != lock_status::granted) return 81;
      (void)DBrsemv(f, group, {}, read_latch);
      taken.notify();
      go.wait();
      const LOCKSTATUS rc = DBrsemp(f, group, theirs, read_update, wait);
      if (rc == lock_status::granted) (void)DBrsemv(f, group, {}, read_latch);
      (void)DBclrlock(std::nullopt, std::nullopt);
      return rc == lock_status::granted ? 0 : 82;
    });
  };
  const pid_t a = crosser("A", "B", first_taken, home_ + "/a.err");
  first_taken.wait();
  const pid_t b = crosser("B", "A", second_taken, home_ + "/b.err");
  second_taken.wait();
  go.notify();
  go.notify();
  // Waiters enter the waiter tables only after a few conflicts; the daemon needs both there.
  const DBWAIT& waiters = LockTables::get().group_waiters(LockTables::get().group_bucket_of(601, group));
  ASSERT_TRUE(await([&waiters] { return waiters.in_use >= 2; }, std::chrono::seconds(30)));
  const pid_t daemon = ::fork();
  if (daemon == 0) {
    const std::string path = beside("zedlockd");
    ::execl(path.c_str(), "zedlockd", "-c", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const int code_a = wait_child(a);
  const int code_b = wait_child(b);
  EXPECT_NE(code_a == 0, code_b == 0) << "one finishes, the other is the victim: " << code_a << " " << code_b;
  const std::string victim_err = read_all(home_ + (code_a == 0 ? "/b.err" : "/a.err"));
  EXPECT_NE(victim_err.find("Deadlock Detected"), std::string::npos) << victim_err;
  EXPECT_EQ(read_all(home_ + (code_a == 0 ? "/a.err" : "/b.err")).find("Deadlock"), std::string::npos);
  EXPECT_NE(read_all(home_ + "/deadlocks.log").find("victim"), std::string::npos);

  const std::string path = beside("zedlockd");
  const pid_t stopper = ::fork();
  if (stopper == 0) {
    ::execl(path.c_str(), "zedlockd", "-stop", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  EXPECT_EQ(wait_child(stopper), 0);
  EXPECT_EQ(wait_child(daemon), 0);
}

}  // namespace
}  // namespace kestrune::testing
