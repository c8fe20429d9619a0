// Logs on a raw device: areas of a block device one after another, each with its header, found
// through the status records, read back in chunks, and refused where the place or the bytes are
// wrong.

#include "log/raw_device.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "base/messages/catalogue.h"
#include "log/control.h"
#include "log/log_file.h"
#include "os/fault.h"
#include "os/file.h"
#include "platform/fixture.h"
#include "support/loop_device.h"

namespace kestrune::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t area = 64 << 10;

/// The messages printed while it lives, by number, instead of printing them.
class Heard {
 public:
  Heard() {
    all().clear();
    set_message_diversion([](int number, std::string_view) {
      all().push_back(number);
      return true;
    });
  }
  ~Heard() { set_message_diversion(nullptr); }
  Heard(const Heard&) = delete;
  Heard& operator=(const Heard&) = delete;
  int count(int number) const { return static_cast<int>(std::count(all().begin(), all().end(), number)); }

 private:
  static std::vector<int>& all() {
    static std::vector<int> numbers;
    return numbers;
  }
};

/// An installation whose logs lie on the device given, with the status records the test enters.
class DeviceInstallation final : public LogInstallation {
 public:
  std::optional<std::string> log_dir() override { return dir; }
  std::optional<std::string> raw_path() override { return raw; }
  std::optional<std::vector<LogStatusRecord>> status_records() override { return records; }
  std::int32_t nls_switch() override { return 0; }
  void enter(std::int32_t number, std::uint32_t size, const std::string& state, std::int64_t offset) {
    records->push_back({number, true, std::to_string(size), state, offset < 0 ? "" : std::to_string(offset)});
  }
  std::optional<std::string> dir, raw;
  std::optional<std::vector<LogStatusRecord>> records = std::vector<LogStatusRecord>{};
};

void put_u32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>(value >> (8 * i));
}

std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

class RawDevice : public Installation {
 protected:
  void SetUp() override {
    Installation::SetUp();
    device_ = std::make_unique<LoopDevice>(dir_ / "disk", 4 << 20, sector_);
    if (device_->path().empty()) GTEST_SKIP() << "no raw log device: " << device_->why();
    installation_.dir = home_ + "/logs";
    installation_.raw = device_->path();
    fs::create_directories(*installation_.dir);
    set_log_installation(&installation_);
    std::size_t ignored = 0;
    (void)LG_get_rawpathlen(ignored);
  }
  void TearDown() override {
    set_log_installation(nullptr);
    std::size_t ignored = 0;
    (void)LG_get_rawpathlen(ignored);
    for (std::int32_t n = 1; n < 10; ++n) lg_raw_forget(n);
    device_.reset();
    Installation::TearDown();
  }
  /// `count` bytes of the device from `offset`.
  std::string device_bytes(std::int64_t offset, std::size_t count) {
    std::string bytes(count, '\0');
    std::ifstream in(device_->path(), std::ios::binary);
    in.seekg(offset);
    in.read(bytes.data(), static_cast<std::streamsize>(count));
    return bytes;
  }
  void make(std::int32_t number, std::uint32_t size, std::int64_t offset) {
    ASSERT_EQ(lg_create_raw_log(number, size, offset), 0) << number;
    installation_.enter(number, size, "A", offset);
  }

  int sector_ = 512;
  std::unique_ptr<LoopDevice> device_;
  DeviceInstallation installation_;
};

