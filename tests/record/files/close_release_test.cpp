// What the last close of a file gives up: the locks taken through it, its scan, its latches, and
// for a logged file the checkpoint it keeps in its header; and a scan that lets go of its group's
// latch while the process waits, and takes the group up again where it was.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/messages/fatal.h"
#include "base/messages/layer.h"
#include "base/msg.h"
#include "file/file_latches.h"
#include "file/header_io.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "fileorg/plug/plug.h"
#include "lock/file_lock.h"
#include "lock/lock_fixture.h"
#include "lock/records/release.h"
#include "log/control.h"
#include "record/files/read_lock.h"
#include "record/scan.h"
#include "support/file_maker.h"

namespace kestrune::testing {
namespace {

class CloseRelease : public LockTest {
 protected:
  void SetUp() override {
    LockTest::SetUp();
    plug_file_organisations();
    set_pending_locks(&pending_lock_chain());
    set_scan_close_listener(end_scan_of);
    start();
    path_ = dir_ / "F";
    ASSERT_TRUE(make_file(path_, FileShape{.type = 18, .modulus = 3}));
  }
  void TearDown() override {
    defer_lock_release = false;
    keep_locks_at_close = false;
    clrRUflchn();
    set_scan_close_listener(nullptr);
    set_pending_locks(nullptr);
    unplug_file_organisations();
    MFulchn.clear();
    LockTest::TearDown();
  }

  void open(FDESC& file) {
    int status = 0;
    ASSERT_EQ(DBopen(file, path_, status, 0), 1);
  }

  /// What another process gets for an update lock on `key`, without waiting.
  int other_lock(const std::string& key) const {
    const std::string path = path_;
    return wait_child(LockTest::child([path, key] {
      FDESC file;
      int status = 0;
      if (DBopen(file, path, status, 0) != 1) return 90;
      (void)DBReadLock(file, key, status, lock_request::read_update, false);
      (void)DBclrlock(std::nullopt, std::nullopt);
      DBclose(file);
      return status;
    }));
  }

  /// Whether another process can take an exclusive file lock at once.
  int other_file_lock() const {
    const std::string path = path_;
    return wait_child(LockTest::child([path] {
      FDESC file;
      int status = 0;
      if (DBopen(file, path, status, 0) != 1) return 90;
      FLOCKMODE found{};
      const int got = DBfsemp(file.lock, FLOCKMODE::X, found, no_wait) == lock_status::granted ? 0 : 1;
      DBfsemv(file.lock);
      DBclose(file);
      return got;
    }));
  }

  std::string path_;
};

TEST_F(CloseRelease, TheLastCloseReleasesRecordAndFileLocks) {
  FDESC file;
  open(file);
  int status = 0;
  (void)DBReadLock(file, "A", status, lock_request::read_update, false);
  (void)DBReadLock(file, "B", status, lock_request::read_update, false);
  FLOCKMODE found{};
  ASSERT_EQ(DBfsemp(file.lock, FLOCKMODE::S, found, no_wait), lock_status::granted);
  ASSERT_EQ(other_lock("A"), read_lock_status::not_locked);

  // A close that is not the last one keeps everything.
  ++file.open_count;
  DBclose(file);
  EXPECT_EQ(other_lock("B"), read_lock_status::not_locked);
  EXPECT_EQ(other_file_lock(), 1);

  DBclose(file);
  EXPECT_TRUE(MFulchn.empty());
  EXPECT_EQ(other_lock("A"), read_lock_status::absent);
  EXPECT_EQ(other_lock("B"), read_lock_status::absent);
  EXPECT_EQ(other_file_lock(), 0);
  EXPECT_TRUE(RUflchn.empty());
}

// The locks and latches taken through an owned file go with it when a fatal error unwinds past
// its owner, as at its last close.
TEST_F(CloseRelease, AFatalUnwindPastTheOwnerGivesTheLocksAndLatchesUp) {
  const std::optional<int> unwound = run_in_layer(LayerKind::verb, [&] {
    int status = 0;
    const OwnedFile file = OwnedFile::open(path_, status, 0);
    ASSERT_TRUE(file.is_open());
    (void)DBReadLock(*file, "A", status, lock_request::read_update, false);
    ASSERT_EQ(group_request(*file, file->first_group, {}, latch_request::read, false), lock_status::granted);
    ASSERT_EQ(other_lock("A"), read_lock_status::not_locked);
    fatal(msg::lock_failed);
  });
  EXPECT_EQ(unwound, msg::lock_failed.number);
  EXPECT_TRUE(MFulchn.empty());
  EXPECT_TRUE(held_latches().empty());
  EXPECT_TRUE(open_descriptors().empty());
  EXPECT_EQ(other_lock("A"), read_lock_status::absent);
}

TEST_F(CloseRelease, OnlyTheClosedDescriptorsLocksGo) {
  FDESC first, second;
  open(first);
  open(second);
  int status = 0;
  (void)DBReadLock(first, "A", status, lock_request::read_update, false);
  (void)DBReadLock(second, "B", status, lock_request::read_update, false);
  DBclose(first);
  EXPECT_EQ(other_lock("A"), read_lock_status::absent);
  EXPECT_EQ(other_lock("B"), read_lock_status::not_locked);
  EXPECT_TRUE(lockchain_has(&second, "B"));
  DBclose(second);
}

TEST_F(CloseRelease, DeferredReleasesWaitInTheChainOfTheLevel) {
  FDESC file;
  open(file);
  int status = 0;
  for (const char* key : {"A", "B"}) (void)DBReadLock(file, key, status, lock_request::read_update, false);
  defer_lock_release = true;
  DBclose(file);
  EXPECT_TRUE(MFulchn.empty());
  EXPECT_EQ(other_lock("A"), read_lock_status::not_locked) << "the lock waits for the level's end";
  ASSERT_EQ(RUflchn.size(), 1u);
  EXPECT_EQ(RUflchn[0].file, path_);
  std::vector<std::string> ids = RUflchn[0].ids;
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"A", "B"}));

  // A second close of the file under the same lock adds no key twice.
  open(file);
  (void)DBReadLock(file, "A", status, lock_request::read_update, false);
  DBclose(file);
  ASSERT_EQ(RUflchn.size(), 1u);
  EXPECT_EQ(RUflchn[0].ids.size(), 2u);
  for (const std::string& id : RUflchn[0].ids) (void)DBclrlock(RUflchn[0].file, STR(id));
  EXPECT_EQ(other_lock("A"), read_lock_status::absent);
}

