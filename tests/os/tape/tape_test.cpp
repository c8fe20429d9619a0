#include <gtest/gtest.h>
#include <sys/mtio.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "os/fault.h"
#include "os/tape/tape.h"
#include "support/temp_dir.h"

namespace kestrune::os {
namespace {

std::unique_ptr<Tape> open_image(const std::string& path, Access access = Access::read_write) {
  Result r;
  auto tape = open_tape(path, access, r);
  EXPECT_TRUE(r.ok()) << r.error;
  return tape;
}

/// What the next read finds, as text: the block's bytes, "<mark>", "<end>" or "<error N>".
std::string next(Tape& tape, std::size_t room = 64) {
  std::vector<char> buffer(room);
  TapeEntry entry;
  const Result r = tape.read_block(buffer, entry);
  if (!r.ok()) return "<error " + std::to_string(r.error) + ">";
  if (entry == TapeEntry::file_mark) return "<mark>";
  if (entry == TapeEntry::end_of_data) return "<end>";
  return std::string(buffer.data(), static_cast<std::size_t>(r.value));
}

void write(Tape& tape, const std::string& block) { ASSERT_TRUE(tape.write_block(block).ok()) << block; }

std::string bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void put_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST(TapeImage, FirstWriteMakesTheHeaderAndEachEntryIsFramedBothSides) {
  testing::TempDir dir;
  const std::string path = dir / "t.img";
  EXPECT_EQ(next(*open_image(path, Access::read)), "<end>");  // a missing image is empty
  {
    auto tape = open_image(path);
    write(*tape, "abc");
    ASSERT_TRUE(tape->write_file_marks(1).ok());
  }
  const std::string expected = std::string("KESTAPE1") + std::string(8, '\0') +
                               std::string("\0\0\0\3abc\0\0\0\3", 11) + std::string(8, '\0') +
                               "\xFF\xFF\xFF\xFF";
  EXPECT_EQ(bytes_of(path), expected);
}

TEST(TapeImage, ReadsStepsAndSpacesBothWays) {
  testing::TempDir dir;
  auto tape = open_image(dir / "t.img");
  write(*tape, "a1");
  write(*tape, "a2");
  ASSERT_TRUE(tape->write_file_marks(1).ok());
  write(*tape, "b1");
  write(*tape, "b2");
  write(*tape, "b3");
  ASSERT_TRUE(tape->write_file_marks(2).ok());
  ASSERT_TRUE(tape->rewind().ok());
  for (const char* want : {"a1", "a2", "<mark>", "b1", "b2", "b3", "<mark>", "<mark>", "<end>", "<end>"})
    EXPECT_EQ(next(*tape), want);

  ASSERT_TRUE(tape->rewind().ok());
  ASSERT_TRUE(tape->space_files(1).ok());
  EXPECT_EQ(next(*tape), "b1");
  EXPECT_EQ(tape->space_records(5).error, EIO);  // stops after the mark behind b3
  TapeStatus s;
  ASSERT_TRUE(tape->status(s).ok());
  EXPECT_EQ(s.file_number, 2);
  EXPECT_EQ(next(*tape), "<mark>");

  ASSERT_TRUE(tape->space_files(-2).ok());  // before the mark behind b3
  EXPECT_EQ(next(*tape), "<mark>");
  EXPECT_EQ(tape->space_records(-1).error, EIO);  // passes that mark backwards and stops
  ASSERT_TRUE(tape->space_records(-1).ok());
  EXPECT_EQ(tape->space_records(-3).error, EIO);  // b2, b1, then the mark after a2
  EXPECT_EQ(next(*tape), "<mark>");
  ASSERT_TRUE(tape->space_files(-1).ok());
  ASSERT_TRUE(tape->space_records(-2).ok());
  EXPECT_EQ(tape->space_records(-1).error, EIO);  // the beginning
  ASSERT_TRUE(tape->status(s).ok());
  EXPECT_TRUE(s.beginning);

  ASSERT_TRUE(tape->to_end_of_data().ok());
  ASSERT_TRUE(tape->status(s).ok());
  EXPECT_TRUE(s.end_of_data);
  EXPECT_EQ(s.file_number, 3);
}

TEST(TapeImage, AWriteReplacesWhatFollowed) {
  testing::TempDir dir;
  auto tape = open_image(dir / "t.img");
  for (const char* b : {"one", "two", "three"}) ASSERT_NO_FATAL_FAILURE(write(*tape, b));
  ASSERT_TRUE(tape->rewind().ok());
  EXPECT_EQ(next(*tape), "one");
  write(*tape, "2");
  ASSERT_TRUE(tape->rewind().ok());
  for (const char* want : {"one", "2", "<end>"}) EXPECT_EQ(next(*tape), want);
}

TEST(TapeImage, AWritePastTheCapacityWritesNothing) {
  testing::TempDir dir;
  const std::string path = dir / "t.img";
  ASSERT_TRUE(make_tape_image(path, 16 + 4 + 2 * (8 + 10)).ok());
  auto tape = open_image(path);
  write(*tape, std::string(10, 'x'));
  write(*tape, std::string(10, 'y'));
  const std::string before = bytes_of(path);
  EXPECT_EQ(tape->write_block(std::string(1, 'z')).error, ENOSPC);
  EXPECT_EQ(tape->write_file_marks(1).error, ENOSPC);
  EXPECT_EQ(bytes_of(path), before);
  TapeStatus s;
  ASSERT_TRUE(tape->status(s).ok());
  EXPECT_TRUE(s.end_of_medium);
}

TEST(TapeImage, ALongBlockIsPassedOverWithENOMEM) {
  testing::TempDir dir;
  auto tape = open_image(dir / "t.img");
  write(*tape, std::string(100, 'x'));
  write(*tape, "next");
  ASSERT_TRUE(tape->rewind().ok());
  EXPECT_EQ(next(*tape, 10), "<error 12>");
  EXPECT_EQ(next(*tape, 10), "next");
}

TEST(TapeImage, DamageReadsAsAnErrorAndTheNextReadMeetsItAgain) {
  const struct {
    const char* what;
    std::size_t at;  // byte changed, counted from the start of the second entry
    char value;
  } cases[] = {{"trailing word differs", 4 + 3 + 3, '\x09'}, {"length beyond the file", 0, '\x7F'}};
  for (const auto& c : cases) {
    testing::TempDir dir;
    const std::string path = dir / "t.img";
    {
      auto tape = open_image(path);
      ASSERT_NO_FATAL_FAILURE(write(*tape, "abc"));
      ASSERT_NO_FATAL_FAILURE(write(*tape, "def"));
    }
    std::string bytes = bytes_of(path);
    bytes[16 + 11 + c.at] = c.value;
    put_bytes(path, bytes);
    auto tape = open_image(path);
    EXPECT_EQ(next(*tape), "abc") << c.what;
    EXPECT_EQ(next(*tape), "<error 5>") << c.what;
    EXPECT_EQ(next(*tape), "<error 5>") << c.what;
    TapeStatus s;
    ASSERT_TRUE(tape->status(s).ok());
    EXPECT_EQ(s.block_number, 1) << c.what;
  }
}

// An image cut short under an open tape (by another holder) reads as damage, never as what an
// earlier read of the same place found.
TEST(TapeImage, AnImageCutShortUnderTheTapeReadsAsAnError) {
  testing::TempDir dir;
  const std::string path = dir / "t.img";
  auto tape = open_image(path);
  write(*tape, "abcdefgh");
  ASSERT_TRUE(tape->rewind().ok());
  EXPECT_EQ(next(*tape), "abcdefgh");
  ASSERT_TRUE(tape->rewind().ok());
  const std::string bytes = bytes_of(path);
  put_bytes(path, bytes.substr(0, 16 + 4 + 5));  // the block's last bytes and its trailing word go
  EXPECT_EQ(next(*tape), "<error 5>");
  EXPECT_EQ(tape->space_records(1).error, EIO);
  EXPECT_EQ(tape->space_files(1).error, EIO);
}

TEST(TapeImage, AProcessKilledWhileWritingLeavesTheLastWholeEntry) {
  for (int call = 1; call <= 3; ++call) {  // the end-of-data check, the entry, its first word
    testing::TempDir dir;
    const std::string path = dir / "t.img";
    {
      auto tape = open_image(path);
      ASSERT_NO_FATAL_FAILURE(write(*tape, "first"));
      ASSERT_NO_FATAL_FAILURE(write(*tape, "second"));
    }
    EXPECT_EXIT(
        {
          auto tape = open_image(path);
          (void)tape->to_end_of_data();
          arm_fault(call, FaultAction::kill, 0);
          (void)tape->write_block(std::string(5000, 'n'));
          std::exit(0);
        },
        ::testing::KilledBySignal(9), "")
        << call;
    auto tape = open_image(path, Access::read);
    EXPECT_EQ(next(*tape), "first");
    EXPECT_EQ(next(*tape), "second");
    const std::string last = next(*tape, 8192);
    EXPECT_TRUE(last == "<end>" || last == std::string(5000, 'n')) << call << " " << last.substr(0, 20);
  }
}

TEST(TapeImage, AFileThatIsNoImageIsRefused) {
  testing::TempDir dir;
  put_bytes(dir / "x", "not a tape image at all");
  Result r;
  EXPECT_EQ(open_tape(dir / "x", Access::read, r), nullptr);
  EXPECT_EQ(r.error, EINVAL);
  EXPECT_EQ(open_tape("/", Access::read, r), nullptr);
  EXPECT_EQ(r.error, ENODEV);
}

/// Records every request and answers reads and status from scripts.
class RecordingCalls final : public TapeDriverCalls {
 public:
  std::vector<std::pair<int, int>> ops;  // (MT operation, count)
  std::vector<long> reads;               // bytes each read returns; -errno for a failure
  long general_status = GMT_ONLINE(~0L);
  long drive_status = 0;
  int get_calls = 0;

