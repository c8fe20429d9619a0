#include "platform/session/managed_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "os/fault.h"
#include "os/process/process.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write(MFILE& file, std::string_view text) {
  ASSERT_EQ(MFcheck(file), 0);
  ASSERT_TRUE(os::write_all(file.fd, text).ok());
}

// Closes registered files until `file` is among those swept out.
void sweep_out(MFILE& file) {
  while (file.state == MFILE::State::open) ASSERT_EQ(MFsweep(), 0);
}

class ManagedFiles : public ::testing::Test {
 protected:
  void TearDown() override { set_managed_file_capacity(512); }
  testing::TempDir dir_;
};

TEST_F(ManagedFiles, InterleavedWritesToManyMoreFilesThanSlotsAllReadBack) {
  set_managed_file_capacity(8);
  constexpr int count = 50, rounds = 12;
  std::vector<std::unique_ptr<MFILE>> files;
  for (int i = 0; i < count; ++i) {
    files.push_back(std::make_unique<MFILE>());
    ASSERT_EQ(MFopen(*files.back(), dir_ / ("f" + std::to_string(i)), mf_flag::read_write | mf_flag::create),
              0);
    ASSERT_LE(managed_files_registered(), 8);
  }
  for (int round = 0; round < rounds; ++round)
    for (int i = 0; i < count; ++i) {
      ASSERT_NO_FATAL_FAILURE(
          write(*files[i], "file " + std::to_string(i) + " line " + std::to_string(round) + "\n"));
      ASSERT_LE(managed_files_registered(), 8);
    }
  for (auto& f : files) MFclose(*f);
  EXPECT_EQ(managed_files_registered(), 0);
  for (int i = 0; i < count; ++i) {
    std::string expected;
    for (int round = 0; round < rounds; ++round)
      expected += "file " + std::to_string(i) + " line " + std::to_string(round) + "\n";
    EXPECT_EQ(read_file(dir_ / ("f" + std::to_string(i))), expected) << i;
  }
}

TEST_F(ManagedFiles, AnAppendingFileStillAppendsAfterItWasSweptOut) {
  MFILE file;
  const std::string path = dir_ / "log";
  ASSERT_EQ(MFopen(file, path, mf_flag::write | mf_flag::create | mf_flag::append), 0);
  write(file, "mine 1\n");
  sweep_out(file);
  std::ofstream(path, std::ios::app) << "theirs\n";
  write(file, "mine 2\n");
  MFclose(file);
  EXPECT_EQ(read_file(path), "mine 1\ntheirs\nmine 2\n");
}

TEST_F(ManagedFiles, AReopenGoesBackToAPositionBeyondFourGigabytes) {
  MFILE file;
  ASSERT_EQ(MFopen(file, dir_ / "big", mf_flag::read_write | mf_flag::create), 0);
  const std::int64_t far = (std::int64_t{1} << 32) + 12345;
  ASSERT_TRUE(os::seek(file.fd, far).ok());
  sweep_out(file);
  EXPECT_EQ(file.saved_offset, far);
  ASSERT_EQ(MFcheck(file), 0);
  EXPECT_EQ(os::position(file.fd).value, far);
  MFclose(file);
}

TEST_F(ManagedFiles, AFileReplacedWhileSweptOutFailsTheIdentityCheck) {
  const std::string path = dir_ / "data";
  auto make = [&](std::uint32_t stamp) {
    std::string header(1024, '\0');
    std::memcpy(header.data() + 516, &stamp, 4);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << header;
  };
  make(0xACEF0001);
  MFILE file;
  ASSERT_EQ(MFopen(file, path, mf_flag::read_write), 0);
  file.stamp = 0xACEF0001;
  sweep_out(file);
  ASSERT_EQ(MFcheck(file), 0);  // the same file: reopened
  sweep_out(file);
  ASSERT_EQ(::unlink(path.c_str()), 0);
  make(0xACEF0002);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(MFcheck(file), 1);
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("replaced"), std::string::npos);
  EXPECT_EQ(file.state, MFILE::State::closed);
  file.no_check = true;
  EXPECT_EQ(MFcheck(file), 0);
  MFclose(file);
}

