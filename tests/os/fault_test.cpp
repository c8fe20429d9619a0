#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "os/fault.h"
#include "os/file.h"
#include "support/temp_dir.h"

namespace kestrune::os {
namespace {

TEST(Fault, TheNthFileCallFailsOnceWithTheArmedError) {
  testing::TempDir dir;
  const Result fd = open_file(dir / "f", {.access = Access::read_write, .create = true});
  ASSERT_TRUE(fd.ok());
  const std::string data = "abcdef";
  arm_fault(2, FaultAction::fail, ENOSPC);
  EXPECT_TRUE(write_at(static_cast<int>(fd.value), data, 0).ok());
  const Result failed = write_at(static_cast<int>(fd.value), data, 6);
  EXPECT_EQ(failed.error, ENOSPC);
  EXPECT_TRUE(write_at(static_cast<int>(fd.value), data, 6).ok());
  FileInfo info;
  ASSERT_TRUE(file_info(static_cast<int>(fd.value), info).ok());
  EXPECT_EQ(info.size, 12);
  (void)close_file(static_cast<int>(fd.value));
}

TEST(Fault, KillEndsTheProcessAtTheCall) {
  testing::TempDir dir;
  EXPECT_EXIT(
      {
        arm_fault(1, FaultAction::kill, 0);
        (void)open_file(dir / "g", {.access = Access::write, .create = true});
        std::exit(0);
      },
      ::testing::KilledBySignal(9), "");
}

TEST(File, ReadAtStopsShortOnlyAtTheEnd) {
  testing::TempDir dir;
  const Result fd = open_file(dir / "f", {.access = Access::read_write, .create = true});
  ASSERT_TRUE(fd.ok());
  ASSERT_TRUE(write_at(static_cast<int>(fd.value), std::string(10, 'x'), 0).ok());
  char buffer[16];
  const Result got = read_at(static_cast<int>(fd.value), buffer, 4);
  EXPECT_TRUE(got.ok());
  EXPECT_EQ(got.value, 6);
  (void)close_file(static_cast<int>(fd.value));
}

}  // namespace
}  // namespace kestrune::os
