// The roll-forward after a crash: committed transactions come back into the files the register
// names, with their indexes rebuilt; an unfinished structural change is found by the file's stamp.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "base/messages/catalogue.h"
#include "base/messages/layer.h"
#include "base/msg.h"
#include "base/str.h"
#include "file/file_latches.h"
#include "file/groups/space.h"
#include "file/groups/structural_change.h"
#include "file/header.h"
#include "file/header_io.h"
#include "file/item.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "fileorg/dynamic/resize_common.h"
#include "fileorg/plug/plug.h"
#include "fileorg/warm/warm_start.h"
#include "host/seams/log_seams.h"
#include "log/control.h"
#include "log/log_file.h"
#include "log/put.h"
#include "log/roll_forward.h"
#include "os/fault.h"
#include "record/files/read_lock.h"
#include "record/index/index_build.h"
#include "recovery/roll_forward.h"
#include "recovery/startup.h"
#include "support/file_checker.h"
#include "support/file_maker.h"
#include "support/logged_home.h"
#include "txn/transaction.h"

namespace kestrune::testing {
namespace {

namespace fs = std::filesystem;

/// Counts the messages raised while it lives, by number, instead of printing them.
class HeardMessages {
 public:
  HeardMessages() {
    heard().clear();
    set_message_diversion([](int number, std::string_view) {
      heard().push_back(number);
      return true;
    });
  }
  ~HeardMessages() { set_message_diversion(nullptr); }
  HeardMessages(const HeardMessages&) = delete;
  HeardMessages& operator=(const HeardMessages&) = delete;
  long count(int number) const { return std::count(heard().begin(), heard().end(), number); }

