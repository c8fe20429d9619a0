// Sequential files on devices: a tape image, a disk file and a pseudo-terminal as a serial line.

#include "device/tape/seq_device.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "device/tape/tape.h"
#include "nls/session/session.h"
#include "os/fault.h"
#include "os/tape/tape.h"
#include "os/terminal.h"
#include "record/files/sequential.h"
#include "support/account_setup.h"
#include "support/process_state.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

std::string bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string read(SequentialDevice& device, std::int64_t size = 64) {
  int status = 0;
  const std::string block = device.read(size, status);
  return status == 0 ? block : "<none>";
}

TEST(SequentialDevices, ATapeWrittenThenReadGetsExactlyOneMarkBetween) {
  testing::TempDir dir;
  const std::string path = dir / "t.img";
  ASSERT_TRUE(os::make_tape_image(path, 0).ok());
  {
    auto tape = dev_open("DT", path, 0);
    ASSERT_TRUE(tape);
    ASSERT_EQ(tape->write("abc"), 0);
    EXPECT_EQ(read(*tape), "<none>");  // past the mark just written: the end
    EXPECT_EQ(read(*tape), "<none>");
    ASSERT_EQ(tape->seek(0), 0);
    EXPECT_EQ(read(*tape), "abc");
    EXPECT_EQ(tape->seek(1), -1);
    EXPECT_EQ(tape->seek(2), 0);
    // The block limit refuses a block whole.
    MTbufsiz = 8;
    EXPECT_EQ(tape->write("123456789"), -1);
    MTbufsiz = 8192;
  }
  os::Result r;
  auto check = os::open_tape(path, os::Access::read, r);
  ASSERT_TRUE(r.ok());
  std::string buffer(64, '\0');
  os::TapeEntry entry;
  ASSERT_TRUE(check->read_block(buffer, entry).ok());
  EXPECT_EQ(entry, os::TapeEntry::block);
  ASSERT_TRUE(check->read_block(buffer, entry).ok());
  EXPECT_EQ(entry, os::TapeEntry::file_mark);
  ASSERT_TRUE(check->read_block(buffer, entry).ok());
  EXPECT_EQ(entry, os::TapeEntry::end_of_data);
}

TEST(SequentialDevices, ADiskUnitReadStopsAtTheEndMarker) {
  testing::TempDir dir;
  const std::string path = dir / "disk";
  std::ofstream(path, std::ios::binary);
  auto disk = dev_open("F", path, 8);
  ASSERT_TRUE(disk);
  ASSERT_EQ(disk->write("abc"), 0);
  ASSERT_EQ(disk->write("defgh"), 0);
  EXPECT_EQ(disk->write("123456789"), -1);
  ASSERT_EQ(disk->end_file(), 0);
  EXPECT_EQ(bytes_of(path),
            std::string("abc\0\0\0\0\0defgh\0\0\0", 16) + "EOF\xFF\xF6\xF6\xF6\xF6\xF6\xF6\xF6\xF6");
  EXPECT_EQ(disk->seek(2), -1);
  EXPECT_EQ(disk->seek(1), -1);
  ASSERT_EQ(disk->seek(0), 0);
  EXPECT_EQ(read(*disk, 8), std::string("abc\0\0\0\0\0", 8));
  EXPECT_EQ(read(*disk, 8), std::string("defgh\0\0\0", 8));
  EXPECT_EQ(read(*disk, 8), "<none>");
  // The next write goes over the marker.
  ASSERT_EQ(disk->write("ijk"), 0);
  EXPECT_EQ(bytes_of(path).substr(16, 4), std::string("ijk\0", 4));
}

