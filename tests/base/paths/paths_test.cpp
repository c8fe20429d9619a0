#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/capture.h"
#include "base/messages/fatal.h"
#include "base/paths/paths.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

std::string pid_digits(std::size_t n) {
  const std::string pid =
      std::string(10 - std::to_string(::getpid()).size(), '0') + std::to_string(::getpid());
  return pid.substr(10 - n);
}

TEST(Mktnam, UsesTheProcessIdAndTheNextFreeLetters) {
  testing::TempDir dir;
  const std::string base = dir / "selectXXXXXXXX";
  const std::string first = dir / ("select" + pid_digits(6) + "aa");
  EXPECT_EQ(mktnam(base), first);
  std::ofstream(first).put('x');
  EXPECT_EQ(mktnam(base), dir / ("select" + pid_digits(6) + "ab"));
  EXPECT_EQ(mktnam(dir / "tXXXXXXX"), dir / ("t" + pid_digits(5) + "aa"));
  EXPECT_EQ(mktnam(dir / "tXXXXXX"), std::nullopt);  // six X's are too few
  EXPECT_EQ(mktnam("X"), std::nullopt);
}

TEST(Mktnam, TemporaryFilesAreCreatedExclusivelyForTheOwnerOnly) {
  testing::TempDir dir;
  const std::optional<TemporaryFile> one = create_temporary(dir / "btreeXXXXXXX");
  const std::optional<TemporaryFile> two = create_temporary(dir / "btreeXXXXXXX");
  ASSERT_TRUE(one && two);
  EXPECT_NE(one->path, two->path);
  struct stat st;
  ASSERT_EQ(::stat(one->path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::close(one->fd);
  ::close(two->fd);
}

TEST(Mkpath, MakesTheDirectoriesAndAnEmptyFileWithTheBasesMode) {
  testing::TempDir dir;
  ::chmod(dir.path().c_str(), 0750);
  EXPECT_EQ(mkpath(dir.path(), "a/b/c"), 0);
  EXPECT_TRUE(fs::is_directory(dir / "a/b"));
  EXPECT_EQ(fs::file_size(dir / "a/b/c"), 0u);
  EXPECT_EQ(fs::status(dir / "a").permissions(), fs::perms(0750));
  EXPECT_EQ(fs::status(dir / "a/b/c").permissions(), fs::perms(0640));
  EXPECT_EQ(mkpath_worker(dir.path(), "a/b/c", true), MakePath::exists);
  std::ofstream(dir / "a/b/c") << "data";
  EXPECT_EQ(mkpath(dir.path(), "a/b/c"), 0);  // without exclusive an existing file is emptied
  EXPECT_EQ(fs::file_size(dir / "a/b/c"), 0u);
}

TEST(Mkpath, SaysWhatIsInTheWay) {
  testing::TempDir dir;
  std::ofstream(dir / "a") << "a file";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(mkpath(dir.path(), "a/b"), 1);
  EXPECT_EQ(mkpath(dir / "missing", "x"), 1);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find(dir / "a is in the way and is not a directory"), std::string::npos) << said;
  EXPECT_NE(said.find("missing: No such file or directory"), std::string::npos) << said;
}

TEST(Rmpath, RemovesTheFileAndTheParentsItEmptiesButNeverTheBaseOrATree) {
  testing::TempDir dir;
  ASSERT_EQ(mkpath(dir.path(), "a/b/c"), 0);
  ASSERT_EQ(mkpath(dir.path(), "a/d"), 0);
  EXPECT_EQ(rmpath(dir.path(), "a/b/c"), 0);
  EXPECT_FALSE(fs::exists(dir / "a/b"));
  EXPECT_TRUE(fs::exists(dir / "a/d"));  // a still holds d
  EXPECT_EQ(rmpath(dir.path(), "a/d"), 0);
  EXPECT_FALSE(fs::exists(dir / "a"));
  EXPECT_TRUE(fs::is_directory(dir.path()));
  EXPECT_EQ(rmpath(dir.path(), "a/d"), 1);  // nothing left to remove
}

TEST(Paths, SplitAndComplete) {
  const struct {
    std::string_view path, directory, name;
  } splits[] = {
      {"/x", "/", "x"}, {"x", ".", "x"}, {"a/b/c", "a/b", "c"}, {"host!/x", "host!/", "x"}, {"", ".", ""}};
  for (const auto& c : splits) {
    const PathParts parts = basefile(c.path);
    EXPECT_EQ(parts.directory, c.directory) << c.path;
    EXPECT_EQ(parts.name, c.name) << c.path;
  }
  const struct {
    std::string_view path, base, expected;
  } absolutes[] = {{"../y", "/a/b", "/a/y"}, {"./x", "/a", "/a/x"},           {"..", "/a/b", "/a"},
                   {"", "/a", "/a"},         {".hidden", "/a", "/a/.hidden"}, {"../../..", "/a", "/"},
                   {"/abs", "/a", "/abs"},   {"h!/r", "/a", "h!/r"},          {"x", "/", "/x"}};
  for (const auto& c : absolutes) EXPECT_EQ(abspath(c.path, c.base), c.expected) << c.path;
  EXPECT_TRUE(is_absolute_path("/"));
  EXPECT_FALSE(is_absolute_path("C:/x"));
  EXPECT_FALSE(is_remote_path("!/x"));
}

TEST(Mkfile, RunsTheFileCreationProgramOfTheEngineRoot) {
  testing::TempDir root;
  fs::create_directory(root / "bin");
  const std::string program = root / "bin/create.file";
  std::ofstream(program) << "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/args\"\nexit 3\n";
  fs::permissions(program, fs::perms(0755));
  testing::TestProcess process;
  process.home_dir = root.path();
  EXPECT_EQ(mkfile("NEW FILE"), 3);
  std::ifstream args(root / "bin/args");
  std::string line;
  std::getline(args, line);
  EXPECT_EQ(line, "NEW FILE 1");
}

// The file-creation program that cannot be started ends the work with a fatal error; the
// terminal must be back in the engine's mode all the same, or the next line is read raw.
TEST(Mkfile, AProgramThatFailsToStartLeavesTheTerminalInTheEnginesMode) {
  struct FailingStart : testing::TestProcess {
    void terminal_to_os() override { engine_mode = false; }
    void terminal_to_engine() override { engine_mode = true; }
    int run_program(const std::string&, const std::vector<std::string>&) override { throw FatalUnwind{1}; }
    bool engine_mode = true;
  } process;
  EXPECT_THROW(mkfile("NEW FILE"), FatalUnwind);
  EXPECT_TRUE(process.engine_mode);
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

TEST(Paths, ANulNeverNamesAnotherFile) {
  testing::TempDir dir;
  std::ofstream(dir / "a") << "kept";
  const std::string relative("a\0/../b", 7);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(rmpath(dir.path(), relative), 1);
  EXPECT_EQ(mkpath(dir.path(), relative), 1);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(fs::file_size(dir / "a"), 4u);
  EXPECT_EQ(mktnam(std::string("x\0XXXXXXX", 9)), std::nullopt);
}

}  // namespace
}  // namespace kestrune
