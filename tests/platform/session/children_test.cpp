#include "platform/session/children.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "base/messages/fatal.h"
#include "platform/session/child_report.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Diverts every child's output to a file and keeps what was printed.
class Diverted : public ChildSurroundings {
 public:
  explicit Diverted(std::string path) : path_(std::move(path)) {}
  std::optional<std::string> diversion() override { return path_; }
  void print(STR text) override { printed += text; }
  std::string take_data() override { return std::exchange(data, {}); }
  void give_back_data(std::size_t consumed, bool keep) override {
    given_back = keep ? static_cast<int>(consumed) : -1;
  }
  void before_child() override { ++children_running; }
  void after_child() override { --children_running; }
  int children_running = 0;
  std::string data;
  std::string printed;
  int given_back = -2;

 private:
  std::string path_;
};

class Children : public ::testing::Test {
 protected:
  void SetUp() override { set_child_surroundings(&around_); }
  void TearDown() override {
    set_child_surroundings(nullptr);
    set_child_report({});
  }
  testing::TempDir dir_;
  Diverted around_{dir_ / "divert"};
};

TEST_F(Children, ArgumentsReachTheChildUnchanged) {
  const std::vector<std::string> awkward = {"a b",       "\"quoted\"",  "$(x)", "it's",
                                            "tab\there", "back\\slash", "",     "; rm -rf /"};
  std::vector<std::string> argv = {"printf", "[%s]\\n"};
  argv.insert(argv.end(), awkward.begin(), awkward.end());
  EXPECT_EQ(few("/usr/bin/printf", argv, run_flag::copy_output), 0);
  std::string expected;
  for (const std::string& a : awkward) expected += "[" + a + "]\n";
  EXPECT_EQ(read_file(dir_ / "divert"), expected);
  EXPECT_EQ(around_.printed, expected);
}

TEST_F(Children, TheExitCodeIsTheResultAndDeathBySignalIsNotSuccess) {
  EXPECT_EQ(few("/bin/sh", {"sh", "-c", "exit 7"}, 0), 7);
  EXPECT_EQ(few("/bin/sh", {"sh", "-c", "kill -9 $$"}, 0), 128 + 9);
}

TEST_F(Children, AProgramThatCannotStartIsFatalAndLeavesTheDataLinesQueued) {
  std::atomic<std::int32_t> reported{0}, code{0}, abort_status{0};
  DataHandOver data;
  set_child_report({&reported, &code, &abort_status, &data});
  for (const int flags :
       {0, run_flag::give_data | run_flag::copy_output, run_flag::give_data | run_flag::terminal_input}) {
    data.pending = 1;
    data.path[0] = '\0';
    around_.data = "first\nsecond\n";
    around_.given_back = -2;
    EXPECT_THROW(few(dir_ / "no-such-program", {"x"}, flags), FatalUnwind) << flags;
    EXPECT_EQ(around_.children_running, 0) << flags;
    EXPECT_EQ(data.pending, 1) << flags;
    if (flags & run_flag::give_data) {
      EXPECT_EQ(around_.given_back, 0) << "every line is queued again";
      EXPECT_EQ(::access(data.path, F_OK), -1) << "no hand-over file is left: " << data.path;
    }
  }
}

TEST_F(Children, QueuedDataLinesAreTheChildsInput) {
  std::atomic<std::int32_t> reported{0}, code{0}, abort_status{0};
  DataHandOver data;
  data.pending = 1;
  set_child_report({&reported, &code, &abort_status, &data});
  around_.data = "first\nsecond\n";
  EXPECT_EQ(few("/bin/cat", {"cat"}, run_flag::give_data | run_flag::copy_output), 0);
  EXPECT_EQ(read_file(dir_ / "divert"), "first\nsecond\n");
  EXPECT_EQ(around_.given_back, 0);  // cat is not an engine child: it reports nothing consumed
  EXPECT_EQ(::access(data.path, F_OK), -1);
  EXPECT_EQ(code, ::getpid());  // the waiting parent, for an engine child to find
}