TEST_F(RawDevice, LogsAreAreasOfTheDeviceEachStartingWhereTheLastEnds) {
  // Log 1 may lie anywhere the device reaches.
  make(1, area, 8192);
  const std::string header = device_bytes(8192, 512);
  EXPECT_EQ(u32_at(header, 0), log_magic);
  EXPECT_EQ(header.substr(4, 16), std::string("lg1") + std::string(13, '\0'));
  EXPECT_EQ(u32_at(header, 20), 1u);
  EXPECT_EQ(u32_at(header, 24), 0u);
  EXPECT_EQ(u32_at(header, 28), area);
  EXPECT_EQ(u32_at(header, 32), 0x01u);
  EXPECT_EQ(header.substr(36), std::string(476, '\0'));
  EXPECT_EQ(device_bytes(8192 + 512, area - 512), std::string(area - 512, '\0'));

  const struct {
    std::int32_t number;
    std::uint32_t size;
    std::int64_t offset;
    int says;
  } refused[] = {
      {2, area, 8192 + area + 512, 87926},  // not where log 1 ends
      {2, area, 4096, 87926},               // not above log 1
      {2, area, 8192 + area + 100, 87927},  // not at a sector
      {2, 8 << 20, 8192 + area, 87924},     // does not fit on the device
      {2, area, 5 << 20, 87923},            // past the device's end
      {1, area, 8192, 87925},               // over a log that lies there
  };
  for (const auto& c : refused) {
    const Heard heard;
    EXPECT_EQ(lg_create_raw_log(c.number, c.size, c.offset), -8) << c.offset;
    EXPECT_EQ(heard.count(c.says), 1) << c.offset;
  }
  // Log 1 stays what it was, and is still known at its place.
  EXPECT_EQ(device_bytes(8192, 512), header);
  make(2, area, 8192 + area);

  LGFILE log;
  ASSERT_EQ(LG_open(2, log), 0);
  EXPECT_TRUE(log.on_device);
  EXPECT_EQ(log.base, 8192 + area);
  EXPECT_EQ(log.current, log_header_size);
  EXPECT_EQ(log.size, area);
  EXPECT_TRUE(log.state & log_file_state::fresh);
  // A header written through the descriptor goes to the log's own area.
  log.state = 0;
  log.end_mark = 700;
  log.header_dirty = true;
  ASSERT_EQ(LG_close(log), 0);
  EXPECT_EQ(u32_at(device_bytes(8192 + area, 512), 24), 700u);
  EXPECT_EQ(device_bytes(8192, 512), header);

  const auto logs = LG_stat(*installation_.dir);
  ASSERT_TRUE(logs);
  ASSERT_EQ(logs->size(), 2u);
  EXPECT_EQ((*logs)[0].number, 1);
  EXPECT_EQ((*logs)[0].state, log_file_state::fresh);
  EXPECT_EQ((*logs)[1].number, 2);
  EXPECT_EQ((*logs)[1].state, 0u);
  std::int32_t fresh = 0;
  ASSERT_EQ(LG_next_log(1, fresh), 0);
  EXPECT_EQ(fresh, 1);
}

TEST_F(RawDevice, APathThatIsNoBlockDeviceHoldsNoLog) {
  const std::string plain = dir_ / "plain";
  std::ofstream{plain}.close();
  fs::resize_file(plain, 1 << 20);
  const std::string locked = dir_ / "locked";
  std::ofstream{locked}.close();
  fs::permissions(locked, fs::perms::none);
  // A device that cannot be opened says why; root opens a file whatever its permissions.
  const bool opens_anything = ::geteuid() == 0;
  const struct {
    std::string path;
    int says, also;
  } cases[] = {
      {plain, 87922, 0},                                                     // a file
      {dir_ / "none", 87933, 0},                                             // nothing there
      {plain + "/sub", 87933, 0},                                            // under a file
      {locked, opens_anything ? 87922 : 87934, opens_anything ? 0 : 87228},  // not to be opened
  };
  for (const auto& c : cases) {
    installation_.raw = c.path;
    std::size_t ignored = 0;
    (void)LG_get_rawpathlen(ignored);
    const Heard heard;
    EXPECT_EQ(lg_create_raw_log(1, area, 0), -8) << c.path;
    EXPECT_EQ(heard.count(c.says), 1) << c.path;
    for (const int other : {87922, 87933, 87934}) {
      if (other != c.says) {
        EXPECT_EQ(heard.count(other), 0) << c.path << " " << other;
      }
    }
    if (c.also != 0) {
      EXPECT_EQ(heard.count(c.also), 1) << c.path;
    }
  }
  installation_.raw = plain;
  std::size_t ignored = 0;
  (void)LG_get_rawpathlen(ignored);
  installation_.enter(1, area, "A", 0);
  const Heard heard;
  LGFILE log;
  EXPECT_EQ(LG_open(1, log), -1);
  EXPECT_EQ(heard.count(87229), 1);
  EXPECT_EQ(heard.count(87228), 1);
}