TEST(SequentialDevices, ADiskUnitWritesABlockOnceMoreAfterAFailureThatMayPass) {
  testing::TempDir dir;
  const std::string path = dir / "disk";
  std::ofstream(path, std::ios::binary);
  auto disk = dev_open("F", path, 8);
  ASSERT_TRUE(disk);
  // A failing write is tried once more.
  os::arm_fault(1, os::FaultAction::fail, EIO);
  EXPECT_EQ(disk->write("abc"), 0);
  os::arm_fault(1, os::FaultAction::fail, EIO);
  EXPECT_EQ(disk->write("def"), 0);
  EXPECT_EQ(bytes_of(path), std::string("abc\0\0\0\0\0def\0\0\0\0\0", 16));
  // A device that is gone is not written again.
  os::arm_fault(1, os::FaultAction::fail, ENXIO);
  EXPECT_EQ(disk->write("ghi"), -1);
  EXPECT_EQ(disk->write("ghi"), 0);
  EXPECT_EQ(bytes_of(path).size(), 24u);
  os::disarm_fault();
}

TEST(SequentialDevices, ASerialLineIsSetRawAt9600BaudEightNoneOne) {
  os::PseudoTerminal pty;
  ASSERT_TRUE(os::open_pseudo_terminal(pty).ok());
  {
    auto line = dev_open("S", pty.slave_name, 0);
    ASSERT_TRUE(line);
    os::TerminalSettings s;
    ASSERT_TRUE(os::get_terminal(pty.slave, s).ok());
    EXPECT_EQ(s.speed, 9600);
    EXPECT_EQ(s.char_size, 8);
    EXPECT_EQ(s.parity, 0);
    EXPECT_EQ(s.stop_bits, 1);
    EXPECT_FALSE(s.line_mode);
    EXPECT_FALSE(s.echo);
    ASSERT_EQ(line->write("ping"), 0);
    char got[8] = {};
    EXPECT_EQ(::read(pty.master, got, sizeof got), 4);
    EXPECT_EQ(std::string(got, 4), "ping");
    ASSERT_EQ(::write(pty.master, "pong", 4), 4);
    EXPECT_EQ(read(*line, 4), "pong");
    EXPECT_EQ(line->seek(1), -1);
    EXPECT_EQ(line->seek(0), 0);
  }
  ::close(pty.master);
  ::close(pty.slave);
}

// OPENDEV of a device record goes to the device layer once the host has plugged it in.
TEST(SequentialDevices, OpendevReadsAndWritesThroughTheDevice) {
  testing::TempDir dir;
  const std::string image = dir / "t.img";
  ASSERT_TRUE(os::make_tape_image(image, 0).ok());
  ASSERT_TRUE(
      testing::make_records_file(dir / "DEVICES", {{"TAPE", testing::voc({"DT", image, "0", "DT"})}}));
  ASSERT_TRUE(testing::make_records_file(dir / "VOC", {{"&DEVICE&", testing::voc({"F", dir / "DEVICES"})}}));
  FDESC voc;
  int status = 0;
  ASSERT_EQ(DBopen(voc, dir / "VOC", status, 0), 1);
  SEQDESC desc;
  set_sequential_devices(nullptr);
  EXPECT_EQ(SEQopendev(desc, voc, "TAPE", seq_best_access, false, status), -1);
  set_sequential_devices(dev_open);
  ASSERT_EQ(SEQopendev(desc, voc, "TAPE", seq_best_access, false, status), 0);
  EXPECT_EQ(SEQwblk(desc, "block one"), 0);
  EXPECT_EQ(SEQrblk(desc, 64, status), "");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(SEQseek(desc, 0, 1), -1);
  EXPECT_EQ(SEQseek(desc, 0, 0), 0);
  EXPECT_EQ(SEQrblk(desc, 64, status), "block one");
  EXPECT_EQ(status, 0);
  SEQclose(desc);
  set_sequential_devices(nullptr);
  DBclose(voc);
}

