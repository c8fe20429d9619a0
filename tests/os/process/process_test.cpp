#include "os/process/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "os/terminal.h"
#include "support/temp_dir.h"

namespace kestrune::os {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

int run(const std::vector<std::string>& argv, const SpawnOptions& options) {
  const Result started = spawn(argv[0], argv, options);
  EXPECT_TRUE(started.ok()) << started.error;
  return wait_child(static_cast<int>(started.value), true).code;
}

TEST(Spawn, APhantomLeadsASessionOfItsOwnWithNoInput) {
  testing::TempDir dir;
  SpawnOptions options;
  options.new_session = true;
  options.null_input = true;
  const std::string out = dir / "out";
  EXPECT_EQ(
      run({"/bin/sh", "-c",
           "awk '{print $6}' /proc/self/stat > " + out + "; echo $$ >> " + out + "; cat > " + (dir / "in")},
          options),
      0);
  std::istringstream lines(read_file(out));
  std::string session, shell;
  lines >> session >> shell;
  EXPECT_EQ(session, shell);
  EXPECT_EQ(read_file(dir / "in"), "");
}

TEST(Spawn, TheEnvironmentChangesReachOnlyTheChild) {
  testing::TempDir dir;
  ASSERT_TRUE(set_env("KESTRUNE_SPAWN_KEEP", "parent").ok());
  ASSERT_TRUE(set_env("KESTRUNE_SPAWN_DROP", "parent").ok());
  SpawnOptions options;
  options.set_env = {"KESTRUNE_SPAWN_KEEP=child"};
  options.unset_env = {"KESTRUNE_SPAWN_DROP"};
  EXPECT_EQ(
      run({"/bin/sh", "-c", "echo \"$KESTRUNE_SPAWN_KEEP-${KESTRUNE_SPAWN_DROP-gone}\" > " + (dir / "env")},
          options),
      0);
  EXPECT_EQ(read_file(dir / "env"), "child-gone\n");
  EXPECT_EQ(get_env("KESTRUNE_SPAWN_KEEP"), "parent");
  EXPECT_EQ(get_env("KESTRUNE_SPAWN_DROP"), "parent");
}

TEST(Spawn, AChildRunsAsTheUserItIsGiven) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to change user";
  testing::TempDir dir;
  const std::string out = dir / "id";
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT, 0666);
  SpawnOptions options;
  options.output = fd;
  options.user_name = "nobody";
  options.user_id = 65534;
  options.group_id = 65534;
  EXPECT_EQ(run({"/usr/bin/id", "-u"}, options), 0);
  ::close(fd);
  EXPECT_EQ(read_file(out), "65534\n");
}

TEST(Spawn, AMissingProgramIsAnError) {
  EXPECT_FALSE(spawn("/no/such/program", {"x"}, {}).ok());
  EXPECT_FALSE(spawn("no-such-program-on-path", {"x"}, {}).ok());
}

// Input that is a regular file is read ahead; whoever else reads the descriptor (a child, the
// process that started this one) must still find the file's offset where our reading stands.
TEST(ReadAhead, AnotherReaderOfTheInputGoesOnWhereTheReadingStands) {
  testing::TempDir dir;
  const std::string input = dir / "in", out = dir / "out";
  std::ofstream(input) << "first\nsecond\nthird\n";
  const int fd = ::open(input.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  auto take = [fd](int n) {
    std::string got;
    for (int i = 0; i < n; ++i) got += static_cast<char>(read_byte(fd, -1).byte);
    return got;
  };
  EXPECT_EQ(take(6), "first\n");
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 6) << "the end of a line gives back what was read ahead";
  EXPECT_EQ(take(3), "sec");
  SpawnOptions options;
  options.input = fd;
  EXPECT_EQ(run({"/bin/sh", "-c", "cat > " + out}, options), 0);
  EXPECT_EQ(read_file(out), "ond\nthird\n");
  EXPECT_EQ(read_byte(fd, -1).outcome, ReadOutcome::end) << "the child took the rest";
  ::close(fd);
}

}  // namespace
}  // namespace kestrune::os