TEST_F(Children, APhantomChangesNothingHereAndItsFailureIsReported) {
  ::setenv("KESTRUNE_PROCESS_GROUP", "4242", 1);
  ::setenv("ZE_USERNO", "17", 1);
  ::unsetenv("KESTRUNE_CONTROLLING_TERM");
  const std::string script = dir_ / "job.sh";
  std::ofstream(script) << "env > " << (dir_ / "env") << "\necho \"$@|$0\"\nexit 3\n";
  ::testing::internal::CaptureStdout();
  const int pid = phantom_start(dir_ / "out", "/bin/sh", script, "", "");
  ASSERT_GT(pid, 0);
  const JobStatus status = job_reap(pid);
  job_report_finished();
  const std::string shown = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(status.code, 3);
  EXPECT_NE(shown.find("exit code 3"), std::string::npos) << shown;
  EXPECT_TRUE(jobs().empty());

  const std::string env = read_file(dir_ / "env");
  EXPECT_EQ(env.find("KESTRUNE_PROCESS_GROUP="), std::string::npos);
  EXPECT_EQ(env.find("ZE_USERNO="), std::string::npos);
  EXPECT_NE(env.find("KESTRUNE_CONTROLLING_TERM=1\n"), std::string::npos);
  EXPECT_STREQ(::getenv("KESTRUNE_PROCESS_GROUP"), "4242");
  EXPECT_STREQ(::getenv("ZE_USERNO"), "17");
  EXPECT_EQ(::getenv("KESTRUNE_CONTROLLING_TERM"), nullptr);
  EXPECT_EQ(read_file(dir_ / "out"), "|" + script + "\n");
}

TEST_F(Children, APhantomSentenceIsOneArgument) {
  ::testing::internal::CaptureStdout();
  const std::string sentence = "LIST VOC WITH F1 = \"a b\" $(x) 'q'";
  const int pid = phantom_start(dir_ / "out", "/usr/bin/printf", sentence, "", "");
  ASSERT_GT(pid, 0);
  EXPECT_EQ(job_reap(pid).code, 0);
  job_report_finished();
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("has finished."), std::string::npos);
  EXPECT_EQ(read_file(dir_ / "out"), sentence);
}

TEST_F(Children, APhantomWhoseOutputCannotBeMadeFails) {
  ::setenv("KESTRUNE_PROCESS_GROUP", "4242", 1);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(phantom_start(dir_ / "missing/out", "/bin/true", "x", "", ""), -1);
  ::testing::internal::GetCapturedStderr();
  EXPECT_STREQ(::getenv("KESTRUNE_PROCESS_GROUP"), "4242");
}

TEST_F(Children, ARefusedUserLeavesThePhantomsOutputFileAsItWas) {
  const std::string out = dir_ / "out";
  std::ofstream(out) << "the last run's report\n";
  for (const char* user : {"CORP\\root", "root", "no-such-user-here"}) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(phantom_start(out, "/bin/true", "x", user, "certainly not the password"), -1) << user;
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("Error = 80011"), std::string::npos) << user;
    EXPECT_EQ(read_file(out), "the last run's report\n") << user;
  }
  EXPECT_TRUE(jobs().empty());
}

TEST(Identities, TheParentAndGroupComeFromTheEnvironment) {
  ::setenv("KESTRUNE_PARENT_PROCESS", "777", 1);
  setppid();
  EXPECT_EQ(getppid(), 777);
  EXPECT_EQ(std::atoi(::getenv("KESTRUNE_PARENT_PROCESS")), ::getpid());
  ::unsetenv("KESTRUNE_PARENT_PROCESS");
  setppid();
  EXPECT_EQ(getppid(), 2);
}

}  // namespace
}  // namespace kestrune
