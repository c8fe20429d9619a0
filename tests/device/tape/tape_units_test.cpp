// Tape units over tape images and disk files: unit arguments, blocks, marks, moves, labels and
// the position each unit keeps.

#include "base/msg.h"
#include "device/tape/tape.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/messages/fatal.h"
#include "os/fault.h"
#include "os/tape/tape.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

std::string bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class TapeUnits : public ::testing::Test {
 protected:
  void TearDown() override { tape_units_reset(); }

  // Assigns `path` to unit `n` as ASSIGN does.
  void assign(int n, const std::string& path, char type, std::int32_t block_size, char mode = 'L') {
    devices_.push_back(std::make_unique<device_entry>());
    devices_.back()->path = path;
    devices_.back()->unit = n;
    devices_.back()->tape = true;
    TapeUnit& unit = MTfile[static_cast<std::size_t>(n)];
    unit.type = type;
    unit.subtype = type == 'D' ? 'T' : ' ';
    unit.block_size = block_size;
    unit.mode = mode;
    ASSERT_TRUE(MTopen(unit, path));
    unit.device = devices_.back().get();
  }
  std::string image(const std::string& name, std::uint64_t capacity = 0) {
    const std::string path = dir_ / name;
    EXPECT_TRUE(os::make_tape_image(path, capacity).ok());
    return path;
  }
  std::string disk(const std::string& name) {
    const std::string path = dir_ / name;
    std::ofstream(path, std::ios::binary | std::ios::trunc);
    return path;
  }
  static std::string read(int n) {
    int status = 0;
    std::string block = MTread(n, status);
    if (status != 0) return "<" + std::to_string(tape_errno) + ">";
    return block;
  }

  testing::TempDir dir_;
  std::vector<std::unique_ptr<device_entry>> devices_;
};

TEST_F(TapeUnits, TheLastDigitIsTheUnitAndTheHundredsTheConversion) {
  assign(3, image("t3"), 'D', 0);
  ASSERT_EQ(MTwrite(3, "AB"), 0);
  ASSERT_EQ(MTwrite(13, "AB"), 0);
  ASSERT_EQ(MTwrite(103, "AB"), 0);  // written in EBCDIC
  ASSERT_EQ(MTrewind(3), 0);
  EXPECT_EQ(read(3).substr(0, 2), "AB");
  EXPECT_EQ(read(13).substr(0, 2), "AB");
  EXPECT_EQ(read(3).substr(0, 2), "\xC1\xC2");
  ASSERT_EQ(MTbackspace(3, 1), 0);
  EXPECT_EQ(read(103).substr(0, 2), "AB");
  for (const int bad : {9, -1, 19}) {
    EXPECT_EQ(MTwrite(bad, "x"), -1) << bad;
    EXPECT_EQ(tape_errno, tape_status::bad_unit) << bad;
  }
  EXPECT_EQ(MTwrite(4, "x"), -1);
  EXPECT_EQ(tape_errno, tape_status::unassigned);
}

TEST_F(TapeUnits, AShortBlockIsPaddedToSixteenBytesAndALongOneIsRefusedWhole) {
  const std::string path = image("t");
  assign(0, path, 'D', 0);
  ASSERT_EQ(MTwrite(0, "0123456789"), 0);
  MTbufsiz = 64;
  EXPECT_EQ(MTwrite(0, std::string(65, 'x')), -1);
  EXPECT_EQ(tape_errno, EMSGSIZE);
  ASSERT_EQ(MTrewind(0), 0);
  EXPECT_EQ(read(0), std::string("0123456789") + std::string(6, '\0'));
  // Nothing of the long block reached the image; the rewind closed what was written.
  EXPECT_EQ(read(0), "<801>");
  EXPECT_EQ(read(0), "<809>");
}