  Result open(const std::string&, Access) override { return {7, 0}; }
  Result close(int) override { return {}; }
  Result read(int, std::span<char>) override {
    const long n = reads.empty() ? 0 : reads.front();
    if (!reads.empty()) reads.erase(reads.begin());
    return n < 0 ? Result{-1, static_cast<int>(-n)} : Result{n, 0};
  }
  Result write(int, std::span<const char> data) override {
    return reads.empty() ? Result{static_cast<std::int64_t>(data.size()), 0} : Result{-1, ENOSPC};
  }
  Result operation(int fd, int op, int count) override {
    EXPECT_EQ(fd, 7);
    ops.emplace_back(op, count);
    return {};
  }
  Result get_status(int, DriverStatus& s) override {
    ++get_calls;
    s.general_status = general_status;
    s.drive_status = drive_status;
    s.file_number = 2;
    s.block_number = 5;
    return {};
  }
};

TEST(TapeDriver, EachOperationIsOneRequestOfItsOwn) {
  using Op = Result (*)(Tape&);
  const struct {
    const char* what;
    Op call;
    std::pair<int, int> request;
  } cases[] = {
      {"file marks", [](Tape& t) { return t.write_file_marks(3); }, {MTWEOF, 3}},
      {"forward files", [](Tape& t) { return t.space_files(2); }, {MTFSF, 2}},
      {"back files", [](Tape& t) { return t.space_files(-1); }, {MTBSF, 1}},
      {"forward records", [](Tape& t) { return t.space_records(4); }, {MTFSR, 4}},
      {"back records", [](Tape& t) { return t.space_records(-5); }, {MTBSR, 5}},
      {"rewind", [](Tape& t) { return t.rewind(); }, {MTREW, 1}},
      {"unload", [](Tape& t) { return t.unload(); }, {MTOFFL, 1}},
      {"load", [](Tape& t) { return t.load(); }, {MTLOAD, 1}},
      {"end of data", [](Tape& t) { return t.to_end_of_data(); }, {MTEOM, 1}},
      {"variable blocks", [](Tape& t) { return t.set_block_size(0); }, {MTSETBLK, 0}},
      {"fixed blocks", [](Tape& t) { return t.set_block_size(8192); }, {MTSETBLK, 8192}},
  };
  for (const auto& c : cases) {
    RecordingCalls calls;
    Result r;
    auto tape = open_tape_driver("/dev/nst0", Access::read_write, calls, r);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(c.call(*tape).ok()) << c.what;
    EXPECT_EQ(calls.ops, (std::vector<std::pair<int, int>>{c.request})) << c.what;
  }
}

TEST(TapeDriver, AnEmptyReadIsAMarkAndASecondOrTheDrivesEndIsTheEndOfData) {
  RecordingCalls calls;
  calls.reads = {5, 0, 3, 0, 0, -ENOMEM};
  Result r;
  auto tape = open_tape_driver("/dev/nst0", Access::read, calls, r);
  const std::string want[] = {std::string(5, '\0'), "<mark>", std::string(3, '\0'), "<mark>", "<end>",
                              "<error 12>"};
  for (const std::string& w : want) EXPECT_EQ(next(*tape), w);
  calls.reads = {0};
  calls.general_status |= GMT_EOD(~0L);
  EXPECT_EQ(next(*tape), "<end>");
  EXPECT_TRUE(calls.ops.empty());
}

TEST(TapeDriver, StatusDecodesTheDriversBits) {
  RecordingCalls calls;
  calls.general_status = GMT_ONLINE(~0L) | GMT_BOT(~0L) | GMT_WR_PROT(~0L);
  calls.drive_status = 1024L << MT_ST_BLKSIZE_SHIFT;
  Result r;
  auto tape = open_tape_driver("/dev/nst0", Access::read, calls, r);
  TapeStatus s;
  ASSERT_TRUE(tape->status(s).ok());
  EXPECT_EQ(s.block_size, 1024);
  EXPECT_EQ(s.file_number, 2);
  EXPECT_EQ(s.block_number, 5);
  EXPECT_TRUE(s.online && s.beginning && s.write_protected);
  EXPECT_FALSE(s.door_open || s.end_of_data || s.end_of_medium);
  calls.general_status = GMT_DR_OPEN(~0L);
  ASSERT_TRUE(tape->status(s).ok());
  EXPECT_TRUE(s.door_open && !s.online);
}

}  // namespace
}  // namespace kestrune::os
