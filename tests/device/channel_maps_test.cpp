#include "device/channel_maps.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "device/print/job_print_state.h"
#include "device/print_channel.h"
#include "device/terminfo.h"
#include "nls/session/session.h"
#include "support/account_fixture.h"
#include "vec/vec.h"

namespace kestrune {
namespace {

class ChannelMaps : public testing::AccountTest {
 protected:
  void TearDown() override {
    NLSon = nls_was_;
    for (const int channel : made_) Pctrl[static_cast<std::size_t>(channel)] = ChannelEntry{};
    AccountTest::TearDown();
  }

  // A directory file of the account that the VOC names `name`, with `map` in its map file when
  // one is given.
  void directory_file(const std::string& name, const std::string& directory, const std::string& map = "") {
    std::filesystem::create_directory(account_ + "/" + directory);
    if (!map.empty()) std::ofstream(account_ + "/" + directory + "/.zenlsmap") << map << "\n";
    put_voc(name, testing::voc({"F", directory}));
  }

  // &DEVICE& with `records`, keyed by printer name.
  void devices(const testing::VocRecords& records) {
    ASSERT_TRUE(testing::make_records_file(account_ + "/DEVICES", records));
    put_voc("&DEVICE&", testing::voc({"F", "DEVICES"}));
  }

  // A printer record whose field 19 is `map`.
  static std::string printer_record(const std::string& map) {
    std::string record = "Printer";
    for (int field = 2; field <= 19; ++field) record += mark::field + (field == 19 ? map : std::string());
    return record;
  }

  // Channel `channel` with a unit that maps through `map`, open or not.
  void channel_unit(int channel, const std::string& map, bool open) {
    auto unit = std::make_unique<PrintUnit>();
    unit->channel = channel;
    unit->flags = pu::in_use | (open ? pu::open : 0u);
    unit->map_name = map;
    Pctrl[static_cast<std::size_t>(channel)].unit = std::move(unit);
    Pctrl[static_cast<std::size_t>(channel)].stream = std::make_unique<OutputStream>();
    made_.push_back(channel);
  }

