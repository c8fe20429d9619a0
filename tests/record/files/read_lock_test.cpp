// Reads with lock between processes of one installation.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "base/values/var.h"
#include "file/header.h"
#include "file/item.h"
#include "file/open/create.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "fileorg/distributed/parts.h"
#include "fileorg/plug/plug.h"
#include "lock/file_lock.h"
#include "lock/lock_fixture.h"
#include "lock/records/release.h"
#include "nls/session/session.h"
#include "os/fault.h"
#include "record/files/read_lock.h"
#include "support/distributed_file.h"
#include "support/file_maker.h"

namespace kestrune::testing {
namespace {

class ReadLock : public LockTest {
 protected:
  void SetUp() override {
    LockTest::SetUp();
    plug_file_organisations();
    set_pending_locks(&pending_lock_chain());
  }
  void TearDown() override {
    set_pending_locks(nullptr);
    unplug_file_organisations();
    MFulchn.clear();
    LockTest::TearDown();
  }
};

/// What another process gets for `request` on `key`, without waiting: its status.
int other_process_status(const std::string& path, const std::string& key, int request, bool btree = false) {
  const pid_t pid = LockTest::child([&] {
    FDESC file;
    int status = 0;
    if (DBopen(file, path, status, 0) != 1) return 90;
    (void)DBReadLock(file, key, status, request, false);
    // The chain entry stays even when the lock was refused, but for B-tree files.
    const bool refused = status == read_lock_status::not_locked;
    if (lockchain_has(&file, key) != !(btree && refused)) return 91;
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
    ASSERT_EQ(DBwrite(file, "new", "value", 0, status), WriteResult::written);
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

// B-tree files lock the id under its leaf, directory files under their one pseudo-group; both
// must read without latching again what the lock request latched.
TEST_F(ReadLock, LocksRecordsOfEveryOrganisation) {
  start();
  for (const int type : {25, 19, 1, 30}) {
    const std::string path = dir_ / ("T" + std::to_string(type));
    NewFile wanted;
    wanted.type = type;
    ASSERT_EQ(do_mkdb(path, wanted), 0);
    FDESC file;
    int status = 0;
    ASSERT_EQ(DBopen(file, path, status, 0), 1) << type;
    ASSERT_EQ(DBwrite(file, "old", "value", 0, status), WriteResult::written) << type;

    EXPECT_EQ(DBReadLock(file, "old", status, lock_request::read_update, false), "value") << type;
    EXPECT_EQ(status, read_lock_status::locked) << type;
    EXPECT_EQ(DBReadLock(file, "new", status, lock_request::read_update, false), "") << type;
    EXPECT_EQ(status, read_lock_status::absent) << type;
    const pid_t refused = LockTest::child([&] {
      FDESC other;
      int st = 0;
      if (DBopen(other, path, st, 0) != 1) return 90;
      (void)DBReadLock(other, "old", st, lock_request::read_update, false);
      // A B-tree file forgets the entry of a refused lock; the others keep it.
      if (lockchain_has(&other, "old") != (type != 25)) return 91;
      (void)DBclrlock(std::nullopt, std::nullopt);
      DBclose(other);
      return st;
    });
    EXPECT_EQ(wait_child(refused), read_lock_status::not_locked) << type;

    // The write and the delete give the locks up, and the chain forgets them.
    ASSERT_EQ(DBwrite(file, "old", "newer", 0, status), WriteResult::written) << type;
    EXPECT_EQ(status, 0) << type;
    EXPECT_FALSE(lockchain_has(&file, "old")) << type;
    ASSERT_EQ(DBdelete(file, "new", 0), WriteResult::written) << type;
    EXPECT_FALSE(lockchain_has(&file, "new")) << type;
    EXPECT_EQ(other_process_status(path, "old", lock_request::read_update, type == 25),
              read_lock_status::locked)
        << type;
    EXPECT_EQ(other_process_status(path, "new", lock_request::read_update, type == 25),
              read_lock_status::absent)
        << type;

    // A write that keeps the lock keeps the entry; a release forgets it.
    EXPECT_EQ(DBReadLock(file, "old", status, lock_request::read_update, false), "newer") << type;
    ASSERT_EQ(DBwrite(file, "old", "kept", write_flag::keep_lock, status), WriteResult::written) << type;
    EXPECT_TRUE(lockchain_has(&file, "old")) << type;
    EXPECT_EQ(other_process_status(path, "old", lock_request::read_update, type == 25),
              read_lock_status::not_locked)
        << type;
    (void)DBrelease(file.lock, "old", status);
    EXPECT_FALSE(lockchain_has(&file, "old")) << type;
    DBclose(file);
  }
}

// A read that fails after the grant releases the lock with the latch: nothing stays locked.
TEST_F(ReadLock, AFailedReadLeavesNoLock) {
  start();
  for (const int type : {19, 25, 18}) {
    const std::string path = dir_ / ("T" + std::to_string(type));
    NewFile wanted;
    wanted.type = type;
    ASSERT_EQ(do_mkdb(path, wanted), 0);
    FDESC file;
    int status = 0;
    ASSERT_EQ(DBopen(file, path, status, 0), 1) << type;
    ASSERT_EQ(DBwrite(file, "K", "value", 0, status), WriteResult::written) << type;
    os::arm_fault(1, os::FaultAction::fail, EIO);
    EXPECT_EQ(DBReadLock(file, "K", status, lock_request::read_update, false), "") << type;
    os::disarm_fault();
    EXPECT_EQ(status, read_lock_status::unreadable) << type;
    EXPECT_EQ(other_process_status(path, "K", lock_request::read_update, type == 25),
              read_lock_status::locked)
        << type;
    DBclose(file);
  }
}

// A distributed file locks the record in the part its id names; a part file opened alone locks
// only its own ids.
TEST_F(ReadLock, DistributedFilesLockInThePart) {
  start();
  AfterDash algorithm;
  set_part_algorithm(&algorithm);
  ASSERT_TRUE(make_distributed_file(dir_.path(), 2, FileShape{.type = 18, .modulus = 2}));
  FDESC dist;
  int status = 0;
  ASSERT_EQ(DBopen(dist, dir_ / "DIST", status, 0), 1) << status;
  ASSERT_EQ(DBwrite(dist, "A-2", "two", 0, status), WriteResult::written);
  EXPECT_EQ(DBReadLock(dist, "A-2", status, lock_request::read_update, false), "two");
  EXPECT_EQ(status, read_lock_status::locked);
  EXPECT_TRUE(lockchain_has(dist.parts[1].file.get(), "A-2"));
  EXPECT_EQ(other_process_status(dir_ / "P2", "A-2", lock_request::read_update),
            read_lock_status::not_locked);
  const struct {
    const char* id;
    int status;
  } refused[] = {{"A-9", 37}, {"A-x", 21}};
  for (const auto& c : refused) {
    EXPECT_EQ(DBReadLock(dist, c.id, status, lock_request::read_update, false), "");
    EXPECT_EQ(status, c.status) << c.id;
  }
  (void)DBReadLock(*dist.parts[0].file, "A-2", status, lock_request::read_update, false);
  EXPECT_EQ(status, 37) << "another part's id";

  // RELEASE and RECORDLOCKED place the id as the read with lock does.
  int released = 0;
  EXPECT_EQ(DBrelease(dist.lock, "A-9", released), lock_status::no_such_part);
  EXPECT_EQ(DBrelease(dist.lock, "A-x", released), lock_status::invalid);
  EXPECT_EQ(DBrelease(dist.parts[0].file->lock, "A-2", released), lock_status::no_such_part)
      << "another part's id";
  const struct {
    FDESC* file;
    const char* id;
    RecordPlacing placing;
  } placed[] = {{&dist, "A-9", RecordPlacing::no_such_part},
                {&dist, "A-x", RecordPlacing::no_part_number},
                {dist.parts[0].file.get(), "A-2", RecordPlacing::no_such_part},
                {dist.parts[0].file.get(), "A-x", RecordPlacing::no_part_number}};
  for (const auto& c : placed) {
    const RecordLockState state = DBrecordlocked(c.file->lock, c.id);
    EXPECT_EQ(state.locks, 0u) << c.id;
    EXPECT_EQ(state.placing, c.placing) << c.id;
  }
  EXPECT_EQ(DBrecordlocked(dist.lock, "A-2").locks, lock_state::update_lock | lock_state::record_mine);
  EXPECT_EQ(DBrelease(dist.lock, "A-2", released), lock_status::granted);
  EXPECT_EQ(DBrecordlocked(dist.parts[1].file->lock, "A-2").locks, 0u);
  EXPECT_FALSE(lockchain_has(dist.parts[1].file.get(), "A-2"));
  DBclose(dist);
  set_part_algorithm(nullptr);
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
  // RECORDLOCKED makes the same check first.
  const RecordLockState too_long = DBrecordlocked(file.lock, std::string(file.max_key + 1, 'k'));
  EXPECT_EQ(too_long.locks, 0u);
  EXPECT_EQ(placing_number(too_long.placing), -1) << "the read's own status";
  const RecordLockState placed = DBrecordlocked(file.lock, "k");
  EXPECT_EQ(placed.locks, 0u);
  EXPECT_EQ(placed.placing, RecordPlacing::placed);
  DBclose(file);
  (void)DBReadLock(file, "k", status, lock_request::read_update, false);
  EXPECT_EQ(status, read_lock_status::unreadable);
}

// A record that does not map into the internal character set reads with lock as it reads
// without one: its bytes, mapped as far as they go, unless the installation makes that an error.
TEST_F(ReadLock, ARecordThatDoesNotMapReadsAsWithoutALock) {
  start();
  const std::string path = dir_ / "F";
  ASSERT_TRUE(make_file(path, FileShape{.type = 18, .modulus = 1}));
  std::fstream(path, std::ios::in | std::ios::out | std::ios::binary).seekp(304).write("UNICODE", 8);
  FDESC file;
  int status = 0;
  ASSERT_EQ(DBopen(file, path, status, 0), 1);
  // Stored without mapping: the id as the map keeps it, a record of an odd number of bytes.
  ASSERT_EQ(DBwrite(file, std::string("\0K", 2), "abc", 0, status), WriteResult::written);
  DBclose(file);
  const int nls_was = NLSon;
  NLSon = 1;
  ASSERT_EQ(DBopen(file, path, status, 0), 1);
  ASSERT_NE(file.key_map, nullptr);
  const std::string read = DBread(file, "K", status);
  const int read_status = status;
  EXPECT_EQ(DBReadLock(file, "K", status, lock_request::read_update, false), read);
  EXPECT_EQ(status, read_status);
  EXPECT_EQ(status, read_lock_status::locked);
  DBclose(file);
  NLSon = nls_was;
}

// An update lock granted while the lock manager reports one already on the id (this process's
// own) adds 8 to the status: 8 for a record, 9 for an id without one.
TEST_F(ReadLock, AnUpdateLockTakenAgainSaysSo) {
  start();
  for (const FileShape& shape : {FileShape{.type = 18, .modulus = 3}, FileShape{.type = 30, .modulus = 2}}) {
    const std::string path = dir_ / ("F" + std::to_string(shape.type));
    ASSERT_TRUE(make_file(path, shape));
    FDESC file;
    int status = 0;
    ASSERT_EQ(DBopen(file, path, status, 0), 1);
    ASSERT_EQ(DBwrite(file, "old", "value", 0, status), WriteResult::written);
    for (int pass = 0; pass < 2; ++pass) {
      EXPECT_EQ(DBReadLock(file, "old", status, lock_request::read_update, false), "value");
      EXPECT_EQ(status, pass == 0 ? 0 : 8) << shape.type;
      EXPECT_EQ(DBReadLock(file, "new", status, lock_request::read_update, false), "");
      EXPECT_EQ(status, pass == 0 ? 1 : 9) << shape.type;
    }
    DBclose(file);
  }
}

// A record locked in the file that a resize moved its group to is released there: RELEASE reads
// the group and follows the move as the read with lock did. A group that cannot be read keeps
// the lock, with status 7.
TEST_F(ReadLock, ReleaseFollowsAGroupThatAResizeMoved) {
  start();
  const FileShape shape{.layout = HeaderLayout::short32};
  const std::string path = dir_ / "F", other = dir_ / "G";
  ASSERT_TRUE(make_file(path, shape));
  ASSERT_TRUE(make_file(other, shape));
  {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(24).write(other.c_str(), static_cast<std::streamsize>(other.size() + 1));
    const auto flags_at =
        static_cast<std::streamoff>(first_group_offset(revision_of(word0_of(shape.layout)), 1, 1)) + 8;
    std::uint32_t flags = 0;
    f.seekg(flags_at).read(reinterpret_cast<char*>(&flags), 4);
    flags = *with_flag(flags, item_flag::moved, 1);
    f.seekp(flags_at).write(reinterpret_cast<const char*>(&flags), 4);
  }
  FDESC file;
  int status = 0;
  ASSERT_EQ(DBopen(file, path, status, 0), 1);
  EXPECT_EQ(DBReadLock(file, "K", status, lock_request::read_update, false), "");
  EXPECT_EQ(status, read_lock_status::absent);
  ASSERT_NE(file.linked, nullptr);
  ASSERT_EQ(DBrecordlocked(file.linked->lock, "K").locks, lock_state::update_lock | lock_state::record_mine);

  int released = 0;
  os::arm_fault(1, os::FaultAction::fail, EIO);
  EXPECT_EQ(DBrelease(file.lock, "K", released), lock_status::refused);
  os::disarm_fault();
  EXPECT_EQ(released, 7);
  EXPECT_EQ(DBrecordlocked(file.linked->lock, "K").locks, lock_state::update_lock | lock_state::record_mine)
      << "a group that cannot be read keeps the lock";
  EXPECT_TRUE(held_latches().empty());

  released = 0;
  EXPECT_EQ(DBrelease(file.lock, "K", released), lock_status::granted);
  EXPECT_EQ(released, 0);
  EXPECT_EQ(DBrecordlocked(file.linked->lock, "K").locks, 0u);
  EXPECT_TRUE(held_latches().empty());
  EXPECT_EQ(other_process_status(other, "K", lock_request::read_update), read_lock_status::absent);
  DBclose(file);
}

}  // namespace
}  // namespace kestrune::testing

namespace kestrune::testing {
namespace {

// A file lock cleared by RELEASE is no longer this process's, so no descriptor of the file may go
// on as if it held it: a B-tree file under this process's exclusive lock reads and writes without
// latches.
TEST_F(ReadLock, ClearingTheFileLockLeavesNoDescriptorHoldingIt) {
  start();
  const std::string path = dir_ / "T25";
  NewFile wanted;
  wanted.type = 25;
  ASSERT_EQ(do_mkdb(path, wanted), 0);
  FDESC file, again;
  int status = 0;
  ASSERT_EQ(DBopen(file, path, status, 0), 1);
  ASSERT_EQ(DBopen(again, path, status, 0), 1);
  FLOCKMODE found;
  for (const bool by_path : {false, true}) {
    ASSERT_EQ(DBfsemp(file.lock, FLOCKMODE::X, found, LockOptions{.wait = true}), lock_status::granted);
    ASSERT_EQ(DBfsemp(again.lock, FLOCKMODE::X, found, LockOptions{.wait = true}), lock_status::granted);
    ASSERT_EQ(file.lock.file_lock_state, 2);
    EXPECT_EQ(DBclrlock(path, STR("K")), lock_status::granted);
    EXPECT_EQ(file.lock.file_lock_state, 2) << "a record's release leaves the file lock";
    EXPECT_EQ(by_path ? DBclrlock(path, std::nullopt) : DBclrlock(std::nullopt, std::nullopt),
              lock_status::granted);
    EXPECT_EQ(file.lock.file_lock_state, 0) << by_path;
    EXPECT_EQ(again.lock.file_lock_state, 0) << by_path;
    EXPECT_EQ(DBfsemp(file.lock, FLOCKMODE::test, found, no_wait), lock_status::granted);
    EXPECT_EQ(found, FLOCKMODE::test) << "no lock is left";
  }
  DBclose(again);
  DBclose(file);
}

}  // namespace
}  // namespace kestrune::testing
