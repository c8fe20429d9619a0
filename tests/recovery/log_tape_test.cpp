// Logs archived to two tape images A and B: the writer goes on on B when A fills, the reader
// reads the records back across both, and the archive statuses of &DEVICE& follow.

#include "recovery/log_tape.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/str.h"
#include "file/header.h"
#include "file/header_io.h"
#include "file/open/create.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "log/control.h"
#include "log/log_file.h"
#include "log/put.h"
#include "os/tape/tape.h"
#include "support/file_maker.h"
#include "support/logged_home.h"

namespace kestrune::testing {
namespace {

constexpr std::int32_t log_number = 5;
// A holds three blocks of 512 bytes: 16 bytes of header, three framed blocks, the end word.
constexpr std::uint64_t three_blocks = 16 + 3 * (512 + 8) + 4 + 16;

std::string fields(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? std::string(1, mark::field) : "") + parts[i];
  return out;
}

void put_u32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>(value >> (8 * i));
}

struct Record {
  std::string body;
  std::uint8_t record_class;
};

// The log's stream after its header: each record's 20-byte header names the one before it.
std::string log_stream(const std::vector<Record>& records) {
  std::string out;
  std::uint32_t previous = 0, position = log_header_size;
  for (const Record& r : records) {
    std::string header;
    put_u32(header, log_number);
    put_u32(header, previous);
    put_u32(header, static_cast<std::uint32_t>(r.body.size()));
    header += static_cast<char>(r.record_class);
    header.resize(log_record_header, '\0');
    out += header + r.body;
    previous = position;
    position += log_record_header + static_cast<std::uint32_t>(r.body.size());
  }
  return out;
}

class LogTapes : public LoggedHome {
 protected:
  void SetUp() override {
    LoggedHome::SetUp();
    if (HasFatalFailure()) return;
    for (const char* name : {"&DEVICE&", "ZE_LOGS"}) ASSERT_EQ(do_mkdb(home_ + "/" + name, NewFile{}), 0);
    ASSERT_TRUE(os::make_tape_image(image("A"), three_blocks).ok());
    ASSERT_TRUE(os::make_tape_image(image("B"), 0).ok());
    for (const char* device : {"A", "B"})
      ASSERT_NO_FATAL_FAILURE(put("&DEVICE&", device, device_record(image(device), "DT", "")));
    put("&DEVICE&", "P", device_record(image("P"), "T", ""));
    set_list({"A", "B"});
    Tape_laststate = 0;
  }
  void TearDown() override {
    Archive_Devicelist.clear();
    set_log_tape_answer(nullptr);
    LoggedHome::TearDown();
  }
  std::string image(const std::string& device) const { return dir_ / (device + ".tape"); }
  static std::string device_record(const std::string& path, const std::string& type,
                                   const std::string& status, const std::string& lock_files = "") {
    std::vector<std::string> f(18);
    f[0] = "archive";
    f[1] = path;
    f[3] = type;
    f[4] = lock_files;
    f[5] = path;
    f[17] = status;
    return fields(f);
  }
  static void set_list(const std::vector<std::string>& ids) {
    Archive_Devicelist.clear();
    for (std::size_t i = 0; i < ids.size(); ++i)
      Archive_Devicelist += (i ? std::string(1, mark::value) : "") + ids[i];
  }
  void put(const char* file, STR key, STR record) {
    FDESC f;
    int status = 0;
    ASSERT_EQ(DBopen(f, home_ + "/" + file, status, 0), 1);
    ASSERT_EQ(DBwrite(f, key, record, 0, status), WriteResult::written);
    DBclose(f);
  }
  std::string field_of(const char* file, STR key, int n) {
    FDESC f;
    int status = 0;
    EXPECT_EQ(DBopen(f, home_ + "/" + file, status, 0), 1);
    const std::string record = DBread(f, key, status);
    DBclose(f);
    if (status != 0) return "(none)";
    std::size_t from = 0;
    for (int i = 1; i < n; ++i) {
      from = record.find(mark::field, from);
      if (from == std::string::npos) return {};
      ++from;
    }
    return record.substr(from, record.find(mark::field, from) - from);
  }
  std::string status_of(const char* device) { return field_of("&DEVICE&", device, 18); }

