// An installation whose logs lie on a raw device: the daemon writes them there, fills one and
// goes on in the next, gives the full one back in its own area, comes back after a restart,
// archives to tape; a reuse cut short anywhere is finished from its journal, and a device that
// holds a log already is not written over.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/str.h"
#include "file/header.h"
#include "file/header_io.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "fileorg/plug/plug.h"
#include "host/seams/log_seams.h"
#include "log/control.h"
#include "log/log_file.h"
#include "log/put.h"
#include "log/raw_device.h"
#include "log/roll_forward.h"
#include "nls/session/session.h"
#include "os/fault.h"
#include "os/tape/tape.h"
#include "platform/fixture.h"
#include "recovery/log_status.h"
#include "recovery/log_tape.h"
#include "support/file_maker.h"
#include "support/logged_home.h"
#include "support/loop_device.h"
#include "support/process_state.h"

namespace kestrune::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t log_size = 64 << 10;

std::string fields(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? std::string(1, mark::field) : "") + parts[i];
  return out;
}

std::string field_of(const std::string& record, int n) {
  std::size_t from = 0;
  for (int i = 1; i < n; ++i) {
    from = record.find(mark::field, from);
    if (from == std::string::npos) return {};
    ++from;
  }
  const std::size_t to = record.find(mark::field, from);
  return record.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

/// Logs on a loop device: LOGS.DIR for the trace, the journal and the checkpoint, LOGS.RAWDIR for
/// the logs, two logs of 64 KB, and a logged file F.
class RawLoggedHome : public Installation {
 protected:
  void SetUp() override {
    device_ = std::make_unique<LoopDevice>(dir_ / "disk", 2 << 20);
    if (device_->path().empty()) GTEST_SKIP() << "no raw log device: " << device_->why();
    home_ = dir_ / "home";
    ConfigRecord config = default_config();
    config.logging = 1;
    config.nls_on = 0;
    NLSon = 0;
    make_home(home_, config);
    use_home(home_);
    logs_ = home_ + "/logs";
    fs::create_directory(logs_);
    ASSERT_TRUE(start_process());
    plug_file_organisations();
    plug_log();
    for (const char* name : {"D_ZE_LOGS", "ZE_LOGS", "ZE.TRANS", "&DEVICE&"})
      ASSERT_TRUE(make_file(home_ + "/" + name, FileShape{.type = 30})) << name;
    // F splits as it grows: its splits' records come among its writes, and the daemon's
    // checkpoints reach it while a split waits for its record.
    ASSERT_TRUE(make_file(home_ + "/F", FileShape{.type = 30}));
    put("D_ZE_LOGS", "LOG.NEXT", fields({"X", "3"}));
    put("D_ZE_LOGS", "LOGS.DIR", fields({"X", logs_}));
    put("D_ZE_LOGS", "LOGS.RAWDIR", fields({"X", device_->path()}));
    put("D_ZE_LOGS", "ARCHIVE", fields({"X", "FALSE"}));
    put("D_ZE_LOGS", "CHECKPOINT", fields({"X", "FALSE"}));
    put("ZE.TRANS", "42", fields({"ACC", "F", "1", home_ + "/F"}));
    FDESC file;
    int status = 0;
    ASSERT_EQ(DBopen(file, home_ + "/F", status, 0), 1);
    ASSERT_TRUE(write_header_field(file, file.handle, header_field::log_id, 42));
    DBclose(file);
    forget_raw_state();
    if (!make_logs_) return;
    ASSERT_EQ(lg_make_log(logs_, 1, log_size), 0);
    ASSERT_EQ(lg_make_log(logs_, 2, log_size), 0);
    if (daemon_wanted_) start_daemon();
  }
  void TearDown() override {
    stop_daemon();
    unplug_log();
    unplug_file_organisations();
    forget_raw_state();
    Installation::TearDown();
    device_.reset();
  }
  static void forget_raw_state() {
    std::size_t ignored = 0;
    (void)LG_get_rawpathlen(ignored);
    for (std::int32_t n = 1; n < 20; ++n) lg_raw_forget(n);
  }

  void start_daemon() {
    daemon_ = ::fork();
    if (daemon_ == 0) {
      const std::string path =
          (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "zelogd").string();
      ::execl(path.c_str(), "zelogd", "-d", logs_.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ASSERT_TRUE(await_log_accepting());
  }
  void stop_daemon() {
    if (daemon_ <= 0) return;
    ::kill(daemon_, SIGTERM);
    (void)wait_child(daemon_);
    daemon_ = 0;
  }

  void put(const char* file, STR key, STR record) {
    FDESC f;
    int status = 0;
    ASSERT_EQ(DBopen(f, home_ + "/" + file, status, 0), 1);
    ASSERT_EQ(DBwrite(f, key, record, 0, status), WriteResult::written);
    DBclose(f);
  }
  void remove(const char* file, STR key) {
    FDESC f;
    int status = 0;
    ASSERT_EQ(DBopen(f, home_ + "/" + file, status, 0), 1);
    (void)DBdelete(f, key, 0);
    DBclose(f);
  }
  std::string get(const char* file, STR key) {
    FDESC f;
    int status = 0;
    EXPECT_EQ(DBopen(f, home_ + "/" + file, status, 0), 1);
    std::string record = DBread(f, key, status);
    DBclose(f);
    return status == 0 ? record : "(none)";
  }
  /// Writes records K<from> to K<to - 1> of F, logged, and waits until they are in the log.
  void write_records(int from, int to) {
    FDESC file;
    int status = 0;
    ASSERT_EQ(DBopen(file, home_ + "/F", status, 0), 1);
    for (int i = from; i < to; ++i)
      ASSERT_EQ(DBwrite(file, "K" + std::to_string(i), std::string(400, 'a' + i % 26), 0, status),
                WriteResult::written);
    DBclose(file);
    ASSERT_EQ(lg_wait_written(false), 0);
  }
  std::string device_bytes(std::int64_t offset, std::size_t count) {
    std::string bytes(count, '\0');
    std::ifstream in(device_->path(), std::ios::binary);
    in.seekg(offset);
    in.read(bytes.data(), static_cast<std::streamsize>(count));
    return bytes;
  }
  static std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
  }
  /// The records of log `number` of the device.
  std::vector<std::string> records_of(std::int32_t number) {
    std::vector<std::string> out;
    LGFILE log;
    EXPECT_EQ(LG_open(number, log), 0) << number;
    EXPECT_TRUE(log.on_device);
    std::string record;
    while (LG_read(log, record, 0xFF) == 0) out.push_back(record);
    (void)LG_close(log);
    return out;
  }

  std::unique_ptr<LoopDevice> device_;
  std::string logs_;
  pid_t daemon_ = 0;
  bool make_logs_ = true, daemon_wanted_ = true;
};

TEST_F(RawLoggedHome, TheDaemonFillsALogOnTheDeviceGivesItBackInItsAreaAndComesBackAfterARestart) {
  EXPECT_EQ(get("ZE_LOGS", "1"), fields({"", "", "", "", std::to_string(log_size), "A", "0"}));
  EXPECT_EQ(get("ZE_LOGS", "2"),
            fields({"", "", "", "", std::to_string(log_size), "A", std::to_string(log_size)}));
  EXPECT_EQ(log_control()->active_log.load(), 1);
  EXPECT_EQ(log_control()->filesize.load(), log_size);

  // Records and the splits they cause until log 1 is full and the daemon goes on in log 2, a
  // few more there; its checkpoint, reaching F while F splits, gives log 1 back as log 3 in the
  // same area.
  int next = 0;
  for (; next < 300 && log_control()->active_log.load() == 1; next += 10) write_records(next, next + 10);
  write_records(next, next + 10);
  EXPECT_EQ(log_control()->active_log.load(), 2);
  EXPECT_TRUE(await([&] { return field_of(get("ZE_LOGS", "1"), 6) == "R"; }, daemon_wait));
  EXPECT_EQ(get("ZE_LOGS", "3"), fields({"", "", "", "", std::to_string(log_size), "A", "0"}));
  EXPECT_EQ(field_of(get("D_ZE_LOGS", "LOG.NEXT"), 2), "4");
  const std::string header = device_bytes(0, 512);
  EXPECT_EQ(u32_at(header, 20), 3u);
  EXPECT_EQ(header.substr(4, 4), std::string("lg3") + '\0');
  EXPECT_EQ(u32_at(header, 32), 0x01u) << "fresh";
  EXPECT_EQ(device_bytes(512, log_size - 512), std::string(log_size - 512, '\0'));
  // What the daemon wrote past log 1 is in log 2, from its start.
  const std::vector<std::string> in_two = records_of(2);
  ASSERT_FALSE(in_two.empty());

  // A restart: the daemon stops cleanly, starts again on the device and takes its fresh log.
  stop_daemon();
  start_daemon();
  const std::int32_t active = log_control()->active_log.load();
  EXPECT_GE(active, 3);
  write_records(300, 310);
  const auto written = [](const LogRecord& r, const char* key) {
    return r.kind == log_kind::write && r.data1 == key;
  };
  bool in_log = false;
  for (const std::string& text : records_of(active)) {
    const std::optional<LogRecord> record = parse_log_record(text);
    ASSERT_TRUE(record);
    in_log = in_log || written(*record, "K309");
  }
  EXPECT_TRUE(in_log);
  // The roll-forward reads the device's logs: the records written after the restart are there.
  const LogScan scan = scan_logs(logs_);
  EXPECT_FALSE(scan.damaged);
  bool scanned = false;
  for (const ScannedRecord& record : scan.records)
    scanned = scanned || (record.log == active && written(record.record, "K309"));
  EXPECT_TRUE(scanned);
  // Every log that has not been released lies in one of the two areas.
  for (const LGSTATENT& log : LG_stat(logs_).value_or(std::vector<LGSTATENT>{})) {
    const std::string offset = field_of(get("ZE_LOGS", std::to_string(log.number)), 7);
    EXPECT_TRUE(offset == "0" || offset == std::to_string(log_size)) << log.number << " at " << offset;
  }
}

TEST_F(RawLoggedHome, TheDeviceLogIsArchivedToTape) {
  ASSERT_TRUE(os::make_tape_image(dir_ / "A.tape", 0).ok());
  std::vector<std::string> device(18);
  device[0] = "archive";
  device[1] = device[5] = dir_ / "A.tape";
  device[3] = "DT";
  put("&DEVICE&", "A", fields(device));
  put("D_ZE_LOGS", "ARCHIVE", fields({"X", "TRUE", "A"}));
  stop_daemon();
  start_daemon();
  const std::int32_t number = log_control()->active_log.load();
  write_records(0, 40);
  const std::vector<std::string> on_device = records_of(number);
  ASSERT_GE(on_device.size(), 40u);
  stop_daemon();

  Archive_Devicelist = "A";
  ASSERT_EQ(LG_devices_init(), 0);
  set_log_tape_answer([]() -> std::optional<std::string> { return std::string("q"); });
  std::unique_ptr<LogTape> reader;
  ASSERT_EQ(LG_opentape(number, reader, log_tape_mode::read_checked), 0);
  std::vector<std::string> on_tape;
  std::string record;
  while (LG_readtape(reader, record, 0xFF) == 0) on_tape.push_back(record);
  (void)lg_tape_finished(reader);
  set_log_tape_answer(nullptr);
  Archive_Devicelist.clear();
  EXPECT_EQ(on_tape, on_device) << "the tape holds the records of the log on the device";
}

class RawReuse : public RawLoggedHome {
 protected:
  void SetUp() override {
    daemon_wanted_ = false;
    RawLoggedHome::SetUp();
  }
  /// Log 1 written and given up, log 2 fresh; LOG.NEXT 3; no reuse pending.
  void released_log_one() {
    LGFILE log;
    log.number = 1;
    log.size = log_size;
    log.end_mark = 4096;
    const std::array<char, log_header_size> header = lg_header_bytes(log);
    {
      std::fstream disk(device_->path(), std::ios::binary | std::ios::in | std::ios::out);
      disk.write(header.data(), header.size());
    }
    put("ZE_LOGS", "1", fields({"1", "2", "3", "4", std::to_string(log_size), "F", "0"}));
    remove("ZE_LOGS", "3");
    put("D_ZE_LOGS", "LOG.NEXT", fields({"X", "3"}));
    fs::remove(logs_ + "/logreuse");
    forget_raw_state();
  }
  bool reused_as_three() {
    LGFILE log;
    if (LG_open(3, log) != 0) return false;
    const bool fresh =
        log.on_device && log.base == 0 && (log.state & log_file_state::fresh) && log.size == log_size;
    (void)LG_close(log);
    return fresh && get("ZE_LOGS", "3") == fields({"", "", "", "", std::to_string(log_size), "A", "0"}) &&
           field_of(get("ZE_LOGS", "1"), 6) == "R" && field_of(get("D_ZE_LOGS", "LOG.NEXT"), 2) == "4" &&
           device_bytes(512, 4096) == std::string(4096, '\0');
  }
  bool untouched() {
    forget_raw_state();
    LGFILE log;
    if (LG_open(1, log) != 0) return false;
    const bool same = log.state == 0 && log.end_mark == 4096;
    (void)LG_close(log);
    return same && field_of(get("ZE_LOGS", "1"), 6) == "F" && get("ZE_LOGS", "3") == "(none)" &&
           field_of(get("D_ZE_LOGS", "LOG.NEXT"), 2) == "3";
  }
};

TEST_F(RawReuse, AReuseCutShortAtAnyFileCallIsFinishedFromItsJournal) {
  released_log_one();
  os::reset_file_calls();
  ASSERT_EQ(LG_reuse(1, 0), 0);
  const std::int64_t calls = os::file_calls();
  ASSERT_TRUE(reused_as_three());
  int finished = 0;
  for (std::int64_t nth = 1; nth <= calls; ++nth) {
    released_log_one();
    os::arm_fault(nth, os::FaultAction::fail, EIO);
    const int rc = LG_reuse(1, 0);
    os::disarm_fault();
    if (rc == 0) {
      EXPECT_TRUE(reused_as_three()) << nth;
      continue;
    }
    forget_raw_state();
    ASSERT_EQ(LG_recovery_reuse(), 0) << nth;
    forget_raw_state();
    const bool done = reused_as_three();
    if (done) ++finished;
    EXPECT_TRUE(done || untouched()) << "after a failure at file call " << nth;
  }
  EXPECT_GT(finished, 0) << "some failures came after the journal, and the journal finished them";
}

TEST_F(RawReuse, AReuseWithoutTheJournalAndItsChecks) {
  released_log_one();
  // Log 2 is fresh: a reuse asked for by the daemon refuses it, one on the device without the
  // checks takes it.
  EXPECT_EQ(LG_reuse(2, 0), -1);
  ASSERT_EQ(lg_raw_reuse(2), 0);
  EXPECT_FALSE(fs::exists(logs_ + "/logreuse")) << "no journal";
  EXPECT_EQ(get("ZE_LOGS", "3"),
            fields({"", "", "", "", std::to_string(log_size), "A", std::to_string(log_size)}));
  EXPECT_EQ(field_of(get("ZE_LOGS", "2"), 6), "R");
  EXPECT_EQ(u32_at(device_bytes(log_size, 512), 20), 3u);
  // The status letters keep the area.
  ASSERT_EQ(LG_update_zelogs(3, log_letter::current), 0);
  EXPECT_EQ(field_of(get("ZE_LOGS", "3"), 7), std::to_string(log_size));
  EXPECT_EQ(lg_log_exists(3), 1);
  EXPECT_EQ(lg_log_exists(2), 0);
}

class AnotherInstallationsDevice : public RawLoggedHome {
 protected:
  void SetUp() override {
    make_logs_ = false;
    RawLoggedHome::SetUp();
  }
};

TEST_F(AnotherInstallationsDevice, ItsLogsAreNotWrittenOver) {
  // Another installation's log 7 lies at the device's start.
  LGFILE other;
  other.number = 7;
  other.size = log_size;
  other.end_mark = 9000;
  const std::array<char, log_header_size> header = lg_header_bytes(other);
  {
    std::fstream disk(device_->path(), std::ios::binary | std::ios::in | std::ios::out);
    disk.write(header.data(), header.size());
  }
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(lg_make_log(logs_, 1, log_size), -8);
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ(get("ZE_LOGS", "1"), "(none)");
  EXPECT_EQ(device_bytes(0, 512), std::string(header.data(), header.size()));
  // Past the device's end, or larger than it: refused as well.
  put("ZE_LOGS", "1", fields({"", "", "", "", std::to_string(log_size), "A", std::to_string(log_size)}));
  forget_raw_state();
  EXPECT_EQ(lg_make_log(logs_, 2, 4 << 20), -8);
  EXPECT_EQ(get("ZE_LOGS", "2"), "(none)");
}

}  // namespace
}  // namespace kestrune::testing
