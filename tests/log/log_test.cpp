// The log buffer, the log daemon and the log files: records as they are put, their way through
// the daemon to disk, and reading them back up to the first damage.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "base/messages/catalogue.h"
#include "base/msg.h"
#include "file/descriptor.h"
#include "file/header.h"
#include "file/header_io.h"
#include "file/open/index_map.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "log/control.h"
#include "log/log_file.h"
#include "log/put.h"
#include "log/roll_forward.h"
#include "log/trace.h"
#include "platform/fixture.h"
#include "platform/segments/system_segment.h"
#include "support/file_maker.h"
#include "support/logged_home.h"
#include "support/process_state.h"

namespace kestrune::testing {
namespace {

namespace fs = std::filesystem;

std::string zelogd() { return (fs::read_symlink("/proc/self/exe").parent_path() / "zelogd").string(); }

TEST(LogRecord, TextFormAndChecksum) {
  // The delete of "abc" in file 7 outside a transaction.
  const std::string record = lg_build_record("abc", "", 7, log_kind::remove, 0);
  EXPECT_EQ(record, std::string("540\xFF"
                                "2\xFF"
                                "7\xFF"
                                "RSVD\xFF"
                                "3*0\xFF"
                                "abc\xFF\xFF"));
  EXPECT_EQ(record.size(), 22u);
  // Neither the tag nor data 2 counts in the checksum.
  const std::string tagged = lg_build_record("abc", "payload", 7, log_kind::remove, 41);
  const std::string untagged = lg_build_record("abc", "PAYLOAD", 7, log_kind::remove, 0);
  EXPECT_EQ(tagged.substr(0, tagged.find('\xFF')), untagged.substr(0, untagged.find('\xFF')));
  const std::string empty = lg_build_record("", "", 0, log_kind::tx_begin, 3);
  EXPECT_NE(empty.find("0*0\xFF\xFF\xFF"), std::string::npos);

  const auto parsed = parse_log_record(lg_build_record("id\xFEx", "rec\xFFord", 12, log_kind::tx_write, 9));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->kind, log_kind::tx_write);
  EXPECT_EQ(parsed->log_number, 12);
  EXPECT_EQ(parsed->tag, 9);
  EXPECT_EQ(parsed->data1, "id\xFEx");
  EXPECT_EQ(parsed->data2, "rec\xFFord");
  EXPECT_EQ(parse_log_record(record)->tag, 0);
}

TEST(LogRecord, DamageIsFound) {
  const std::string good = lg_build_record("abc", "def", 7, log_kind::write, 0);
  std::string flipped = good;
  flipped[flipped.find("abc")] = 'x';  // data 1 is summed
  std::string cut = good.substr(0, good.size() - 2);
  std::string longer = good + "z";
  for (const std::string& bad : {flipped, cut, longer, std::string("garbage")})
    EXPECT_FALSE(parse_log_record(bad)) << bad;
}

/// The messages printed while it lives, by number, instead of printing them.
class HeardMessages {
 public:
  HeardMessages() {
    heard().clear();
    set_message_diversion([](int number, std::string_view text) {
      heard().emplace_back(number, std::string(text));
      return true;
    });
  }
  ~HeardMessages() { set_message_diversion(nullptr); }
  HeardMessages(const HeardMessages&) = delete;
  HeardMessages& operator=(const HeardMessages&) = delete;

  /// The texts of message `number`, in order.
  std::vector<std::string> of(int number) const {
    std::vector<std::string> texts;
    for (const auto& [n, text] : heard())
      if (n == number) texts.push_back(text);
    return texts;
  }