  // Writes log 5 to the archive: its header, then `stream` padded to whole blocks.
  void write_log(const std::string& stream) {
    std::unique_ptr<LogTape> tape;
    ASSERT_EQ(LG_opentape(log_number, tape, log_tape_mode::write), 0);
    LGFILE log;
    log.number = log.expected = log_number;
    log.size = 1 << 20;
    const auto header = lg_header_bytes(log);
    ASSERT_EQ(LG_writetape(tape, std::string_view(header.data(), header.size())), 0);
    std::string data = stream;
    data.resize((data.size() + 511) / 512 * 512, '\0');
    ASSERT_EQ(LG_writetape(tape, data), 0);
    written_on_ = tape->device;
  }

  std::string written_on_;
};

TEST_F(LogTapes, AFullDeviceTurnsFullAndTheLogGoesOnOnTheNext) {
  // Records of about 300 bytes: the header and five records take four blocks, one more than A has.
  std::vector<Record> records;
  for (int i = 0; i < 5; ++i) records.push_back({std::string(280, static_cast<char>('a' + i)), 1});
  write_log(log_stream(records));
  EXPECT_EQ(written_on_, "B");
  EXPECT_EQ(status_of("A"), "LG_FULL");
  EXPECT_EQ(status_of("B"), "LG_INUSE");
  EXPECT_EQ(field_of("ZE_LOGS", "5", 6), "C") << "the log is current from its first device on";
  EXPECT_FALSE(field_of("ZE_LOGS", "5", 1).empty());

  // Both devices taken: the list is exhausted.
  std::unique_ptr<LogTape> another;
  EXPECT_EQ(LG_opentape(6, another, log_tape_mode::write), 8);

  EXPECT_EQ(LG_devices_init(), 0);
  EXPECT_EQ(status_of("A"), "");
  EXPECT_EQ(status_of("B"), "");
}

TEST_F(LogTapes, TheReaderReadsAcrossBothDevicesAndStopsAtQ) {
  // The last record fills its block, so the reader meets the end of B at a record's end.
  std::vector<Record> records = {{"first", 1}, {"passed over", 2}, {std::string(900, 'x'), 1}, {"", 1}};
  const std::size_t used = log_stream(records).size();
  records.back().body.assign(4 * 512 - 512 - used, 'z');
  ASSERT_EQ(log_stream(records).size() % 512, 0u);
  write_log(log_stream(records));
  ASSERT_EQ(LG_devices_init(), 0);

  set_list({"A", "B"});
  std::vector<std::string> asked;
  set_log_tape_answer([&]() -> std::optional<std::string> {
    asked.push_back("asked");
    return std::string("q");
  });
  std::unique_ptr<LogTape> reader;
  ASSERT_EQ(LG_opentape(log_number, reader, log_tape_mode::read_checked), 0);
  EXPECT_EQ(status_of("A"), "LG_INUSE");
  std::vector<std::string> read;
  std::string out;
  int result = 0;
  while ((result = LG_readtape(reader, out, 1)) == 0) read.push_back(out);
  EXPECT_EQ(result, -2);
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[0], "first");
  EXPECT_EQ(read[1], std::string(900, 'x'));
  EXPECT_EQ(read[2], records.back().body);
  EXPECT_EQ(asked.size(), 1u) << "the end of the list asks for more devices once";
  EXPECT_EQ(status_of("A"), "") << "a reader gives a device back free";
}

TEST_F(LogTapes, ADamagedLengthEndsReadingWithoutTakingItsSize) {
  std::string stream = log_stream({{"first", 1}, {"second", 1}});
  // The second record's length word says nearly 4 GB.
  const std::size_t second = log_record_header + 5;
  stream[second + 8] = '\x00';
  for (int i = 9; i < 12; ++i) stream[second + static_cast<std::size_t>(i)] = '\xFF';
  write_log(stream);
  ASSERT_EQ(LG_devices_init(), 0);
  set_list({written_on_});
  set_log_tape_answer([]() -> std::optional<std::string> { return std::string("q"); });
  std::unique_ptr<LogTape> reader;
  ASSERT_EQ(LG_opentape(log_number, reader, log_tape_mode::read_checked), 0);
  std::string out;
  ASSERT_EQ(LG_readtape(reader, out, 1), 0);
  EXPECT_EQ(out, "first");
  EXPECT_EQ(LG_readtape(reader, out, 1), -2);
  EXPECT_TRUE(out.empty());
}