// Lines go to and from a device as they do to a file, with no handle of a file to restore.
TEST(SequentialDevices, LinesOnATape) {
  testing::TempDir dir;
  const std::string image = dir / "t.img";
  ASSERT_TRUE(os::make_tape_image(image, 0).ok());
  ASSERT_TRUE(
      testing::make_records_file(dir / "DEVICES", {{"TAPE", testing::voc({"DT", image, "0", "DT"})}}));
  ASSERT_TRUE(testing::make_records_file(dir / "VOC", {{"&DEVICE&", testing::voc({"F", dir / "DEVICES"})}}));
  FDESC voc;
  int status = 0;
  ASSERT_EQ(DBopen(voc, dir / "VOC", status, 0), 1);
  set_sequential_devices(dev_open);
  SEQDESC desc;
  ASSERT_EQ(SEQopendev(desc, voc, "TAPE", seq_best_access, false, status), 0);
  EXPECT_EQ(SEQwrite(desc, "one"), 0);
  EXPECT_EQ(SEQwrite(desc, "two"), 0);
  EXPECT_EQ(SEQseek(desc, 0, 3), -1);
  ASSERT_EQ(SEQseek(desc, 0, 0), 0);
  EXPECT_EQ(SEQread(desc, status), "one");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(SEQread(desc, status), "two");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(SEQread(desc, status), "");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(SEQnobuf(desc), 0);
  SEQclose(desc);
  set_sequential_devices(nullptr);
  DBclose(voc);
}

// STATUS of a device tells what waits in its input queue; a device that cannot say leaves it out.
// Blocks pass through the map the device record names, as a file's do.
TEST(SequentialDevices, StatusOfADeviceAndItsMap) {
  testing::TempDir dir;
  os::PseudoTerminal pty;
  ASSERT_TRUE(os::open_pseudo_terminal(pty).ok());
  const std::string image = dir / "t.img";
  ASSERT_TRUE(os::make_tape_image(image, 0).ok());
  // Field 19 names the map.
  const std::string line_record =
      testing::voc({"DS", pty.slave_name, "0", "S"}) + std::string(15, mark::field) + "UNICODE";
  ASSERT_TRUE(testing::make_records_file(
      dir / "DEVICES", {{"LINE", line_record}, {"TAPE", testing::voc({"DT", image, "0", "DT"})}}));
  ASSERT_TRUE(testing::make_records_file(dir / "VOC", {{"&DEVICE&", testing::voc({"F", dir / "DEVICES"})}}));
  FDESC voc;
  int status = 0;
  ASSERT_EQ(DBopen(voc, dir / "VOC", status, 0), 1);
  set_sequential_devices(dev_open);
  const int was_on = NLSon;
  NLSon = 1;
  {
    SEQDESC line;
    ASSERT_EQ(SEQopendev(line, voc, "LINE", seq_best_access, false, status), 0);
    ASSERT_EQ(::write(pty.master, "\0A\0B\0C", 6), 6);
    ASSERT_TRUE(testing::await([&] {
      int bytes = 0;
      return ::ioctl(pty.slave, FIONREAD, &bytes) == 0 && bytes == 6;
    })) << "the typed bytes never reached the line";
    int asked = -1;
    EXPECT_EQ(SEQstatus(line, asked), std::string(3, mark::field) + "6");
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(SEQrblk(line, 6, status), "ABC");
    EXPECT_EQ(SEQwblk(line, "hi"), 0);
    char got[8] = {};
    EXPECT_EQ(::read(pty.master, got, sizeof got), 4);
    EXPECT_EQ(std::string(got, 4), std::string("\0h\0i", 4));
    SEQclose(line);
    SEQDESC tape;
    ASSERT_EQ(SEQopendev(tape, voc, "TAPE", seq_best_access, false, status), 0);
    asked = -1;
    EXPECT_EQ(SEQstatus(tape, asked), "");
    EXPECT_EQ(asked, 0);
    SEQclose(tape);
  }
  NLSon = was_on;
  set_sequential_devices(nullptr);
  DBclose(voc);
  ::close(pty.master);
  ::close(pty.slave);
}

TEST(SequentialDevices, AnUnknownKindOrAMissingDeviceOpensNothing) {
  testing::TempDir dir;
  EXPECT_FALSE(dev_open("X", dir / "x", 0));
  EXPECT_FALSE(dev_open("F", dir / "missing", 16));
}

}  // namespace
}  // namespace kestrune
