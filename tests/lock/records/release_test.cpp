#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "lock/file_lock.h"
#include "lock/internal.h"
#include "lock/lock_fixture.h"
#include "lock/records/release.h"
#include "lock/seams.h"

namespace kestrune {
namespace {

using namespace testing;

// The file layer as these tests need it: every record of a hashed file lives in group 4096 and
// is latched there; a distributed file (type 27) has no part 9.
class Groups : public RecordGroups {
 public:
  RecordPlace place(LockFile& file, STR id, bool latch) override {
    RecordPlace place;
    if (file.type == 27) {
      place.error = id == "IN.PART.9" ? PlaceError::no_such_part : PlaceError::no_part_number;
      return place;
    }
    place.file = &file;
    place.id = std::string(id);
    place.group = 4096;
    if (latch) place.latched = DBrsemp(file, 4096, {}, read_latch, wait) == lock_status::granted;
    return place;
  }
  std::uint64_t dynamic_group(LockFile&, STR) override { return 4096; }
  void forget_update_lock(LockFile&, STR id) override { forgotten.emplace_back(id); }
  void forget_update_locks() override { forgot_all = true; }

  std::vector<std::string> forgotten;
  bool forgot_all = false;
};

class ReleaseTest : public LockTest {
 protected:
  void SetUp() override {
    LockTest::SetUp();
    set_record_groups(&groups_);
  }
  void TearDown() override {
    set_record_groups(nullptr);
    LockTest::TearDown();
  }
  Groups groups_;
};

TEST_F(ReleaseTest, ReleaseFindsTheRecordsGroup) {
  start();
  LockFile f = file(401);
  ASSERT_EQ(DBrsemp(f, 4096, "R", read_update, no_wait), lock_status::granted);
  (void)DBrsemv(f, 4096, {}, read_latch);
  int status = 0;
  EXPECT_EQ(DBrelease(f, "R", status), lock_status::granted);
  EXPECT_EQ(record_entry(f, 4096), nullptr);
  EXPECT_EQ(group_entry(f, 4096), nullptr) << "the READ latch taken to find it went too";
  EXPECT_EQ(groups_.forgotten, std::vector<std::string>{"R"});
  EXPECT_EQ(DBrelease(f, "NOT.LOCKED", status), lock_status::granted);
  LockFile distributed = file(402, 27);
  EXPECT_EQ(DBrelease(distributed, "IN.PART.9", status), lock_status::no_such_part);
  EXPECT_EQ(DBrelease(distributed, "NO.NUMBER", status), lock_status::invalid);
  f.open = false;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(DBrelease(f, "R", status), lock_status::refused);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("not open"), std::string::npos);
}

TEST_F(ReleaseTest, ClearingTakesOnlyThisProcesssLocks) {
  start();
  const std::string path = dir_ / "DATA";
  std::ofstream(path) << "x";
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  LockFile data = file(st.st_ino);
  data.device = st.st_dev;
  LockFile other_file = file(403);
  Signal locked, go;
  const pid_t other = child([&] {
    LockFile mine = data;
    if (DBrsemp(mine, 4096, "SHARED", read_shared, no_wait) != lock_status::granted) return 1;
    (void)DBrsemv(mine, 4096, {}, read_latch);
    if (DBrsemp(mine, 4096, "THEIRS", read_update, no_wait) != lock_status::granted) return 2;
    (void)DBrsemv(mine, 4096, {}, read_latch);
    locked.notify();
    go.wait();
    return 0;
  });
  locked.wait();
  for (const char* id : {"SHARED", "A", "B"}) {
    ASSERT_EQ(DBrsemp(data, 4096, id, read_shared, no_wait), lock_status::granted) << id;
    (void)DBrsemv(data, 4096, {}, read_latch);
  }
  ASSERT_EQ(DBrsemp(other_file, 4096, "A", read_update, no_wait), lock_status::granted);
  (void)DBrsemv(other_file, 4096, {}, read_latch);
  FLOCKMODE found;
  ASSERT_EQ(DBfsemp(other_file, FLOCKMODE::X, found, no_wait), lock_status::granted);

  EXPECT_EQ(DBclrlock(std::nullopt, STR("A")), lock_status::granted) << "one id, of any file";
  EXPECT_EQ(reclock_lookup(data, "A", 4096).locks, 0u);
  EXPECT_EQ(reclock_lookup(other_file, "A", 4096).locks & 0x3000u, 0u);
  EXPECT_EQ(reclock_lookup(data, "B", 4096).locks, 0x1001u);

  EXPECT_EQ(DBclrlock(path, std::nullopt), lock_status::granted) << "one file";
  EXPECT_EQ(reclock_lookup(data, "B", 4096).locks, 0u);
  EXPECT_EQ(reclock_lookup(data, "SHARED", 4096).locks, 0x1000u) << "the other sharer keeps it";
  EXPECT_EQ(reclock_lookup(data, "THEIRS", 4096).locks, 0x2000u);
  EXPECT_EQ(DBfsemp(other_file, FLOCKMODE::test, found, no_wait), lock_status::granted);
  EXPECT_EQ(found, FLOCKMODE::test) << "another file's lock stays";

  RUflchn.push_back({"DATA", {"B"}});
  EXPECT_EQ(DBclrlock(std::nullopt, std::nullopt), lock_status::granted) << "everything";
  EXPECT_EQ(RLS_ALL, 1);
  EXPECT_TRUE(RUflchn.empty());
  EXPECT_TRUE(groups_.forgot_all);
  FLOCKMODE none;
  EXPECT_EQ(DBfsemp(other_file, FLOCKMODE::test, none, no_wait), lock_status::granted);
  EXPECT_EQ(none, FLOCKMODE::test);
  EXPECT_EQ(DBclrlock(dir_ / "missing", std::nullopt), lock_status::refused);
  go.notify();
  EXPECT_EQ(wait_child(other), 0);
}

// The callers' empty id names no record: RELEASE without a file clears every lock of the
// process, and with a file every lock on it.
TEST_F(ReleaseTest, AnEmptyIdNamesNoRecord) {
  start();
  const std::string path = dir_ / "DATA";
  std::ofstream(path) << "x";
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  LockFile data = file(st.st_ino);
  data.device = st.st_dev;
  FLOCKMODE found;
  for (const bool by_path : {true, false}) {
    ASSERT_EQ(DBrsemp(data, 4096, "A", read_update, no_wait), lock_status::granted);
    (void)DBrsemv(data, 4096, {}, read_latch);
    ASSERT_EQ(DBfsemp(data, FLOCKMODE::X, found, no_wait), lock_status::granted);
    RLS_ALL = 0;
    RUflchn.push_back({"DATA", {"A"}});
    EXPECT_EQ(by_path ? DBclrlock(path, STR()) : DBclrlock(std::nullopt, STR()), lock_status::granted);
    EXPECT_EQ(reclock_lookup(data, "A", 4096).locks, 0u) << by_path;
    EXPECT_EQ(DBfsemp(data, FLOCKMODE::test, found, no_wait), lock_status::granted);
    EXPECT_EQ(found, FLOCKMODE::test) << by_path;
    EXPECT_EQ(RLS_ALL, by_path ? 0 : 1);
    EXPECT_EQ(RUflchn.empty(), !by_path);
  }
}

// A process killed in a split or merge of a dynamic file leaves its WRITE latch on the group: a
// look at the locks of a record there waits a slice, takes the dead latch away and answers.
TEST_F(ReleaseTest, TheLockStateOfARecordInAGroupADeadWriterLatchedIsAnswered) {
  start();
  Signal taken;
  const pid_t writer = child([&taken] {
    LockFile f = file(406, static_cast<int>(DBTYPE::DYNAMIC));
    if (DBwsemp(f, 4096, {}, false) != lock_status::granted) return 1;
    taken.notify();
    for (;;) ::pause();
  });
  taken.wait();
  ::kill(writer, SIGKILL);
  EXPECT_EQ(wait_child(writer), 128 + SIGKILL);
  const pid_t looker = child([] {
    LockFile f = file(406, static_cast<int>(DBTYPE::DYNAMIC));
    return DBrecordlocked(f, "R").locks == 0 ? 0 : 2;
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int code = -1;
  while (std::chrono::steady_clock::now() < until) {
    int raw = 0;
    if (::waitpid(looker, &raw, WNOHANG) == looker) {
      code = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (code == -1) {
    ::kill(looker, SIGKILL);
    (void)wait_child(looker);
  }
  EXPECT_EQ(code, 0) << "the look at the record's locks never ended";
}

TEST_F(ReleaseTest, TheLockStateOfARecord) {
  start();
  LockFile f = file(404);
  const RecordLockState free = DBrecordlocked(f, "FREE");
  EXPECT_EQ(free.locks, 0u);
  EXPECT_EQ(free.user, 0) << "no lock: no user";
  EXPECT_EQ(free.placing, RecordPlacing::placed);
  ASSERT_EQ(DBrsemp(f, 4096, "U", read_update, no_wait), lock_status::granted);
  (void)DBrsemv(f, 4096, {}, read_latch);
  const RecordLockState updated = DBrecordlocked(f, "U");
  EXPECT_EQ(updated.locks, 0x2001u);
  EXPECT_EQ(updated.user, signature & 0xFFFF);
  EXPECT_EQ(DBfilelocked(f).locks, 0u) << "a record's lock is no lock of the file";
  // This process's own file lock, as the record's answer for the empty id gives it.
  FLOCKMODE found;
  ASSERT_EQ(DBfsemp(f, FLOCKMODE::S, found, no_wait), lock_status::granted);
  const RecordLockState own = DBfilelocked(f);
  const RecordLockState of_empty_id = DBrecordlocked(f, "");
  EXPECT_EQ(own.locks, of_empty_id.locks);
  EXPECT_EQ(own.locks & lock_state::file_mine, lock_state::file_mine);
  EXPECT_EQ(own.user, of_empty_id.user);
  DBfsemv(f);
  LockFile distributed = file(405, 27);
  const RecordLockState unplaced = DBrecordlocked(distributed, "IN.PART.9");
  EXPECT_EQ(unplaced.locks, 0u);
  EXPECT_EQ(unplaced.placing, RecordPlacing::no_such_part);
  Signal locked, go;
  int theirs = 0;
  const pid_t other = child([&] {
    LockFile mine = file(404);
    FLOCKMODE found;
    if (DBrsemp(mine, 4096, "S", read_shared, no_wait) != lock_status::granted) return 1;
    (void)DBrsemv(mine, 4096, {}, read_latch);
    if (DBrsemp(mine, 4096, "S2", read_shared, no_wait) != lock_status::granted) return 1;
    (void)DBrsemv(mine, 4096, {}, read_latch);
    locked.notify();
    go.wait();
    if (DBfsemp(mine, FLOCKMODE::X, found, no_wait) != lock_status::granted) return 2;
    locked.notify();
    go.wait();
    return 0;
  });
  locked.wait();
  ASSERT_EQ(DBrsemp(f, 4096, "S", read_shared, no_wait), lock_status::granted);
  (void)DBrsemv(f, 4096, {}, read_latch);
  const RecordLockState with_another = DBrecordlocked(f, "S");
  EXPECT_EQ(with_another.locks, 0x1001u) << "shared with another";
  EXPECT_EQ(with_another.user, signature & 0xFFFF);
  const RecordLockState of_another = DBrecordlocked(f, "S2");
  EXPECT_EQ(of_another.locks, 0x1000u) << "shared by another only";
  theirs = of_another.user;
  EXPECT_NE(theirs, signature & 0xFFFF);
  EXPECT_EQ(DBclrlock(std::nullopt, std::nullopt), lock_status::granted);
  go.notify();
  locked.wait();
  const RecordLockState of_file = DBrecordlocked(f, "NONE");
  EXPECT_EQ(of_file.locks, 0x08000000u) << "a file locked X by another";
  EXPECT_EQ(of_file.user, theirs);
  const RecordLockState file_only = DBfilelocked(f);
  EXPECT_EQ(file_only.locks, 0x08000000u);
  EXPECT_EQ(file_only.user, theirs);
  go.notify();
  EXPECT_EQ(wait_child(other), 0);
}

class FoldedReleaseTest : public ReleaseTest {
  ConfigRecord config() const override {
    ConfigRecord c = ReleaseTest::config();
    c.flags &= ~static_cast<std::int32_t>(config_flag::long_lock_ids);
    return c;
  }
};

TEST_F(FoldedReleaseTest, ClearingLeavesAnotherSharersChainWhole) {
  start();
  LockFile tree = file(406, 25);
  const std::string id(150, 'k');
  ASSERT_EQ(DBrsemp(tree, 8192, id, read_shared, no_wait), lock_status::granted);
  (void)DBrsemv(tree, 8192, {}, read_latch);
  // The other process joins last, so the chain's continuation entries name it as their writer.
  const pid_t other = child([&] {
    LockFile mine = file(406, 25);
    if (DBrsemp(mine, 8192, id, read_shared, no_wait) != lock_status::granted) return 1;
    (void)DBrsemv(mine, 8192, {}, read_latch);
    return lock_status_number(DBclrlock(std::nullopt, std::nullopt));
  });
  ASSERT_EQ(wait_child(other), 0);
  EXPECT_EQ(reclock_lookup(tree, id, 8192).locks, 0x1001u) << "this process's share keeps its whole id";
  EXPECT_EQ(record_entry(tree, 8192)->sharers(), 1u);
  EXPECT_EQ(DBclrlock(std::nullopt, std::nullopt), lock_status::granted);
  LockTables& t = LockTables::get();
  const int g = t.group_bucket_of(tree.inode, 8192);
  EXPECT_TRUE(t.record(g, 0).free()) << "the chain went with its entry";
  EXPECT_TRUE(t.record(g, 1).free());
}

}  // namespace
}  // namespace kestrune
