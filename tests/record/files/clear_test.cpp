#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "file/header_io.h"
#include "file/open/create.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "fileorg/btree/btree.h"
#include "lock/file_lock.h"
#include "lock/lock_fixture.h"
#include "os/fault.h"
#include "os/file.h"
#include "record/files/clear.h"
#include "support/file_checker.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

std::uint64_t inode_of(const std::string& path) {
  os::FileInfo info;
  EXPECT_TRUE(os::path_info(path, info).ok());
  return info.inode;
}

// Makes the file `path` of `type` and `modulus` and opens it into `file`.
void make_and_open(FDESC& file, const std::string& path, int type, std::int64_t modulus = 1) {
  NewFile wanted;
  wanted.type = type;
  wanted.modulus = modulus;
  ASSERT_EQ(do_mkdb(path, wanted), 0);
  int status = 0;
  ASSERT_EQ(DBopen(file, path, status, 0), 1);
}

std::string record_for(int i) {
  return "record " + std::to_string(i) + std::string(i % 7 == 0 ? 5000 : 20, 'x');
}

TEST(ClearFile, EmptiesHashedDynamicAndBTreeFilesInPlace) {
  register_btree_organisation();
  for (const int type : {18, 30, 25}) {
    for (const int layout : {1, 3, 5}) {
      testing::TempDir dir;
      const std::string path = dir / "F";
      NewFile wanted;
      wanted.type = type;
      wanted.modulus = 3;
      wanted.separation = type == 30 ? 4 : 2;
      wanted.large_record = 1000;
      wanted.layout = layout;
      ASSERT_EQ(do_mkdb(path, wanted), 0);
      FDESC file;
      int status = 0;
      ASSERT_EQ(DBopen(file, path, status, 0), 1);
      for (int i = 0; i < 200; ++i)
        ASSERT_EQ(DBwrite(file, std::to_string(i), record_for(i), 0, status), WriteResult::written)
            << type << " " << layout << " " << i;
      const std::string data = type == 30 ? path + "/DATA.30" : path;
      const std::uint64_t inode = inode_of(data);
      const auto large = get_t30info(file, 6);

      ASSERT_EQ(DBclrfl(file, false), clear_result::cleared) << type << " " << layout;
      EXPECT_EQ(inode_of(data), inode);
      EXPECT_EQ(get_t30info(file, 6), large);
      (void)DBread(file, "1", status);
      EXPECT_EQ(status, read_status::not_found);
      ASSERT_EQ(DBwrite(file, "again", std::string(500, 's'), 0, status), WriteResult::written);
      DBclose(file);

      const testing::FileCheck check = testing::check_file(path);
      EXPECT_TRUE(check.ok()) << check.report();
      EXPECT_EQ(check.records.size(), 1u);
      EXPECT_EQ(check.free_buffers, 0);
      // The large record size stays: a record below it is kept in its group.
      EXPECT_EQ(check.overflow_records, 0);
      ASSERT_EQ(DBopen(file, path, status, 0), 1);
      EXPECT_EQ(file.modulus, type == 25 ? 1 : 3);
      if (type == 30) {
        EXPECT_EQ(get_t30info(file, 6), large);
      }
      EXPECT_EQ(DBread(file, "again", status), std::string(500, 's'));
      DBclose(file);
    }
  }
}

// A file call failing anywhere in a clearing: the clearing says so, the file stays a sound file
// and gives back its lock, so that the next clearing empties it.
TEST(ClearFile, NeverReportsAFailedWriteAsClearedAndLeavesASoundFile) {
  register_btree_organisation();
  for (const int type : {18, 30, 25}) {
    int failures = 0;
    for (std::int64_t nth = 1; nth < 16; ++nth) {
      testing::TempDir dir;
      const std::string path = dir / "F";
      FDESC file;
      ASSERT_NO_FATAL_FAILURE(make_and_open(file, path, type, 4));
      int status = 0;
      for (int i = 0; i < 8; ++i)
        ASSERT_EQ(DBwrite(file, std::to_string(i), record_for(i), 0, status), WriteResult::written);
      os::arm_fault(nth, os::FaultAction::fail, EIO);
      const int result = DBclrfl(file, false);
      os::disarm_fault();
      EXPECT_TRUE(result == clear_result::cleared || result == clear_result::failed) << type << " " << nth;
      failures += result == clear_result::failed;
      if (result == clear_result::failed) {
        // A sound file left behind holds every record or none; one that is not says its records
        // are lost, and clearing it again makes it sound.
        const testing::FileCheck left = testing::check_file(path);
        if (left.ok()) {
          EXPECT_TRUE(left.records.size() == 8u || left.records.empty()) << type << " " << nth;
        }
        EXPECT_EQ(DBclrfl(file, false), clear_result::cleared) << type << " " << nth;
      }
      DBclose(file);
      const testing::FileCheck check = testing::check_file(path);
      EXPECT_TRUE(check.ok()) << type << " " << nth << check.report();
      EXPECT_TRUE(check.records.empty()) << type << " " << nth;
    }
    EXPECT_GE(failures, 3) << type;
  }
}