TEST_F(TapeUnits, TheMarkBeforeTheFirstReadCountsAsPassed) {
  assign(0, image("t"), 'D', 0);
  ASSERT_EQ(MTwrite(0, "one"), 0);
  ASSERT_EQ(MTwrite(0, "two"), 0);
  EXPECT_EQ(MTfile[0].files, 0);
  EXPECT_EQ(read(0), "<809>");
  EXPECT_EQ(MTfile[0].files, 1);
  EXPECT_EQ(MTfile[0].previous_records, 2);
}

TEST_F(TapeUnits, BackspacingIntoThePreviousFileStopsAtItsEndWith22) {
  assign(0, image("t"), 'D', 0);
  for (const char* block : {"a1", "a2"}) ASSERT_EQ(MTwrite(0, block), 0);
  ASSERT_EQ(MTwrite_filemark(0), 0);
  for (const char* block : {"b1", "b2", "b3"}) ASSERT_EQ(MTwrite(0, block), 0);
  ASSERT_EQ(MTwrite_filemark(0), 0);
  ASSERT_EQ(MTrewind(0), 0);
  ASSERT_EQ(MTskip_file(0), 0);
  ASSERT_EQ(MTskip_records(0, 3), 0);  // past the third record of the second file
  EXPECT_EQ(MTbackspace(0, 5), -1);
  EXPECT_EQ(tape_errno, tape_status::position);
  EXPECT_EQ(MTfile[0].files, 0);
  EXPECT_EQ(MTfile[0].records, 2);
  EXPECT_EQ(read(0), "<801>");  // at the end of the first file's records
  // Skipping records across a mark is 22 too.
  ASSERT_EQ(MTrewind(0), 0);
  EXPECT_EQ(MTskip_records(0, 3), -1);
  EXPECT_EQ(tape_errno, EINVAL);
  // Back over a file from inside the second file ends in front of the first file's mark.
  ASSERT_EQ(MTskip_records(0, 1), 0);
  ASSERT_EQ(MTbackspace_file(0), 0);
  EXPECT_EQ(read(0), "<801>");
}

TEST_F(TapeUnits, EachUnitKeepsItsOwnPosition) {
  assign(1, image("a"), 'D', 0);
  assign(2, image("b"), 'D', 0);
  for (const char* block : {"a1", "a2", "a3"}) ASSERT_EQ(MTwrite(1, block), 0);
  ASSERT_EQ(MTrewind(1), 0);
  ASSERT_EQ(MTskip_records(1, 2), 0);
  // Writing the other tape at its beginning is allowed, and leaves unit 1 where it was.
  EXPECT_EQ(MTwrite(2, "b1"), 0);
  EXPECT_EQ(MTbackspace(1, 1), 0);
  EXPECT_EQ(read(1).substr(0, 2), "a2");
  // Unit 1 is not at its beginning: writing it needs a rewind first.
  EXPECT_EQ(MTwrite(1, "x"), -1);
  EXPECT_EQ(tape_errno, tape_status::not_at_beginning);
}

TEST_F(TapeUnits, ModeEWritesOnlyAtTheStartOfAFileAndModeAAnywhere) {
  assign(0, image("e"), 'D', 0, 'E');
  assign(1, image("a"), 'D', 0, 'A');
  for (const int n : {0, 1}) {
    ASSERT_EQ(MTwrite(n, "x1"), 0);
    ASSERT_EQ(MTwrite_filemark(n), 0);
    ASSERT_EQ(MTwrite(n, "y1"), 0);
    ASSERT_EQ(MTrewind(n), 0);
    ASSERT_EQ(MTskip_records(n, 1), 0);
  }
  EXPECT_EQ(MTwrite(0, "z"), -1);
  EXPECT_EQ(tape_errno, tape_status::not_at_file_start);
  EXPECT_EQ(MTwrite(1, "z"), 0);
}

TEST_F(TapeUnits, ASerialUnitIsRefusedWith803) {
  assign(0, image("s"), 'D', 0);
  MTfile[0].type = 'S';
  EXPECT_EQ(MTwrite(0, "x"), -1);
  EXPECT_EQ(tape_errno, tape_status::wrong_type);
  int status = 0;
  (void)MTread(0, status);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(tape_errno, tape_status::wrong_type);
}

