// Two shells of one installation, as two users at their terminals: they meet at a task lock, and
// each reads the account's VOC as the other leaves it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/service/install.h"
#include "os/process_ids.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

// A shell reading sentences from a pipe, each in its own session.
class Shell {
 public:
  Shell(const std::string& home) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    const std::string zesh = (std::filesystem::path(os::executable_path()).parent_path() / "zesh").string();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(out[1], 2);
      for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
      ::setenv("ZEHOME", home.c_str(), 1);
      for (const char* name :
           {"KESTRUNE_PROCESS_GROUP", "KESTRUNE_PARENT_PROCESS", "KESTRUNE_CONTROLLING_TERM"})
        ::unsetenv(name);
      ::execl(zesh.c_str(), "zesh", "-a", (home + "/accounts/DEMO").c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }
  ~Shell() {
    if (input_ >= 0) ::close(input_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0) ::close(output_);
  }
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  bool started() const { return pid_ > 0 && input_ >= 0; }
  void say(const std::string& sentence) {
    const std::string line = sentence + "\n";
    ASSERT_EQ(::write(input_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  // Reads until `text` appears or `seconds` pass; what came is kept in `seen`.
  bool shows(const std::string& text, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (seen.find(text) == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{output_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[512];
      const ssize_t n = ::read(output_, buffer, sizeof buffer);
      if (n <= 0) return false;
      seen.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }
  void kill() {
    if (pid_ <= 0) return;  // kill(-1) would reach every process
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  std::string seen;

 private:
  pid_t pid_ = -1;
  int input_ = -1, output_ = -1;
};

class ShellLocks : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = dir_ / "home";
    ASSERT_EQ(make_installation(home_, "test"), 0);
  }
  testing::TempDir dir_;
  std::string home_;
};

TEST_F(ShellLocks, AWaitingShellGoesOnWhenTheHolderClearsTheLockOrIsKilled) {
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "the holder is killed" : "the holder clears the lock");
    Shell first(home_), second(home_);
    ASSERT_TRUE(first.started() && second.started());
    first.say("LOCK 5");
    ASSERT_TRUE(first.shows("Lock 5 is held.", 20)) << first.seen;
    second.say("LOCK 5");
    second.say("DISPLAY second goes on");
    EXPECT_FALSE(second.shows("Lock 5 is held.", 2.5)) << "the second shell waits: " << second.seen;
    if (killed)
      first.kill();
    else
      first.say("CLEAR.LOCKS 5");
    EXPECT_TRUE(second.shows("second goes on", 15)) << second.seen;
    EXPECT_NE(second.seen.find("Lock 5 is held."), std::string::npos) << second.seen;
    second.say("CLEAR.LOCKS 5");
    EXPECT_TRUE(second.shows("Lock 5 is cleared.", 10)) << second.seen;
  }
}

// A word of a statement is classified by its VOC record as it stands when the statement is read:
// a keyword that another shell adds, changes or deletes between two statements of this one
// counts at once, however often this shell read the word before.
TEST_F(ShellLocks, AShellReadsTheVocAsAnotherShellLeftIt) {
  Shell reader(home_), writer(home_);
  ASSERT_TRUE(reader.started() && writer.started());
  const std::string query = "SELECT F1 FROM VOC ZZWHERE @ID = 'LIST';";
  // A word that the VOC lacks names the table again; one it holds as no keyword stands apart.
  const std::string unknown = "syntax error: a text @ID is not expected here";
  const std::string no_keyword = "syntax error: a word ZZWHERE is not expected here";
  int marks = 0;
  // Runs the query and waits for what it gave, up to a mark of its own.
  const auto ask = [&] {
    const std::string mark = "asked " + std::to_string(++marks);
    reader.seen.clear();
    reader.say(query);
    reader.say("DISPLAY " + mark);
    EXPECT_TRUE(reader.shows(mark, 20)) << reader.seen;
    return reader.seen;
  };
  const auto change = [&](const std::string& statement, const std::string& done) {
    writer.seen.clear();
    writer.say(statement);
    ASSERT_TRUE(writer.shows(done, 20)) << writer.seen;
  };
  EXPECT_NE(ask().find(unknown), std::string::npos);
  // WHERE's own keyword under another name: the word now begins the condition.
  change("INSERT INTO VOC (@ID, F1, F2) VALUES ('ZZWHERE', 'K', '506');", "1 row inserted.");
  for (int again = 0; again < 2; ++again) {
    const std::string given = ask();
    EXPECT_NE(given.find("1 record(s) listed."), std::string::npos) << given;
  }
  change("UPDATE VOC SET F1 = 'X' WHERE @ID = 'ZZWHERE';", "1 row updated.");
  EXPECT_NE(ask().find(no_keyword), std::string::npos);
  change("UPDATE VOC SET F1 = 'K' WHERE @ID = 'ZZWHERE';", "1 row updated.");
  EXPECT_NE(ask().find("1 record(s) listed."), std::string::npos);
  change("DELETE FROM VOC WHERE @ID = 'ZZWHERE';", "1 row deleted.");
  EXPECT_NE(ask().find(unknown), std::string::npos);
}

}  // namespace
}  // namespace kestrune