 private:
  static std::vector<int>& heard() {
    static std::vector<int> numbers;
    return numbers;
  }
};

class RollForward : public LoggedHome {
 protected:
  void SetUp() override {
    LoggedHome::SetUp();
    if (HasFatalFailure()) return;
    // The register of logged files: log number 42 is the file F.
    path_ = home_ + "/F";
    ASSERT_TRUE(make_file(home_ + "/ZE.TRANS", FileShape{.type = 30}));
    ASSERT_TRUE(make_file(path_, FileShape{.type = 30}));
    put(home_ + "/ZE.TRANS", "42",
        std::string("ACC") + mark::field + "F" + mark::field + "1" + mark::field + path_);
    FDESC file;
    int status = 0;
    ASSERT_EQ(DBopen(file, path_, status, 0), 1);
    ASSERT_TRUE(write_header_field(file, file.handle, header_field::log_id, 42));
  }
  static void put(const std::string& path, STR key, STR record) {
    FDESC file;
    int status = 0;
    ASSERT_EQ(DBopen(file, path, status, 0), 1);
    ASSERT_EQ(DBwrite(file, key, record, 0, status), WriteResult::written);
    DBclose(file);
  }
  /// Logs one transaction record of file 42 as a transaction would.
  static void log(int kind, std::int32_t tx, STR key = {}, STR data = {}) {
    ASSERT_EQ(lg_log_tx_send(key, data, 42, kind, tx, tx), 0);
  }
  /// Record LOGS.DIR of the log configuration names `dir`.
  void set_log_directory(const std::string& dir) {
    const std::string config = home_ + "/D_ZE_LOGS";
    if (!fs::exists(config)) {
      ASSERT_TRUE(make_file(config, FileShape{.type = 30}));
    }
    put(config, "LOGS.DIR", std::string("X") + mark::field + dir);
  }
  std::string read(STR key, int& status) {
    FDESC file;
    EXPECT_EQ(DBopen(file, path_, status, 0), 1);
    std::string record = DBread(file, key, status);
    DBclose(file);
    return record;
  }
  std::string path_;
};

TEST_F(RollForward, RedoesCommittedTransactionsOnlyAndRebuildsIndexes) {
  put(path_, "gone", "old");
  {
    FDESC file;
    int status = 0;
    ASSERT_EQ(DBopen(file, path_, status, 0), 1);
    ASSERT_EQ(create_index(file, IndexDefinition{.name = "F1", .definition = "1"}), index_result::done);
  }
  using namespace log_kind;
  // 1 committed; 2 never reached its commit; 3 started its commit and rolled back.
  log(tx_begin, 1);
  log(tx_write, 1, "a", "apple");
  log(tx_delete, 1, "gone");
  log(tx_begin, 2);
  log(tx_write, 2, "b", "banana");
  log(tx_begin, 3);
  log(tx_write, 3, "c", "cherry");
  log(commit_start, 1);
  log(commit_start, 3);
  log(tx_rollback, 3);
  ASSERT_EQ(lg_wait_written(true), 0);

  const RecoveryReport report = roll_forward(home_, logs_);
  EXPECT_FALSE(report.log_damaged);
  EXPECT_EQ(report.transactions, 1);
  EXPECT_EQ(report.changes, 3);  // the plain write of "gone" too
  EXPECT_EQ(report.problems, 0);
  ASSERT_EQ(report.touched, std::vector<std::string>{path_});
  int status = 0;
  EXPECT_EQ(read("a", status), "apple");
  EXPECT_EQ(status, 0);
  (void)read("gone", status);
  EXPECT_NE(status, 0);
  (void)read("b", status);
  EXPECT_NE(status, 0);
  (void)read("c", status);
  EXPECT_NE(status, 0);
  // Nothing the roll-forward did went into the log.
  const LogScan scan = scan_logs(logs_);
  EXPECT_EQ(scan.records.size(), 11u);
  // The index holds the redone record and not the deleted one.
  const FileCheck check = check_file(path_);
  EXPECT_TRUE(check.ok()) << check.report();
  EXPECT_EQ(check.records.count("a"), 1u);
}

TEST_F(RollForward, RegisterProblemsAreReportedAndTheRestGoesOn) {
  using namespace log_kind;
  log(tx_begin, 5);
  ASSERT_EQ(lg_log_tx_send("x", "lost", 77, tx_write, 5, 5), 0);  // not in the register
  log(tx_write, 5, "y", "kept");
  log(commit_start, 5);
  ASSERT_EQ(lg_wait_written(true), 0);
  const RecoveryReport report = roll_forward(home_, logs_);
  EXPECT_EQ(report.problems, 1);
  EXPECT_EQ(report.changes, 1);
  int status = 0;
  EXPECT_EQ(read("y", status), "kept");
}

TEST_F(RollForward, EveryRegisteredFileIsCountedAgainThoughNoLogReadNamesIt) {
  // A writer that died between storing an item and counting it; the file's records were then
  // passed by a checkpoint, so the logs read hold nothing of it.
  {
    FDESC file;
    int status = 0;
    ASSERT_EQ(DBopen(file, path_, status, 0), 1);
    ASSERT_EQ(DBwrite(file, "a", "counted", 0, status), WriteResult::written);
    (void)add_file_space(control_of(file), file.layout, -8);
    DBclose(file);
  }
  ASSERT_FALSE(check_file(path_).ok());
  const RecoveryReport report = roll_forward(home_, logs_);
  EXPECT_EQ(report.problems, 0);
  const FileCheck check = check_file(path_);
  EXPECT_TRUE(check.ok()) << check.report();
  EXPECT_TRUE(check.records.count("a"));
}

TEST_F(RollForward, TornLogIsRolledForwardUpToTheDamage) {
  using namespace log_kind;
  log(tx_begin, 6);
  log(tx_write, 6, "p", "first");
  log(commit_start, 6);
  ASSERT_EQ(lg_wait_written(true), 0);
  const std::uint32_t cut = log_control()->synced_to.load();
  log(tx_begin, 7);
  log(tx_write, 7, "q", "second");
  log(commit_start, 7);
  ASSERT_EQ(lg_wait_written(true), 0);
  // Damage the first byte of the second transaction's records.
  {
    std::fstream bytes(lg_log_file_path(logs_, 1), std::ios::in | std::ios::out | std::ios::binary);
    bytes.seekp(cut + log_record_header + 2);
    bytes.put('\x55');
  }
  const RecoveryReport report = roll_forward(home_, logs_);
  EXPECT_TRUE(report.log_damaged);
  EXPECT_EQ(report.damaged_log, 1);
  EXPECT_EQ(report.damaged_at, cut);
  int status = 0;
  EXPECT_EQ(read("p", status), "first");
  (void)read("q", status);
  EXPECT_NE(status, 0);
}

TEST_F(RollForward, PlainChangesAndCommitsAreRedoneInLogOrder) {
  using namespace log_kind;
  // The transaction's commit starts after the first plain write and before the second.
  log(tx_begin, 8);
  log(tx_write, 8, "k", "from the transaction");
  ASSERT_EQ(LG_log_data("k", "plain, before", 42, write), 0);
  log(commit_start, 8);
  ASSERT_EQ(LG_log_data("m", "plain", 42, write), 0);
  ASSERT_EQ(LG_log_data("m", {}, 42, remove), 0);
  ASSERT_EQ(LG_log_data("n", "plain, after", 42, write), 0);
  ASSERT_EQ(lg_wait_written(true), 0);
  const RecoveryReport report = roll_forward(home_, logs_);
  EXPECT_EQ(report.changes, 5);
  int status = 0;
  EXPECT_EQ(read("k", status), "from the transaction");
  (void)read("m", status);
  EXPECT_NE(status, 0);
  EXPECT_EQ(read("n", status), "plain, after");
}

TEST_F(RollForward, PlainWritesOfALoggedFileAreLogged) {
  put(path_, "w", "written");
  {
    FDESC file;
    int status = 0;
    ASSERT_EQ(DBopen(file, path_, status, 0), 1);
    ASSERT_EQ(DBdelete(file, "w", 0), WriteResult::written);
  }
  ASSERT_EQ(lg_wait_written(false), 0);
  const LogScan scan = scan_logs(logs_);
  ASSERT_EQ(scan.records.size(), 2u);
  EXPECT_EQ(scan.records[0].record.kind, log_kind::write);
  EXPECT_EQ(scan.records[0].record.log_number, 42);
  EXPECT_EQ(scan.records[0].record.data1, "w");
  EXPECT_EQ(scan.records[0].record.data2, "written");
  EXPECT_EQ(scan.records[1].record.kind, log_kind::remove);
  EXPECT_EQ(scan.records[1].record.data1, "w");
}

TEST_F(RollForward, RunsOnceForASegmentAndTakesOverFromADeadRunner) {
  set_log_directory(logs_);
  using namespace log_kind;
  log(tx_begin, 9);
  log(tx_write, 9, "r", "once");
  log(commit_start, 9);
  ASSERT_EQ(lg_wait_written(true), 0);
  LGCTL& control = *log_control();
  // Another process began the roll-forward and died at it.
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_EQ(wait_child(dead), 0);
  control.recovery_state.store(1);
  control.recovery_pid.store(dead);
  ASSERT_TRUE(recover_once(home_));
  EXPECT_EQ(control.recovery_state.load(), 2);
  int status = 0;
  EXPECT_EQ(read("r", status), "once");
  // Done for this segment: a change made since is not undone by a second call.
  put(path_, "r", "later");
  ASSERT_TRUE(recover_once(home_));
  EXPECT_EQ(read("r", status), "later");
}

// The start reads the logs where the log layer opens them, the directory of record LOGS.DIR;
// while that record cannot be read it says so and leaves the roll-forward to a later start.
TEST_F(RollForward, AStartReadsTheLogsWhereTheLogDirectoryRecordSays) {
  using namespace log_kind;
  log(tx_begin, 9);
  log(tx_write, 9, "r", "moved");
  log(commit_start, 9);
  ASSERT_EQ(lg_wait_written(true), 0);
  // The logs move away; the installation's default directory keeps only an empty log.
  const std::string elsewhere = dir_ / "elsewhere";
  fs::create_directory(elsewhere);
  fs::copy_file(lg_log_file_path(logs_, 1), lg_log_file_path(elsewhere, 1));
  fs::remove(lg_log_file_path(logs_, 1));
  ASSERT_EQ(lg_create_log_file(logs_, 1, 4096), 0);
  LGCTL& control = *log_control();
  int status = 0;
  {
    const HeardMessages heard;
    EXPECT_FALSE(recover_once(home_));
    EXPECT_EQ(heard.count(msg::log_dir_unknown.number), 1);
  }
  EXPECT_EQ(control.recovery_state.load(), 0);
  (void)read("r", status);
  EXPECT_EQ(status, read_status::not_found);

  set_log_directory(elsewhere);
  ASSERT_TRUE(recover_once(home_));
  EXPECT_EQ(control.recovery_state.load(), 2);
  EXPECT_EQ(read("r", status), "moved");
}

TEST_F(RollForward, AFileLeftInTheMiddleOfASplitIsRepairedBeforeItsChangesAreRedone) {
  log_control()->flags.fetch_or(log_flag::structural);
  FDESC file;
  int status = 0;
  ASSERT_TRUE(make_file(home_ + "/G", FileShape{.type = 30, .split_load = 200}));
  put(home_ + "/ZE.TRANS", "43",
      std::string("ACC") + mark::field + "G" + mark::field + "1" + mark::field + home_ + "/G");
  ASSERT_EQ(DBopen(file, home_ + "/G", status, 0), 1);
  ASSERT_TRUE(write_header_field(file, file.handle, header_field::log_id, 43));
  DBclose(file);
  ASSERT_EQ(DBopen(file, home_ + "/G", status, 0), 1);
  // The split stops after the old group is written and before the new one is.
  DBtest = 82;
  int written = 0;
  for (; DBtest != 0 && written < 1000; ++written)
    (void)DBwrite(file, "R" + std::to_string(written), std::string(90, 'r'), 0, status);
  ASSERT_EQ(DBtest, 0);
  DBclose(file);
  using namespace log_kind;
  ASSERT_EQ(lg_log_tx_send({}, {}, 43, tx_begin, 11, 11), 0);
  ASSERT_EQ(lg_log_tx_send("after", "x", 43, tx_write, 11, 11), 0);
  ASSERT_EQ(lg_log_tx_send({}, {}, 43, commit_start, 11, 11), 0);
  ASSERT_EQ(lg_wait_written(true), 0);

  const RecoveryReport report = roll_forward(home_, logs_);
  EXPECT_TRUE(report.refused.empty());
  EXPECT_EQ(report.repairs, 1);
  ASSERT_EQ(DBopen(file, home_ + "/G", status, 0), 1);
  EXPECT_EQ(DBread(file, "after", status), "x");
  DBclose(file);
  const FileCheck check = check_file(home_ + "/G");
  ASSERT_TRUE(check.ok()) << check.report();
  for (int k = 0; k < written; ++k) EXPECT_EQ(check.records.count("R" + std::to_string(k)), 1u) << k;
  // Repaired and stamped: the next roll-forward finds nothing to repair.
  EXPECT_EQ(roll_forward(home_, logs_).repairs, 0);
}

// A daemon killed while it wrote a record leaves its log cut short there, and the next daemon
// goes on in the next log. The cut ends that log, and the logs after it are read: a split that a
// writer left half done in the next log is still repaired, and the rows it was moving are found.
// Were the cut taken for damage, the scan would stop at it, the split would stay half done, and
// the rows bound for the new group would be lost with the file checking clean.
TEST_F(RollForward, ASplitLeftHalfDoneAfterALogCutByAKilledDaemonIsRepaired) {
  log_control()->flags.fetch_or(log_flag::structural);
  ASSERT_EQ(lg_create_log_file(logs_, 2, log_bytes_), 0);
  for (int i = 0; i < 3; ++i) ASSERT_NO_FATAL_FAILURE(put(path_, "p" + std::to_string(i), "plain"));
  ASSERT_EQ(lg_wait_written(false), 0);
  const std::uint32_t end = log_control()->written_to.load();
  ::kill(daemon_, SIGKILL);
  (void)wait_child(daemon_);
  daemon_ = 0;
  // The last record is cut inside its body.
  fs::resize_file(lg_log_file_path(logs_, 1), end - 3);
  leave_installation();
  ASSERT_TRUE(start_process());
  start_daemon();
  ASSERT_TRUE(testing::await_log_accepting());
  ASSERT_EQ(log_control()->active_log.load(), 2);
  log_control()->flags.fetch_or(log_flag::structural);

  FDESC file;
  int status = 0;
  ASSERT_TRUE(make_file(home_ + "/G", FileShape{.type = 30, .split_load = 200}));
  put(home_ + "/ZE.TRANS", "43",
      std::string("ACC") + mark::field + "G" + mark::field + "1" + mark::field + home_ + "/G");
  ASSERT_EQ(DBopen(file, home_ + "/G", status, 0), 1);
  ASSERT_TRUE(write_header_field(file, file.handle, header_field::log_id, 43));
  DBclose(file);
  ASSERT_EQ(DBopen(file, home_ + "/G", status, 0), 1);
  // The split stops after the old group is written and before the new one is.
  DBtest = 82;
  int written = 0;
  for (; DBtest != 0 && written < 1000; ++written)
    (void)DBwrite(file, "R" + std::to_string(written), std::string(90, 'r'), 0, status);
  ASSERT_EQ(DBtest, 0);
  DBclose(file);
  ASSERT_EQ(lg_wait_written(false), 0);

  const RecoveryReport report = roll_forward(home_, logs_);
  EXPECT_FALSE(report.log_damaged);
  EXPECT_EQ(report.repairs, 1);
  const FileCheck check = check_file(home_ + "/G");
  ASSERT_TRUE(check.ok()) << check.report();
  for (int k = 0; k < written; ++k) EXPECT_EQ(check.records.count("R" + std::to_string(k)), 1u) << k;
}

TEST_F(RollForward, AFileThatCannotBeRepairedIsKeptFromEverybodyUntilAStartRepairsIt) {
  log_control()->flags.fetch_or(log_flag::structural);
  // A change whose repair cannot be had: its record names no block the file has.
  std::vector<std::byte> change(104 + 1024);
  const std::int32_t code = 12, images = 1;
  std::memcpy(change.data(), &code, 4);
  std::memcpy(change.data() + 100, &images, 4);
  const STR image(reinterpret_cast<const char*>(change.data()), change.size());
  ASSERT_EQ(LG_log_data({}, image, 42, log_kind::structural), 0);
  const LogPosition logged = lg_last_position;
  log(log_kind::tx_begin, 13);
  log(log_kind::tx_write, 13, "z", "not redone");
  log(log_kind::commit_start, 13);
  ASSERT_EQ(lg_wait_written(true), 0);

  RecoveryReport report = roll_forward(home_, logs_);
  ASSERT_EQ(report.refused, std::vector<std::string>{path_});
  FDESC file;
  int status = 0;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(DBopen(file, path_, status, 0), 0);
  const std::string said =
      ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, open_status::unrepaired);
  EXPECT_NE(said.find("could not repair"), std::string::npos) << said;
  // The roll-forward itself still opens it; another start that finds it repaired lets it go.
  {
    const int was = LG_rollf_process;
    LG_rollf_process = 1;
    ASSERT_EQ(DBopen(file, path_, status, 0), 1);
    LG_rollf_process = was;
  }
  lg_last_position = logged;
  ASSERT_TRUE(filehdr_write_stamp(file));
  DBclose(file);
  report = roll_forward(home_, logs_);
  EXPECT_TRUE(report.refused.empty());
  ASSERT_EQ(DBopen(file, path_, status, 0), 1);
  EXPECT_EQ(DBread(file, "z", status), "not redone");
}

// The daemon that runs has every structural change of a logged file logged: a split writes its
// warm-start record to the log first and stamps the file with the record's place, so that a
// writer killed inside one leaves the next start the record that repairs it.
TEST_F(RollForward, TheRunningDaemonHasTheSplitsOfALoggedFileLoggedAndStamped) {
  ASSERT_TRUE(log_control()->flags.load() & log_flag::structural);
  for (int k = 0; k < 80; ++k)
    ASSERT_NO_FATAL_FAILURE(put(path_, "S" + std::to_string(k), std::string(90, 's')));
  ASSERT_EQ(lg_wait_written(false), 0);
  FDESC file;
  int status = 0;
  ASSERT_EQ(DBopen(file, path_, status, 0), 1);
  ASSERT_GT(*get_t30info(file, 4), 1);  // it did split
  const LogScan scan = scan_logs(logs_);
  const ScannedRecord* last = nullptr;
  for (const ScannedRecord& scanned : scan.records)
    if (scanned.record.kind == log_kind::structural && scanned.record.log_number == 42) last = &scanned;
  ASSERT_NE(last, nullptr) << "no split of the logged file is in the log";
  const LogPosition stamp = filehdr_read_stamp(file);
  EXPECT_EQ(stamp.log, last->log);
  EXPECT_EQ(stamp.position, last->position);
}

// A file that a process died changing is refused to every command until the next start, but a
// close, which runs from destructors too, gives back the locks it holds there without raising
// the refusal: the process goes on with its other work.
TEST_F(RollForward, AFileADeadWriterLeftIsRefusedButClosesQuietly) {
  set_pending_locks(&pending_lock_chain());  // a close gives back the locks taken through it
  put(path_, "k", "v");
  FDESC file;
  int status = 0;
  ASSERT_EQ(DBopen(file, path_, status, 0), 1);
  (void)DBReadLock(file, "k", status, 0x12000, true);
  ASSERT_EQ(status, 0);
  ASSERT_TRUE(lockchain_has(&file, "k"));
  ASSERT_TRUE(lg_mark_dead_writer(file.device, file.inode));
  EXPECT_THROW((void)DBwrite(file, "k2", "x", 0, status), FatalUnwind);
  EXPECT_NO_THROW(DBclose(file));
  lg_clear_unrepaired();
  set_pending_locks(nullptr);
}

TEST_F(RollForward, SplitsMadeByTheRedoAreNeitherLoggedNorStamped) {
  log_control()->flags.fetch_or(log_flag::structural);
  using namespace log_kind;
  log(tx_begin, 12);
  for (int k = 0; k < 80; ++k) log(tx_write, 12, "S" + std::to_string(k), std::string(90, 's'));
  log(commit_start, 12);
  ASSERT_EQ(lg_wait_written(true), 0);
  const std::size_t logged = scan_logs(logs_).records.size();
  // The second roll-forward finds what the first decided, and redoes nothing again.
  for (const std::int64_t redone : {80, 0}) {
    const RecoveryReport report = roll_forward(home_, logs_);
    EXPECT_TRUE(report.refused.empty());
    EXPECT_EQ(report.changes, redone);
  }
  EXPECT_EQ(scan_logs(logs_).records.size(), logged);
  FDESC file;
  int status = 0;
  ASSERT_EQ(DBopen(file, path_, status, 0), 1);
  EXPECT_GT(*get_t30info(file, 4), 1);  // it did split
  EXPECT_EQ(filehdr_read_stamp(file).log, 0);
  const FileCheck check = check_file(path_);
  EXPECT_TRUE(check.ok()) << check.report();
  EXPECT_EQ(check.records.size(), 80u);
}

/// The log of structural changes as a daemon killed at the wrong moment leaves it: the record of
/// the first split after `armed` is written, but the daemon ends before its writer hears so, and
/// every record after that is refused.
class DaemonEndsAfterASplitRecord final : public StructuralLog {
 public:
  explicit DaemonEndsAfterASplitRecord(StructuralLog& log) : log_(log) {}
  bool covers(const FDESC& file) override { return log_.covers(file); }
  LogOutcome log(FDESC& file, const WarmRecord& record, STR key) override {
    if (ended) return LogOutcome::refused;
    if (!armed || record.code() != 12) return log_.log(file, record, key);
    ended = true;
    std::memcpy(&head_found, record.bytes().data() + 8, 8);
    const LogOutcome outcome = log_.log(file, record, key);
    return outcome == LogOutcome::written ? LogOutcome::unknown : outcome;
  }
  bool stamp(FDESC& file) override { return log_.stamp(file); }

