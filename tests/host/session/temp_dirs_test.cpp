#include "host/session/temp_dirs.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

#include "support/temp_dir.h"

namespace kestrune {
namespace {

int check(std::string& dir, const std::string& home, std::string* warned = nullptr) {
  ::testing::internal::CaptureStderr();
  const int result = check_tempdirs(dir, home);
  const std::string text = ::testing::internal::GetCapturedStderr();
  if (warned) *warned = text;
  return result;
}

TEST(TempDirs, AnEmptySettingTakesTheHomesZEtemp) {
  testing::TempDir home;
  ASSERT_EQ(::mkdir((home / "ZEtemp").c_str(), 0700), 0);
  std::string dir;
  EXPECT_EQ(check(dir, home.path()), 0);
  EXPECT_EQ(dir, home / "ZEtemp");
}

TEST(TempDirs, WithoutZEtempTheEnvironmentsTempIsTaken) {
  testing::TempDir home, temp;
  ::setenv("TEMP", temp.path().c_str(), 1);
  std::string dir;
  EXPECT_EQ(check(dir, home.path()), 0);
  EXPECT_EQ(dir, temp.path());
  ::unsetenv("TEMP");
}

TEST(TempDirs, EachUnusableDirectoryIsNamed) {
  testing::TempDir home;
  std::ofstream(home / "file") << "x";
  const struct {
    std::string dir;
    const char* says;
  } cases[] = {{"tmp", "not an absolute path"},
               {"/" + std::string(120, 'x'), "longer than 112"},
               {home / "missing", "does not exist"},
               {home / "file", "not a directory"}};
  for (const auto& c : cases) {
    std::string dir = c.dir, warned;
    EXPECT_NE(check(dir, home.path(), &warned), 0) << c.dir;
    EXPECT_NE(warned.find(c.says), std::string::npos) << warned;
    EXPECT_NE(warned.find(c.dir), std::string::npos) << warned;
  }
}

}  // namespace
}  // namespace kestrune