TEST_F(TapeUnits, DiskBlocksHaveTheirHeaderAndTwoMarksEndTheData) {
  const std::string path = disk("f");
  assign(0, path, 'F', 20);
  ASSERT_EQ(MTwrite(0, "hello"), 0);
  EXPECT_EQ(MTwrite(0, std::string(21, 'x')), -1);
  EXPECT_EQ(tape_errno, EMSGSIZE);
  ASSERT_EQ(MTwrite_filemark(0), 0);
  const std::string data_header = "    \xF6\xF6\xF6\xF6\xF6\xF6\xF6\xF6";
  const std::string mark = "EOF\xFF\xF6\xF6\xF6\xF6\xF6\xF6\xF6\xF6" + std::string(20, '\0');
  EXPECT_EQ(bytes_of(path), data_header + "hello" + std::string(15, '\0') + mark + mark);
  // The next write replaces the second mark.
  ASSERT_EQ(MTwrite(0, "again"), 0);
  ASSERT_EQ(MTwrite_filemark(0), 0);
  EXPECT_EQ(bytes_of(path).size(), 5 * 32u);
  ASSERT_EQ(MTrewind(0), 0);
  EXPECT_EQ(read(0).substr(0, 5), "hello");
  EXPECT_EQ(read(0), "<801>");
  EXPECT_EQ(read(0).substr(0, 5), "again");
  EXPECT_EQ(read(0), "<801>");
  EXPECT_EQ(read(0), "<801>");
  // The end of a regular file is no more data, not the end of a volume.
  EXPECT_EQ(read(0), "<809>");
  // Backspacing: over one block, and never past a mark after the first step.
  ASSERT_EQ(MTrewind(0), 0);
  ASSERT_EQ(MTskip_file(0), 0);
  ASSERT_EQ(MTskip_records(0, 1), 0);
  EXPECT_EQ(MTbackspace(0, 1), 0);
  EXPECT_EQ(read(0).substr(0, 5), "again");
  EXPECT_EQ(MTbackspace(0, 3), -1);
  EXPECT_EQ(read(0), "<801>");
}

TEST_F(TapeUnits, ADamagedDiskBlockIsAReadErrorThatKeepsThePosition) {
  const std::string path = disk("f");
  assign(0, path, 'F', 16);
  ASSERT_EQ(MTwrite(0, "good"), 0);
  std::ofstream(path, std::ios::binary | std::ios::app) << std::string(28, 'z');
  ASSERT_EQ(MTrewind(0), 0);
  EXPECT_EQ(read(0).substr(0, 4), "good");
  EXPECT_EQ(read(0), "<5>");
  EXPECT_EQ(last_message, msg::tape_file_read_error.number);
  EXPECT_EQ(MTfile[0].offset, 28);
}

TEST_F(TapeUnits, LabelsHaveTheirFixedLengthsAndReadBack) {
  assign(0, image("t"), 'D', 4096);
  const TapeUnit& unit = MTfile[0];
  const std::string short_label = tape_label(unit, "", std::string(44, 'S'), 1);
  EXPECT_EQ(short_label.size(), 78u);
  EXPECT_EQ(short_label.substr(0, 2),
            "\xFF"
            "L");
  const std::string long_label = tape_label(unit, "FIRST", "SECOND", 3);
  EXPECT_EQ(long_label.size(), 80u);
  EXPECT_EQ(long_label[77], '\xFE');
  EXPECT_EQ(long_label.substr(3, 4), "1000");
  EXPECT_EQ(long_label.substr(78), "01");
  for (const int kind : {1, 3}) {
    ASSERT_EQ(MTrewind(0), 0);
    ASSERT_EQ(MTwrite_label(0, "FIRST", "SECOND", kind), 0) << kind;
    ASSERT_EQ(MTwrite(0, "data"), 0);
    ASSERT_EQ(MTrewind(0), 0);
    TapeLabelRead label;
    ASSERT_EQ(MTread_label(0, label), 0) << kind;
    EXPECT_EQ(label.text, kind == 1 ? "SECOND" : "FIRST SECOND") << kind;
    EXPECT_EQ(label.block_size, 4096) << kind;
    EXPECT_EQ(label.reel, 1) << kind;
  }
  // A block that is no label is put back.
  ASSERT_EQ(MTrewind(0), 0);
  ASSERT_EQ(MTwrite(0, "plain"), 0);
  ASSERT_EQ(MTrewind(0), 0);
  TapeLabelRead label;
  EXPECT_EQ(MTread_label(0, label), 1);
  EXPECT_EQ(read(0).substr(0, 5), "plain");
}