  bool armed = false;
  bool ended = false;
  std::int64_t head_found = 0;  // the free chain's head that the split's record gives

 private:
  StructuralLog& log_;
};

// A split refused because the daemon ended before its record was known written wrote nothing,
// but its record is in the log. The writes after it take blocks from the free chain; the next
// start must not roll the file back to that record, or the free chain's head would name a
// block in use and the redo of the committed changes would fail on it.
TEST_F(RollForward, ASplitWhoseRecordTheDaemonWroteAsItDiedIsNotRolledBackOverLaterWrites) {
  log_control()->flags.fetch_or(log_flag::structural);
  ASSERT_TRUE(make_file(home_ + "/G", FileShape{.type = 30, .split_load = 200}));
  put(home_ + "/ZE.TRANS", "43",
      std::string("ACC") + mark::field + "G" + mark::field + "1" + mark::field + home_ + "/G");
  FDESC file;
  int status = 0;
  ASSERT_EQ(DBopen(file, home_ + "/G", status, 0), 1);
  ASSERT_TRUE(write_header_field(file, file.handle, header_field::log_id, 43));
  DBclose(file);
  DaemonEndsAfterASplitRecord log(structural_log());
  set_structural_log(&log);
  ASSERT_EQ(DBopen(file, home_ + "/G", status, 0), 1);
  // Splits, then merges that give overflow blocks back to the free chain.
  std::set<std::string> keys;
  for (int k = 0; k < 400; ++k) {
    keys.insert("R" + std::to_string(k));
    ASSERT_EQ(DBwrite(file, "R" + std::to_string(k), std::string(90, 'r'), 0, status), WriteResult::written);
  }
  for (int k = 10; k < 400; ++k) {
    keys.erase("R" + std::to_string(k));
    ASSERT_EQ(DBdelete(file, "R" + std::to_string(k), 0), WriteResult::written);
  }
  ASSERT_NE(read_free_head(file).value_or(0), 0);
  log.armed = true;
  // Writes until a split is refused, and as many again after it: they fill the groups, which
  // take blocks from the free chain.
  int refused_after = 0;  // the writes it took
  for (int k = 0; k < 2000 && (refused_after == 0 || k < 2 * refused_after); ++k) {
    keys.insert("S" + std::to_string(k));
    ASSERT_EQ(DBwrite(file, "S" + std::to_string(k), std::string(90, 's'), 0, status), WriteResult::written);
    if (refused_after == 0 && log.ended) refused_after = k + 1;
  }
  ASSERT_TRUE(log.ended);
  ASSERT_NE(read_free_head(file).value_or(0), log.head_found);
  DBclose(file);
  set_structural_log(nullptr);
  plug_log();
  ASSERT_EQ(lg_wait_written(true), 0);

  const RecoveryReport report = roll_forward(home_, logs_);
  EXPECT_TRUE(report.refused.empty());
  EXPECT_EQ(report.problems, 0);
  EXPECT_EQ(report.repairs, 0);
  const FileCheck check = check_file(home_ + "/G");
  EXPECT_TRUE(check.ok()) << check.report();
  EXPECT_EQ(check.unreachable, 0);
  std::set<std::string> found;
  for (const auto& [key, record] : check.records) found.insert(key);
  EXPECT_EQ(found, keys);
}

/// The kill rounds log much: four logs of KESTRUNE_LOG_MB megabytes each (8 unless set), which the
/// daemon reuses once the roll-forward and its checkpoints have passed them.
class KillRounds : public RollForward {
 protected:
  KillRounds() {
    const char* mb = std::getenv("KESTRUNE_LOG_MB");
    log_bytes_ = static_cast<std::uint32_t>(mb ? std::atoi(mb) : 8) << 20;
  }
  void SetUp() override {
    RollForward::SetUp();
    if (HasFatalFailure()) return;
    const auto fields = [](const std::vector<std::string>& parts) {
      std::string out;
      for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? std::string(1, mark::field) : "") + parts[i];
      return out;
    };
    for (const char* name : {"D_ZE_LOGS", "ZE_LOGS"})
      ASSERT_TRUE(make_file(home_ + "/" + name, FileShape{.type = 30}));
    put(home_ + "/D_ZE_LOGS", "LOG.NEXT", fields({"X", "5"}));
    put(home_ + "/D_ZE_LOGS", "LOGS.DIR", fields({"X", logs_}));
    for (int number = 1; number <= 4; ++number) {
      if (number > 1) {
        ASSERT_EQ(lg_create_log_file(logs_, number, log_bytes_), 0);
      }
      ASSERT_NO_FATAL_FAILURE(put(home_ + "/ZE_LOGS", std::to_string(number),
                                  fields({"", "", "", "", std::to_string(log_bytes_), "A"})));
    }
  }
};