TEST_F(RawDevice, TheStatusRecordsChooseWhichLogsAreListed) {
  make(1, area, 0);
  make(2, area, area);
  make(3, area, 2 * area);
  make(4, area, 3 * area);
  installation_.records->clear();
  installation_.enter(4, area, "F", 3 * area);
  installation_.enter(1, area, "A", 0);
  installation_.enter(3, area, "C", 2 * area);
  installation_.enter(2, area, "R", area);  // released: its area is another log's now
  installation_.enter(7, area, "A", -1);    // no area
  for (std::int32_t n = 1; n < 10; ++n) lg_raw_forget(n);
  const auto numbers = [] {
    std::vector<std::int32_t> out;
    for (const LGSTATENT& log : LG_rawstat().value_or(std::vector<LGSTATENT>{})) out.push_back(log.number);
    return out;
  };
  EXPECT_EQ(lg_raw_mode(), 0);
  EXPECT_EQ(numbers(), (std::vector<std::int32_t>{1}));
  ASSERT_EQ(LG_rawinit(2), 0);
  EXPECT_EQ(numbers(), (std::vector<std::int32_t>{1, 3, 4}));
  EXPECT_EQ(LG_getrawoff(3), 2 * area);
  EXPECT_EQ(LG_getrawoff(2), -1);

  // A log whose header is damaged ends the list: the logs before it are all there.
  std::fstream disk(device_->path(), std::ios::binary | std::ios::in | std::ios::out);
  disk.seekp(2 * area + 20);
  disk.put('\x09');
  disk.close();
  const Heard heard;
  EXPECT_EQ(numbers(), (std::vector<std::int32_t>{1}));
  EXPECT_EQ(heard.count(87226), 1);
  EXPECT_EQ(heard.count(87929), 1);
  LGFILE log;
  EXPECT_EQ(LG_open(3, log), -1);
}

TEST_F(RawDevice, TheOffsetTableAndTheRawPathAreKeptPerProcess) {
  LG_setrawoff(1, 0, 1024, "A");
  LG_setrawoff(2, 1024, 2048, "A");
  LG_setrawoff(3, 3072, 512, "C");
  lg_raw_forget(2);
  std::uint32_t size = 0;
  EXPECT_EQ(LG_getrawoff(1, &size), 0);
  EXPECT_EQ(size, 1024u);
  EXPECT_EQ(LG_getrawoff(3, &size), 3072);
  EXPECT_EQ(LG_getrawoff(2), -1);
  EXPECT_EQ(lg_raw_highest(size), 3072);
  EXPECT_EQ(size, 512u);
  EXPECT_EQ(LG_updaterawoff(3, 600, "A", 9), 1);
  EXPECT_EQ(LG_updaterawoff(3, 600, "A", 9), 0);
  EXPECT_EQ(LG_getrawoff(9, &size), 3072);
  EXPECT_EQ(size, 600u);
  lg_forget_entry(1);
  lg_forget_entry(9);
  EXPECT_EQ(lg_raw_highest(size), -1);

  EXPECT_FALSE(is_rawdisk());
  int status = 1;
  EXPECT_EQ(lg_raw_path(status), device_->path());
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(is_rawdisk());
  EXPECT_EQ(LG_set_rawpathlen(3), device_->path().size());
  std::size_t length = 0;
  EXPECT_EQ(LG_get_rawpathlen(length), device_->path().size());
  EXPECT_EQ(length, device_->path().size());
  EXPECT_FALSE(is_rawdisk());
  EXPECT_EQ(LG_set_rawpathlen(3), 3u);
  EXPECT_TRUE(is_rawdisk());
  (void)LG_get_rawpathlen(length);
  // A configuration that cannot be read lists nothing.
  installation_.raw.reset();
  EXPECT_FALSE(LG_stat(*installation_.dir));
}