TEST_F(ManagedFiles, AHeaderCutShortOrUnreadableFailsTheIdentityCheckWithAWord) {
  const std::string path = dir_ / "data";
  std::string header(1024, '\0');
  const std::uint32_t stamp = 0xACEF0001;
  std::memcpy(header.data() + 516, &stamp, 4);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << header;
  MFILE file;
  ASSERT_EQ(MFopen(file, path, mf_flag::read_write), 0);
  file.stamp = stamp;
  const struct {
    std::int64_t length;  // the file's length while it is swept out
    bool fault;           // the header read fails
    const char* said;
  } cases[] = {{100, false, "ends within its header"},
               {0, false, "ends within its header"},
               {1024, true, "Input/output error"}};
  for (const auto& c : cases) {
    ASSERT_NO_FATAL_FAILURE(sweep_out(file));
    ASSERT_EQ(::truncate(path.c_str(), c.length), 0);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // The reopen is the first file call, the header read the second.
    if (c.fault) os::arm_fault(2, os::FaultAction::fail, EIO);
    EXPECT_EQ(MFcheck(file), 1) << c.length;
    os::disarm_fault();
    const std::string said =
        ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    EXPECT_NE(said.find(path), std::string::npos) << said;
    EXPECT_EQ(file.state, MFILE::State::closed);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << header;
    ASSERT_EQ(MFcheck(file), 0) << "the file with its header back is the same file";
  }
  MFclose(file);
}

TEST_F(ManagedFiles, TheSweepGivesRecentlyUsedFilesASecondChance) {
  set_managed_file_capacity(3);
  MFILE a, b, c, d;
  ASSERT_EQ(MFopen(a, dir_ / "a", mf_flag::write | mf_flag::create), 0);
  ASSERT_EQ(MFopen(b, dir_ / "b", mf_flag::write | mf_flag::create), 0);
  ASSERT_EQ(MFopen(c, dir_ / "c", mf_flag::write | mf_flag::create), 0);
  ASSERT_EQ(MFcheck_mark(a), 0);  // a survives two passes
  ASSERT_EQ(MFopen(d, dir_ / "d", mf_flag::write | mf_flag::create), 0);
  EXPECT_EQ(managed_files_registered(), 3);
  EXPECT_EQ(a.state, MFILE::State::open);
  EXPECT_EQ(b.state, MFILE::State::closed);
  for (MFILE* f : {&a, &b, &c, &d}) MFclose(*f);
}

TEST_F(ManagedFiles, APipeIsNeverRegistered) {
  const std::string path = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  MFILE file;
  ASSERT_EQ(MFopen(file, path, mf_flag::read_write), 0);
  EXPECT_EQ(managed_files_registered(), 0);
  MFclose(file);
}

TEST_F(ManagedFiles, OpenErrorsAreReturned) {
  MFILE file;
  EXPECT_EQ(MFopen(file, dir_ / "missing", mf_flag::read), ENOENT);
  EXPECT_EQ(MFopen(file, dir_ / "x", mf_flag::create), EINVAL);
  ASSERT_EQ(MFopen(file, dir_ / "x", mf_flag::write | mf_flag::exclusive), 0);
  MFclose(file);
  EXPECT_EQ(MFopen(file, dir_ / "x", mf_flag::write | mf_flag::exclusive), EEXIST);
}

TEST_F(ManagedFiles, BestAccessSettlesOnWhatTheFileAllows) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write any file";
  const std::string path = dir_ / "ro";
  std::ofstream(path) << "x";
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  MFILE file;
  ASSERT_EQ(MFopen(file, path, mf_flag::best_access), 0);
  EXPECT_EQ(file.mode & mf_flag::read_write, mf_flag::read);
  EXPECT_EQ(file.mode & mf_flag::best_access, 0);
  MFclose(file);
}

TEST_F(ManagedFiles, AStreamIsReopenedAtItsPosition) {
  const std::string path = dir_ / "seq";
  std::ofstream(path) << "0123456789";
  MFILE file;
  ASSERT_EQ(MFopen(file, path, mf_flag::read | mf_flag::stream), 0);
  ASSERT_EQ(std::fgetc(file.stream), '0');
  ASSERT_EQ(std::fgetc(file.stream), '1');
  sweep_out(file);
  ASSERT_EQ(MFcheck(file), 0);
  EXPECT_EQ(std::fgetc(file.stream), '2');
  MFclose(file);
}

}  // namespace
}  // namespace kestrune