/// Commits of a writer killed at random moments: after the roll-forward every acknowledged commit
/// is there, none is there in part, and the file is sound. KESTRUNE_KILLS sets the number of
/// rounds (scripts/recovery_soak.sh runs 200).
TEST_F(KillRounds, KilledWritersLoseNoAcknowledgedCommitAndLeaveNoneInPart) {
  const char* rounds_text = std::getenv("KESTRUNE_KILLS");
  const int rounds = rounds_text ? std::atoi(rounds_text) : 4;
  log_control()->flags.fetch_or(log_flag::durable | log_flag::structural);
  const std::string path = home_ + "/H";
  ASSERT_TRUE(make_file(path, FileShape{.type = 18, .modulus = 101, .separation = 4}));
  put(home_ + "/ZE.TRANS", "44",
      std::string("ACC") + mark::field + "H" + mark::field + "1" + mark::field + path);
  {
    FDESC file;
    int status = 0;
    ASSERT_EQ(DBopen(file, path, status, 0), 1);
    ASSERT_TRUE(write_header_field(file, file.handle, header_field::log_id, 44));
  }
  std::srand(static_cast<unsigned>(::getpid()));
  int next = 0;  // the first transaction number of the next writer
  int acknowledged = -1;
  for (int round = 0; round < rounds; ++round) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t writer = ::fork();
    if (writer == 0) {
      ::close(pipe_fds[0]);
      plug_transactions();
      FDESC file;
      int status = 0;
      if (DBopen(file, path, status, 0) != 1) ::_exit(2);
      for (int k = next;; ++k) {
        TXbegin(1, 1);
        const std::string record = "pair " + std::to_string(k);
        if (DBwrite(file, "A" + std::to_string(k), record, 0, status) != WriteResult::written ||
            DBwrite(file, "B" + std::to_string(k), record, 0, status) != WriteResult::written ||
            TXcommit(TX_active) != TxEnd::ended)
          ::_exit(4);
        if (::write(pipe_fds[1], &k, sizeof k) != sizeof k) ::_exit(5);
      }
    }
    ::close(pipe_fds[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + std::rand() % 80));
    ::kill(writer, SIGKILL);
    (void)wait_child(writer);
    int k = 0;
    while (::read(pipe_fds[0], &k, sizeof k) == sizeof k) acknowledged = std::max(acknowledged, k);
    ::close(pipe_fds[0]);

    ASSERT_NE(log_control()->state.load(), log_state::full) << "round " << round;
    // The next start: the log rolled forward into the file.
    const RecoveryReport report = roll_forward(home_, logs_);
    ASSERT_TRUE(report.refused.empty());
    const FileCheck check = check_file(path);
    ASSERT_TRUE(check.ok()) << check.report();
    int highest = -1;
    for (int j = 0; j <= acknowledged + 1000; ++j) {
      const bool a = check.records.count("A" + std::to_string(j)) != 0;
      const bool b = check.records.count("B" + std::to_string(j)) != 0;
      ASSERT_EQ(a, b) << "transaction " << j << " is there in part (round " << round << ", acknowledged "
                      << acknowledged << ", log damaged " << report.log_damaged << " at " << report.damaged_at
                      << ", redone " << report.transactions << ")";
      if (a) highest = j;
      if (j <= acknowledged) {
        ASSERT_TRUE(a) << "acknowledged transaction " << j << " is lost";
      }
    }
    next = highest + 1;
  }
}

