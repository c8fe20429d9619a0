#include "command/devices/print_unit_verbs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "base/messages/fatal.h"
#include "base/messages/layer.h"
#include "command/command.h"
#include "command/verb_fixture.h"
#include "device/input.h"
#include "device/print_channel.h"
#include "device/tape/tape.h"
#include "device/terminfo.h"
#include "file/open/records.h"
#include "nls/session/session.h"
#include "os/clock.h"
#include "os/tape/tape.h"
#include "platform/segments/process_segment.h"
#include "platform/segments/system_segment.h"
#include "platform/signals/signals.h"
#include "support/account_fixture.h"
#include "support/cups_server.h"

namespace kestrune {
namespace {

class Setptr : public testing::VerbTest {
 protected:
  void SetUp() override {
    VerbTest::SetUp();
    std::filesystem::create_directory(dir_ / "HOLD");
    put("&HOLD&", "F\xFE" + dir_ / "HOLD");
  }
  const PrintUnit* unit(int number) const { return Pctrl[number + 1].unit.get(); }
};

TEST_F(Setptr, ShowingChangesNothing) {
  EXPECT_EQ(run("SETPTR"), 0);
  EXPECT_EQ(run("SETPTR 3"), 0);
  EXPECT_EQ(unit(3), nullptr);
  const std::string shown = screen();
  EXPECT_NE(shown.find("Print unit      3"), std::string::npos) << shown;
}

TEST_F(Setptr, TheUnitMustBeZeroTo255) {
  EXPECT_EQ(run("SETPTR 256,80,60"), -1);
  const std::string shown = screen();
  EXPECT_NE(shown.find("256 is not a print unit"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("SETPTR was not done"), std::string::npos) << "the refusal of the unit says enough";
  EXPECT_EQ(run("SETPTR 0,0,60,0,0,3,BRIEF"), -1) << "a width of 0";
  EXPECT_NE(screen().find("SETPTR was not done"), std::string::npos);
}

TEST_F(Setptr, MarginsDecideTheEjectAtClose) {
  ASSERT_EQ(run("SETPTR 0,80,60,0,0,3,BRIEF"), 0);
  ASSERT_NE(unit(0), nullptr);
  EXPECT_EQ(unit(0)->mode, OutputMode::hold_file);
  EXPECT_EQ(unit(0)->flags & pu::paging, 0u);
  EXPECT_EQ(unit(0)->name, "P#0000");
  EXPECT_EQ(term.printer_width, 80) << "unit 0 sets the printer size of the terminal record";
  ASSERT_EQ(run("SETPTR 0,80,60,3,3,3,BRIEF"), 0);
  EXPECT_NE(unit(0)->flags & pu::paging, 0u);
  EXPECT_NE(unit(0)->flags & pu::paging_requested, 0u);
  EXPECT_EQ(unit(0)->body_lines, 60 - 3 - 3);
}

TEST_F(Setptr, ModesBelowOneArePrintersAboveThreeDevices) {
  ASSERT_EQ(run("SETPTR 2,80,60,0,0,0,BRIEF"), 0);
  EXPECT_EQ(unit(2)->mode, OutputMode::spooler);
  ASSERT_EQ(run("SETPTR 2,80,60,0,0,NULL,BRIEF"), 0);
  EXPECT_EQ(unit(2)->mode, OutputMode::none);
  EXPECT_EQ(run("SETPTR 2,80,60,0,0,9,BRIEF"), -1) << "no device is assigned";
  EXPECT_EQ(unit(2)->mode, OutputMode::none) << "a refused sentence leaves the unit";
  EXPECT_EQ(run("SETPTR 2,80,60,0,0,X,BRIEF"), -1);
}

TEST_F(Setptr, OptionsFillTheUnit) {
  ASSERT_EQ(run("SETPTR 4,100,50,2,2,3,BRIEF,AS  REPORT ,COPIES 2,LAST 9,NOPAGE,WHATEVER"), 0);
  const PrintUnit& u = *unit(4);
  EXPECT_EQ(u.name, "REPORT ");
  EXPECT_EQ(u.copies, 0) << "a hold file keeps no copies";
  EXPECT_EQ(u.body_lines, 0) << "no paging";
  EXPECT_NE(screen().find("WHATEVER is not an option"), std::string::npos);
  ASSERT_EQ(run("SETPTR 4,100,50,2,2,1,BRIEF,COPIES 2,LAST 9"), 0);
  EXPECT_EQ(unit(4)->copies, 2);
  EXPECT_EQ(unit(4)->last_page, 9);
  EXPECT_EQ(unit(4)->first_page, 1) << "a last page without a first starts at 1";
  EXPECT_EQ(run("SETPTR 4,100,50,2,2,1,BRIEF,COPIES two"), -1);
  EXPECT_EQ(run("SETPTR 4,100,50,2,2,1,BRIEF,DEFER 25:00"), -1);
}

TEST_F(Setptr, KeepTakesWhatIsNotGivenFromTheUnit) {
  ASSERT_EQ(run("SETPTR 5,100,50,2,2,1,BRIEF,COPIES 3"), 0);
  ASSERT_EQ(run("SETPTR 5,,,,,,BRIEF,KEEP"), 0);
  EXPECT_EQ(unit(5)->width, 100);
  EXPECT_EQ(unit(5)->copies, 3);
  ASSERT_EQ(run("SETPTR 5,,,,,,BRIEF"), 0);
  EXPECT_EQ(unit(5)->copies, 0);
}

TEST_F(Setptr, ANoAnswerCancels) {
  answer("N");
  EXPECT_EQ(run("SETPTR 6,80,60,0,0,3"), -1);
  EXPECT_EQ(unit(6), nullptr);
  EXPECT_NE(screen().find("SETPTR was not done"), std::string::npos);
  answer("Y");
  EXPECT_EQ(run("SETPTR 6,80,60,0,0,3"), 0);
  EXPECT_NE(unit(6), nullptr);
}

TEST_F(Setptr, AHoldFileTakesTheMapOfHoldUnlessItIsNone) {
  const int was_on = NLSon;
  NLSon = 1;
  const auto hold_map = [this](const std::string& name) {
    std::ofstream(dir_ / "HOLD/.zenlsmap") << name << "\n";
  };
  hold_map("UTF8");
  EXPECT_EQ(run("SETPTR 0,80,60,0,0,3,BRIEF"), 0);
  ASSERT_NE(unit(0), nullptr);
  EXPECT_EQ(unit(0)->map_name, "UTF8");
  EXPECT_EQ(unit(0)->flags & pu::no_map, 0u);
  hold_map("NONE");
  EXPECT_EQ(run("SETPTR 0,80,60,0,0,3,BRIEF"), 0);
  EXPECT_EQ(unit(0)->map_name, "");
  EXPECT_NE(unit(0)->flags & pu::no_map, 0u) << "the records of &HOLD& are not mapped";
  put("MAP",
      "K\xFE"
      "402");
  EXPECT_EQ(run("SETPTR 0,80,60,0,0,3,BRIEF,MAP UTF8"), 0);
  EXPECT_EQ(unit(0)->map_name, "UTF8");
  EXPECT_EQ(unit(0)->flags & pu::no_map, 0u);
  NLSon = was_on;
}

TEST_F(Setptr, APrinterTakesTheMapOfItsDeviceRecord) {
  const int was_on = NLSon;
  NLSon = 1;
  std::string laser = "Laser";
  for (int field = 2; field <= 19; ++field) laser += std::string("\xFE") + (field == 19 ? "UNICODE" : "");
  ASSERT_TRUE(testing::make_records_file(dir_ / "DEVICES", {{"LASER", laser}, {"PLAIN", "Plain"}}));
  put("&DEVICE&", "F\xFE" + dir_ / "DEVICES");
  put("PRINTER",
      "K\xFE"
      "265");
  EXPECT_EQ(run("SETPTR 2,80,60,0,0,1,BRIEF,PRINTER laser"), 0) << screen();
  ASSERT_NE(unit(2), nullptr);
  EXPECT_EQ(unit(2)->map_name, "UNICODE");
  EXPECT_EQ(run("SETPTR 3,80,60,0,0,1,BRIEF,PRINTER PLAIN"), 0);
  EXPECT_EQ(unit(3)->map_name, NLSdefptrmap) << "a printer without a map takes the default";
  EXPECT_EQ(run("SETPTR 2,80,60,0,0,1,BRIEF,PRINTER PLAIN"), 0);
  EXPECT_EQ(unit(2)->map_name, "UNICODE") << "the unit's own map before the default";
  NLSon = was_on;
}

TEST_F(Setptr, APrinterUnitPrintsThroughThePrintService) {
  testing::CupsServer cups;
  if (!cups.ready()) GTEST_SKIP() << cups.why();
  ASSERT_EQ(run("SETPTR 4,80,66,0,0,1,BRIEF,PRINTER RAWQ,AS WEEKLY"), 0);
  try {
    Popen(5);
  } catch (const FatalUnwind& e) {
    FAIL() << "fatal " << e.status;
  }
  const int id = unit(4)->job;
  EXPECT_GT(id, 0);
  Pprint(5, "sales");
  Pcrlf(5);
  EXPECT_EQ(Pclose(5), 0);
  EXPECT_EQ(cups.wait_for_job(id), 9);
  std::ifstream in(cups.output_of(testing::CupsServer::raw_queue), std::ios::binary);
  const std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  char job_line[32];
  std::snprintf(job_line, sizeof job_line, "Spool job id: %05d", id);
  EXPECT_NE(out.find(job_line), std::string::npos);
  EXPECT_EQ(out.substr(out.find('\f') + 1), "sales\r\n\f");
}

TEST_F(Setptr, ModeTwoTakesTheAssignedDevice) {
  EXPECT_EQ(run("SETPTR 6,80,66,0,0,2,BRIEF"), -1) << "no device is assigned to unit 6";
  const std::string path = dir_ / "lp6";
  auto device = std::make_unique<device_entry>();
  device->name = "LP6";
  device->path = path;
  device->unit = 6;
  device->fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(device->fd, 0);
  const int fd = device->fd;
  DEVhead = std::move(device);
  const int leader = job_leader;
  job_leader = 1;
  ASSERT_EQ(run("SETPTR 6,80,66,0,0,2,BRIEF"), 0);
  EXPECT_EQ(unit(6)->mode, OutputMode::device);
  EXPECT_EQ(unit(6)->path, path);
  Popen(7);
  Pprint(7, "to the device");
  Pcrlf(7);
  Pclose(7);
  flush_all_output();
  std::ifstream in(path, std::ios::binary);
  const std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(out.rfind("to the device\r\n", 0), 0u) << out;
  screen();
  EXPECT_EQ(run("SETPTR 6,80,66,0,0,3,BRIEF"), -1) << "the device is still assigned";
  const std::string refused = screen();
  EXPECT_NE(refused.find("has the device LP6 assigned in mode 2"), std::string::npos) << refused;
  EXPECT_EQ(refused.find("SETPTR was not done"), std::string::npos) << refused;
  EXPECT_EQ(unit(6)->mode, OutputMode::device);
  EXPECT_EQ(run("SETPTR 6,132,66,0,0,2,BRIEF"), 0) << "the same mode may change the page";
  EXPECT_EQ(unit(6)->width, 132);
  job_leader = leader;
  prtchan_release(7);
  DEVhead.reset();
  ::close(fd);
}

TEST_F(Setptr, SpTapePrintsTheTapeAfterTheAlignmentCheck) {
  testing::CupsServer cups;
  if (!cups.ready()) GTEST_SKIP() << cups.why();
  EXPECT_EQ(run("SP.TAPE RAWQ 0"), -1) << "tape unit 0 has no device";
  const std::string image = dir_ / "text.tape";
  ASSERT_TRUE(os::make_tape_image(image, 0).ok());
  device_entry device;
  device.path = image;
  device.tape = true;
  TapeUnit& unit = MTfile[0];
  unit.type = 'D';
  unit.subtype = 'T';
  ASSERT_TRUE(MTopen(unit, image));
  unit.device = &device;
  for (const char* block : {"line one\nline two\n", "line three\n"}) {
    std::string padded(block);
    padded.resize(32, '\0');
    ASSERT_EQ(MTwrite(0, padded), 0);
  }
  ASSERT_EQ(MTwrite_filemark(0), 0);
  ASSERT_EQ(MTrewind(0), 0);
  // One line printed, not aligned; printed again, aligned; then the whole text.
  DATAadd("N");
  DATAadd("Y");
  EXPECT_NE(run("SP.TAPE RAWQ 1"), 0) << "the last read met the file mark";
  EXPECT_EQ(cups.wait_for_job(3), 9);
  EXPECT_EQ(cups.job_state(4), 0) << "three jobs: two alignment checks and the text";
  std::ifstream in(cups.output_of(testing::CupsServer::raw_queue), std::ios::binary);
  const std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(out, "line one\nline two\nline three\n\f");
  EXPECT_EQ(Pctrl[257].unit, nullptr) << "unit 256 is released";
  tape_units_reset();
}

// The break key while the text prints ends the verb; unit 256 is closed and released all the
// same, so that its job goes to the printer now and the next SP.TAPE starts a job of its own.
TEST_F(Setptr, SpTapeBrokenOffReleasesItsUnit) {
  testing::CupsServer cups;
  if (!cups.ready()) GTEST_SKIP() << cups.why();
  const std::string image = dir_ / "text.tape";
  ASSERT_TRUE(os::make_tape_image(image, 0).ok());
  device_entry device;
  device.path = image;
  device.tape = true;
  TapeUnit& unit = MTfile[0];
  unit.type = 'D';
  unit.subtype = 'T';
  ASSERT_TRUE(MTopen(unit, image));
  unit.device = &device;
  std::string padded("line one\nline two\n");
  padded.resize(32, '\0');
  ASSERT_EQ(MTwrite(0, padded), 0);
  ASSERT_EQ(MTwrite_filemark(0), 0);
  ASSERT_EQ(MTrewind(0), 0);
  ASSERT_TRUE(nt_signal_init("kestrune-test." + std::to_string(::getpid()) + "."));
  // The key is pressed once the text has begun to print on unit 256.
  signal(signal_interrupt, [](int) {
    if (Pctrl[257].unit && (Pctrl[257].unit->flags & pu::open)) fatal_error(unwind_code::quit);
    (void)kestrune::raise(signal_interrupt);
  });
  ASSERT_EQ(kestrune::raise(signal_interrupt), 0);
  const std::optional<int> unwound = run_in_layer(LayerKind::verb, [&] { (void)run("SP.TAPE RAWQ 2"); });
  nt_signal_fin();
  ASSERT_EQ(unwound, unwind_code::quit) << "the break did not end the verb";
  EXPECT_EQ(Pctrl[257].unit, nullptr) << "unit 256 is left open";
  EXPECT_EQ(cups.wait_for_job(1), 9) << "the job of the broken print is not sent";
  tape_units_reset();
}

TEST_F(Setptr, SpTapeMapsEachBlockThroughTheUnitsMap) {
  testing::CupsServer cups;
  if (!cups.ready()) GTEST_SKIP() << cups.why();
  const int was_on = NLSon;
  NLSon = 1;
  const std::string image = dir_ / "text.tape";
  ASSERT_TRUE(os::make_tape_image(image, 0).ok());
  device_entry device;
  device.path = image;
  device.tape = true;
  TapeUnit& unit = MTfile[0];
  unit.type = 'D';
  unit.subtype = 'T';
  ASSERT_TRUE(MTopen(unit, image));
  unit.device = &device;
  // The tape holds two-byte characters; their trailing NULs are dropped once mapped.
  std::string block("\0Z\0o\0\xEB\0\n", 8);
  block.resize(32, '\0');
  ASSERT_EQ(MTwrite(0, block), 0);
  ASSERT_EQ(MTwrite_filemark(0), 0);
  ASSERT_EQ(MTrewind(0), 0);
  ASSERT_EQ(NLSfindmap("UNICODE", unit.map), 0);
  EXPECT_NE(run("SP.TAPE RAWQ 0"), 0);
  EXPECT_EQ(cups.wait_for_job(1), 9);
  std::ifstream in(cups.output_of(testing::CupsServer::raw_queue), std::ios::binary);
  const std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(out, "Zo\xC3\xAB\n\f");
  tape_units_reset();
  NLSon = was_on;
}

TEST_F(Setptr, ReleaseTakesTheUnitAway) {
  ASSERT_EQ(run("SETPTR 7,80,60,0,0,3,BRIEF"), 0);
  prtchan_release(8);
  EXPECT_EQ(unit(7), nullptr);
}

class SetptrDefault : public testing::AccountTest {
 protected:
  testing::VocRecords vocabulary() override {
    return {{"SETPTR", testing::voc({"V", "SETPTR", "I"})},
            {"SETPTR.DEFAULT", testing::voc({"V", "SETPTR.DEFAULT", "I"})},
            {"BRIEF", testing::voc({"K", "62"})},
            {"BANNER", testing::voc({"K", "260"})}};
  }
  void SetUp() override {
    AccountTest::SetUp();
    std::filesystem::create_directory(account_ + "/HOLD");
    int status = 0;
    ASSERT_EQ(DBwrite(VOC, "&HOLD&", "F\xFE" + account_ + "/HOLD", 0, status), WriteResult::written);
  }
  static void run(std::string sentence) {
    (void)run_in_layer(LayerKind::command_language, [&] { clexec(sentence, ClexecMode::sentence); });
  }
};

// The installation's default unit lies in the system segment, where every session's new units
// come from; without unit 0 the built-in defaults come back.
TEST_F(SetptrDefault, TheDefaultUnitIsTheInstallations) {
  ASSERT_NE(DBshmseg, nullptr);
  run("SETPTR 0,100,50,2,2,3,BRIEF,BANNER ABC");
  run("SETPTR.DEFAULT");
  const PrintUnit made = print_template();
  EXPECT_EQ(made.width, 100);
  EXPECT_EQ(made.length, 50);
  EXPECT_EQ(made.mode, OutputMode::hold_file);
  EXPECT_EQ(made.name, "ABC");
  EXPECT_EQ(made.flags & (pu::in_use | pu::open), 0u);
  const std::span<std::byte> area = system_area("print template");
  ASSERT_FALSE(area.empty());
  EXPECT_NE(std::search(area.begin(), area.end(), made.name.begin(), made.name.end(),
                        [](std::byte b, char c) { return static_cast<char>(b) == c; }),
            area.end())
      << "the banner is kept in the segment";

  prtchan_release(1);
  run("SETPTR.DEFAULT");
  PrintUnit built_in;
  ptr_defaults(built_in);
  EXPECT_EQ(print_template().width, built_in.width);
  EXPECT_EQ(print_template().name, "");
}

std::int64_t local(int year, int month, int day, int hour, int minute) {
  std::tm when{};
  when.tm_year = year - 1900;
  when.tm_mon = month - 1;
  when.tm_mday = day;
  when.tm_hour = hour;
  when.tm_min = minute;
  when.tm_isdst = -1;
  return std::mktime(&when);
}

TEST(DeferTime, RelativeAndAbsoluteForms) {
  const std::int64_t now = os::clock_seconds();
  EXPECT_NEAR(setptr_parse_time("+90"), now + 90 * 60, 2);
  EXPECT_NEAR(setptr_parse_time("+1.02:00"), now + 26 * 3600, 2);
  EXPECT_NEAR(setptr_parse_time("+"), now, 2);
  EXPECT_EQ(setptr_parse_time("00.02.29.00:00"), local(2000, 2, 29, 0, 0));
  EXPECT_EQ(setptr_parse_time("69.12.31"), local(2069, 12, 31, 0, 0));
  EXPECT_EQ(setptr_parse_time("99.01.02.03:04"), local(1999, 1, 2, 3, 4));
  for (const char* bad : {"25:00", "10:60", "13.01", "1.32", "", "+1:60", "+1.24:00", "1:2:3", "x", "10:00x"})
    EXPECT_EQ(setptr_parse_time(bad), 0) << bad;
}

TEST(DeferTime, ATimeOfDayIsTheNextOne) {
  const std::int64_t now = os::clock_seconds();
  const std::int64_t at = setptr_parse_time("12:00");
  EXPECT_GE(at, now - 60);
  EXPECT_LE(at, now + 86400 + 3600);
  const os::LocalTime then = os::local_time(at);
  EXPECT_EQ(then.hour, 12);
  EXPECT_EQ(then.minute, 0);
}

TEST(DeferTime, TheDelayText) {
  const std::int64_t now = os::clock_seconds();
  EXPECT_EQ(defer_delay_text(now - 5), "      ");
  EXPECT_EQ(defer_delay_text(now + 2 * 3600 + 5 * 60 + 30), "  2:05");
  EXPECT_LE(defer_delay_text(now + 2000LL * 3600).size(), 6u);
}

}  // namespace
}  // namespace kestrune
