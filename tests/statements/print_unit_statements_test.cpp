// Reading and setting single settings of a print unit, as a program does.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "device/print_channel.h"
#include "device/tape/tape.h"
#include "platform/segments/process_segment.h"
#include "support/opcode_runner.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

using test::integer;
using test::run_opcode;
using test::text;

class PrintUnitKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_cwd_ = ::get_current_dir_name();
    ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
    print_channels_reset();
  }
  void TearDown() override {
    print_channels_reset();
    DEVhead.reset();
    job_leader = job_leader_;
    if (saved_cwd_) {
      (void)::chdir(saved_cwd_);
      std::free(saved_cwd_);
    }
  }

  static test::OpcodeOutcome get(int key, int unit) {
    return run_opcode({"ptr_unit_get", {integer(key), integer(unit)}, false, 1});
  }
  static test::OpcodeOutcome set(int key, int unit, VAR value) {
    return run_opcode({"ptr_unit_set", {integer(key), integer(unit), std::move(value)}, false, 0});
  }
  // A value read back, as a program would print it.
  static std::string shown(const test::OpcodeOutcome& out) {
    const VAR& v = out.outputs[0];
    if (v.type() == VarType::string) return std::string(v.string());
    if (v.type() == VarType::number) {
      char text[32];
      std::snprintf(text, sizeof text, "%g", v.number());
      return text;
    }
    return std::to_string(v.integer());
  }
  static int slots_in_use() {
    int n = 0;
    for (const ChannelEntry& e : Pctrl)
      if (e.unit) ++n;
    return n;
  }

  testing::TempDir dir_;
  char* saved_cwd_ = nullptr;
  int job_leader_ = job_leader;
};

TEST_F(PrintUnitKeys, ReadingANeverDefinedUnitTakesNoSlot) {
  const int before = slots_in_use();
  const test::OpcodeOutcome width = get(2, 5);
  EXPECT_EQ(width.status_value, 0);
  EXPECT_EQ(shown(width), "132");
  EXPECT_EQ(slots_in_use(), before);
  EXPECT_FALSE(Pctrl[6].unit);
}

TEST_F(PrintUnitKeys, StatusesOfKeysAndUnits) {
  const struct {
    const char* what;
    bool setting;
    int key, unit;
    int status;
  } cases[] = {
      {"key 21 read", false, 21, 5, 28},   {"key 1003 set", true, 1003, 5, 10},
      {"key 1001 set", true, 1001, 5, 10}, {"an unknown key", false, 99, 5, 28},
      {"unit 256", false, 2, 256, 29},     {"unit 256 set", true, 2, 256, 29},
  };
  for (const auto& c : cases) {
    const test::OpcodeOutcome out = c.setting ? set(c.key, c.unit, integer(1)) : get(c.key, c.unit);
    EXPECT_EQ(out.status_value, c.status) << c.what;
  }
  // A key the system does not support warns and changes nothing.
  const test::OpcodeOutcome unsupported = get(13, 5);
  EXPECT_EQ(unsupported.status_value, 0);
  EXPECT_NE(unsupported.printed.find("PU$DISKNUMBER"), std::string::npos) << unsupported.printed;
}

TEST_F(PrintUnitKeys, ALengthNotAboveTheMarginsIsRefused) {
  ASSERT_EQ(set(4, 5, integer(3)).status_value, 0);
  ASSERT_EQ(set(5, 5, integer(3)).status_value, 0);
  EXPECT_EQ(set(3, 5, integer(6)).status_value, 6);
  EXPECT_EQ(shown(get(3, 5)), "66");
  EXPECT_EQ(set(3, 5, integer(7)).status_value, 0);
  EXPECT_EQ(shown(get(3, 5)), "7");
  EXPECT_EQ(shown(get(1005, 5)), "1");  // 7 less both margins
}

TEST_F(PrintUnitKeys, PrinterKeysAreIgnoredOutsideModeOne) {
  ASSERT_EQ(set(12, 5, integer(4)).status_value, 0);
  EXPECT_EQ(shown(get(12, 5)), "4");
  ASSERT_EQ(set(1, 5, integer(3)).status_value, 0);
  EXPECT_EQ(shown(get(1, 5)), "3");
  EXPECT_EQ(Pctrl[6].unit->name, "P#0005");
  EXPECT_EQ(set(12, 5, integer(9)).status_value, 0);
  EXPECT_EQ(shown(get(12, 5)), "0") << "mode 3 cleared the copies and took no new ones";
}