 private:
  static std::vector<std::pair<int, std::string>>& heard() {
    static std::vector<std::pair<int, std::string>> messages;
    return messages;
  }
};

class LogFiles : public Installation {};

TEST_F(LogFiles, CreateOpenAndRefuse) {
  const std::string dir = home_ + "/logs";
  fs::create_directory(dir);
  // The zero blocks after the header; making a log says nothing on standard error.
  const struct {
    std::int32_t number;
    std::uint32_t size;
    std::uintmax_t made;
  } sizes[] = {{1, 2048, 2048}, {2, 1000, 1024}, {5, 512, 512}, {6, 8192, 8192}};
  for (const auto& c : sizes) {
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(lg_create_log_file(dir, c.number, c.size), 0) << c.size;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.size;
    EXPECT_EQ(fs::file_size(dir + "/lg" + std::to_string(c.number)), c.made) << c.size;
  }
  fs::remove(dir + "/lg5");
  fs::remove(dir + "/lg6");
  // An existing log is left alone.
  EXPECT_EQ(lg_create_log_file(dir, 1, 512), -1);
  EXPECT_EQ(fs::file_size(dir + "/lg1"), 2048u);

  LGFILE log;
  ASSERT_EQ(lg_open_file(dir, 1, log), 0);
  EXPECT_EQ(log.size, 2048u);
  EXPECT_EQ(log.state, log_file_state::fresh);
  EXPECT_EQ(log.current, log_header_size);
  EXPECT_EQ(LG_close(log), 0);

  // A directory of a log's name is no log, and is not tried.
  fs::create_directory(dir + "/lg7");
  // A log under another number's name is not that log.
  fs::copy_file(dir + "/lg1", dir + "/lg3");
  LGFILE other;
  EXPECT_EQ(lg_open_file(dir, 3, other), -1);
  {
    const HeardMessages heard;
    const auto logs = LG_stat(dir);
    ASSERT_TRUE(logs);
    ASSERT_EQ(logs->size(), 2u);
    EXPECT_EQ((*logs)[0].number, 1);
    EXPECT_EQ((*logs)[1].number, 2);
    // Tried twice, and left out.
    EXPECT_EQ(heard.of(msg::log_header_wrong.number).size(), 2u);
    EXPECT_TRUE(heard.of(msg::log_opened_on_retry.number).empty());
    EXPECT_TRUE(heard.of(msg::log_open_failed.number).empty());
  }
  // Log 4 is still being made when the listing first comes to it: it is listed at the second
  // attempt, and that is said. The maker finishes it while the listing waits to try again.
  fs::remove(dir + "/lg3");
  { std::ofstream(dir + "/lg4") << "partial"; }
  const pid_t lister = static_cast<pid_t>(::syscall(SYS_gettid));
  std::thread maker([&] {
    EXPECT_TRUE(await([&] { return sleeps_for_a_time(lister); }, std::chrono::seconds(60)))
        << "the listing never waited to try log 4 again";
    fs::remove(dir + "/lg4");
    EXPECT_EQ(lg_create_log_file(dir, 4, 512), 0);
  });
  const HeardMessages heard;
  const auto logs = LG_stat(dir);
  maker.join();
  ASSERT_TRUE(logs);
  std::vector<std::int32_t> numbers;
  for (const LGSTATENT& log : *logs) numbers.push_back(log.number);
  EXPECT_EQ(numbers, (std::vector<std::int32_t>{1, 2, 4}));
  ASSERT_EQ(heard.of(msg::log_opened_on_retry.number).size(), 1u);
  EXPECT_EQ(heard.of(msg::log_opened_on_retry.number)[0].rfind(
                "Log 4 could be opened only at the second attempt.", 0),
            0u);
  EXPECT_FALSE(LG_stat(dir + "/missing"));
}

/// Gives the log functions a log directory and a national-language switch.
class TestInstallation final : public LogInstallation {
 public:
  std::optional<std::string> log_dir() override { return dir; }
  std::optional<std::string> raw_path() override { return raw; }
  std::optional<std::vector<LogStatusRecord>> status_records() override { return records; }
  std::int32_t nls_switch() override { return nls; }
  std::optional<std::string> dir;
  std::optional<std::string> raw = std::string();
  std::optional<std::vector<LogStatusRecord>> records = std::vector<LogStatusRecord>{};
  std::int32_t nls = 0;
};

class LogLookup : public Installation {
 protected:
  void SetUp() override {
    home_ = dir_ / "home";
    ConfigRecord config = default_config();
    config.logging = 1;
    make_home(home_, config);
    use_home(home_);
    ASSERT_TRUE(start_process());
    logs_ = home_ + "/logs";
    fs::create_directory(logs_);
    set_log_installation(&installation_);
  }
  void TearDown() override {
    set_log_installation(nullptr);
    Installation::TearDown();
  }
  /// Log `number` with the header's state and NLS words as given.
  void make_log(std::int32_t number, std::uint32_t state, std::int32_t nls = 0) {
    ASSERT_EQ(lg_create_log_file(logs_, number, 1024), 0);
    LGFILE log;
    ASSERT_EQ(lg_open_file(logs_, number, log), 0);
    log.state = state;
    log.nls_mode = nls;
    ASSERT_EQ(LG_write_header(log), 0);
    ASSERT_EQ(LG_close(log), 0);
  }
  std::string logs_;
  TestInstallation installation_;
};

TEST_F(LogLookup, OpenByNumberNeedsTheLogDirectory) {
  make_log(3, log_file_state::fresh);
  LGFILE log;
  {
    const HeardMessages heard;
    EXPECT_EQ(LG_open(3, log), -1);
    EXPECT_EQ(heard.of(msg::log_dir_unknown.number).size(), 1u);
    EXPECT_FALSE(LG_stat());
  }

  installation_.dir = logs_;
  ASSERT_EQ(LG_open(3, log), 0);
  EXPECT_EQ(log.number, 3);
  EXPECT_EQ(log.size, 1024u);
  EXPECT_EQ(LG_close(log), 0);
  ASSERT_TRUE(LG_stat());
  EXPECT_EQ(LG_stat()->size(), 1u);
}

TEST_F(LogLookup, TheActiveLogsHeaderGivesItsSizeAndEndMark) {
  installation_.dir = logs_;
  make_log(3, 0x02);
  LGFILE log;
  ASSERT_EQ(lg_open_file(logs_, 3, log), 0);
  log.end_mark = 700;
  ASSERT_EQ(LG_write_header(log), 0);
  ASSERT_EQ(LG_close(log), 0);
  log_control()->active_log.store(3);
  std::int32_t active = 0;
  std::uint32_t size = 0, end = 0;
  EXPECT_EQ(lg_active_log(active), 0);
  EXPECT_EQ(active, 3);
  EXPECT_EQ(lg_read_header(size), 0);
  EXPECT_EQ(size, 1024u);
  EXPECT_EQ(lg_read_header_b(end), 0);
  EXPECT_EQ(end, 700u);
  // No such log: the open reports it.
  log_control()->active_log.store(9);
  const HeardMessages heard;
  EXPECT_EQ(lg_read_header(size), -1);
  EXPECT_EQ(lg_read_header_b(end), -1);
  EXPECT_EQ(heard.of(msg::log_open_failed.number).size(), 2u);
}

TEST_F(LogLookup, NextLogOfEachKindIsTheLowestWithThoseStateBits) {
  installation_.dir = logs_;
  make_log(1, 0x02);
  make_log(2, log_file_state::fresh);
  make_log(3, 0x08);
  make_log(4, log_file_state::fresh | 0x04);
  make_log(5, 0);
  make_log(6, log_file_state::fresh);
  const struct {
    int kind;
    int rc;
    std::int32_t number;
  } cases[] = {{1, 0, 2}, {6, 0, 1}, {8, 0, 3}, {0, 0, 5}, {3, -1, 0}, {2, -1, 0}};
  for (const auto& c : cases) {
    std::int32_t number = 0;
    EXPECT_EQ(LG_next_log(c.kind, number), c.rc) << c.kind;
    EXPECT_EQ(number, c.number) << c.kind;
  }
  // The fresh one with a daemon's mark is not merely fresh.
  std::int32_t number = 0;
  fs::remove(logs_ + "/lg2");
  fs::remove(logs_ + "/lg6");
  EXPECT_EQ(LG_next_log(logs_, 1, number), -1);
  fs::remove_all(logs_);
  EXPECT_EQ(LG_next_log(1, number), -1);
}

TEST_F(LogLookup, RollForwardRefusesALogOfAnotherLanguageSwitchUnlessFresh) {
  make_log(1, 0x02, 0);
  make_log(2, log_file_state::fresh, 0);
  make_log(3, 0x02, 1);
  installation_.nls = 1;
  LGFILE log;
  {
    const HeardMessages heard;
    EXPECT_EQ(LG_RFopen(logs_, 1, log), -1);
    EXPECT_EQ(heard.of(msg::log_nls_process.number).size(), 1u);
    EXPECT_NE(heard.of(msg::log_nls_process.number)[0].find("switch 1,"), std::string::npos);
    EXPECT_EQ(heard.of(msg::log_nls_log.number).size(), 1u);
    EXPECT_NE(heard.of(msg::log_nls_log.number)[0].find("written with 0:"), std::string::npos);
    EXPECT_EQ(log.fd, -1);
  }
  ASSERT_EQ(LG_RFopen(logs_, 2, log), 0);
  EXPECT_EQ(LG_close(log), 0);
  ASSERT_EQ(LG_RFopen(logs_, 3, log), 0);
  EXPECT_EQ(LG_close(log), 0);
  // Without a directory it opens through the installation's.
  installation_.dir = logs_;
  ASSERT_EQ(LG_RFopen(std::nullopt, 3, log), 0);
  EXPECT_EQ(LG_close(log), 0);

  // The roll-forward's scan stops at the refused log and reads nothing after it.
  installation_.nls = 0;
  const LogScan scan = scan_logs(logs_);
  EXPECT_TRUE(scan.damaged);
  EXPECT_EQ(scan.damaged_log, 3);
}

TEST_F(LogLookup, OnlyTheDaemonWithoutDurableCommitsOpensWithoutWriteThrough) {
  make_log(1, log_file_state::fresh);
  LGCTL* control = log_control();
  ASSERT_NE(control, nullptr);
  const struct {
    bool daemon;
    bool durable;
    bool write_through;
  } cases[] = {{false, false, true}, {false, true, true}, {true, false, false}, {true, true, true}};
  const std::int32_t was_pid = control->daemon_pid.load();
  const std::uint32_t was_flags = control->flags.load();
  for (const auto& c : cases) {
    control->daemon_pid.store(c.daemon ? ::getpid() : 0);
    if (c.durable)
      control->flags.fetch_or(log_flag::durable);
    else
      control->flags.fetch_and(~log_flag::durable);
    LGFILE log;
    ASSERT_EQ(lg_open_file(logs_, 1, log), 0);
    EXPECT_EQ(log.write_through, c.write_through) << c.daemon << c.durable;
    EXPECT_EQ(LG_close(log), 0);
  }
  control->daemon_pid.store(was_pid);
  control->flags.store(was_flags);
}

TEST_F(LogLookup, TheTraceFileTakesTheLogMessagesAndTheProcessOutput) {
  EXPECT_EQ(LG_init_trace("lgterr"), -1);  // the log directory is not known
  const std::string trace = logs_ + "/lgterr";
  const std::regex stamped(
      "\n[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}: "
      "Log 7 cannot be opened\\.");
  for (const int retain : {1, 0}) {
    { std::ofstream(trace) << "earlier\n"; }
    const pid_t child = run_child([&] {
      retain_lgterr = retain;
      if (LG_init_trace(logs_, "lgterr") != 0) return 1;
      LG_error(msg::log_open_failed, 7);
      std::fputs("said on standard error\n", stderr);
      std::fputs("said on standard output\n", stdout);
      std::fflush(stdout);
      return 0;
    });
    ASSERT_EQ(wait_child(child), 0);
    std::ifstream in(trace);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("earlier") != std::string::npos, retain == 1) << text;
    EXPECT_TRUE(std::regex_search(text, stamped)) << text;
    EXPECT_NE(text.find("said on standard error"), std::string::npos) << text;
    EXPECT_NE(text.find("said on standard output"), std::string::npos) << text;
  }
  // Without a trace file the same report is a warning.
  const HeardMessages heard;
  LG_error(msg::log_open_failed, 7);
  EXPECT_EQ(heard.of(msg::log_open_failed.number).size(), 1u);
}

