// Copies of sequential-file values: each copy is a descriptor of its own that goes on where the
// source stands, on the same device or in the same file read through the same map.

#include "statements/file_values.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <sys/stat.h>
#include <sys/types.h>

#include "base/messages/fatal.h"
#include "base/messages/layer.h"
#include "device/tape/seq_device.h"
#include "lock/records/release.h"
#include "nls/session/session.h"
#include "os/fault.h"
#include "os/tape/tape.h"
#include "record/files/sequential.h"
#include "support/account_fixture.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

std::string bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

VAR device_value(STR kind, const std::string& path, std::int32_t block_size) {
  auto desc = std::make_unique<SEQDESC>();
  desc->device = dev_open(kind, path, block_size);
  EXPECT_TRUE(desc->device);
  desc->full_path = path;
  desc->seekable = false;
  desc->state = SeqState::open;
  VAR value;
  store_seqfile_value(value, std::move(desc));
  return value;
}

TEST(SequentialFileValues, ACopyOfADiskUnitWritesOnWhereTheSourceStands) {
  testing::TempDir dir;
  const std::string path = dir / "disk";
  std::ofstream(path, std::ios::binary);
  VAR original = device_value("F", path, 4);
  ASSERT_EQ(SEQwblk(seqfile_of(original), "ab"), 0);
  VAR copy(original);
  ASSERT_EQ(SEQwblk(seqfile_of(copy), "cd"), 0);
  // The copy's handle is its own: it outlives the source.
  original.release();
  ASSERT_EQ(SEQwblk(seqfile_of(copy), "ef"), 0);
  copy.release();
  EXPECT_EQ(bytes_of(path), std::string("ab\0\0cd\0\0ef\0\0", 12));
}

TEST(SequentialFileValues, ACopyOfATapeSharesTheDrive) {
  testing::TempDir dir;
  const std::string path = dir / "t.img";
  ASSERT_TRUE(os::make_tape_image(path, 0).ok());
  VAR original = device_value("DT", path, 0);
  ASSERT_EQ(SEQwblk(seqfile_of(original), "one"), 0);
  VAR copy(original);
  ASSERT_EQ(SEQwblk(seqfile_of(copy), "two"), 0);
  original.release();
  // Rewinding through the copy closes what was written with its mark, then reads it back.
  SEQDESC& tape = seqfile_of(copy);
  ASSERT_EQ(SEQseek(tape, 0, 0), 0);
  int status = -1;
  EXPECT_EQ(SEQrblk(tape, 64, status), "one");
  EXPECT_EQ(SEQrblk(tape, 64, status), "two");
}

// Whether what was written still wants its mark belongs to the drive: once one holder has closed
// the blocks with their mark, the other does not write a second mark where the drive now stands.
TEST(SequentialFileValues, ACopyOfATapeWritesNoMarkOverWhatItsSourceClosed) {
  testing::TempDir dir;
  const std::string path = dir / "t.img";
  ASSERT_TRUE(os::make_tape_image(path, 0).ok());
  VAR original = device_value("DT", path, 0);
  ASSERT_EQ(SEQwblk(seqfile_of(original), "one"), 0);
  VAR copy(original);
  ASSERT_EQ(SEQseek(seqfile_of(original), 0, 0), 0);
  int status = -1;
  EXPECT_EQ(SEQrblk(seqfile_of(copy), 64, status), "one");
  EXPECT_EQ(status, 0);
}

TEST(SequentialFileValues, ACopyOfAFileKeepsItsMapAndTimeout) {
  testing::TempDir dir;
  const std::string path = dir / "u16";
  const int was_on = NLSon;
  NLSon = 1;
  ASSERT_EQ(NLSsetseqmap("UNICODE"), 1);
  VAR original;
  {
    auto desc = std::make_unique<SEQDESC>();
    int status = 0;
    (void)SEQpath(*desc, path, seq_best_access, false, status, {});
    ASSERT_NE(desc->state, SeqState::closed);
    ASSERT_EQ(desc->map_name, "UNICODE");
    store_seqfile_value(original, std::move(desc));
  }
  // What the default map is now does not matter to a copy: it takes the source's.
  ASSERT_EQ(NLSsetseqmap("DEFAULT"), 1);
  ASSERT_EQ(SEQwrite(seqfile_of(original), "A"), 0);
  (void)SEQtime(seqfile_of(original), 7);
  VAR copy(original);
  SEQDESC& again = seqfile_of(copy);
  EXPECT_EQ(again.map_name, "UNICODE");
  EXPECT_EQ(again.timeout, 7);
  ASSERT_EQ(SEQwrite(again, "B"), 0);
  copy.release();
  original.release();

  ASSERT_EQ(NLSsetseqmap("UNICODE"), 1);
  SEQDESC reread;
  int status = 0;
  ASSERT_EQ(SEQpath(reread, path, seq_best_access, false, status, {}), 0);
  EXPECT_EQ(SEQread(reread, status), "A");
  EXPECT_EQ(SEQread(reread, status), "B");
  EXPECT_EQ(status, 0);
  SEQclose(reread);
  ASSERT_EQ(NLSsetseqmap("DEFAULT"), 1);
  NLSon = was_on;
}