TEST_F(LogTapes, AFailedOpenLeavesTheDeviceFree) {
  // The status file cannot be opened after A was taken for writing.
  std::filesystem::rename(home_ + "/ZE_LOGS", home_ + "/ZE_LOGS.away");
  std::unique_ptr<LogTape> tape;
  EXPECT_EQ(LG_opentape(log_number, tape, log_tape_mode::write), -1);
  EXPECT_EQ(status_of("A"), "");
  std::filesystem::rename(home_ + "/ZE_LOGS.away", home_ + "/ZE_LOGS");

  // A tape whose header is another log's.
  set_list({"A"});
  write_log(log_stream({{"x", 1}}));
  ASSERT_EQ(written_on_, "A");
  ASSERT_EQ(LG_devices_init(), 0);
  set_list({"A"});
  std::unique_ptr<LogTape> reader;
  EXPECT_EQ(LG_opentape(log_number + 1, reader, log_tape_mode::read_checked), -1);
  EXPECT_FALSE(reader);
  EXPECT_EQ(status_of("A"), "");

  // A device whose type does not begin with D is never opened.
  set_list({"P"});
  EXPECT_EQ(LG_opentape(log_number, reader, log_tape_mode::write), 8);
  EXPECT_FALSE(std::filesystem::exists(image("P")));
}

TEST_F(LogTapes, ADeviceIsLockedWhileInUseAndAnotherProcesssLockIsLeftAlone) {
  namespace fs = std::filesystem;
  const std::string lock_a = dir_ / "A.lock", lock_b = dir_ / "B.lock";
  put("&DEVICE&", "A", device_record(image("A"), "DT", "", lock_a));
  put("&DEVICE&", "B", device_record(image("B"), "DT", "", lock_b));
  // Another process holds A: the log goes to B, and A's lock file stays that process's.
  std::ofstream(lock_a) << "99999\n";
  std::unique_ptr<LogTape> tape;
  ASSERT_EQ(LG_opentape(log_number, tape, log_tape_mode::write), 0);
  EXPECT_EQ(tape->device, "B");
  EXPECT_EQ(status_of("A"), "");
  EXPECT_TRUE(fs::exists(lock_b)) << "the device in use is locked";
  ASSERT_EQ(lg_tape_finished(tape), 0);
  EXPECT_FALSE(fs::exists(lock_b)) << "its lock goes with it";
  EXPECT_TRUE(fs::exists(lock_a));

  // An open that fails after the device was taken releases its lock with it.
  fs::remove(lock_a);
  ASSERT_EQ(LG_devices_init(), 0);
  set_list({"A"});
  fs::rename(home_ + "/ZE_LOGS", home_ + "/ZE_LOGS.away");
  std::unique_ptr<LogTape> failed;
  EXPECT_EQ(LG_opentape(log_number, failed, log_tape_mode::write), -1);
  fs::rename(home_ + "/ZE_LOGS.away", home_ + "/ZE_LOGS");
  EXPECT_FALSE(fs::exists(lock_a));
  EXPECT_EQ(status_of("A"), "");
}

TEST_F(LogTapes, AWriteThatFindsNoDeviceResumesWhereItStopped) {
  set_list({"A"});
  std::unique_ptr<LogTape> tape;
  ASSERT_EQ(LG_opentape(log_number, tape, log_tape_mode::write), 0);
  // A takes three blocks; the fourth finds no other device.
  const std::string four(4 * 512, 'r');
  const std::uint32_t chain = log_control()->prev_bp.load();
  EXPECT_EQ(LG_writetape(tape, four), 8);
  EXPECT_EQ(Tape_laststate, 8);
  EXPECT_EQ(tape->resume, 3u * 512);
  EXPECT_EQ(log_control()->prev_bp.load(), chain) << "the log buffer's chain is the buffer's own";
  // With B listed and free, the next write skips what was written and goes on there.
  set_list({"B"});
  EXPECT_EQ(LG_writetape(tape, four), 0);
  EXPECT_EQ(Tape_laststate, 0);
  EXPECT_EQ(tape->resume, 0u);
  EXPECT_EQ(log_control()->prev_bp.load(), chain);
  EXPECT_EQ(tape->device, "B");
  os::Result r;
  auto b = os::open_tape(image("B"), os::Access::read, r);
  ASSERT_TRUE(b);
  std::vector<char> block(512);
  os::TapeEntry entry = os::TapeEntry::block;
  int blocks = 0;
  while (b->read_block(block, entry).ok() && entry == os::TapeEntry::block) ++blocks;
  EXPECT_EQ(blocks, 1) << "only the block that did not fit on A";
}