/// An installation with transaction logging on, a log directory and a running daemon.
class LogDaemon : public Installation {
 protected:
  void SetUp() override {
    home_ = dir_ / "home";
    ConfigRecord config = default_config();
    config.logging = 1;
    config.log_block_size = 512;
    config.log_block_count = 4;  // a 2 KiB buffer: records wrap and go in pieces
    make_home(home_, config);
    use_home(home_);
    dir_logs_ = home_ + "/logs";
    fs::create_directory(dir_logs_);
    ASSERT_TRUE(start_process());
    control_ = log_control();
    ASSERT_NE(control_, nullptr);
  }
  void TearDown() override {
    stop_daemon();
    Installation::TearDown();
  }

  void start_daemon() {
    daemon_ = ::fork();
    if (daemon_ == 0) {
      ::execl(zelogd().c_str(), "zelogd", "-d", dir_logs_.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ASSERT_TRUE(await([this] { return control_->state.load() == log_state::accepting; }, daemon_wait));
  }
  void stop_daemon() {
    if (daemon_ <= 0) return;
    ::kill(daemon_, SIGTERM);
    int status = 0;
    ::waitpid(daemon_, &status, 0);
    daemon_ = 0;
  }
  void kill_daemon() {
    ::kill(daemon_, SIGKILL);
    int status = 0;
    ::waitpid(daemon_, &status, 0);
    daemon_ = 0;
  }

  /// Every record of log `number`, as texts, up to the first that does not chain on.
  std::vector<std::string> records(std::int32_t number, int* end = nullptr) {
    LGFILE log;
    EXPECT_EQ(lg_open_file(dir_logs_, number, log), 0);
    std::vector<std::string> out;
    std::string record;
    int rc;
    while ((rc = LG_read(log, record, 0xFF)) == 0) out.push_back(record);
    if (end) *end = rc;
    (void)LG_close(log);
    return out;
  }

  std::string dir_logs_;
  LGCTL* control_ = nullptr;
  pid_t daemon_ = 0;
};

TEST_F(LogDaemon, NoDaemonFailsAndLoggingOffDrops) {
  EXPECT_EQ(control_->state.load(), log_state::laid_out);
  EXPECT_EQ(LG_daemon_ok(), -1);
  // A daemon that was never started is not waited for.
  EXPECT_EQ(LG_log_data("k", "v", 3, log_kind::write), log_put::daemon_gone);
  control_->state.store(log_state::off);
  const std::uint32_t before = control_->bytes_put.load();
  EXPECT_EQ(LG_log_data("k", "v", 3, log_kind::write), 0);
  EXPECT_EQ(control_->bytes_put.load(), before);
  EXPECT_EQ(LG_daemon_ok(), 0);
}

TEST_F(LogDaemon, RecordsReachTheLogInOrderAcrossTheBufferEnd) {
  ASSERT_EQ(lg_create_log_file(dir_logs_, 1, 64 * 1024), 0);
  start_daemon();
  std::vector<std::string> sent;
  for (int i = 0; i < 60; ++i) {
    // Sizes that do not divide the buffer, so that headers fall across its end; the last one is
    // larger than the whole buffer and goes in pieces.
    const std::string data(i == 59 ? 5000 : 37 + i * 11, static_cast<char>('a' + i % 26));
    sent.push_back(lg_build_record("id" + std::to_string(i), data, 4, log_kind::write, 0));
    ASSERT_EQ(lg_put_record(sent.back(), 0, log_kind::write), 0);
  }
  // A structural record waits until it is synced: everything before it is on disk as well.
  sent.push_back(lg_build_record("k", "warm", 4, log_kind::structural, 0));
  ASSERT_EQ(lg_put_record(sent.back(), 0, log_kind::structural), 0);
  EXPECT_EQ(control_->synced_to.load(), control_->bytes_put.load());
  EXPECT_EQ(records(1), sent);
}

// A record larger than the buffer's free room but not than the whole buffer waits for the room
// and goes in whole: its writer, killed while it waits, has put none of it, and the records after
// it reach the log and read back, where a record cut between two pieces would stop every reader.
TEST_F(LogDaemon, AWriterKilledWhileItWaitsForRoomLeavesNoPartOfItsRecord) {
  ASSERT_EQ(lg_create_log_file(dir_logs_, 1, 64 * 1024), 0);
  start_daemon();
  ASSERT_EQ(::kill(daemon_, SIGSTOP), 0);  // the buffer is drained no more meanwhile
  std::vector<std::string> sent{lg_build_record("first", std::string(900, 'a'), 4, log_kind::write, 0)};
  ASSERT_EQ(lg_put_record(sent.back(), 0, log_kind::write), 0);
  const std::uint32_t put = control_->bytes_put.load();
  const std::string large = lg_build_record("large", std::string(1500, 'b'), 4, log_kind::write, 0);
  const std::uint32_t room = control_->buf_size - (put - control_->bytes_wr.load());
  ASSERT_GT(large.size() + log_record_header, room);
  ASSERT_LE(large.size() + log_record_header, control_->buf_size);
  const pid_t writer = run_child([&] { return lg_put_record(large, 0, log_kind::write); });
  ASSERT_TRUE(await([&] { return system_call(writer) == SYS_futex; })) << "the writer waits for room";
  ::kill(writer, SIGKILL);
  wait_child(writer);
  EXPECT_EQ(control_->bytes_put.load(), put) << "nothing of the record was put";
  ASSERT_EQ(::kill(daemon_, SIGCONT), 0);
  sent.push_back(lg_build_record("after", "x", 4, log_kind::write, 0));
  ASSERT_EQ(lg_put_record(sent.back(), 0, log_kind::write), 0);
  ASSERT_EQ(lg_wait_written(true), 0);
  EXPECT_EQ(records(1), sent);
}

TEST_F(LogDaemon, ALogTakenIsMarkedSoThatADaemonStartedAfterACrashTakesTheNext) {
  ASSERT_EQ(lg_create_log_file(dir_logs_, 1, 4096), 0);
  ASSERT_EQ(lg_create_log_file(dir_logs_, 2, 4096), 0);
  start_daemon();
  EXPECT_EQ(control_->active_log.load(), 1);
  ASSERT_EQ(LG_log_data("r", "x", 1, log_kind::write), 0);
  ASSERT_EQ(lg_wait_written(true), 0);
  const auto header = [&](std::int32_t number) {
    LGFILE log;
    EXPECT_EQ(lg_open_file(dir_logs_, number, log), 0);
    (void)LG_close(log);
    return log;
  };
  // Taken: no longer fresh, and written under the installation's language switch, which is the
  // one its engine processes run with.
  EXPECT_EQ(header(1).state & log_file_state::fresh, 0u);
  EXPECT_EQ(header(1).nls_mode, DBshmseg->config.nls_on ? 1 : 0);
  EXPECT_EQ(header(2).state, log_file_state::fresh);
  kill_daemon();
  control_->state.store(log_state::laid_out);
  start_daemon();
  EXPECT_EQ(control_->active_log.load(), 2);
  EXPECT_EQ(records(1).size(), 1u);  // the first log's record is still there
}

TEST_F(LogDaemon, FullLogSwitchesToTheNextAndNumbersGoOn) {
  ASSERT_EQ(lg_create_log_file(dir_logs_, 1, 4096), 0);
  ASSERT_EQ(lg_create_log_file(dir_logs_, 2, 4096), 0);
  start_daemon();
  int in_first = 0;
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(LG_log_data("r" + std::to_string(i), std::string(300, 'x'), 1, log_kind::write), 0);
    if (control_->active_log.load() == 1) ++in_first;
  }
  ASSERT_EQ(lg_put_record(lg_build_record("end", "", 1, log_kind::structural, 0), 0, log_kind::structural),
            0);
  EXPECT_EQ(control_->active_log.load(), 2);
  EXPECT_EQ(records(1).size() + records(2).size(), 21u);
  EXPECT_GT(records(1).size(), 0u);
  // A record larger than a whole log is refused.
  EXPECT_EQ(LG_log_data("big", std::string(5000, 'y'), 1, log_kind::write), log_put::too_large);

  // When every log is full, writers wait until a fresh one is there.
  std::atomic<int> written{0};
  std::thread writer([&] {
    for (int i = 0; i < 20; ++i)
      ASSERT_EQ(LG_log_data("f" + std::to_string(i), std::string(300, 'x'), 1, log_kind::write), 0);
    written = 1;
  });
  EXPECT_TRUE(await([this] { return control_->state.load() == log_state::full; }, std::chrono::seconds(3)));
  EXPECT_EQ(written.load(), 0);
  ASSERT_EQ(lg_create_log_file(dir_logs_, 3, 64 * 1024), 0);
  writer.join();
  EXPECT_EQ(written.load(), 1);
  EXPECT_EQ(control_->active_log.load(), 3);
}

TEST_F(LogDaemon, DeadDaemonFailsTheWriteInsteadOfWaiting) {
  ASSERT_EQ(lg_create_log_file(dir_logs_, 1, 64 * 1024), 0);
  start_daemon();
  // Stop the daemon where it stands, fill the buffer, and let a writer wait for room; then kill
  // the daemon: the waiting writer gives up with -6 and the next put with -3.
  ::kill(daemon_, SIGSTOP);
  std::atomic<int> waiting_rc{1};
  std::atomic<pid_t> writer_id{0};
  std::thread writer([&] {
    writer_id = ::gettid();
    waiting_rc = lg_put_record(lg_build_record("k", std::string(3000, 'z'), 1, log_kind::write, 0), 0,
                               log_kind::write);
  });
  EXPECT_TRUE(testing::await([&] { return writer_id.load() != 0; }));
  EXPECT_TRUE(testing::await_sleeping(writer_id.load())) << "the writer waits for room";
  EXPECT_EQ(waiting_rc.load(), 1);
  kill_daemon();
  writer.join();
  EXPECT_EQ(waiting_rc.load(), log_put::flush_failed);
  EXPECT_EQ(LG_log_data("k", "v", 1, log_kind::write), log_put::daemon_gone);
  EXPECT_EQ(control_->state.load(), log_state::gone);
  EXPECT_EQ(LG_daemon_ok(), -1);
}

TEST_F(LogDaemon, AnEarlierFlushDoesNotCountForALaterRecord) {
  ASSERT_EQ(lg_create_log_file(dir_logs_, 1, 64 * 1024), 0);
  start_daemon();
  ASSERT_EQ(lg_put_record(lg_build_record("a", "", 1, log_kind::structural, 0), 0, log_kind::structural), 0);
  // The daemon is stopped now: a second structural record must wait for it, not return at once
  // on what the first flush left behind.
  ::kill(daemon_, SIGSTOP);
  std::atomic<bool> returned{false};
  std::atomic<pid_t> writer_id{0};
  std::thread writer([&] {
    writer_id = ::gettid();
    EXPECT_EQ(lg_put_record(lg_build_record("b", "", 1, log_kind::structural, 0), 0, log_kind::structural),
              0);
    returned = true;
  });
  EXPECT_TRUE(testing::await([&] { return writer_id.load() != 0; }));
  EXPECT_TRUE(testing::await_sleeping(writer_id.load())) << "the writer waits for the flush";
  EXPECT_FALSE(returned.load());
  ::kill(daemon_, SIGCONT);
  writer.join();
  EXPECT_TRUE(returned.load());
  EXPECT_EQ(records(1).size(), 2u);
}

TEST_F(LogDaemon, ShutDownOnRequest) {
  ASSERT_EQ(lg_create_log_file(dir_logs_, 1, 64 * 1024), 0);
  start_daemon();
  EXPECT_TRUE(lg_post_request(log_request::shut_down));
  EXPECT_FALSE(lg_post_request(log_request::checkpoint));  // one is pending
  int status = 0;
  ASSERT_EQ(::waitpid(daemon_, &status, 0), daemon_);
  daemon_ = 0;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(control_->state.load(), log_state::down);
  // Data records are dropped, transaction records fail.
  EXPECT_EQ(LG_log_data("k", "v", 1, log_kind::write), 0);
  EXPECT_EQ(lg_log_tx_send("k", "v", 1, log_kind::tx_write, 5, 5), log_put::daemon_gone);
}

TEST_F(LogDaemon, TornAndDamagedLogsAreReadUpToTheDamage) {
  ASSERT_EQ(lg_create_log_file(dir_logs_, 1, 64 * 1024), 0);
  start_daemon();
  for (int i = 0; i < 5; ++i) ASSERT_EQ(LG_log_data("r" + std::to_string(i), "value", 1, log_kind::write), 0);
  ASSERT_EQ(lg_put_record(lg_build_record("s", "", 1, log_kind::structural, 0), 0, log_kind::structural), 0);
  stop_daemon();
  const std::vector<std::string> all = records(1);
  ASSERT_EQ(all.size(), 6u);
  const std::uint64_t third = log_header_size + (all[0].size() + 20) + (all[1].size() + 20);

  // A record whose body was changed: it is read, and its checksum shows the damage.
  {
    std::fstream f(dir_logs_ + "/lg1", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(third + 20 + all[2].find("r2")));
    f.put('X');
  }
  std::vector<std::string> read = records(1);
  ASSERT_EQ(read.size(), 6u);
  EXPECT_TRUE(parse_log_record(read[1]));
  EXPECT_FALSE(parse_log_record(read[2]));
  const LogScan damaged = scan_logs(dir_logs_);
  EXPECT_EQ(damaged.records.size(), 2u);
  EXPECT_TRUE(damaged.damaged);
  EXPECT_EQ(damaged.damaged_at, third);

  // A header whose chain word is wrong ends the log there.
  {
    std::fstream f(dir_logs_ + "/lg1", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(third + 4));
    f.put('\x7F');
  }
  int end = 0;
  EXPECT_EQ(records(1, &end).size(), 2u);
  EXPECT_EQ(end, -2);
  // Recovery reads the same records: a chain that ends is the end of the log, not damage.
  const LogScan ended = scan_logs(dir_logs_);
  EXPECT_EQ(ended.records.size(), 2u);
  EXPECT_FALSE(ended.damaged);

  // A log cut in the middle of a record: the whole records before it are read, the cut one fails.
  fs::resize_file(dir_logs_ + "/lg1", third + 30);
  {
    std::fstream f(dir_logs_ + "/lg1", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(third + 4));
    f.put(static_cast<char>((third - all[1].size() - 20) & 0xFF));
  }
  EXPECT_EQ(records(1, &end).size(), 2u);
  EXPECT_EQ(end, -1);
  const LogScan cut = scan_logs(dir_logs_);
  EXPECT_EQ(cut.records.size(), 2u);
  EXPECT_TRUE(cut.damaged);
  EXPECT_EQ(cut.damaged_log, 1);
  EXPECT_EQ(cut.damaged_at, third);

  // A length word damaged to more than the log holds is a read failure, not an allocation of
  // that size.
  {
    std::fstream f(dir_logs_ + "/lg1", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(third + 8));
    f.write("\x00\xFF\xFF\xFF", 4);
  }
  const HeardMessages heard;
  EXPECT_EQ(records(1, &end).size(), 2u);
  EXPECT_EQ(end, -1);
  ASSERT_EQ(heard.of(msg::log_system_error.number).size(), 1u);
  EXPECT_NE(heard.of(msg::log_system_error.number)[0].find("38"), std::string::npos);
}

// A daemon killed while writing its log leaves it without an end mark, its last record maybe
// cut short: that is where the log ends, not damage, so that checkpoints can go past it and the
// log comes back for reuse.
TEST_F(LogDaemon, ALogCutWhereItsKilledDaemonStoppedEndsThere) {
  ASSERT_EQ(lg_create_log_file(dir_logs_, 1, 64 * 1024), 0);
  start_daemon();
  for (int i = 0; i < 4; ++i) ASSERT_EQ(LG_log_data("r" + std::to_string(i), "value", 1, log_kind::write), 0);
  ASSERT_EQ(lg_wait_written(false), 0);
  kill_daemon();
  const std::vector<std::string> all = records(1);
  ASSERT_EQ(all.size(), 4u);
  const std::uint64_t third = log_header_size + (all[0].size() + 20) + (all[1].size() + 20);
  for (const std::uint64_t cut_at : {third + 30, third + 20 + all[2].size() - 1}) {
    fs::resize_file(dir_logs_ + "/lg1", cut_at);
    const LogScan scan = scan_logs(dir_logs_);
    EXPECT_EQ(scan.records.size(), 2u) << cut_at;
    EXPECT_FALSE(scan.damaged) << cut_at;
  }
  // A record whose bytes are there but wrong ends it as well.
  fs::resize_file(dir_logs_ + "/lg1", third + 20 + all[2].size());
  {
    std::fstream f(dir_logs_ + "/lg1", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(third + 20 + all[2].find("r2")));
    f.put('X');
  }
  const LogScan scan = scan_logs(dir_logs_);
  EXPECT_EQ(scan.records.size(), 2u);
  EXPECT_FALSE(scan.damaged);
}

// A write or delete of a logged file is refused before it starts while the daemon does not take
// records: the file keeps what it had. Logging off, or a daemon accepting, lets it through.
// The log takes a plain change after it is made: one it cannot take is reported failed.
TEST_F(LogDaemon, ALoggedFileIsNotChangedWhileTheDaemonTakesNoRecords) {
  const std::string path = home_ + "/F";
  ASSERT_TRUE(make_file(path, FileShape{.type = 18, .modulus = 3}));
  FDESC file;
  int status = 0;
  ASSERT_EQ(DBopen(file, path, status, 0), 1);
  ASSERT_EQ(DBwrite(file, "kept", "before", 0, status), WriteResult::written);
  ASSERT_TRUE(write_header_field(file, file.handle, header_field::log_id, 7));
  DBclose(file);
  ASSERT_EQ(DBopen(file, path, status, 0), 1);
  ASSERT_EQ(file.log_id, 7);
  const auto unchanged = [&] {
    EXPECT_EQ(DBread(file, "kept", status), "before");
    (void)DBread(file, "new", status);
    EXPECT_EQ(status, read_status::not_found);
  };
  for (const std::int32_t state : {log_state::laid_out, log_state::gone}) {
    SCOPED_TRACE(state);
    control_->state.store(state);
    const HeardMessages heard;
    EXPECT_EQ(DBwrite(file, "new", "after", 0, status), WriteResult::not_logged);
    EXPECT_EQ(DBwrite(file, "kept", "after", 0, status), WriteResult::not_logged);
    EXPECT_EQ(DBdelete(file, "kept", 0), WriteResult::not_logged);
    EXPECT_EQ(heard.of(msg::logged_write_refused.number).size(), 2u);
    ASSERT_EQ(heard.of(msg::logged_delete_refused.number).size(), 1u);
    EXPECT_NE(heard.of(msg::logged_delete_refused.number)[0].find("kept"), std::string::npos);
    EXPECT_EQ(heard.of(msg::logged_file_unchanged.number).size(), 3u);
    unchanged();
  }
  control_->state.store(log_state::off);
  EXPECT_EQ(DBwrite(file, "new", "after", 0, status), WriteResult::written);
  EXPECT_EQ(DBdelete(file, "new", 0), WriteResult::written);
  control_->state.store(log_state::laid_out);
  ASSERT_EQ(lg_create_log_file(dir_logs_, 1, 64 * 1024), 0);
  start_daemon();
  EXPECT_EQ(DBwrite(file, "kept", "after", 0, status), WriteResult::written);
  EXPECT_EQ(DBread(file, "kept", status), "after");
  // A change whose record the log cannot take (larger than a log) is made, and reported failed.
  const std::string large(80 * 1024, 'l');
  EXPECT_EQ(DBwrite(file, "large", large, 0, status), WriteResult::not_logged);
  EXPECT_EQ(DBread(file, "large", status), large);
  DBclose(file);
}

/// Index upkeep that always fails, as after an index file could not be written.
class FailingIndexes : public IndexMaintenance {
 public:
  int update(FDESC&, STR, std::optional<STR>, std::optional<STR>) override { return -1; }
};

// The log holds what the file holds: a delete of an absent key logs nothing, and a write or a
// delete whose indexes could not follow is logged before it reports the failure.
TEST_F(LogDaemon, AChangeIsLoggedWhenItIsInTheFile) {
  const std::string path = home_ + "/F";
  ASSERT_TRUE(make_file(path, FileShape{.type = 18, .modulus = 3}));
  FDESC file;
  int status = 0;
  ASSERT_EQ(DBopen(file, path, status, 0), 1);
  ASSERT_EQ(DBwrite(file, "kept", "before", 0, status), WriteResult::written);
  ASSERT_TRUE(write_header_field(file, file.handle, header_field::log_id, 7));
  DBclose(file);
  ASSERT_EQ(DBopen(file, path, status, 0), 1);
  ASSERT_EQ(lg_create_log_file(dir_logs_, 1, 64 * 1024), 0);
  start_daemon();
  const std::uint32_t before = control_->bytes_put.load();
  EXPECT_EQ(DBdelete(file, "absent", 0), WriteResult::written);
  EXPECT_EQ(control_->bytes_put.load(), before);

  FailingIndexes failing;
  set_index_maintenance(&failing);
  file.indexes.push_back(std::make_unique<AKDESC>());
  const HeardMessages heard;
  EXPECT_EQ(DBwrite(file, "new", "stored", 0, status), WriteResult::indexes_behind);
  const std::uint32_t written = control_->bytes_put.load();
  EXPECT_GT(written, before);
  EXPECT_EQ(DBdelete(file, "kept", 0), WriteResult::indexes_behind);
  set_index_maintenance(nullptr);
  file.indexes.clear();
  EXPECT_EQ(DBread(file, "new", status), "stored");
  (void)DBread(file, "kept", status);
  EXPECT_EQ(status, read_status::not_found);
  EXPECT_GT(control_->bytes_put.load(), written);
  DBclose(file);
}

}  // namespace
}  // namespace kestrune::testing
