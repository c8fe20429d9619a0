#pragma once
// An installation for lock tests, with lock tables sized to make their edges easy to reach, and
// the files that the tests lock (the lock tables need only a file's identity).

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "lock/latch.h"
#include "lock/lock_file.h"
#include "lock/tables.h"
#include "platform/fixture.h"
#include "platform/segments/process_segment.h"
#include "support/process_state.h"

namespace kestrune::testing {

class LockTest : public Installation {
 protected:
  /// The configuration of the test's home; tests override it before SetUp.
  virtual ConfigRecord config() const {
    ConfigRecord c = default_config();
    c.fsemnum = 3;
    c.usemnum = 5;
    c.ulfknum = 8;
    c.uloknum = 8;
    c.ruchunk = 16;
    c.maxrlock = 10;
    return c;
  }

  void SetUp() override {
    home_ = dir_ / "home";
    make_home(home_, config());
    use_home(home_);
    latch_wait_limit = 3600;
    latch_try_only = false;
  }

  /// Starts this process in the installation.
  void start() { ASSERT_TRUE(start_process()); }

 public:
  /// A file as the lock tables see it.
  static LockFile file(std::uint64_t inode, int type = 18) {
    LockFile f;
    f.device = 7;
    f.inode = inode;
    f.type = type;
    f.path = "TEST.FILE";
    return f;
  }

  /// Runs `work` in a child that joins the installation as a job of its own.
  static pid_t child(const std::function<int()>& work) {
    return run_child([work] {
      leave_installation();
      if (!start_process()) return 90;
      const int code = work();
      leave_installation();
      return code;
    });
  }
};

inline constexpr LOCKREQ read_latch{Latch::read, RecordLock::none};
inline constexpr LOCKREQ excl_latch{Latch::excl, RecordLock::none};
inline constexpr LOCKREQ shared_latch{Latch::shared, RecordLock::none};
inline constexpr LOCKREQ write_latch{Latch::write, RecordLock::none};
inline constexpr LOCKREQ shared_lock{Latch::none, RecordLock::shared};
inline constexpr LOCKREQ update_lock{Latch::none, RecordLock::update};
inline constexpr LOCKREQ read_shared{Latch::read, RecordLock::shared};  // READL
inline constexpr LOCKREQ read_update{Latch::read, RecordLock::update};  // READU
inline constexpr LockOptions no_wait{};
inline constexpr LockOptions wait{.wait = true};

/// The record-lock entry of `id` in the group's bucket, or null.
inline RLOCKENT* record_entry(const LockFile& f, std::uint64_t group) {
  LockTables& t = LockTables::get();
  const int g = t.group_bucket_of(f.inode, group);
  for (int slot = 0; slot < t.record_locks(); ++slot) {
    RLOCKENT& r = t.record(g, slot);
    if (!r.free() && !r.continuation && r.inode == f.inode && r.group == group) return &r;
  }
  return nullptr;
}

/// The group entry of a group, or null. An entry that holds nothing is no entry: READ latches
/// given back without the semaphore leave it to the semaphore's next holder to free.
inline GLOCKENT* group_entry(const LockFile& f, std::uint64_t group) {
  LockTables& t = LockTables::get();
  const int g = t.group_bucket_of(f.inode, group);
  for (int i = 0; i < t.group_entries(); ++i) {
    GLOCKENT& e = t.entry(g, i);
    if (!e.free() && !t.idle(g, e) && e.inode == f.inode && e.group == group) return &e;
  }
  return nullptr;
}

/// The READ latches held on a group, 0 when it has no entry.
inline int read_latches(const LockFile& f, std::uint64_t group) {
  const GLOCKENT* e = group_entry(f, group);
  const LockTables& t = LockTables::get();
  return e ? t.read_latches(t.group_bucket_of(f.inode, group), *e) : 0;
}

/// Whether a process sleeps in a wait of the lock tables: every wait counts its sleepers on the
/// wake word of the bucket it waits on.
inline bool a_lock_waiter_sleeps() {
  const LockTables& t = LockTables::get();
  for (int b = 0; b < t.file_buckets(); ++b)
    if (t.file_wake(b).sleepers.load() != 0) return true;
  for (int g = 0; g < t.group_buckets(); ++g)
    if (t.group_wake(g).sleepers.load() != 0) return true;
  return false;
}

/// Waits until a process has reached its wait in the lock tables; false when none has within
/// `limit`.
inline bool await_lock_waiter(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  return await(a_lock_waiter_sleeps, limit);
}

}  // namespace kestrune::testing
