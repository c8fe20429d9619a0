// Updates wait while the installation has them suspended, whichever process suspended them.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "device/tape/seq_device.h"
#include "file/descriptor.h"
#include "file/header.h"
#include "file/header_io.h"
#include "file/open/create.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "file/suspend.h"
#include "lock/lock_fixture.h"
#include "os/tape/tape.h"
#include "platform/segments/system_segment.h"
#include "record/files/sequential.h"
#include "sqlcat/stored.h"
#include "support/file_maker.h"
#include "support/process_state.h"

namespace kestrune::testing {
namespace {

class Suspension : public LockTest {
 protected:
  void SetUp() override {
    LockTest::SetUp();
    start();
    path_ = dir_ / "F";
    ASSERT_TRUE(make_file(path_, FileShape{.type = 30}));
    put("old", "there");
    // This process watches the file through a descriptor it keeps open: a close of a dynamic
    // file waits while updates are suspended, and the watcher is the one that resumes them.
    int status = 0;
    ASSERT_EQ(DBopen(watcher_, path_, status, 0), 1);
  }
  void TearDown() override {
    DBshmseg->updates_suspended.store(0);
    DBclose(watcher_);
    LockTest::TearDown();
  }
  void put(STR key, STR record) {
    FDESC file;
    int status = 0;
    ASSERT_EQ(DBopen(file, path_, status, 0), 1);
    ASSERT_EQ(DBwrite(file, key, record, 0, status), WriteResult::written);
    DBclose(file);
  }
  std::string read(STR key, int& status) { return DBread(watcher_, key, status); }
  std::int64_t read_only_mark() {
    return read_header_field(watcher_, watcher_.handle, header_field::read_only).value_or(-1);
  }
  std::string path_;
  FDESC watcher_;
};

bool still_running(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == 0;
}

// Each update runs in a process of its own while this one has updates suspended: it has not
// happened, and the process has not ended, until they are resumed.
TEST_F(Suspension, EveryUpdateOfAnotherProcessWaitsUntilUpdatesAreResumed) {
  const std::string made = dir_ / "NEW";
  const struct {
    const char* update;
    std::function<int(FDESC&)> run;
    std::function<bool()> done;
  } cases[] = {
      {"write",
       [](FDESC& file) {
         int status = 0;
         return write_result_number(DBwrite(file, "new", "written", 0, status));
       },
       [&] {
         int status = 0;
         return read("new", status) == "written";
       }},
      {"delete", [](FDESC& file) { return write_result_number(DBdelete(file, "old", 0)); },
       [&] {
         int status = 0;
         (void)read("old", status);
         return status == read_status::not_found;
       }},
      {"header mark", [](FDESC& file) { return DBmake_secure(file, 1); },
       [&] { return read_only_mark() == 1; }},
      {"file creation", [&](FDESC&) { return do_mkdb(made, NewFile{}); },
       [&] { return std::filesystem::exists(made); }},
      {"catalog area",
       [](FDESC& file) {
         SICA area = DBcreate_sica(7, "S", "T");
         sica_seal(area);
         const std::optional<std::string> encoded = DBencodeSICA(area);
         return encoded ? DBupdateSICA(file, *encoded, false) : 12;
       },
       [&] {
         std::string bytes;
         return DBreadSICA(watcher_, bytes) == SicaReadStatus::found;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.update);
    DBshmseg->updates_suspended.store(1);
    const std::string path = path_;
    const pid_t updater = child([&c, path] {
      FDESC file;
      int status = 0;
      if (DBopen(file, path, status, 0) != 1) return 10;
      const int rc = c.run(file);
      DBclose(file);
      return rc == 0 ? 0 : 11;
    });
    // The updater waits in one-second steps: more than one shows it waiting, not merely slow.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(still_running(updater));
    EXPECT_FALSE(c.done());
    DBshmseg->updates_suspended.store(0);
    EXPECT_EQ(wait_child(updater), 0);
    EXPECT_TRUE(c.done());
  }
}

// The end of a device's file (a tape mark) is an update too: it waits while updates are
// suspended, as a block written does.
TEST_F(Suspension, AnEndOfFileOnADeviceWaitsUntilUpdatesAreResumed) {
  const std::string image = dir_ / "t.img";
  ASSERT_TRUE(os::make_tape_image(image, 0).ok());
  SEQDESC desc;
  desc.device = dev_open("DT", image, 0);
  ASSERT_TRUE(desc.device);
  desc.state = SeqState::open;
  DBshmseg->updates_suspended.store(1);
  std::thread resumer([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    DBshmseg->updates_suspended.store(0);
  });
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(SEQweof(desc), 0);
  const auto waited = std::chrono::steady_clock::now() - began;
  resumer.join();
  EXPECT_GE(waited, std::chrono::seconds(1));
  SEQclose(desc);
}

// Closing a dynamic file writes its counts back: the close waits as an update does, and the
// process that opened the file before the suspension does not get past it.
TEST_F(Suspension, TheCloseOfADynamicFileWaitsUntilUpdatesAreResumed) {
  const std::string closed = dir_ / "CLOSED";
  const std::string path = path_;
  DBshmseg->updates_suspended.store(1);
  const pid_t closer = child([path, closed] {
    FDESC file;
    int status = 0;
    if (DBopen(file, path, status, 0) != 1) return 10;
    DBclose(file);
    std::ofstream(closed) << "closed";
    return 0;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_TRUE(still_running(closer));
  EXPECT_FALSE(std::filesystem::exists(closed));
  DBshmseg->updates_suspended.store(0);
  EXPECT_EQ(wait_child(closer), 0);
  EXPECT_TRUE(std::filesystem::exists(closed));
}

// An index update runs inside a change that has waited already; it does not wait again.
TEST_F(Suspension, AnUpdateInsideAnIndexUpdateDoesNotWait) {
  DBshmseg->updates_suspended.store(1);
  // Should the updates wait after all, they are let go after a while, and the test says so.
  std::atomic<bool> done{false}, let_go{false};
  std::thread watchdog([&] {
    let_go = !await([&] { return done.load(); }, std::chrono::seconds(3));
    DBshmseg->updates_suspended.store(0);
  });
  ++AK_update;
  FDESC file;
  int status = 0;
  EXPECT_EQ(DBopen(file, path_, status, 0), 1);
  EXPECT_EQ(DBwrite(file, "inside", "indexing", 0, status), WriteResult::written);
  EXPECT_EQ(DBdelete(file, "old", 0), WriteResult::written);
  DBclose(file);
  --AK_update;
  done = true;
  watchdog.join();
  EXPECT_FALSE(let_go);
  EXPECT_EQ(read("inside", status), "indexing");
}

}  // namespace
}  // namespace kestrune::testing
