// Checkpoints: the daemon gives back a log only when nothing in it is needed by the roll-forward
// any more, and the roll-forward then starts at the checkpoint.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/str.h"
#include "file/file_latches.h"
#include "file/header.h"
#include "file/header_io.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "fileorg/warm/warm_start.h"
#include "log/control.h"
#include "log/log_file.h"
#include "log/put.h"
#include "log/roll_forward.h"
#include "recovery/log_status.h"
#include "recovery/roll_forward.h"
#include "support/file_checker.h"
#include "support/file_maker.h"
#include "support/logged_home.h"
#include "support/process_state.h"

namespace kestrune::testing {
namespace {

namespace fs = std::filesystem;

std::string fields(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? std::string(1, mark::field) : "") + parts[i];
  return out;
}

class Checkpoint : public LoggedHome {
 protected:
  Checkpoint() { log_bytes_ = 64 << 10; }
  void SetUp() override {
    LoggedHome::SetUp();
    if (HasFatalFailure()) return;
    path_ = home_ + "/F";
    ASSERT_TRUE(make_file(home_ + "/ZE.TRANS", FileShape{.type = 30}));
    ASSERT_TRUE(make_file(path_, FileShape{.type = 30}));
    put(home_ + "/ZE.TRANS", "42", fields({"ACC", "F", "1", path_}));
    FDESC file;
    int status = 0;
    ASSERT_EQ(DBopen(file, path_, status, 0), 1);
    ASSERT_TRUE(write_header_field(file, file.handle, header_field::log_id, 42));
    for (const char* name : {"D_ZE_LOGS", "ZE_LOGS"})
      ASSERT_TRUE(make_file(home_ + "/" + name, FileShape{.type = 30}));
    put(home_ + "/D_ZE_LOGS", "LOG.NEXT", fields({"X", "3"}));
    put(home_ + "/D_ZE_LOGS", "LOGS.DIR", fields({"X", logs_}));
    for (const char* number : {"1", "2"})
      ASSERT_NO_FATAL_FAILURE(
          put(home_ + "/ZE_LOGS", number, fields({"", "", "", "", std::to_string(64 << 10), "A"})));
    ASSERT_EQ(lg_create_log_file(logs_, 2, 64 << 10), 0);
  }
  static void put(const std::string& path, STR key, STR record) {
    FDESC file;
    int status = 0;
    ASSERT_EQ(DBopen(file, path, status, 0), 1);
    ASSERT_EQ(DBwrite(file, key, record, 0, status), WriteResult::written);
    DBclose(file);
  }
  static std::string get(const std::string& path, STR key) {
    FDESC file;
    int status = 0;
    EXPECT_EQ(DBopen(file, path, status, 0), 1);
    std::string record = DBread(file, key, status);
    DBclose(file);
    return status == 0 ? record : "(none)";
  }
  static void log(int kind, std::int32_t tx, STR key = {}, STR data = {}) {
    ASSERT_EQ(lg_log_tx_send(key, data, 42, kind, tx, tx), 0);
  }
  /// Asks the daemon for a checkpoint and waits until it has taken it (not one of its own).
  static void checkpoint_now() {
    const std::int32_t mark = log_control()->chkpt_mark.load();
    ASSERT_TRUE(lg_post_request(log_request::checkpoint));
    const auto waiting = [mark] {
      return log_control()->chkpt_mark.load() == mark ||
             log_control()->request.load() == log_request::checkpoint;
    };
    ASSERT_TRUE(await([&] { return !waiting(); }, daemon_wait));
  }
  std::string path_;
};

TEST_F(Checkpoint, ALogIsReusedOnlyOnceNothingInItIsNeededAndTheRollForwardStartsAfterIt) {
  using namespace log_kind;
  // In log 1: a transaction left open, and a structural change that its file has not finished.
  log(tx_begin, 7);
  log(tx_write, 7, "open", "x");
  ASSERT_EQ(LG_log_data("k", "change", 42, structural), 0);
  const LogPosition change = lg_last_position;
  // A committed transaction large enough to fill log 1 and go on in log 2.
  log(tx_begin, 1);
  const std::string big(4000, 'b');
  for (int i = 0; i < 20; ++i) log(tx_write, 1, "r" + std::to_string(i), big);
  log(commit_start, 1);
  log(tx_commit, 1);
  ASSERT_EQ(lg_wait_written(true), 0);
  ASSERT_EQ(log_control()->active_log.load(), 2);
  ASSERT_EQ(change.log, 1);

  // Each of the open transaction and the unfinished change keeps log 1.
  checkpoint_now();
  EXPECT_LE(lg_checkpoint_log(logs_), 1);
  EXPECT_TRUE(fs::exists(logs_ + "/lg1"));
  log(tx_rollback, 7);
  ASSERT_EQ(lg_wait_written(true), 0);
  checkpoint_now();
  EXPECT_LE(lg_checkpoint_log(logs_), 1);
  EXPECT_TRUE(fs::exists(logs_ + "/lg1"));

  // Once the file is stamped with the change, log 1 holds nothing needed: it comes back as log 3.
  {
    FDESC file;
    int status = 0;
    ASSERT_EQ(DBopen(file, path_, status, 0), 1);
    const LogPosition latest = lg_last_position;
    lg_last_position = change;
    ASSERT_TRUE(filehdr_write_stamp(file));
    lg_last_position = latest;
  }
  checkpoint_now();
  EXPECT_EQ(lg_checkpoint_log(logs_), 2);
  EXPECT_FALSE(fs::exists(logs_ + "/lg1"));
  EXPECT_TRUE(fs::exists(logs_ + "/lg3"));
  EXPECT_EQ(get(home_ + "/ZE_LOGS", "1").back(), 'R');
  const std::string fresh = get(home_ + "/ZE_LOGS", "3");
  EXPECT_EQ(fresh.substr(0, fresh.find(mark::field, 5)), fields({"", "", "", "", std::to_string(64 << 10)}));
  EXPECT_EQ(fresh.substr(fresh.find(mark::field, 5) + 1, 1), "A");
  EXPECT_EQ(get(home_ + "/D_ZE_LOGS", "LOG.NEXT"), fields({"X", "4"}));

  // The roll-forward reads from log 2 on: the commit whose start it finds there began before the
  // checkpoint and is already in the file, so nothing is redone twice.
  const LogScan scan = scan_logs(logs_);
  ASSERT_FALSE(scan.records.empty());
  for (const ScannedRecord& record : scan.records) EXPECT_EQ(record.log, 2);
  const RecoveryReport report = roll_forward(home_, logs_);
  EXPECT_EQ(report.transactions, 0);
  EXPECT_EQ(report.problems, 0);
  EXPECT_EQ(lg_checkpoint_log(logs_), 2);
}

TEST_F(Checkpoint, AWriterSplittingTheFileAsItsLogFillsGoesOnThroughTheCheckpoints) {
  // Every split of F holds F's header latch while it waits for its record to reach the disk. A
  // log fills under such records again and again, and the daemon takes a checkpoint each time it
  // leaves one: the checkpoint must reach F without waiting for that latch.
  constexpr int records = 3000;
  const pid_t writer = ::fork();
  if (writer == 0) {
    FDESC file;
    int status = 0;
    if (DBopen(file, path_, status, 0) != 1) ::_exit(2);
    for (int i = 0; i < records; ++i)
      if (DBwrite(file, "K" + std::to_string(i), std::string(150, 'a' + i % 26), 0, status) !=
          WriteResult::written)
        ::_exit(3);
    DBclose(file);
    ::_exit(0);
  }
  // Undisturbed the writer takes seconds; waiting for each other, the two never end.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  int wait_status = 0;
  pid_t ended = 0;
  while ((ended = ::waitpid(writer, &wait_status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (ended == 0) {
    ::kill(writer, SIGKILL);
    (void)wait_child(writer);
    FAIL() << "the writer did not end: it and the log daemon wait for each other (log "
           << log_control()->active_log.load() << ", checkpoint at " << lg_checkpoint_log(logs_) << ")";
  }
  ASSERT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0) << wait_status;

  // The logs filled many times over, and each was given back after a checkpoint past it.
  EXPECT_GT(log_control()->active_log.load(), 5);
  EXPECT_GT(lg_checkpoint_log(logs_), 4);
  const FileCheck check = check_file(path_);
  EXPECT_TRUE(check.ok()) << check.report();
  EXPECT_GT(check.modulus, 20) << "the file split as it grew";
  EXPECT_EQ(check.records.size(), static_cast<std::size_t>(records));
}

TEST_F(Checkpoint, ALogIsPassedWhileAnotherProcessHoldsTheHeaderLatchOfAFileChangedInIt) {
  Signal held, release;
  const pid_t holder = run_child([&] {
    FDESC file;
    int status = 0;
    if (DBopen(file, path_, status, 0) != 1) return 2;
    const HeaderLatch latch(file, {});
    if (!latch.held()) return 3;
    held.notify();
    release.wait();
    return 0;
  });
  held.wait();
  // Records of F fill log 1; the daemon goes on in log 2 and passes log 1 with F synced. (Not
  // waited for: a daemon that waited for the latch would never answer.)
  const std::string big(4000, 'w');
  for (int i = 0; i < 20; ++i) ASSERT_EQ(LG_log_data("r" + std::to_string(i), big, 42, log_kind::write), 0);
  (void)await([&] { return lg_checkpoint_log(logs_) == 2; }, daemon_wait);
  const std::int32_t passed = lg_checkpoint_log(logs_);
  release.notify();
  EXPECT_EQ(wait_child(holder), 0);
  ASSERT_EQ(lg_wait_written(true), 0);
  EXPECT_EQ(log_control()->active_log.load(), 2);
  EXPECT_EQ(passed, 2) << "the checkpoint waited for the latch";
  EXPECT_FALSE(fs::exists(logs_ + "/lg1"));
  EXPECT_TRUE(fs::exists(logs_ + "/lg3"));
}

TEST_F(Checkpoint, AReuseThatAKilledDaemonLeftIsFinishedByTheNextDaemon) {
  // The daemon dies giving log 1 back as log 3: renamed, its new header not yet written, and
  // LOG.NEXT not moved on. Its journal keeps the start of the old header.
  ::kill(daemon_, SIGKILL);
  (void)wait_child(daemon_);
  std::vector<char> saved(40);
  {
    std::ifstream in(lg_log_file_path(logs_, 1), std::ios::binary);
    in.read(saved.data(), 40);
  }
  {
    std::ofstream journal(logs_ + "/logreuse", std::ios::binary);
    const std::uint32_t magic = 0x10991825, from = 1, to = 3;
    journal.write(reinterpret_cast<const char*>(&magic), 4);
    journal.write(reinterpret_cast<const char*>(&from), 4);
    journal.write(reinterpret_cast<const char*>(&to), 4);
    journal.write(saved.data(), 40);
  }
  put(home_ + "/ZE_LOGS", "1", fields({"", "", "", "", std::to_string(64 << 10), "R"}));
  fs::rename(lg_log_file_path(logs_, 1), lg_log_file_path(logs_, 3));
  log_control()->state.store(log_state::laid_out);
  start_daemon();
  ASSERT_TRUE(testing::await_log_accepting());
  EXPECT_EQ(log_control()->active_log.load(), 2);
  LGFILE log;
  ASSERT_EQ(lg_open_file(logs_, 3, log), 0);
  EXPECT_EQ(log.number, 3);
  EXPECT_TRUE(log.state & log_file_state::fresh);
  ASSERT_EQ(LG_close(log), 0);
  EXPECT_EQ(get(home_ + "/D_ZE_LOGS", "LOG.NEXT"), fields({"X", "4"}));
}

TEST_F(Checkpoint, ADamagedOrMissingCheckpointFileMeansEveryLogIsRead) {
  EXPECT_EQ(lg_checkpoint_log(logs_), 0);
  ASSERT_TRUE(lg_write_checkpoint(logs_, 5));
  EXPECT_EQ(lg_checkpoint_log(logs_), 5);
  fs::resize_file(logs_ + "/checkpoint", 3);
  EXPECT_EQ(lg_checkpoint_log(logs_), 0);
}

}  // namespace
}  // namespace kestrune::testing