TEST_F(RollForward, ATransactionBegunBeforeTheDaemonNowRunningCannotCommit) {
  struct Plugged {
    Plugged() { plug_transactions(); }
    ~Plugged() {
      if (TX_active) (void)TXrollback(TX_active);
      unplug_transactions();
    }
  } plugged;
  ASSERT_EQ(lg_create_log_file(logs_, 2, 1 << 20), 0);  // for the next daemon
  FDESC file;
  int status = 0;
  ASSERT_EQ(DBopen(file, path_, status, 0), 1);
  TXbegin(1, 1);
  const std::int32_t early = TX_active->id;
  ASSERT_EQ(DBwrite(file, "early", "e", 0, status), WriteResult::written);
  restart_daemon();
  ASSERT_EQ(log_control()->state.load(), log_state::accepting);
  EXPECT_EQ(run_in_layer(LayerKind::verb, [&] { (void)TXcommit(TX_active); }), msg::tx_before_daemon.number);
  if (TX_active) (void)TXrollback(TX_active);
  EXPECT_NE(TX_active ? TX_active->id : -1, early);
  // One begun under this daemon commits.
  TXbegin(1, 1);
  ASSERT_EQ(DBwrite(file, "late", "l", 0, status), WriteResult::written);
  EXPECT_EQ(TXcommit(TX_active), TxEnd::ended);
  (void)DBread(file, "early", status);
  EXPECT_NE(status, 0);
  EXPECT_EQ(DBread(file, "late", status), "l");
  DBclose(file);
}