/// The log daemon archiving to A and B: ARCHIVE on, listing them, and a logged file F.
class ArchivingDaemon : public LogTapes {
 protected:
  void SetUp() override {
    LogTapes::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(make_file(home_ + "/D_ZE_LOGS", FileShape{.type = 30}));
    put("D_ZE_LOGS", "ARCHIVE", fields({"X", "TRUE", std::string("A") + mark::value + "B"}));
    put("D_ZE_LOGS", "CHECKPOINT", fields({"X", "FALSE"}));
    ASSERT_TRUE(make_file(home_ + "/ZE.TRANS", FileShape{.type = 30}));
    ASSERT_TRUE(make_file(home_ + "/F", FileShape{.type = 30}));
    put("ZE.TRANS", "42", fields({"ACC", "F", "1", home_ + "/F"}));
    FDESC file;
    int status = 0;
    ASSERT_EQ(DBopen(file, home_ + "/F", status, 0), 1);
    ASSERT_TRUE(write_header_field(file, file.handle, header_field::log_id, 42));
    DBclose(file);
    // The daemon reads ARCHIVE as it starts, and takes the next fresh log.
    ASSERT_EQ(lg_create_log_file(logs_, 2, log_bytes_), 0);
    restart_daemon();
    ASSERT_EQ(log_control()->state.load(), log_state::accepting);
  }
  bool becomes(const char* device, const std::string& status) {
    return await([&] { return status_of(device) == status; }, daemon_wait);
  }
};

TEST_F(ArchivingDaemon, LoggedUpdatesGoToTapeAndOnToTheNextDeviceWhenOneFills) {
  const std::int32_t number = log_control()->active_log.load();
  ASSERT_TRUE(becomes("A", "LG_INUSE"));
  EXPECT_TRUE(log_control()->flags.load() & log_flag::tape);
  EXPECT_EQ(status_of("B"), "");

  // About 3 KB of log: A, with room for the header and two blocks, fills.
  FDESC file;
  int status = 0;
  ASSERT_EQ(DBopen(file, home_ + "/F", status, 0), 1);
  for (int i = 0; i < 20; ++i)
    ASSERT_EQ(DBwrite(file, "K" + std::to_string(i), std::string(120, 'a' + i % 26), 0, status),
              WriteResult::written);
  DBclose(file);
  ASSERT_EQ(lg_wait_written(false), 0);
  EXPECT_TRUE(becomes("A", "LG_FULL"));
  EXPECT_EQ(status_of("B"), "LG_INUSE");

  // The records of the log file, which the daemon gives back for reuse when it stops.
  std::vector<std::string> in_file;
  {
    LGFILE log;
    ASSERT_EQ(lg_open_file(logs_, number, log), 0);
    std::string record;
    while (LG_read(log, record, 0xFF) == 0) in_file.push_back(record);
    (void)LG_close(log);
  }
  ASSERT_GE(in_file.size(), 20u);

  // A stop writes the block left over, padded, and leaves B full.
  ::kill(daemon_, SIGTERM);
  (void)wait_child(daemon_);
  daemon_ = 0;
  EXPECT_EQ(status_of("A"), "LG_FULL");
  EXPECT_EQ(status_of("B"), "LG_FULL");
  std::unique_ptr<LogTape> another;
  set_list({"A", "B"});
  EXPECT_EQ(LG_opentape(number + 1, another, log_tape_mode::write), 8) << "both devices hold a log";

  set_list({"A", "B"});
  ASSERT_EQ(LG_devices_init(), 0);
  EXPECT_EQ(status_of("A"), "");
  EXPECT_EQ(status_of("B"), "");
  set_log_tape_answer([]() -> std::optional<std::string> { return std::string("q"); });
  std::unique_ptr<LogTape> reader;
  ASSERT_EQ(LG_opentape(number, reader, log_tape_mode::read_checked), 0);
  std::vector<std::string> on_tape;
  std::string record;
  while (LG_readtape(reader, record, 0xFF) == 0) on_tape.push_back(record);
  EXPECT_EQ(on_tape, in_file) << "the tape holds the log's records, in order, across A and B";
}

TEST(LogTapeBlocks, TheConfiguredSizeCountsOnlyInWholeSectors) {
  EXPECT_EQ(log_tape_block_size(0, 1000), 8192);
  EXPECT_EQ(log_tape_block_size(0, 0), 8192);
  EXPECT_EQ(log_tape_block_size(0, 1024), 1024);
  EXPECT_EQ(log_tape_block_size(512, 1024), 512);
}

}  // namespace
}  // namespace kestrune::testing