/// The records of a log as the daemon writes them, each header naming the one before it.
std::string record_stream(std::int32_t number, const std::vector<std::string>& bodies, std::uint32_t from,
                          std::vector<std::uint32_t>& positions) {
  std::string out;
  std::uint32_t previous = 0, position = from;
  for (const std::string& body : bodies) {
    std::string header;
    put_u32(header, static_cast<std::uint32_t>(number));
    put_u32(header, previous);
    put_u32(header, static_cast<std::uint32_t>(body.size()));
    header += body.size() % 3 == 0 ? '\x02' : '\x01';
    header.resize(log_record_header, '\0');
    out += header + body;
    positions.push_back(position);
    previous = position;
    position += log_record_header + static_cast<std::uint32_t>(body.size());
  }
  return out;
}

TEST_F(RawDevice, RecordsAreReadBackInChunksWhateverChunkTheyCross) {
  // Log 1 is one chunk long and is read in one piece; log 2 is longer, and a record header lies
  // across its first chunk's end.
  make(1, log_read_chunk, 0);
  make(2, log_read_chunk + 1024, log_read_chunk);
  for (std::int32_t number : {1, 2}) {
    std::vector<std::string> bodies;
    std::uint32_t at = log_header_size;
    while (at < log_read_chunk - 2000) {
      bodies.push_back(
          std::string(bodies.size() % 5 == 0 ? 996 : 997, static_cast<char>('a' + bodies.size() % 26)));
      at += log_record_header + static_cast<std::uint32_t>(bodies.back().size());
    }
    if (number == 2) {
      // The next header starts 10 bytes before the first chunk's end.
      bodies.push_back(std::string(log_header_size + log_read_chunk - 10 - at - log_record_header, 'g'));
      bodies.push_back(std::string(400, 'z'));
    }
    std::vector<std::uint32_t> positions;
    const std::string stream = record_stream(number, bodies, log_header_size, positions);
    LGFILE log;
    ASSERT_EQ(LG_open(number, log), 0);
    ASSERT_LE(log_header_size + stream.size(), log.size);
    ASSERT_EQ(lg_write(log, stream, log_header_size), 0);
    os::reset_file_calls();
    // Records of class 2 (a length divisible by 3) are passed over.
    std::vector<std::string> read, wanted;
    std::string record;
    while (LG_read(log, record, 0x01) == 0) read.push_back(record);
    for (const std::string& body : bodies)
      if (body.size() % 3 != 0) wanted.push_back(body);
    EXPECT_EQ(os::file_calls(), number) << "chunks read";
    EXPECT_EQ(read.size(), wanted.size()) << number;
    EXPECT_TRUE(read == wanted) << number;
    EXPECT_EQ(log.previous, positions.back()) << number;
    (void)LG_close(log);
  }
}

TEST_F(RawDevice, TheEndMarkAndAFailedReadEndReading) {
  make(1, area, 0);
  std::vector<std::uint32_t> positions;
  const std::string stream = record_stream(1, {"one", "twoo", "three", "fours"}, log_header_size, positions);
  LGFILE log;
  ASSERT_EQ(LG_open(1, log), 0);
  ASSERT_EQ(lg_write(log, stream, log_header_size), 0);
  log.end_mark = positions[2];
  log.header_dirty = true;
  ASSERT_EQ(LG_close(log), 0);

  ASSERT_EQ(LG_open(1, log), 0);
  std::string record;
  EXPECT_EQ(LG_read(log, record, 0xFF), 0);
  EXPECT_EQ(record, "one");
  EXPECT_EQ(LG_read(log, record, 0xFF), 0);
  EXPECT_EQ(record, "twoo");
  EXPECT_EQ(LG_read(log, record, 0xFF), -2) << "the end mark ends the records";
  (void)LG_close(log);

  ASSERT_EQ(LG_open(1, log), 0);
  const Heard heard;
  os::arm_fault(1, os::FaultAction::fail, EIO);
  EXPECT_EQ(LG_read(log, record, 0xFF), -1);
  os::disarm_fault();
  EXPECT_EQ(heard.count(87227), 1);
  EXPECT_EQ(heard.count(87228), 1);
  EXPECT_TRUE(record.empty());
  // The next call reads again.
  EXPECT_EQ(LG_read(log, record, 0xFF), 0);
  EXPECT_EQ(record, "one");
  (void)LG_close(log);

  // A header that fails its write leaves the log open, and says so.
  ASSERT_EQ(LG_open(1, log), 0);
  log.header_dirty = true;
  os::arm_fault(1, os::FaultAction::fail, EIO);
  EXPECT_EQ(LG_close(log), -1);
  os::disarm_fault();
  EXPECT_EQ(heard.count(87230), 1);
  EXPECT_GE(log.fd, 0);
  EXPECT_EQ(LG_close(log), 0);
}

