#include "platform/session/unix_calls.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <set>

#include "os/process/identity.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

TEST(UnixCalls, AccessTellsAMissingFileFromAForbiddenOne) {
  testing::TempDir dir;
  std::ofstream(dir / "f") << "x";
  EXPECT_EQ(nt_access(dir / "f", 0), 0);
  EXPECT_EQ(nt_access(dir / "f", 6), 0);
  EXPECT_EQ(nt_access(dir / "none", 0), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(nt_access(dir / "f", 1), -1);  // not executable, even for root
  EXPECT_EQ(errno, EACCES);
}

// A process acting as another user is asked about that user's rights, not its real ones.
TEST(UnixCalls, AccessAnswersForTheUserTheProcessActsAs) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  testing::TempDir dir;
  std::ofstream(dir / "private") << "x";
  ASSERT_EQ(::chmod((dir / "private").c_str(), 0600), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::optional<os::UserRecord> nobody = os::user_by_name("nobody");
  ASSERT_TRUE(nobody);
  ASSERT_TRUE(os::act_as(*nobody).ok());
  const int read = nt_access(dir / "private", 4);
  const int read_error = errno;
  const int exists = nt_access(dir / "private", 0);
  const int write_in = nt_access(dir.path(), 2);
  const int write_error = errno;
  ASSERT_TRUE(os::act_as_self().ok());
  EXPECT_EQ(read, -1);
  EXPECT_EQ(read_error, EACCES);
  EXPECT_EQ(exists, 0);
  EXPECT_EQ(write_in, -1);
  EXPECT_EQ(write_error, EACCES);
  EXPECT_EQ(nt_access(dir / "private", 6), 0);
}

TEST(UnixCalls, UserZeroIsRoot) {
  ASSERT_TRUE(getpwuid(0));
  EXPECT_EQ(getpwuid(0)->name, "root");
  EXPECT_EQ(getpwnam("root")->uid, 0);
  EXPECT_FALSE(getpwnam("no-such-user-here"));
  EXPECT_EQ(getlogin(), getpwuid(geteuid())->name);
}

TEST(UnixCalls, GroupsComeFromTheGroupDatabase) {
  ASSERT_TRUE(getgrgid(0));
  EXPECT_EQ(getgrgid(0)->name, "root");
  ASSERT_TRUE(getgrnam("root"));
  EXPECT_EQ(getgrnam("root")->gid, 0);
  EXPECT_FALSE(getgrnam("no-such-group-here"));
  EXPECT_FALSE(getgrnam(""));
  EXPECT_FALSE(getgrgid(-7));
}

TEST(UnixCalls, StatGivesTheRealIdentityOfAFile) {
  testing::TempDir dir;
  std::ofstream(dir / "f") << "12345";
  ASSERT_EQ(::link((dir / "f").c_str(), (dir / "g").c_str()), 0);
  ASSERT_EQ(::symlink("f", (dir / "s").c_str()), 0);
  os::Status f, g, s;
  ASSERT_EQ(ze_stat(dir / "f", f), 0);
  ASSERT_EQ(ze_stat(dir / "g", g), 0);
  EXPECT_EQ(f.size, 5);
  EXPECT_EQ(f.links, 2u);
  EXPECT_NE(f.inode, 0u);
  EXPECT_EQ(std::make_pair(f.device, f.inode), std::make_pair(g.device, g.inode));
  ASSERT_EQ(ze_lstat(dir / "s", s), 0);
  EXPECT_EQ(s.mode & os::type_mask, os::type_link);
  EXPECT_EQ(ze_stat(dir / "none", s), -1);
  EXPECT_EQ(ze_get_file_owner(dir / "f"), geteuid());
  EXPECT_EQ(ze_get_file_owner(dir / "none"), -2);
}

TEST(UnixCalls, ADirectoryListsEveryNameThenNothing) {
  testing::TempDir dir;
  std::ofstream(dir / "a") << "";
  std::ofstream(dir / "b") << "";
  DirectoryHandle listing = opendir(dir.path());
  ASSERT_TRUE(listing);
  std::set<std::string> names;
  while (std::optional<std::string> name = readdir(listing.get())) names.insert(*name);
  EXPECT_EQ(names, (std::set<std::string>{".", "..", "a", "b"}));
  EXPECT_FALSE(readdir(listing.get()));
  closedir(listing);
  EXPECT_FALSE(opendir(dir / "a"));
}

TEST(UnixCalls, PathsKeepTheirCase) {
  std::string path = "C:\\Data\\MyFile";
  EXPECT_EQ(convert_nt_slashes(path), 14u);
  EXPECT_EQ(path, "C:/Data/MyFile");
}

}  // namespace
}  // namespace kestrune