  int nls_was_ = NLSon;
  std::vector<int> made_;
};

TEST_F(ChannelMaps, TheJobStartsWithTheTerminalsAndPrintersDefaultMaps) {
  ASSERT_NE(NLSon, 0) << "the installation has NLS on";
  EXPECT_EQ(NLSdeftermmap, "UTF8");
  EXPECT_EQ(NLSdefptrmap, "UTF8");
  EXPECT_EQ(job_map_names().terminal, "UTF8");
  EXPECT_EQ(job_map_names().aux, "UTF8");
  ASSERT_NE(Pctrl[0].unit, nullptr);
  EXPECT_EQ(Pctrl[0].unit->map_name, "UTF8");
  EXPECT_NE(Pctrl[0].unit->map, nullptr) << "the terminal channel maps its output";
}

TEST_F(ChannelMaps, ClosingTheTerminalAtTheEndOfALevelGivesItBackTheJobsMap) {
  ASSERT_TRUE(set_terminal_map("UTF8"));
  Pctrl[0].unit->map_name = "UNICODE";
  Plevel(0);
  EXPECT_EQ(Pctrl[0].unit->map_name, "UTF8");
  EXPECT_EQ(terminal_output_map(), Pctrl[0].unit->map);
}

TEST_F(ChannelMaps, TheJobsOtherProcessesTakeItsMapNamesOver) {
  job_print_state_publish();
  job_map_names().aux = "CHANGED";
  ASSERT_TRUE(set_terminal_map("UNICODE"));
  job_print_state_adopt();
  EXPECT_EQ(job_map_names().aux, "UTF8");
  EXPECT_EQ(job_map_names().terminal, "UTF8");
  EXPECT_EQ(Pctrl[0].unit->map_name, "UTF8") << "the terminal maps through the job's map";
}

TEST_F(ChannelMaps, AliasesNameTheMapsTheyStandFor) {
  job_map_names().terminal = "TERM.MAP";
  job_map_names().aux = "AUX.MAP";
  channel_unit(3, "ISO8859-1", true);
  channel_unit(4, "ISO8859-1", false);
  struct Case {
    const char* name;
    int channel;
    std::string expected;
  };
  const Case cases[] = {
      {"AUX", 3, "AUX.MAP"},
      {"CRT", 3, "TERM.MAP"},
      {"OS", 3, NLSosmap},
      {"LPTR", 3, "ISO8859-1"},
      {"LPTR", 4, NLSdefptrmap},  // a unit that is not open
      {"LPTR", 9, NLSdefptrmap},  // no unit at all
      {"LPTR", -1, NLSdefptrmap},
      {"LPTR", channel_count, NLSdefptrmap},
      {"aux", 3, "aux"},  // names are compared exactly
      {"LPTR ", 3, "LPTR "},
      {"", 3, ""},
      {"ISO8859-1", 3, "ISO8859-1"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(nls_map_alias(c.name, c.channel), c.expected) << c.name << " " << c.channel;
}

TEST_F(ChannelMaps, APrinterMapIsField19OfItsDeviceRecord) {
  int status = 0;
  EXPECT_EQ(Pget_printer_map("LASER", status), "");
  EXPECT_EQ(status, -1) << "no &DEVICE& in the VOC";
  devices({{"LASER", printer_record("ISO8859-1")}, {"lower", printer_record("UTF8")}, {"BARE", "Printer"}});
  struct Case {
    const char* printer;
    std::string map;
    int status;
  };
  const Case cases[] = {
      {"LASER", "ISO8859-1", 0},  // the name as given
      {"laser", "ISO8859-1", 0},  // then upper-cased
      {"LOWER", "UTF8", 0},       // then case-folded
      {"BARE", "", 0},            // a record without a map
      {"NOPE", "", -1},           // none
  };
  for (const Case& c : cases) {
    status = 7;
    EXPECT_EQ(Pget_printer_map(c.printer, status), c.map) << c.printer;
    EXPECT_EQ(status, c.status) << c.printer;
  }
  put_voc("&DEVICE&", testing::voc({"F", "MISSING"}));
  EXPECT_EQ(Pget_printer_map("LASER", status), "");
  EXPECT_EQ(status, -1) << "a file that cannot be opened";
}

TEST_F(ChannelMaps, HoldAndPhantomMapsComeFromTheirDirectories) {
  int status = 7;
  EXPECT_EQ(Pget_hold_map(status), "NONE");
  EXPECT_EQ(status, 0) << "no &HOLD& in the VOC";
  EXPECT_EQ(Pget_file_map("&HOLD&", status), "");
  EXPECT_EQ(status, -2);
  EXPECT_EQ(Pget_ph_map(status), NLSosmap);
  EXPECT_EQ(status, 0) << "no &PH& in the VOC";

  directory_file("&HOLD&", "HOLD", "ISO8859-1");
  directory_file("&PH&", "PH");
  EXPECT_EQ(Pget_hold_map(status), "ISO8859-1");
  EXPECT_EQ(status, 0);
  NLSdefdirmap = "DIR.DEFAULT";
  EXPECT_EQ(Pget_ph_map(status), "DIR.DEFAULT") << "a directory without a map file";
  EXPECT_EQ(status, 0);
  NLSdefdirmap.clear();
}

TEST_F(ChannelMaps, LookUpsFindNothingWithNlsOff) {
  directory_file("&HOLD&", "HOLD", "ISO8859-1");
  devices({{"LASER", printer_record("ISO8859-1")}});
  NLSon = 0;
  int status = 0;
  EXPECT_EQ(Pget_printer_map("LASER", status), "");
  EXPECT_EQ(status, -1);
  EXPECT_EQ(Pget_hold_map(status), "");
  EXPECT_EQ(status, -1);
  EXPECT_EQ(Pget_ph_map(status), "");
  EXPECT_EQ(status, -1);
}

TEST_F(ChannelMaps, TheDisplayLengthOfAnArrayMeasuresByTheChannelsMap) {
  // A wide character takes two columns through a map's display widths, one as a character.
  const std::string wide = "\xE4\xB8\xAD";
  const std::string array = wide + mark::value + "ab";
  channel_unit(5, "UTF8", true);
  EXPECT_EQ(vec1(array, "LPTR", 5, 0, 0, Vec1Op::display_length), "2" + std::string(1, mark::value) + "2");
  channel_unit(5, "NO.SUCH.MAP", true);
  EXPECT_EQ(vec1(array, "LPTR", 5, 0, 0, Vec1Op::display_length), "1" + std::string(1, mark::value) + "2");
  job_map_names().aux = "UTF8";
  EXPECT_EQ(vec1(array, "AUX", 5, 0, 0, Vec1Op::display_length), "2" + std::string(1, mark::value) + "2");
}

TEST_F(ChannelMaps, AHoldFileOpensWithTheMapOfHold) {
  directory_file("&HOLD&", "HOLD", "ISO8859-1");
  PrintUnit unit;
  unit.name = "REPORT";
  unit.map_name = "UTF8";
  (void)hold_file_path(unit);
  EXPECT_EQ(unit.map_name, "ISO8859-1");
  std::ofstream(account_ + "/HOLD/.zenlsmap") << "NONE\n";
  unit.map_name = "UTF8";
  (void)hold_file_path(unit);
  EXPECT_EQ(unit.map_name, "UTF8") << "unmapped hold files keep the unit's map name";
}

}  // namespace
}  // namespace kestrune