TEST_F(RawDevice, ANewLogWhoseMakingFailsLeavesItsPlaceFree) {
  int failures = 0;
  for (std::int64_t nth = 1;; ++nth) {
    ASSERT_LT(nth, 30);
    ::testing::internal::CaptureStderr();
    os::arm_fault(nth, os::FaultAction::fail, EIO);
    const int rc = lg_create_raw_log(1, area, 0);
    os::disarm_fault();
    (void)::testing::internal::GetCapturedStderr();
    if (rc == 0) break;
    ++failures;
    EXPECT_EQ(LG_getrawoff(1), -1) << nth;
    EXPECT_NE(u32_at(device_bytes(0, 512), 0), log_magic) << nth;
  }
  EXPECT_GE(failures, 5);
  EXPECT_EQ(LG_getrawoff(1), 0);
  EXPECT_EQ(u32_at(device_bytes(0, 512), 0), log_magic);
}

// A process that dies at any file call of making a log leaves the place to the next making: what
// it wrote there is never taken for a log that lies there already.
TEST_F(RawDevice, ANewLogWhoseMakerDiesLeavesItsPlaceToTheNextMaking) {
  // Bytes that no making writes, so that what a making left is seen.
  const auto scribble = [&] {
    std::fstream out(device_->path(), std::ios::binary | std::ios::in | std::ios::out);
    out.write(std::string(area, 'x').data(), area);
  };
  // The maker dies over bytes of no log, and over a making of ours that an earlier crash cut
  // short after its header.
  for (const bool over_unfinished : {false, true}) {
    scribble();
    if (over_unfinished) {
      ASSERT_EQ(lg_create_raw_log(1, area, 0), 0);
    }
    lg_raw_forget(1);
    int deaths = 0;
    for (std::int64_t nth = 1;; ++nth) {
      ASSERT_LT(nth, 40);
      const pid_t maker = run_child([nth] {
        os::arm_fault(nth, os::FaultAction::kill, 0);
        return lg_create_raw_log(1, area, 0) == 0 ? 0 : 1;
      });
      const int code = wait_child(maker);
      if (code == 0) break;
      ASSERT_EQ(code, 128 + SIGKILL) << nth;
      ++deaths;
      {
        const Heard heard;
        EXPECT_EQ(lg_create_raw_log(1, area, 0), 0) << over_unfinished << " " << nth;
        EXPECT_EQ(heard.count(87925), 0) << over_unfinished << " " << nth;
      }
      EXPECT_EQ(u32_at(device_bytes(0, 512), 0), log_magic) << nth;
      EXPECT_TRUE(device_bytes(512, area - 512) == std::string(area - 512, '\0')) << nth;
      if (!over_unfinished) scribble();
      lg_raw_forget(1);
    }
    EXPECT_GE(deaths, 3);
  }
  // The last making was whole but has no status record yet, as if its maker died before writing
  // one: it is still ours. A finished one, or one this installation never began, is not.
  EXPECT_EQ(lg_create_raw_log(1, area, 0), 0);
  for (const bool finished : {true, false}) {
    if (finished) installation_.enter(1, area, "A", 0);
    if (!finished) fs::remove(*installation_.dir + "/rawmaking");
    const Heard heard;
    EXPECT_EQ(lg_create_raw_log(1, area, 0), -8) << finished;
    EXPECT_EQ(heard.count(87925), 1) << finished;
    installation_.records->clear();
  }
}

