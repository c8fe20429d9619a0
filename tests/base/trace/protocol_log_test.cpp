#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

#include "base/trace/protocol_log.h"
#include "base/trace/protocol_log_exports.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

std::string contents(const std::string& path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

struct HookCall {
  std::string path;
  int on;
  int level;
};
std::vector<HookCall> hook_calls;
void record_hook(STR path, int on, int level) { hook_calls.push_back({std::string(path), on, level}); }

// Each test starts and ends with the log closed, the hook removed, in a directory of its own.
class ProtocolLog : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    hook_calls.clear();
  }
  void TearDown() override {
    setLogChangeHook(nullptr);
    (void)Z_setupLogging("", 0, 0);
    std::filesystem::current_path(previous_);
  }
  testing::TempDir dir_;
  std::filesystem::path previous_;
};

TEST_F(ProtocolLog, AnEmptyPathOpensHttpLogPrivatelyAndTheHookSeesIt) {
  setLogChangeHook(record_hook);
  EXPECT_EQ(Z_setupLogging("", 1, 2), 0);
  ASSERT_EQ(hook_calls.size(), 1u);
  EXPECT_EQ(hook_calls[0].path, "http.log");
  EXPECT_EQ(hook_calls[0].on, 1);
  EXPECT_EQ(hook_calls[0].level, 2);
  const LogInfo info = getLogInfo();
  EXPECT_EQ(info.path, "http.log");
  EXPECT_EQ(info.open, 1);
  EXPECT_EQ(info.level, 2);
  struct stat st {};
  ASSERT_EQ(::stat("http.log", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ProtocolLog, TheSamePathOnlyRelevelsAnotherPathMovesTheLog) {
  ASSERT_EQ(Z_setupLogging("a.log", 1, 1), 0);
  std::FILE* first = getLogFile();
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(Z_setupLogging("a.log", 1, 4), 0);
  EXPECT_EQ(getLogFile(), first);
  EXPECT_EQ(getLogInfo().level, 4);
  Z_logmsg(log_continue, 4, "one %d\n", 1);
  ASSERT_EQ(Z_setupLogging("b.log", 1, 4), 0);
  EXPECT_EQ(getLogPath(), "b.log");
  Z_logmsg(log_continue, 4, "two\n");
  EXPECT_NE(contents("a.log").find("one 1\n"), std::string::npos);
  EXPECT_EQ(contents("a.log").find("two"), std::string::npos);
  EXPECT_NE(contents("b.log").find("two\n"), std::string::npos);
}

TEST_F(ProtocolLog, ClosingSetsLevelZeroAndTheHookSeesTheCall) {
  ASSERT_EQ(Z_setupLogging("c.log", 1, 3), 0);
  setLogChangeHook(record_hook);
  EXPECT_EQ(Z_setupLogging("c.log", 0, 5), 0);
  ASSERT_EQ(hook_calls.size(), 1u);
  EXPECT_EQ(hook_calls[0].path, "c.log");
  EXPECT_EQ(hook_calls[0].on, 0);
  EXPECT_EQ(hook_calls[0].level, 5);
  int open = -1, level = -1;
  getLogState(open, level);
  EXPECT_EQ(open, 0);
  EXPECT_EQ(level, 0);
  EXPECT_EQ(getLogPath(), "");
  EXPECT_EQ(getLogFile(), nullptr);
}

TEST_F(ProtocolLog, AFailedOpenKeepsTheLevelAndWritesNothing) {
  ASSERT_EQ(Z_setupLogging("a.log", 1, 3), 0);
  EXPECT_EQ(Z_setupLogging("no/such/dir/x.log", 1, 6), 1);
  const LogInfo info = getLogInfo();
  EXPECT_EQ(info.path, "");
  EXPECT_EQ(info.open, 0);
  EXPECT_EQ(info.level, 6);
  EXPECT_FALSE(log_writes(1));
  Z_logmsg(log_new_line, 1, "lost\n");
  EXPECT_EQ(contents("a.log").find("lost"), std::string::npos);
}

TEST_F(ProtocolLog, LevelsAtOrBelowTheLogsAreWritten) {
  ASSERT_EQ(Z_setupLogging("l.log", 1, 3), 0);
  Z_logmsg(log_continue, 3, "at\n");
  Z_logmsg(log_continue, 4, "above\n");
  Z_logmsg(log_continue, -7, "below\n");
  ASSERT_EQ(Z_setupLogging("l.log", 1, -1), 0);
  Z_logmsg(log_continue, 0, "zero\n");
  Z_logmsg(log_continue, -1, "minus one\n");
  const std::string text = contents("l.log");
  EXPECT_NE(text.find("at\n"), std::string::npos);
  EXPECT_EQ(text.find("above"), std::string::npos);
  EXPECT_NE(text.find("below\n"), std::string::npos);
  EXPECT_EQ(text.find("zero"), std::string::npos);
  EXPECT_NE(text.find("minus one\n"), std::string::npos);
}

TEST_F(ProtocolLog, StylesAndTheTimeStamp) {
  ASSERT_EQ(Z_setupLogging("s.log", 1, 1), 0);
  Z_logmsg(log_new_line, 1, "call %.*s", 3, "abcdef");
  Z_logmsg(log_continue, 1, "more\n");
  Z_logmsg(log_with_pid, 1, "traced");
  const std::string stamp = R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d)";
  char pid[16];
  std::snprintf(pid, sizeof pid, "%5d", static_cast<int>(::getpid()));
  const std::regex expected("\n" + stamp + " call abc" + stamp + " more\n\n" + stamp + R"( \[         z9  )" +
                            std::string(pid) + " \\]traced");
  EXPECT_TRUE(std::regex_match(contents("s.log"), expected)) << contents("s.log");
}

TEST_F(ProtocolLog, APathIsCutAt255Bytes) {
  const std::string name(300, 'p');
  EXPECT_EQ(Z_setupLogging(name, 1, 1), 0);
  EXPECT_EQ(getLogPath(), std::string(255, 'p'));
  EXPECT_TRUE(std::filesystem::exists(std::string(255, 'p')));
}

// The exported C forms, for libraries that trace into the log: a printf-style writer and the
// report of where the log is.
TEST_F(ProtocolLog, TheExportedFormsOpenWriteAndReport) {
  setLogChangeHook(record_hook);
  ASSERT_EQ(::Z_setupLogging(nullptr, 1, 4), 0);
  ASSERT_EQ(hook_calls.size(), 1u);
  EXPECT_EQ(hook_calls[0].path, "http.log");
  char shown[256] = "junk";
  int open = -1, level = -1;
  ::getLogInfo(shown, &open, &level);
  EXPECT_STREQ(shown, "http.log");
  EXPECT_EQ(open, 1);
  EXPECT_EQ(level, 4);
  EXPECT_EQ(::Z_logmsg(log_with_pid, 4, "%s=%d", "written", 7), 0);
  EXPECT_EQ(::Z_logmsg(log_continue, 5, "%s\n", "not written"), 0);
  ::getLogInfo(nullptr, nullptr, &level);  // a null output is skipped
  EXPECT_EQ(::Z_setupLogging("http.log", 0, 0), 0);
  ::getLogInfo(shown, &open, &level);
  EXPECT_STREQ(shown, "");
  EXPECT_EQ(open, 0);
  const std::string text = contents("http.log");
  EXPECT_TRUE(std::regex_search(
      text, std::regex(R"(^\n\d\d/\d\d/\d{4} \d\d:\d\d:\d\d \[         z9  [ \d]{5} \]written=7$)")))
      << text;
}

}  // namespace
}  // namespace kestrune