TEST_F(TapeUnits, ABlockTooLongToHandOverIsStillCountedAsPassed) {
  assign(0, image("t"), 'D', 0);
  ASSERT_EQ(MTwrite(0, std::string(100, 'L')), 0);
  ASSERT_EQ(MTwrite(0, "short"), 0);
  ASSERT_EQ(MTrewind(0), 0);
  MTbufsiz = 64;
  EXPECT_EQ(read(0), "<" + std::to_string(ENOMEM) + ">");
  EXPECT_EQ(read(0).substr(0, 5), "short");
  EXPECT_EQ(MTfile[0].records, 2);
  ASSERT_EQ(MTbackspace(0, 1), 0);
  EXPECT_EQ(read(0).substr(0, 5), "short");
}

TEST_F(TapeUnits, ADiskUnitBacksOverAFileToTheEndOfThePreviousOneAsATapeDoes) {
  assign(0, disk("f"), 'F', 16);
  for (const char* block : {"a1", "a2"}) ASSERT_EQ(MTwrite(0, block), 0);
  ASSERT_EQ(MTwrite_filemark(0), 0);
  for (const char* block : {"b1", "b2", "b3"}) ASSERT_EQ(MTwrite(0, block), 0);
  ASSERT_EQ(MTwrite_filemark(0), 0);
  ASSERT_EQ(MTrewind(0), 0);
  ASSERT_EQ(MTskip_file(0), 0);
  ASSERT_EQ(MTskip_records(0, 1), 0);
  ASSERT_EQ(MTbackspace_file(0), 0);
  EXPECT_EQ(read(0), "<801>");
  ASSERT_EQ(MTrewind(0), 0);
  // Starting just behind a mark, the move steps over it: from the start of the second file
  // back to the start of the first, which no mark begins.
  ASSERT_EQ(MTskip_file(0), 0);
  ASSERT_EQ(MTbackspace_file(0), 0);
  EXPECT_EQ(MTfile[0].offset, 0);
}

TEST_F(TapeUnits, AFailingDiskCallIsReportedAndMovesNothing) {
  const std::string path = disk("f");
  assign(0, path, 'F', 16);
  ASSERT_EQ(MTwrite(0, "one"), 0);
  os::arm_fault(1, os::FaultAction::fail, EIO);
  EXPECT_EQ(MTwrite(0, "two"), -1);
  EXPECT_EQ(tape_errno, EIO);
  EXPECT_EQ(last_message, msg::tape_write_error.number);
  EXPECT_EQ(MTfile[0].offset, 28);
  EXPECT_EQ(MTfile[0].records, 1);
  EXPECT_EQ(bytes_of(path).size(), 28u);
  ASSERT_EQ(MTrewind(0), 0);
  os::arm_fault(1, os::FaultAction::fail, EIO);
  EXPECT_EQ(read(0), "<5>");
  EXPECT_EQ(last_message, msg::tape_file_read_error.number);
  EXPECT_EQ(MTfile[0].offset, 0);
  EXPECT_EQ(read(0).substr(0, 3), "one");
  os::disarm_fault();
}

}  // namespace
}  // namespace kestrune