TEST_F(RollForward, AWriterKilledWhilePuttingARecordLeavesNoTornRecordInTheLog) {
  using namespace log_kind;
  log(tx_begin, 20);
  LGCTL& control = *log_control();
  // One dies holding the buffer lock half way through copying a record; another after its
  // record was there, before the next one could link to it.
  for (const bool published : {false, true}) {
    const pid_t dead = ::fork();
    if (dead == 0) {
      if (published) {
        const std::uint32_t prev = control.prev_bp.load();
        if (lg_log_tx_send("u", "published", 42, tx_write, 20, 20) != 0) ::_exit(1);
        const std::uint32_t start = control.prev_bp.load(), end = control.bytes_put.load();
        LG_logbuf_lock();
        control.prev_bp.store(prev);
        control.pending_start.store(start);
        control.pending_end.store(end);
      } else {
        LG_logbuf_lock();
        const std::uint32_t start = control.bytes_put.load();
        control.pending_start.store(start);
        control.pending_end.store(start + 100);
        const std::span<std::byte> buffer = log_buffer();
        for (std::uint32_t i = 0; i < 50; ++i) buffer[(start + i) % control.buf_size] = std::byte{0x5A};
      }
      ::_exit(0);
    }
    ASSERT_EQ(wait_child(dead), 0);
  }
  log(tx_write, 20, "t", "whole");
  log(commit_start, 20);
  ASSERT_EQ(lg_wait_written(true), 0);
  const LogScan scan = scan_logs(logs_);
  EXPECT_FALSE(scan.damaged);
  EXPECT_EQ(scan.records.size(), 4u);
  const RecoveryReport report = roll_forward(home_, logs_);
  EXPECT_EQ(report.transactions, 1);
  int status = 0;
  EXPECT_EQ(read("t", status), "whole");
  EXPECT_EQ(read("u", status), "published");
}