TEST(ClearFile, ALoggedFileIsLeftAsItIsWhenNoLogTakesTheClearing) {
  testing::TempDir dir;
  const std::string path = dir / "F";
  FDESC file;
  ASSERT_NO_FATAL_FAILURE(make_and_open(file, path, 30));
  int status = 0;
  ASSERT_EQ(DBwrite(file, "k", "kept", 0, status), WriteResult::written);
  file.log_id = 7;  // this process has no log daemon to hear of it
  EXPECT_EQ(DBclrfl(file, false), clear_result::log_refused);
  file.log_id = 0;
  EXPECT_EQ(DBread(file, "k", status), "kept");
  DBclose(file);
}

TEST(ClearFile, RemovesEveryRecordOfADirectoryFile) {
  for (const int type : {1, 19}) {
    testing::TempDir dir;
    const std::string path = dir / "D";
    FDESC file;
    ASSERT_NO_FATAL_FAILURE(make_and_open(file, path, type));
    int status = 0;
    for (const std::string id : {"a", "b/c", ".x", "..", ""})
      ASSERT_EQ(DBwrite(file, id, "r", 0, status), WriteResult::written);
    // A sub-directory of a type 1 file holds records too.
    if (type == 1) {
      fs::create_directory(path + "/sub");
      std::ofstream(path + "/sub/inner") << "x";
    }
    ASSERT_EQ(DBclrfl(file, true), clear_result::cleared) << type;
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(path)) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    // ".x" of a type 19 file is hidden like the marker files, and stays.
    const std::vector<std::string> expected =
        type == 1 ? std::vector<std::string>{".Type1"} : std::vector<std::string>{".x"};
    EXPECT_EQ(left, expected);
    DBclose(file);
  }
}

TEST(ClearFile, ReportsRecordsThatStay) {
  testing::TempDir dir;
  const std::string path = dir / "D";
  FDESC file;
  ASSERT_NO_FATAL_FAILURE(make_and_open(file, path, 19));
  int status = 0;
  ASSERT_EQ(DBwrite(file, "a", "r", 0, status), WriteResult::written);
  fs::create_directory(path + "/full");
  std::ofstream(path + "/full/x") << "x";
  EXPECT_EQ(DBclrfl(file, false), clear_result::records_left);
  EXPECT_FALSE(fs::exists(path + "/a"));
  EXPECT_TRUE(fs::exists(path + "/full/x"));
  DBclose(file);
}

TEST(ClearFile, RefusesFilesItMustNotTouch) {
  testing::TempDir dir;
  const std::string path = dir / "F";
  FDESC file;
  ASSERT_NO_FATAL_FAILURE(make_and_open(file, path, 2));
  int status = 0;
  ASSERT_EQ(DBwrite(file, "k", "v", 0, status), WriteResult::written);
  ASSERT_EQ(DBmake_secure(file, 1), 0);
  DBclose(file);
  ASSERT_EQ(DBopen(file, path, status, 0), 1);
  EXPECT_EQ(DBclrfl(file, false), clear_result::failed);
  EXPECT_EQ(DBread(file, "k", status), "v");
  DBclose(file);

  FDESC closed;
  EXPECT_EQ(DBclrfl(closed, false), clear_result::failed);
}

// The file lock a process held before it cleared the file is its own again afterwards; a clearing
// that found none leaves none.
class ClearLocked : public testing::LockTest {
 protected:
  /// Whether another process gets the file lock of mode X on the file at `path` at once.
  static bool others_can_lock(const std::string& path) {
    const pid_t pid = child([&path] {
      FDESC other;
      int status = 0;
      if (DBopen(other, path, status, 0) != 1) return 90;
      FLOCKMODE found{};
      const LOCKSTATUS rc = DBfsemp(other.lock, FLOCKMODE::X, found, LockOptions{});
      if (rc == lock_status::granted) DBfsemv(other.lock);
      DBclose(other);
      return rc == lock_status::granted ? 0 : 1;
    });
    return testing::wait_child(pid) == 0;
  }
};

TEST_F(ClearLocked, AFileLockHeldBeforeTheClearingIsHeldAfterIt) {
  start();
  const std::string path = dir_ / "F";
  FDESC file;
  ASSERT_NO_FATAL_FAILURE(make_and_open(file, path, 18, 3));
  for (const FLOCKMODE mode : {FLOCKMODE::X, FLOCKMODE::SIX, FLOCKMODE::S}) {
    SCOPED_TRACE(static_cast<std::uint32_t>(mode));
    int status = 0;
    ASSERT_EQ(DBwrite(file, "k", "v", 0, status), WriteResult::written);
    FLOCKMODE found{};
    ASSERT_EQ(DBfsemp(file.lock, mode, found, LockOptions{}), lock_status::granted);
    EXPECT_EQ(DBclrfl(file, false), clear_result::cleared);
    (void)DBread(file, "k", status);
    EXPECT_EQ(status, read_status::not_found);
    EXPECT_FALSE(others_can_lock(path));
    DBfsemv(file.lock);
    EXPECT_TRUE(others_can_lock(path));
  }
  EXPECT_EQ(DBclrfl(file, false), clear_result::cleared);
  EXPECT_TRUE(others_can_lock(path));
  DBclose(file);
}

}  // namespace
}  // namespace kestrune