// A making of ours cut short leaves its note naming the place; another installation's log made
// there since, under the same number, is no making of ours once it has been used: it is never
// written over.
TEST_F(RawDevice, ALogThatWasUsedIsNoMakingOfOursWhateverTheNoteSays) {
  const struct {
    const char* name;
    std::int64_t at;  // where the log's use shows
    std::string bytes;
  } cases[] = {
      {"records after the header", 512, std::string(100, 'r')},
      {"a header no longer fresh", 32, std::string(4, '\0')},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(lg_create_raw_log(1, area, 0), 0) << c.name;  // whole, but no status record yet
    {
      std::fstream out(device_->path(), std::ios::binary | std::ios::in | std::ios::out);
      out.seekp(c.at);
      out.write(c.bytes.data(), static_cast<std::streamsize>(c.bytes.size()));
    }
    const std::string before = device_bytes(0, area);
    const Heard heard;
    EXPECT_EQ(lg_create_raw_log(1, area, 0), -8) << c.name;
    EXPECT_EQ(heard.count(87925), 1) << c.name;
    EXPECT_TRUE(device_bytes(0, area) == before) << c.name;
    std::fstream out(device_->path(), std::ios::binary | std::ios::in | std::ios::out);
    out.write(std::string(area, '\0').data(), area);
    lg_raw_forget(1);
  }
}

TEST_F(RawDevice, ALogIsPlacedOnlyAfterTheSectorsOfTheLastAndOnlyWhereTheAreasAreKnown) {
  // A log whose size is no whole number of sectors occupies the sectors it reaches: the next one
  // starts at the sector after it.
  make(1, 1000, 0);
  {
    const Heard heard;
    EXPECT_EQ(lg_create_raw_log(2, area, 1000), -8);
    EXPECT_EQ(heard.count(87927), 1);
  }
  make(2, area, 1024);
  // Without the status records the areas of the other logs are not known: a log but the first
  // would be placed blind, and is refused.
  for (std::int32_t n = 1; n < 10; ++n) lg_raw_forget(n);
  const std::string log1 = device_bytes(0, 1024), log2 = device_bytes(1024, area);
  installation_.records.reset();
  const Heard heard;
  EXPECT_EQ(lg_create_raw_log(3, area, 512), -8);
  EXPECT_EQ(heard.count(87241), 1);
  EXPECT_EQ(LG_getrawoff(3), -1);
  EXPECT_EQ(device_bytes(0, 1024), log1);
  EXPECT_EQ(device_bytes(1024, area), log2);
}

class FourKiloByteSectors : public RawDevice {
 protected:
  void SetUp() override {
    sector_ = 4096;
    RawDevice::SetUp();
  }
};

TEST_F(FourKiloByteSectors, ADeviceOfOtherSectorsHoldsNoNewLogAndCannotBeRead) {
  // The reader refuses such a device, so a log made there would take records that no roll-forward
  // could read back: no log is made on it, and its place is left as it was.
  {
    const Heard heard;
    EXPECT_EQ(lg_create_raw_log(1, area, 0), -8);
    EXPECT_EQ(heard.count(87227), 1);
    EXPECT_EQ(heard.count(87228), 1);
    EXPECT_EQ(device_bytes(0, 512), std::string(512, '\0'));
    EXPECT_EQ(LG_getrawoff(1), -1);
  }
  // A log that lies there already (made elsewhere) is opened, but not read.
  std::string header;
  for (std::uint32_t word : {log_magic}) put_u32(header, word);
  header += std::string("lg1") + std::string(13, '\0');
  for (std::uint32_t word : {1u, 0u, area, 0x01u, 0u}) put_u32(header, word);
  header.resize(512, '\0');
  {
    std::fstream out(device_->path(), std::ios::binary | std::ios::in | std::ios::out);
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
  }
  installation_.enter(1, area, "A", 0);
  LGFILE log;
  ASSERT_EQ(LG_open(1, log), 0);
  const Heard heard;
  std::string record;
  EXPECT_EQ(LG_read(log, record, 0xFF), -1);
  EXPECT_EQ(heard.count(87227), 1);
  (void)LG_close(log);
}

}  // namespace
}  // namespace kestrune::testing