/// Four writers of a logged, indexed file killed at random moments: in odd rounds one of them is
/// killed first and the others a moment later, in even rounds all at once. After each roll-forward
/// the file and its index are sound, every acknowledged commit is there and none is there in
/// part. KESTRUNE_KILLS sets the number of rounds.
TEST_F(KillRounds, FourKilledWritersOfAnIndexedFileLoseNoAcknowledgedCommit) {
  const char* rounds_text = std::getenv("KESTRUNE_KILLS");
  const int rounds = rounds_text ? std::atoi(rounds_text) : 4;
  log_control()->flags.fetch_or(log_flag::durable | log_flag::structural);
  const std::string path = home_ + "/I";
  ASSERT_TRUE(make_file(path, FileShape{.type = 18, .modulus = 31, .separation = 4}));
  put(home_ + "/ZE.TRANS", "45",
      std::string("ACC") + mark::field + "I" + mark::field + "1" + mark::field + path);
  {
    FDESC file;
    int status = 0;
    ASSERT_EQ(DBopen(file, path, status, 0), 1);
    ASSERT_EQ(create_index(file, IndexDefinition{.name = "I1", .definition = "1"}), index_result::done);
    ASSERT_TRUE(write_header_field(file, file.handle, header_field::log_id, 45));
  }
  std::srand(static_cast<unsigned>(::getpid()));
  constexpr int writers = 4;
  int next[writers] = {};
  int acknowledged[writers] = {-1, -1, -1, -1};
  const auto key = [](char half, int w, int k) {
    return std::string(1, half) + std::to_string(w) + "." + std::to_string(k);
  };
  for (int round = 0; round < rounds; ++round) {
    pid_t pids[writers];
    int pipes[writers][2];
    for (int w = 0; w < writers; ++w) {
      ASSERT_EQ(::pipe(pipes[w]), 0);
      pids[w] = ::fork();
      if (pids[w] == 0) {
        ::close(pipes[w][0]);
        plug_transactions();
        FDESC file;
        int status = 0;
        if (DBopen(file, path, status, 0) != 1) ::_exit(2);
        for (int k = next[w];; ++k) {
          TXbegin(1, 1);
          // The field the index holds changes with every pair.
          const std::string record = "v" + std::to_string(k % 7) + mark::field + std::to_string(k);
          if (DBwrite(file, key('A', w, k), record, 0, status) != WriteResult::written ||
              DBwrite(file, key('B', w, k), record, 0, status) != WriteResult::written ||
              TXcommit(TX_active) != TxEnd::ended)
            ::_exit(4);
          if (::write(pipes[w][1], &k, sizeof k) != sizeof k) ::_exit(5);
        }
      }
      ::close(pipes[w][1]);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30 + std::rand() % 100));
    if (round % 2 == 1) {
      ::kill(pids[std::rand() % writers], SIGKILL);
      std::this_thread::sleep_for(std::chrono::milliseconds(std::rand() % 50));
    }
    for (int w = 0; w < writers; ++w) ::kill(pids[w], SIGKILL);
    for (int w = 0; w < writers; ++w) {
      (void)wait_child(pids[w]);
      int k = 0;
      while (::read(pipes[w][0], &k, sizeof k) == sizeof k) acknowledged[w] = std::max(acknowledged[w], k);
      ::close(pipes[w][0]);
    }
    // A full log would leave the writers nothing to do: the round would prove nothing.
    ASSERT_NE(log_control()->state.load(), log_state::full) << "round " << round;
    // The next start: the log rolled forward.
    const RecoveryReport report = roll_forward(home_, logs_);
    ASSERT_TRUE(report.refused.empty());
    ASSERT_FALSE(report.log_damaged) << "at " << report.damaged_at << " (round " << round << ")";
    const FileCheck check = check_file(path);
    ASSERT_TRUE(check.ok()) << check.report();
    for (int w = 0; w < writers; ++w) {
      int highest = -1;
      for (int j = 0; j <= acknowledged[w] + 1000; ++j) {
        const bool a = check.records.count(key('A', w, j)) != 0;
        const bool b = check.records.count(key('B', w, j)) != 0;
        ASSERT_EQ(a, b) << "writer " << w << ", transaction " << j << " is there in part (round " << round
                        << ")";
        if (a) highest = j;
        if (j <= acknowledged[w]) {
          ASSERT_TRUE(a) << "writer " << w << ": acknowledged transaction " << j << " is lost";
        }
      }
      next[w] = highest + 1;
    }
    if (::testing::Test::HasFatalFailure()) return;
  }
}

/// A writer killed holding a WRITE latch may have left half a change: the process that takes the
/// latch over keeps a logged file from everybody until the roll-forward; an unlogged one goes on.
TEST_F(RollForward, ALoggedFileThatAWriterDiedChangingIsRefusedUntilTheRollForward) {
  const std::string unlogged = home_ + "/U";
  ASSERT_TRUE(make_file(unlogged, FileShape{.type = 30}));
  for (const std::string& path : {unlogged, path_}) {
    SCOPED_TRACE(path);
    Signal latched;
    const pid_t dies = run_child([&] {
      FDESC file;
      int status = 0;
      if (DBopen(file, path, status, 0) != 1) return 1;
      if (DBwsemp(file, 1, "k", true) != lock_status::granted) return 2;
      latched.notify();
      ::kill(::getpid(), SIGKILL);
      return 3;
    });
    latched.wait();
    ASSERT_EQ(wait_child(dies), 128 + SIGKILL);
    FDESC file;
    int status = 0;
    ASSERT_EQ(DBopen(file, path, status, 0), 1);
    if (path == unlogged) {
      EXPECT_EQ(DBwsemp(file, 1, "k", true), lock_status::granted);
      DBwsemv(file, 1);
      continue;
    }
    // The take-over is refused, and so is every later latch and open, until the roll-forward.
    EXPECT_THROW((void)DBwsemp(file, 1, "k", true), FatalUnwind);
    EXPECT_THROW((void)DBread(file, "k", status), FatalUnwind);
    FDESC other;
    EXPECT_EQ(DBopen(other, path, status, 0), 0);
    EXPECT_EQ(status, open_status::unrepaired);
    const RecoveryReport report = roll_forward(home_, logs_);
    EXPECT_TRUE(report.refused.empty());
    EXPECT_EQ(DBopen(other, path, status, 0), 1);
    EXPECT_EQ(DBwsemp(file, 1, "k", true), lock_status::granted);
    DBwsemv(file, 1);
    (void)DBread(file, "k", status);
    EXPECT_EQ(status, read_status::not_found);
  }
}