TEST_F(CloseRelease, AReopenUnderTheSameLocksKeepsThem) {
  FDESC file;
  open(file);
  int status = 0;
  (void)DBReadLock(file, "A", status, lock_request::read_update, false);
  keep_locks_at_close = true;
  DBclose(file);
  keep_locks_at_close = false;
  EXPECT_EQ(other_lock("A"), read_lock_status::not_locked);
  EXPECT_TRUE(lockchain_has(&file, "A"));
  (void)DBclrlock(std::nullopt, std::nullopt);
}

TEST_F(CloseRelease, TheCloseEndsTheScanAndItsLatch) {
  FDESC file;
  open(file);
  int status = 0;
  ASSERT_EQ(DBwrite(file, "A", "one", 0, status), WriteResult::written);
  STR key, record;
  std::int64_t count = 0;
  ASSERT_EQ(DBscan(file, scan_mode::start, key, record, 0, false, count), scan_result::key);
  ASSERT_TRUE(SHd_global.running());
  ASSERT_FALSE(held_latches().empty()) << "a scan keeps its group latched between calls";
  DBclose(file);
  EXPECT_FALSE(SHd_global.running());
  EXPECT_TRUE(held_latches().empty());
}

TEST_F(CloseRelease, TheCloseReleasesLatchesLeftOnTheDescriptor) {
  FDESC file, other;
  open(file);
  open(other);
  ASSERT_EQ(group_request(file, 0, {}, latch_request::read, false), lock_status::granted);
  ASSERT_EQ(group_request(other, file.first_group, {}, latch_request::read, false), lock_status::granted);
  DBclose(file);
  ASSERT_EQ(held_latches().size(), 1u) << "the other descriptor's latch stays";
  EXPECT_EQ(held_latches()[0].file, &other.lock);
  DBclose(other);
  EXPECT_TRUE(held_latches().empty());
}

TEST_F(CloseRelease, ALoggedFileKeepsTheCheckpointAtItsClose) {
  LGCTL* control = log_control();
  ASSERT_NE(control, nullptr);
  const std::int32_t state = control->state.load();
  const std::int32_t mark = control->chkpt_mark.load();
  control->state.store(log_state::accepting);
  control->chkpt_mark.store(42);
  for (const bool logged : {false, true}) {
    FDESC file;
    ASSERT_NO_FATAL_FAILURE(open(file));
    if (logged) file.log_id = 3;
    DBclose(file);
    ASSERT_NO_FATAL_FAILURE(open(file));
    int status = 0;
    EXPECT_EQ(DBget_fil_chkp(file, status), logged ? 42 : 0) << logged;
    EXPECT_EQ(status, 0);
    DBclose(file);
  }
  control->state.store(state);
  control->chkpt_mark.store(mark);
}

TEST_F(CloseRelease, AScanLetsGoOfItsGroupAndTakesItUpAgain) {
  const std::string one_group = dir_ / "ONE";
  ASSERT_TRUE(make_file(one_group, FileShape{.type = 18, .modulus = 1}));
  FDESC file;
  int status = 0;
  ASSERT_EQ(DBopen(file, one_group, status, 0), 1);
  const std::set<std::string> keys{"a", "b", "c", "d", "e", "f"};
  for (const std::string& key : keys) ASSERT_EQ(DBwrite(file, key, "v", 0, status), WriteResult::written);
  const auto writes_at_once = [&] {
    return wait_child(LockTest::child([one_group] {
      FDESC other;
      int st = 0;
      if (DBopen(other, one_group, st, 0) != 1) return 90;
      const int written = write_result_number(DBwrite(other, "new", "w", write_flag::no_wait, st));
      DBclose(other);
      return written;
    }));
  };

  for (const int flags : {0, scan_flag::no_key_buffer}) {
    SCOPED_TRACE(flags);
    ScanState scan;
    STR key, record;
    std::int64_t count = 0;
    std::multiset<std::string> seen;
    ASSERT_EQ(DBscan(file, scan_mode::start, key, record, flags, false, count, &scan), scan_result::key);
    seen.emplace(key);
    ASSERT_EQ(DBscan(file, scan_mode::next, key, record, flags, false, count, &scan), scan_result::key);
    seen.emplace(key);
    release_scan_latches();
    if (flags == 0) {
      EXPECT_TRUE(held_latches().empty());
      EXPECT_EQ(writes_at_once(), 0) << "the group is free while the scan waits";
    } else {
      EXPECT_FALSE(held_latches().empty()) << "a scan that cannot resume without repeating keeps its latch";
    }
    while (DBscan(file, scan_mode::next, key, record, flags, false, count, &scan) == scan_result::key)
      seen.emplace(key);
    seen.erase("new");
    EXPECT_EQ(seen, std::multiset<std::string>(keys.begin(), keys.end())) << "no key lost or repeated";
    EXPECT_TRUE(held_latches().empty());
    (void)DBdelete(file, "new", 0);
  }
  DBclose(file);
}

}  // namespace
}  // namespace kestrune::testing