TEST_F(PrintUnitKeys, ModesBelowOneAndAboveThree) {
  ASSERT_EQ(set(1, 5, integer(3)).status_value, 0);
  ASSERT_EQ(set(1, 5, integer(0)).status_value, 0);
  EXPECT_EQ(shown(get(1, 5)), "1");
  EXPECT_TRUE(Pctrl[6].unit->flags & pu::spooled);

  // Mode 2 takes the device that ASSIGN gave the unit.
  const std::string path = dir_ / "lp5";
  auto device = std::make_unique<device_entry>();
  device->name = "LP5";
  device->path = path;
  device->unit = 5;
  device->fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(device->fd, 0);
  const int fd = device->fd;
  // A process with assigned devices changes no mode of an existing unit.
  DEVhead = std::move(device);
  EXPECT_NE(set(1, 5, integer(7)).printed.find("LP5"), std::string::npos);
  EXPECT_EQ(shown(get(1, 5)), "1");
  Pctrl[6] = ChannelEntry{};
  job_leader = 1;  // only the first process of a session prints to a device
  ASSERT_EQ(set(1, 5, integer(7)).status_value, 0);
  EXPECT_EQ(shown(get(1, 5)), "2");
  EXPECT_EQ(Pctrl[6].unit->path, path);
  EXPECT_EQ(Pctrl[6].stream->fd(), fd);
  ::close(fd);
}

TEST_F(PrintUnitKeys, TheOptionWordAndTextKeys) {
  // A new unit in mode 1 ends with a form feed and has no deferral, priority or hold.
  const std::int64_t word = std::stoll(shown(get(7, 5)));
  EXPECT_EQ(word & 0x00010000, 0x00010000);
  EXPECT_EQ(word & 0x08000000, 0);
  EXPECT_EQ(word & 0x00000100, 0x100);
  EXPECT_EQ(word & 0x00002000, 0x2000);
  ASSERT_EQ(set(7, 5, integer(static_cast<int>(0x80000000u | 0x20000000 | 0x08000000 | 0x400))).status_value,
            0);
  const PrintUnit& u = *Pctrl[6].unit;
  EXPECT_TRUE(u.flags & pu::carriage_control);
  EXPECT_TRUE(u.flags & pu::number_lines);
  EXPECT_FALSE(u.flags & pu::final_eject);
  EXPECT_TRUE(u.flags & pu::hold_1);
  ASSERT_EQ(set(11, 5, text("RAWQ")).status_value, 0);
  EXPECT_EQ(shown(get(11, 5)), "RAWQ");
  ASSERT_EQ(set(28, 5, test::real(1.5)).status_value, 0);
  EXPECT_EQ(shown(get(28, 5)), "1.5");
  EXPECT_EQ(set(19, 5, integer(256)).status_value, 6);
  ASSERT_EQ(set(29, 5, integer(1)).status_value, 0);
  ASSERT_EQ(set(27, 5, integer(1)).status_value, 0);
  EXPECT_EQ(shown(get(29, 5)), "0") << "force GDI clears force raw";
}

// A unit made by a setting from a template that writes to hold files keeps its hold file's
// name: its output goes to the record of its own number.
TEST_F(PrintUnitKeys, ASettingOnANewHoldFileUnitKeepsItsHoldFilesName) {
  const PrintUnit saved = print_template();
  PrintUnit hold = saved;
  hold.mode = OutputMode::hold_file;
  hold.flags &= ~pu::spooled;
  set_print_template(hold);
  ASSERT_EQ(set(2, 5, integer(40)).status_value, 0);
  EXPECT_EQ(shown(get(10, 5)), "P#0005");
  Popen(6);
  Pprint(6, "text");
  Pcrlf(6);
  Pclose(6);
  set_print_template(saved);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "&HOLD&/P#0005"));
}

}  // namespace
}  // namespace kestrune