/// A writer of a logged file killed at a file call of its own, inside a write or the taking or
/// giving back of its overflow blocks: the process that next meets one of its WRITE latches keeps the file
/// from everybody, since nobody but the roll-forward may finish the change. The roll-forward repairs the file
/// from its warm-start record and redoes what was logged; every write the writer saw done is
/// there, and the file is sound.
TEST_F(RollForward, AWriterKilledInTheMiddleOfAChangeLeavesTheFileToTheRollForward) {
  constexpr int rounds = 10;
  set_log_directory(logs_);
  // Each start takes a log of its own.
  for (int number = 2; number <= rounds + 1; ++number)
    ASSERT_EQ(lg_create_log_file(logs_, number, 256 << 10), 0);
  log_control()->flags.fetch_or(log_flag::structural);
  int refused_rounds = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    const std::int32_t number = 60 + round;
    const std::string path = home_ + "/K" + std::to_string(round);
    // Static and dynamic files by turns: a dynamic file also counts the bytes its items hold.
    const FileShape shape =
        round % 2 ? FileShape{.type = 30} : FileShape{.type = 18, .modulus = 3, .separation = 2};
    ASSERT_TRUE(make_file(path, shape));
    ASSERT_NO_FATAL_FAILURE(
        put(home_ + "/ZE.TRANS", std::to_string(number),
            std::string("ACC") + mark::field + "K" + mark::field + "1" + mark::field + path));
    {
      FDESC file;
      int status = 0;
      ASSERT_EQ(DBopen(file, path, status, 0), 1);
      ASSERT_TRUE(write_header_field(file, file.handle, header_field::log_id, number));
      DBclose(file);
    }
    int done[2];
    ASSERT_EQ(::pipe(done), 0);
    // Records of up to three blocks, rewritten and deleted, so that overflow blocks are taken and
    // given back often; the kill falls later in each round.
    const pid_t writer = run_child([&] {
      ::close(done[0]);
      FDESC file;
      int status = 0;
      if (DBopen(file, path, status, 0) != 1) return 1;
      os::arm_fault(40 + 37 * round, os::FaultAction::kill, 0);
      for (int i = 0; i < 400; ++i) {
        const std::string key = "R" + std::to_string(i);
        const bool removes = i % 5 == 4;
        const WriteResult rc =
            removes ? DBdelete(file, "R" + std::to_string(i - 2), 0)
                    : DBwrite(file, key, std::string(60 + i % 7 * 400, 'a' + i % 26), 0, status);
        if (rc != WriteResult::written) return 2;
        const char index[4] = {static_cast<char>(i), static_cast<char>(i >> 8), 0, 0};
        if (::write(done[1], index, 4) != 4) return 3;
      }
      return 4;
    });
    ::close(done[1]);
    std::vector<int> seen;
    char index[4];
    while (::read(done[0], index, 4) == 4)
      seen.push_back(static_cast<unsigned char>(index[0]) | static_cast<unsigned char>(index[1]) << 8);
    ::close(done[0]);
    ASSERT_EQ(wait_child(writer), 128 + SIGKILL);

    // A survivor reads every record; it meets whatever latch the writer held.
    bool refused = false;
    try {
      FDESC file;
      int status = 0;
      if (DBopen(file, path, status, 0) != 1) {
        EXPECT_EQ(status, open_status::unrepaired);
        refused = true;
      } else {
        for (int i = 0; i < 400; ++i) (void)DBread(file, "R" + std::to_string(i), status);
        DBclose(file);
      }
    } catch (const FatalUnwind& unwound) {
      EXPECT_EQ(unwound.status, msg::recovery_dead_writer.number);
      refused = true;
    }
    if (refused) {
      ++refused_rounds;
      FDESC other;
      int status = 0;
      EXPECT_EQ(DBopen(other, path, status, 0), 0);
      EXPECT_EQ(status, open_status::unrepaired);
    }
    // The next start rolls the log forward into the file, in a segment made anew.
    ASSERT_EQ(lg_wait_written(true), 0);
    ASSERT_NO_FATAL_FAILURE(start_anew());
    ASSERT_EQ(log_control()->recovery_state.load(), 0);
    ASSERT_TRUE(recover_once(home_));
    log_control()->flags.fetch_or(log_flag::structural);
    const FileCheck check = check_file(path);
    ASSERT_TRUE(check.ok()) << check.report();
    std::set<int> present;
    for (const int i : seen) {
      if (i % 5 == 4)
        present.erase(i - 2);
      else
        present.insert(i);
    }
    for (const int i : present) {
      const auto found = check.records.find("R" + std::to_string(i));
      ASSERT_NE(found, check.records.end()) << "write " << i << " was done and is lost";
      EXPECT_EQ(found->second, std::string(60 + i % 7 * 400, 'a' + i % 26));
    }
    FDESC file;
    int status = 0;
    ASSERT_EQ(DBopen(file, path, status, 0), 1);
    EXPECT_EQ(DBwrite(file, "after", "usable", 0, status), WriteResult::written);
    DBclose(file);
  }
  EXPECT_GT(refused_rounds, 0);
}

/// The warm-start table: scans later than the stamp choose the one change that a repair acts on.
TEST_F(RollForward, WarmStartActsOnTheLastChangeLaterThanTheStamp) {
  FDESC file;
  int status = 0;
  ASSERT_EQ(DBopen(file, path_, status, 0), 1);
  lg_last_position = {1, 600};
  ASSERT_TRUE(filehdr_write_stamp(file));
  TXwarm_reset();
  // A kind with no repair of its own: repairing it only stamps the file.
  std::vector<std::byte> record(8);
  const std::int32_t code = 99;
  std::memcpy(record.data(), &code, 4);
  EXPECT_EQ(TXwarm(file, {}, {}, {1, 600}), 0);  // at the stamp: not stored
  EXPECT_EQ(TXwarm(file, {}, record, {1, 600}), 0);
  EXPECT_EQ(filehdr_read_stamp(file).position, 600u);
  EXPECT_EQ(TXwarm(file, {}, {}, {1, 700}), 0);
  EXPECT_EQ(TXwarm(file, {}, {}, {2, 100}), 0);  // a later log wins over a greater position
  EXPECT_EQ(TXwarm(file, {}, record, {1, 700}), 0);
  EXPECT_EQ(filehdr_read_stamp(file).log, 1);
  EXPECT_EQ(TXwarm(file, {}, record, {2, 100}), 0);
  EXPECT_EQ(filehdr_read_stamp(file).log, 2);
  EXPECT_EQ(filehdr_read_stamp(file).position, 100u);
}

}  // namespace
}  // namespace kestrune::testing
