// Reads with lock between processes of one installation.

#include <gtest/gtest.h>

#include <string>

#include "file/open.h"
#include "file/records.h"
#include "lock/lock_fixture.h"
#include "lock/release.h"
#include "record/read_lock.h"
#include "support/file_maker.h"

namespace kestrune::testing {
namespace {

class ReadLock : public LockTest {};

/// What another process gets for `request` on `key`, without waiting: its status.
int other_process_status(const std::string& path, const std::string& key, int request) {
  const pid_t pid = LockTest::child([&] {
    FDESC file;
    int status = 0;
    if (DBopen(file, path, status, 0) != 1) return 90;
    (void)DBReadLock(file, key, status, request, false);
    // A hashed file keeps the chain entry even when the lock was refused.
    if (!lockchain_has(&file, key)) return 91;
    (void)DBclrlock(std::nullopt, std::nullopt);
    DBclose(file);
    return status;
  });
  return wait_child(pid);
}

TEST_F(ReadLock, ExcludesOtherProcessesUntilTheWriteReleasesIt) {
  start();
  for (const FileShape& shape : {FileShape{.type = 18, .modulus = 3}, FileShape{.type = 30, .modulus = 2}}) {
    const std::string path = dir_ / ("F" + std::to_string(shape.type));
    ASSERT_TRUE(make_file(path, shape));
    FDESC file;
    int status = 0;
    ASSERT_EQ(DBopen(file, path, status, 0), 1);

    // An id with no record is locked all the same.
    EXPECT_EQ(DBReadLock(file, "new", status, lock_request::read_update, false), "");
    EXPECT_EQ(status, read_lock_status::absent);
    EXPECT_TRUE(lockchain_has(&file, "new"));
    EXPECT_EQ(other_process_status(path, "new", lock_request::read_update), read_lock_status::not_locked);
    EXPECT_EQ(other_process_status(path, "new", lock_request::read_shared), read_lock_status::not_locked);

    // Our own write goes through and gives the lock up.
    ASSERT_EQ(DBwrite(file, "new", "value", 0, status), 0);
    EXPECT_EQ(status, 0) << "the write met our own lock";
    EXPECT_EQ(other_process_status(path, "new", lock_request::read_update), read_lock_status::locked);

    // Shared locks share.
    EXPECT_EQ(DBReadLock(file, "new", status, lock_request::read_shared, false), "value");
    EXPECT_EQ(status, read_lock_status::locked);
    EXPECT_EQ(other_process_status(path, "new", lock_request::read_shared), read_lock_status::locked);
    EXPECT_EQ(other_process_status(path, "new", lock_request::read_update), read_lock_status::not_locked);
    DBclose(file);
  }
}

TEST_F(ReadLock, RefusesWhatReadsRefuse) {
  start();
  const std::string path = dir_ / "F";
  ASSERT_TRUE(make_file(path, FileShape{.type = 18, .modulus = 1}));
  FDESC file;
  int status = 0;
  ASSERT_EQ(DBopen(file, path, status, 0), 1);
  (void)DBReadLock(file, std::string(file.max_key + 1, 'k'), status, lock_request::read_update, false);
  EXPECT_EQ(status, -1);
  DBclose(file);
  (void)DBReadLock(file, "k", status, lock_request::read_update, false);
  EXPECT_EQ(status, read_lock_status::unreadable);
}

}  // namespace
}  // namespace kestrune::testing