TEST(SequentialFileValues, ACopyOfANamedPipeReadsOnFromThePipe) {
  testing::TempDir dir;
  const std::string path = dir / "pipe";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  VAR original;
  {
    auto desc = std::make_unique<SEQDESC>();
    int status = 0;
    ASSERT_EQ(SEQpath(*desc, path, seq_best_access, false, status, {}), 0);
    ASSERT_FALSE(desc->seekable);
    store_seqfile_value(original, std::move(desc));
  }
  VAR copy(original);
  ASSERT_EQ(SEQwrite(seqfile_of(copy), "through the copy"), 0);
  int status = -1;
  EXPECT_EQ(SEQread(seqfile_of(original), status), "through the copy");
  EXPECT_EQ(status, 0);
}

std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// Whichever file call of the copy fails, the copy either works or ends the statement with
// nothing of it left open, and the source goes on reading where it stood.
TEST(SequentialFileValues, ACopyThatCannotReopenTheFileLeavesNothingOpen) {
  testing::TempDir dir;
  const std::string path = dir / "lines";
  std::ofstream(path, std::ios::binary) << "one\ntwo\nthree\n";
  int failed = 0, worked = 0;
  for (int nth = 1; nth <= 12; ++nth) {
    VAR original;
    {
      auto desc = std::make_unique<SEQDESC>();
      int status = 0;
      ASSERT_EQ(SEQpath(*desc, path, seq_best_access, false, status, {}), 0);
      store_seqfile_value(original, std::move(desc));
    }
    int status = 0;
    ASSERT_EQ(SEQread(seqfile_of(original), status), "one");
    const std::size_t before = open_descriptors();
    os::arm_fault(nth, os::FaultAction::fail, EIO);
    try {
      Layer layer(LayerKind::verb);
      VAR copy(original);
      os::disarm_fault();
      ++worked;
      EXPECT_EQ(SEQread(seqfile_of(copy), status), "two") << nth;
    } catch (const FatalUnwind&) {
      os::disarm_fault();
      ++failed;
    }
    EXPECT_EQ(open_descriptors(), before) << "after a copy that failed at file call " << nth;
    EXPECT_EQ(SEQread(seqfile_of(original), status), "two") << nth;
  }
  EXPECT_GT(failed, 0);
  EXPECT_GT(worked, 0);
}

// The name lock that guards a sequential file against other processes, in a real installation.
class SequentialFileLocks : public testing::AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    path_ = account_ + "/lines";
    std::ofstream(path_, std::ios::binary) << "one\n";
  }
  VAR opened(const std::string& path) {
    auto desc = std::make_unique<SEQDESC>();
    int status = 0;
    EXPECT_EQ(SEQpath(*desc, path, seq_best_access, false, status, {}), 0);
    EXPECT_TRUE(desc->locked);
    VAR value;
    store_seqfile_value(value, std::move(desc));
    return value;
  }
  bool name_locked() {
    struct stat st;
    if (::stat(account_.c_str(), &st) != 0) return false;
    LockFile dir;
    dir.device = st.st_dev;
    dir.inode = st.st_ino;
    return reclock_lookup(dir, "lines", 1).locks != 0;
  }
  std::string path_;
};

TEST_F(SequentialFileLocks, TheFileStaysLockedUntilItsLastOpenInTheProcessCloses) {
  VAR original = opened(path_);
  ASSERT_TRUE(name_locked());
  {
    VAR copy(original);
    EXPECT_TRUE(seqfile_of(copy).locked);
  }
  EXPECT_TRUE(name_locked()) << "the copy's release left the source's file unguarded";
  // The same file by a relative path is the same name.
  VAR second = opened("lines");
  original.release();
  EXPECT_TRUE(name_locked()) << "closing one of two opens left the other unguarded";
  second.release();
  EXPECT_FALSE(name_locked());
}

}  // namespace
}  // namespace kestrune
