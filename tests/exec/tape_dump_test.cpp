// ASSIGN, the tape verbs, and T.DUMP and T.LOAD, typed as a user types them, over tape images
// and disk files. The bytes on the medium are read back and checked against the layouts.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/messages/catalogue.h"
#include "base/msg.h"
#include "command/devices/tape_verbs.h"
#include "device/input.h"
#include "device/print_channel.h"
#include "device/tape/tape.h"
#include "device/terminfo.h"
#include "nls/map.h"
#include "nls/session/session.h"
#include "os/fault.h"
#include "os/process_ids.h"
#include "os/tape/tape.h"
#include "platform/segments/system_segment.h"
#include "views/view_fixture.h"

namespace kestrune {
namespace {

using testing::voc;

std::string bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::uint32_t u16(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 8 |
         static_cast<unsigned char>(bytes[at + 1]);
}

// The blocks of a tape image, in order, with "" for a file mark.
std::vector<std::string> image_entries(const std::string& path) {
  const std::string bytes = bytes_of(path);
  std::vector<std::string> entries;
  std::size_t at = 16;
  while (at + 4 <= bytes.size()) {
    const std::uint32_t word = u16(bytes, at) << 16 | u16(bytes, at + 2);
    if (word == 0xFFFFFFFF) break;
    entries.push_back(bytes.substr(at + 4, word));
    at += 8 + word;
  }
  return entries;
}

class TapeSentences : public testing::ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    items_ = account_ + "/ITEMS";
    ASSERT_TRUE(testing::make_records_file(
        items_, {{"a", voc({"Ann", "3"})}, {"b", voc({"Bob", "4"})}, {"c", voc({"Cy", "7"})}}));
    ASSERT_TRUE(
        testing::make_records_file(account_ + "/D_ITEMS", {{"@ID", voc({"D", "0", "", "Id", "5L", "S"})}}));
    put_voc("ITEMS", voc({"F", items_, account_ + "/D_ITEMS"}));
    ASSERT_TRUE(testing::make_records_file(account_ + "/COPY", {}));
    put_voc("COPY", voc({"F", account_ + "/COPY", account_ + "/D_ITEMS"}));
    devices_ = account_ + "/DEVICES";
    ASSERT_TRUE(testing::make_records_file(devices_, {}));
    put_voc("&DEVICE&", voc({"F", devices_, devices_}));
  }
  void TearDown() override {
    unassign_all();
    tape_units_reset();
    ViewTest::TearDown();
  }
  void device(const std::string& name, const std::vector<std::string>& fields) {
    FDESC file;
    int status = 0;
    ASSERT_EQ(DBopen(file, devices_, status, 0), 1);
    std::string record;
    for (std::size_t i = 0; i < fields.size(); ++i) record += (i ? "\xFE" : "") + fields[i];
    ASSERT_EQ(DBwrite(file, name, record, 0, status), WriteResult::written);
    DBclose(file);
  }
  // An image device of type D (tape subtype) named `name`.
  std::string image_device(const std::string& name, std::uint64_t capacity = 0) {
    const std::string path = dir_ / (name + ".img");
    EXPECT_TRUE(os::make_tape_image(path, capacity).ok());
    device(name, {"DT", path, "", "DT"});
    return path;
  }
  // The messages a sentence gave, "number text" a line.
  std::string said(const std::string& sentence) {
    heard().clear();
    set_message_diversion([](int number, STR text) {
      heard() += std::to_string(number) + " " + std::string(text) + "\n";
      return true;
    });
    (void)run(sentence);
    set_message_diversion(nullptr);
    return heard();
  }
  static std::string& heard() {
    static std::string given;
    return given;
  }
  static bool gave(const std::string& messages, int number) {
    return messages.find(std::to_string(number) + " ") == 0 ||
           messages.find("\n" + std::to_string(number) + " ") != std::string::npos;
  }
  int keyed(const std::string& file) {
    int n = 0;
    for (const char* id : {"a", "b", "c"}) n += record(file, id) != "-";
    return n;
  }

  std::string items_, devices_;
};

TEST_F(TapeSentences, AssignTakesUnitsZeroToSevenAndChannelsToTwoHundredFiftySix) {
  image_device("TAPE");
  (void)run("ASSIGN TAPE TO MTU 8");
  EXPECT_EQ(last_message, msg::tape_unit_out_of_range.number);
  EXPECT_EQ(MTfile[0].device, nullptr);
  device("PRN", {"DP", dir_ / "printer.out", "", "P"});
  EXPECT_TRUE(gave(said("ASSIGN PRN TO LPTR 256"), msg::print_channel_assigned.number));
  (void)run("ASSIGN PRN TO LPTR 257");
  EXPECT_EQ(last_message, msg::print_channel_bad.number);
  // A second assignment of the same channel is refused.
  (void)run("ASSIGN PRN TO LPTR 256");
  EXPECT_EQ(last_message, msg::print_channel_taken.number);
}

// The block size of a tape device: at least 16 on a disk unit or cartridge, a multiple of 512 on a
// cartridge, no more than the tape buffer, which a record's field 16 raises; only a type-D
// cartridge sets the buffer back to 8192.
TEST_F(TapeSentences, AssignChecksTheBlockSizeForTheDevicesType) {
  const struct {
    const char* type;
    const char* block;
    const char* least_buffer;  // field 16
    bool taken;
    int buffer_after;
  } cases[] = {
      {"F", "8", "", false, 8192},   {"F", "16", "", true, 8192},      {"C", "1000", "", false, 8192},
      {"C", "1024", "", true, 8192}, {"DT", "16384", "", false, 8192}, {"DT", "16384", "32768", true, 32768},
      {"C", "512", "", true, 32768}, {"DC", "512", "", true, 8192},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.block + " " + c.least_buffer);
    const std::string path = dir_ / "unit.img";
    ASSERT_TRUE(os::make_tape_image(path, 0).ok());
    std::vector<std::string> fields{"D", path, "", c.type};
    fields.resize(16);
    fields[15] = c.least_buffer;
    ASSERT_NO_FATAL_FAILURE(device("UNIT", fields));
    const std::string out = said(std::string("ASSIGN UNIT TO MTU 0 BLK ") + c.block);
    EXPECT_EQ(gave(out, msg::tape_block_size_bad.number), !c.taken) << out;
    EXPECT_EQ(MTfile[0].device != nullptr, c.taken);
    EXPECT_EQ(MTbufsiz, c.buffer_after);
    (void)run("UNASSIGN UNIT");
  }
}

TEST_F(TapeSentences, ADeviceFoundUnderItsUpperCaseNameUnassignsByEitherSpelling) {
  image_device("TAPE");
  for (const char* spelling : {"tape", "TAPE"}) {
    ASSERT_TRUE(gave(said("ASSIGN tape TO MTU 2"), msg::tape_assigned.number)) << spelling;
    ASSERT_NE(MTfile[2].device, nullptr);
    EXPECT_EQ(MTfile[2].device->name, "TAPE");
    EXPECT_TRUE(gave(said(std::string("UNASSIGN ") + spelling), msg::tape_unassigned.number)) << spelling;
    EXPECT_EQ(MTfile[2].device, nullptr) << spelling;
  }
  (void)run("UNASSIGN TAPE");
  EXPECT_EQ(last_message, msg::device_not_assigned.number);
}

// A device file that cannot be read is not a device that is missing: the first read error ends
// the search, and no other spelling of the name is tried.
TEST_F(TapeSentences, ADeviceFileThatCannotBeReadEndsTheAssignmentWithItsReadError) {
  device("PRN", {"DP", dir_ / "printer.out", "", "P"});
  std::filesystem::resize_file(devices_ + "/DATA.30", 2048);
  const std::string out = said("ASSIGN prn TO LPTR 1");
  EXPECT_TRUE(gave(out, msg::block_read_failed.number)) << out;
  EXPECT_EQ(out.find(std::to_string(msg::block_read_failed.number) + " ", out.find('\n')), std::string::npos)
      << out;
  EXPECT_FALSE(gave(out, msg::record_not_in_file.number)) << out;
  EXPECT_FALSE(gave(out, msg::print_channel_assigned.number)) << out;
  EXPECT_EQ(DEVhead, nullptr);
}

TEST_F(TapeSentences, UnassignRemovesOnlyTheLockFilesThatTheAssignmentTook) {
  // A tape takes no lock files, so a lock file its record names is another process's.
  const std::string theirs = dir_ / "their.lock";
  std::ofstream(theirs) << "123\n";
  const std::string path = dir_ / "t.img";
  ASSERT_TRUE(os::make_tape_image(path, 0).ok());
  device("TAPE", {"DT", path, "", "DT", theirs});
  ASSERT_TRUE(gave(said("ASSIGN TAPE TO MTU 0"), msg::tape_assigned.number));
  (void)run("UNASSIGN TAPE");
  EXPECT_TRUE(std::ifstream(theirs).good());
  // A print device's own lock files go with it, also at the end of the process.
  const std::string mine = dir_ / "mine.lock";
  device("PRN", {"DP", dir_ / "printer.out", "", "P", mine});
  ASSERT_TRUE(gave(said("ASSIGN PRN TO LPTR 1"), msg::print_channel_assigned.number));
  EXPECT_TRUE(std::ifstream(mine).good());
  unassign_all();
  EXPECT_FALSE(std::ifstream(mine).good());
}

// A print device on channel 0 takes the terminal's printer width and length; with every print
// unit in use it is refused, and its lock file is given back.
TEST_F(TapeSentences, APrintDeviceTakesAUnitOfItsOwnAndChannelZerosSizeFromTheTerminal) {
  const std::string lock = dir_ / "prn.lock";
  device("PRN", {"DP", dir_ / "printer.out", "", "P", lock});
  const int width = term.printer_width, length = term.printer_length;
  term.printer_width = 100;
  term.printer_length = 50;
  ASSERT_TRUE(gave(said("ASSIGN PRN TO LPTR 0"), msg::print_channel_assigned.number));
  ASSERT_TRUE(Pctrl[1].unit);
  EXPECT_EQ(Pctrl[1].unit->width, 100);
  EXPECT_EQ(Pctrl[1].unit->length, 50);
  term.printer_width = width;
  term.printer_length = length;
  (void)run("UNASSIGN PRN");
  std::vector<int> filled;
  for (int index = 2; index < 40; ++index) {
    int in_use = 0;
    for (const ChannelEntry& e : Pctrl) in_use += e.unit && (e.unit->flags & pu::in_use);
    if (in_use >= unit_slots) break;
    if (Pctrl[index].unit) continue;
    Pctrl[index].unit = std::make_unique<PrintUnit>();
    Pctrl[index].unit->flags |= pu::in_use;
    filled.push_back(index);
  }
  EXPECT_TRUE(gave(said("ASSIGN PRN TO LPTR 100"), msg::setptr_no_free_unit.number));
  EXPECT_FALSE(Pctrl[101].unit);
  EXPECT_EQ(DEVhead, nullptr);
  EXPECT_FALSE(std::ifstream(lock).good()) << "the lock file goes with the refusal";
  for (const int index : filled) Pctrl[index].unit.reset();
}

// NLS switched on for one test, with the installation's default device map put back after it.
class NlsTapeSentences : public TapeSentences {
 protected:
  void SetUp() override {
    TapeSentences::SetUp();
    nls_was_ = NLSon;
    NLSon = 1;
    ASSERT_EQ(NLSfindmap("ISO8859-1", latin_), 0);
  }
  void TearDown() override {
    TapeSentences::TearDown();
    NLSon = nls_was_;
    NLSdefdevmap.clear();
  }
  // An image device whose record names `map` in field 19.
  std::string mapped_device(const std::string& name, const std::string& map) {
    const std::string path = dir_ / (name + ".img");
    EXPECT_TRUE(os::make_tape_image(path, 0).ok());
    std::vector<std::string> fields{"DT", path, "", "DT"};
    fields.resize(19);
    fields[18] = map;
    device(name, fields);
    return path;
  }
  static int count_of(const std::string& messages, int number) {
    int n = 0;
    for (std::size_t at = 0; (at = messages.find(std::to_string(number) + " ", at)) != std::string::npos;
         ++at)
      n += at == 0 || messages[at - 1] == '\n';
    return n;
  }

  MapPair latin_;
  int nls_was_ = 0;
};

TEST_F(NlsTapeSentences, AssignTakesTheSentencesMapElseTheRecordsElseTheDefault) {
  mapped_device("TAPE", "");
  NLSon = 0;
  EXPECT_TRUE(gave(said("ASSIGN TAPE TO MTU 0 MAP ISO8859-1"), msg::maps_without_nls.number));
  EXPECT_EQ(MTfile[0].device, nullptr);
  NLSon = 1;
  // A map that is not installed gives way to the default device map, which must be installed.
  NLSdefdevmap = "NO.SUCH.DEFAULT";
  const std::string refused = said("ASSIGN TAPE TO MTU 0 MAP NO.SUCH.MAP");
  EXPECT_TRUE(gave(refused, msg::map_unknown.number)) << refused;
  EXPECT_TRUE(gave(refused, msg::device_map_unknown.number)) << refused;
  EXPECT_EQ(MTfile[0].device, nullptr);
  EXPECT_EQ(DEVhead, nullptr);
  NLSdefdevmap = "ISO8859-1";
  const std::string defaulted = said("ASSIGN TAPE TO MTU 0 MAP NO.SUCH.MAP BLK 512");
  EXPECT_TRUE(gave(defaulted, msg::map_unknown.number)) << defaulted;
  EXPECT_TRUE(gave(defaulted, msg::tape_assigned_block.number)) << defaulted;
  EXPECT_EQ(MTfile[0].map.output, latin_.output);
  EXPECT_EQ(MTfile[0].map.input, latin_.input);
  EXPECT_EQ(MTfile[0].block_size, 512);
  ASSERT_NE(DEVhead, nullptr);
  EXPECT_EQ(DEVhead->map_name, "ISO8859-1");
  (void)run("UNASSIGN TAPE");
  EXPECT_EQ(MTfile[0].map.output, nullptr) << "the unit forgets its map";
  // Without a map named anywhere the unit maps nothing.
  NLSdefdevmap.clear();
  ASSERT_TRUE(gave(said("ASSIGN TAPE TO MTU 0"), msg::tape_assigned.number));
  EXPECT_FALSE(tape_mapped(MTfile[0]));
  (void)run("UNASSIGN TAPE");
  // Field 19, unless the sentence names another.
  mapped_device("TAPE", "UTF8");
  MapPair utf8;
  ASSERT_EQ(NLSfindmap("UTF8", utf8), 0);
  ASSERT_TRUE(gave(said("ASSIGN TAPE TO MTU 0"), msg::tape_assigned.number));
  EXPECT_EQ(MTfile[0].map.output, utf8.output);
  (void)run("UNASSIGN TAPE");
  ASSERT_TRUE(gave(said("ASSIGN TAPE TO MTU 0 MAP ISO8859-1"), msg::tape_assigned.number));
  EXPECT_EQ(MTfile[0].map.output, latin_.output);
  (void)run("UNASSIGN TAPE");
  mapped_device("TAPE", "NO.SUCH.MAP");
  EXPECT_TRUE(gave(said("ASSIGN TAPE TO MTU 0"), msg::device_map_unknown.number));
  EXPECT_EQ(MTfile[0].device, nullptr);
  // A print device takes its record's map too.
  std::vector<std::string> printer{"DP", dir_ / "printer.out", "", "P"};
  printer.resize(19);
  printer[18] = "ISO8859-1";
  device("PRN", printer);
  ASSERT_TRUE(gave(said("ASSIGN PRN TO LPTR 1"), msg::print_channel_assigned.number));
  ASSERT_NE(Pctrl[2].unit, nullptr);
  EXPECT_EQ(Pctrl[2].unit->map_name, "ISO8859-1");
  EXPECT_EQ(Pctrl[2].unit->map, latin_.output);
}

TEST_F(NlsTapeSentences, LabelTextsAreMappedOneCharacterAtATime) {
  const std::string path = mapped_device("TAPE", "ISO8859-1");
  (void)run("ASSIGN TAPE TO MTU 0 BLK 1024");
  EXPECT_TRUE(gave(said("T.WTLBL Caf\xC3\xA9"), msg::tape_label_written.number));
  std::vector<std::string> entries = image_entries(path);
  ASSERT_EQ(entries.size(), 1u);
  ASSERT_EQ(entries[0].size(), 80u);
  EXPECT_EQ(entries[0].substr(28, 5), "Caf\xE9 ");
  (void)run("T.REW");
  const std::string read = said("T.RDLBL");
  EXPECT_NE(read.find("Caf\xC3\xA9"), std::string::npos)
      << "the text comes back in the internal set: " << read;
  // Thirty two-byte characters take thirty bytes of the tape: the room is counted in the tape's
  // bytes, and no character is cut.
  std::string accents;
  for (int i = 0; i < 30; ++i) accents += "\xC3\xA9";
  const std::string label = tape_label(MTfile[0], "", accents, 1);
  ASSERT_EQ(label.size(), 78u);
  EXPECT_EQ(label.substr(2, 31), std::string(30, '\xE9') + "\xFD");
  // A character the map cannot take is replaced, with one warning for the label.
  (void)run("T.REW");
  const std::string euros = said(
      "T.WTLBL \xE2\x82\xAC"
      "uro\xE2\x82\xAC");
  EXPECT_EQ(count_of(euros, 47047), 1) << euros;
  EXPECT_TRUE(gave(euros, msg::tape_label_written.number)) << euros;
}

TEST_F(NlsTapeSentences, DumpedRecordsAndShownBlocksGoThroughTheUnitsMap) {
  const std::string latin = account_ + "/LATIN";
  ASSERT_TRUE(testing::make_records_file(latin, {{"z", voc({"Zo\xC3\xAB", "1"})}}));
  put_voc("LATIN", voc({"F", latin, account_ + "/D_ITEMS"}));
  const std::string path = mapped_device("TAPE", "ISO8859-1");
  (void)run("ASSIGN TAPE TO MTU 0 BLK 512");
  EXPECT_EQ(run("T.DUMP LATIN"), 1);
  std::vector<std::string> entries = image_entries(path);
  ASSERT_FALSE(entries.empty());
  EXPECT_NE(entries[0].find("z\xFEZo\xEB\xFE"
                            "1"),
            std::string::npos)
      << "the record is in the tape's character set";
  (void)run("T.REW");
  EXPECT_EQ(run("T.LOAD COPY"), 1);
  EXPECT_EQ(record("COPY", "z"), "Zo\xC3\xAB^1");
  // T.READ shows the block in the internal set.
  const std::string printer = dir_ / "printer.out";
  device("PRN", {"DP", printer, "", "P"});
  ASSERT_TRUE(gave(said("ASSIGN PRN TO LPTR 1"), msg::print_channel_assigned.number));
  (void)run("T.REW");
  (void)run("T.READ TO 1 LPTR 1");
  const std::string shown = bytes_of(printer);
  // Under NLS only control bytes are shown as dots: the marks stay, and a character stays whole.
  EXPECT_NE(shown.find("......z\xFEZo\xC3\xAB\xFE"
                       "1"),
            std::string::npos)
      << shown;
  // A key and a record with characters the map cannot take are each warned of.
  const std::string euros = account_ + "/EUROS";
  ASSERT_TRUE(testing::make_records_file(euros, {{"k\xE2\x82\xAC", voc({"x\xE2\x82\xAC"})}}));
  put_voc("EUROS", voc({"F", euros, account_ + "/D_ITEMS"}));
  (void)run("T.REW");
  const std::string dumped = said("T.DUMP EUROS");
  EXPECT_TRUE(gave(dumped, msg::tape_key_unmappable.number)) << dumped;
  EXPECT_NE(dumped.find("k\xE2\x82\xAC"), std::string::npos) << "the warning names the key: " << dumped;
  EXPECT_TRUE(gave(dumped, msg::tape_text_unmappable.number)) << dumped;
}

TEST_F(NlsTapeSentences, TheTextDisplayKeepsACharacterThatAPieceWouldCut) {
  mapped_device("TAPE", "");
  (void)run("ASSIGN TAPE TO MTU 0");
  ASSERT_EQ(MTwrite(0, std::string(63, 'a') + "\xC3\xA9" + "b\x01"), 0);
  const std::string printer = dir_ / "printer.out";
  device("PRN", {"DP", printer, "", "P"});
  ASSERT_TRUE(gave(said("ASSIGN PRN TO LPTR 1"), msg::print_channel_assigned.number));
  (void)run("T.REW");
  (void)run("T.READ LPTR 1");
  const std::string shown = bytes_of(printer);
  const std::string a16(16, 'a');
  EXPECT_NE(shown.find("    0 : " + a16 + " " + a16 + " " + a16 + " " + std::string(15, 'a') + "\xC3\xA9 :"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("   65 : b." + std::string(14 + 3 * 17, ' ') + " :"), std::string::npos) << shown;
}

std::vector<int> pauses;
std::string held_lock;
int pause_and_release(int seconds) {
  pauses.push_back(seconds);
  if (pauses.size() == 3) std::remove(held_lock.c_str());
  return 0;
}

TEST_F(TapeSentences, ALockedPrintDeviceWithWaitTriesAfterFiveTenAndFifteenSeconds) {
  held_lock = dir_ / "held.lock";
  const std::int32_t holder = 4242;  // a lock file holds its process id
  std::ofstream(held_lock).write(reinterpret_cast<const char*>(&holder), sizeof holder);
  const std::string printer = dir_ / "printer.out";
  device("PRN", {"DP", printer, "", "P", held_lock});
  const std::string refused = said("ASSIGN PRN TO LPTR 0");
  EXPECT_TRUE(gave(refused, msg::device_locked.number)) << refused;
  // What is known of the holder: the lock file's owner, then (after a comma) the process it names.
  EXPECT_NE(refused.find("20345  process 4242"), std::string::npos) << refused;
  ::testing::internal::CaptureStdout();
  (void)run("ASSIGN PRN TO LPTR 0");
  flush_all_output();
  const std::string told = ::testing::internal::GetCapturedStdout();
  const std::string owner = os::user_name(static_cast<std::uint32_t>(::getuid())).value_or("");
  EXPECT_NE(told.find("in use " + owner + ", process 4242\n"), std::string::npos) << told;
  EXPECT_TRUE(std::ifstream(held_lock).good()) << "another's lock file stays";
  pauses.clear();
  int (*saved)(int) = assign_sleep;
  assign_sleep = pause_and_release;
  const std::string waited = said("ASSIGN PRN TO LPTR 0 WAIT");
  assign_sleep = saved;
  EXPECT_EQ(pauses, (std::vector<int>{5, 10, 15}));
  EXPECT_TRUE(gave(waited, msg::print_channel_assigned.number)) << waited;
  EXPECT_TRUE(std::ifstream(held_lock).good()) << "now this process's";
  (void)run("UNASSIGN PRN");
  EXPECT_FALSE(std::ifstream(held_lock).good());
}

TEST_F(TapeSentences, TheTapeVerbsCheckTheirWords) {
  image_device("TAPE");
  (void)run("ASSIGN TAPE TO MTU 0");
  (void)run("T.REW LPTR");
  EXPECT_EQ(last_message, msg::tape_count_bad.number);
  (void)run("T.READ FROM 3 TO 2");
  EXPECT_EQ(last_message, msg::tape_read_to_bad.number);
  (void)run("T.READ FROM 1 FROM 2");
  EXPECT_EQ(last_message, msg::tape_read_from_twice.number);
  (void)run("T.REW MTU 5");
  EXPECT_EQ(last_message, msg::tape_rewind_failed.number);  // nothing is assigned to unit 5
}

TEST_F(TapeSentences, TheVerbsMoveOverBlocksAndMarks) {
  const std::string path = image_device("TAPE");
  (void)run("ASSIGN TAPE TO MTU 0");
  for (const char* block : {"one", "two", "three"}) ASSERT_EQ(MTwrite(0, block), 0);
  (void)run("T.WEOF 3");
  ASSERT_EQ(MTwrite(0, "four"), 0);
  (void)run("T.WEOF");
  (void)run("T.REW");
  // One mark for T.WEOF 3.
  EXPECT_EQ(image_entries(path).size(), 6u);
  (void)run("T.FWD");
  EXPECT_EQ(MTfile[0].files, 1);
  (void)run("T.BCK");
  EXPECT_EQ(MTfile[0].files, 0);
  EXPECT_EQ(MTfile[0].records, 3);
  (void)run("T.REW");
  (void)run("T.FWD 2");
  EXPECT_EQ(MTfile[0].records, 2);
  (void)run("T.BCK 1");
  EXPECT_EQ(MTfile[0].records, 1);
  (void)run("T.REW");
  const std::string printer = dir_ / "printer.out";
  device("PRN", {"DP", printer, "", "P"});
  ASSERT_TRUE(gave(said("ASSIGN PRN TO LPTR 1"), msg::print_channel_assigned.number));
  (void)run("T.READ TO 2 LPTR 1");
  const std::string shown = bytes_of(printer);
  EXPECT_NE(shown.find("Block 1, 16 bytes"), std::string::npos) << shown;
  EXPECT_NE(shown.find("    0 : one............. " + std::string(16 * 3 + 2, ' ') + " :\n"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("Block 2"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Block 3"), std::string::npos) << shown;
  (void)run("T.REW");
  (void)run("T.READ HEXADECIMAL TO 1 LPTR 1");
  const std::string hex = bytes_of(printer);
  EXPECT_NE(hex.find("0x    0 : 6F6E6500 00000000 00000000 00000000 :       0 :one.............:"),
            std::string::npos)
      << hex;
  (void)run("T.REW");
  const std::string end = said("T.EOD");
  EXPECT_TRUE(gave(end, msg::tape_files_skipped.number)) << end;
  EXPECT_NE(end.find("2 files"), std::string::npos) << end;
}

// However T.READ ends, the terminal gets its page pause back: here the print device fails under
// the dump, and the command ends with that failure.
TEST_F(TapeSentences, TReadGivesThePagePauseBackWhenItsPrintDeviceFails) {
  image_device("TAPE");
  (void)run("ASSIGN TAPE TO MTU 0");
  for (int i = 0; i < 100; ++i) ASSERT_EQ(MTwrite(0, std::string(1000, 'x')), 0);  // more than a buffer
  (void)run("T.REW");
  device("FULL", {"DP", "/dev/full", "", "P"});
  ASSERT_TRUE(gave(said("ASSIGN FULL TO LPTR 1"), msg::print_channel_assigned.number));
  ASSERT_TRUE(Pctrl[0].unit);
  const bool kept = output_switches.terminal_pause;
  output_switches.terminal_pause = true;  // each command starts with the page pause on
  const std::string out = said("T.READ NOPAGE LPTR 1");
  EXPECT_TRUE(gave(out, msg::print_output_failed.number)) << out;
  EXPECT_TRUE(Pctrl[0].unit->flags & pu::pause) << "NOPAGE lasts only while T.READ runs";
  output_switches.terminal_pause = kept;
}

// NOPAGE takes the terminal's page pause off while a dump or a load runs, and gives it back
// after; without it the pause stays as the command began.
TEST_F(TapeSentences, NopageTakesThePagePauseOffWhileADumpOrLoadRuns) {
  image_device("TAPE");
  (void)run("ASSIGN TAPE TO MTU 0 BLK 512");
  ASSERT_TRUE(Pctrl[0].unit);
  const bool kept = output_switches.terminal_pause;
  output_switches.terminal_pause = true;
  static int paused = -1;
  const auto pause_at_closing = [this](const std::string& sentence) {
    paused = -1;
    set_message_diversion([](int number, STR) {
      if (number == 1103 || number == 1102) paused = (Pctrl[0].unit->flags & pu::pause) ? 1 : 0;
      return true;
    });
    (void)run(sentence);
    set_message_diversion(nullptr);
    return paused;
  };
  EXPECT_EQ(pause_at_closing("T.DUMP ITEMS"), 1);
  (void)run("T.REW");
  EXPECT_EQ(pause_at_closing("T.DUMP ITEMS NOPAGE"), 0);
  EXPECT_TRUE(Pctrl[0].unit->flags & pu::pause);
  (void)run("T.REW");
  EXPECT_EQ(pause_at_closing("T.LOAD COPY NOPAGE"), 0);
  EXPECT_TRUE(Pctrl[0].unit->flags & pu::pause);
  EXPECT_EQ(record("COPY", "b"), "Bob^4");
  output_switches.terminal_pause = kept;
}

// The text display shows a block's 64 bytes in four groups of 16.
TEST_F(TapeSentences, TReadShowsTextInGroupsOfSixteen) {
  image_device("TAPE");
  (void)run("ASSIGN TAPE TO MTU 0");
  ASSERT_EQ(MTwrite(0, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN"), 0);
  (void)run("T.REW");
  const std::string printer = dir_ / "printer.out";
  device("PRN", {"DP", printer, "", "P"});
  ASSERT_TRUE(gave(said("ASSIGN PRN TO LPTR 1"), msg::print_channel_assigned.number));
  (void)run("T.READ TO 1 LPTR 1");
  const std::string shown = bytes_of(printer);
  EXPECT_NE(shown.find("    0 : abcdefghijklmnop qrstuvwxyzABCDEF GHIJKLMN" + std::string(8 + 1 + 16, ' ') +
                       " :\n"),
            std::string::npos)
      << shown;
}

TEST_F(TapeSentences, LabelsAreWrittenAndReadBack) {
  image_device("TAPE");
  (void)run("ASSIGN TAPE TO MTU 0 BLK 1024");
  EXPECT_TRUE(gave(said("T.WTLBL MYTAPE"), msg::tape_label_written.number));
  (void)run("T.REW");
  const std::string out = said("T.RDLBL");
  EXPECT_TRUE(gave(out, msg::tape_label.number)) << out;
  EXPECT_NE(out.find("block size 1024"), std::string::npos) << out;
  EXPECT_NE(out.find("MYTAPE"), std::string::npos) << out;
  (void)run("T.REW");
  ASSERT_EQ(MTwrite(0, "plain"), 0);
  (void)run("T.REW");
  EXPECT_TRUE(gave(said("T.RDLBL"), msg::tape_no_label.number));
}

// A type-D cartridge writes and reads its labels in 512-byte blocks when the configuration's
// tape-label switch is on, and at the label's own length when it is off.
TEST_F(TapeSentences, ACartridgesLabelsTakeFiveHundredTwelveBytesUnderTheTapeLabelSwitch) {
  const std::string path = dir_ / "cart.img";
  ASSERT_TRUE(os::make_tape_image(path, 0).ok());
  device("CART", {"DC", path, "", "DC"});
  (void)run("ASSIGN CART TO MTU 0 BLK 1024");
  const std::int32_t kept = DBshmseg->config.tape_label;
  for (const std::int32_t on : {0, 1}) {
    SCOPED_TRACE(on);
    DBshmseg->config.tape_label = on;
    ASSERT_TRUE(os::make_tape_image(path, 0).ok());
    (void)run("T.REW");
    ASSERT_TRUE(gave(said("T.WTLBL MYCART"), msg::tape_label_written.number));
    ASSERT_EQ(MTwrite(0, std::string(1024, 'd')), 0);
    const std::vector<std::string> entries = image_entries(path);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].size(), on ? 512u : 80u);
    (void)run("T.REW");
    const std::string out = said("T.RDLBL");
    EXPECT_TRUE(gave(out, msg::tape_label.number)) << out;
    EXPECT_NE(out.find("MYCART"), std::string::npos) << out;
    int status = 0;
    EXPECT_EQ(MTread(0, status), std::string(1024, 'd')) << "the block after the label";
  }
  DBshmseg->config.tape_label = kept;
}

TEST_F(TapeSentences, ACountedDumpRoundTripsThroughAnImage) {
  const std::string path = image_device("TAPE");
  (void)run("ASSIGN TAPE TO MTU 0 BLK 512");
  const std::string dumped = said("T.DUMP ITEMS");
  EXPECT_TRUE(gave(dumped, msg::tdump_records_dumped.number)) << dumped;
  EXPECT_NE(dumped.find("3 records"), std::string::npos) << dumped;
  const std::vector<std::string> entries = image_entries(path);
  ASSERT_EQ(entries.size(), 2u);  // one block and the mark
  const std::string& block = entries[0];
  ASSERT_EQ(block.size(), 512u);
  EXPECT_EQ(u16(block, 0), 3u);
  EXPECT_EQ(u16(block, 2), 0u);
  EXPECT_TRUE(entries[1].empty());
  (void)run("T.REW");
  EXPECT_EQ(run("T.LOAD COPY"), 3);
  EXPECT_EQ(record("COPY", "b"), "Bob^4");
  // Records already there are kept unless OVERWRITING is asked for.
  (void)run("T.REW");
  const std::string again = said("T.LOAD COPY");
  EXPECT_TRUE(gave(again, msg::tload_record_exists.number)) << again;
  EXPECT_NE(again.find("1102 0 records"), std::string::npos) << again;
}

TEST_F(TapeSentences, ASortedDumpWritesEachRecordInItsOrder) {
  const std::string path = image_device("TAPE");
  (void)run("ASSIGN TAPE TO MTU 0 BLK 512");
  EXPECT_EQ(run("T.DUMP ITEMS BY.DSND @ID"), 3);
  const std::vector<std::string> entries = image_entries(path);
  ASSERT_EQ(entries.size(), 2u);
  // The first piece is the last key's record; the next piece, of "b", follows it.
  EXPECT_EQ(entries[0].substr(6, 6),
            "c\xFE"
            "Cy\xFE"
            "7");
  EXPECT_EQ(u16(entries[0], 12), 7u);
  EXPECT_EQ(entries[0].substr(14, 1), "b");
  (void)run("T.REW");
  EXPECT_EQ(run("T.LOAD COPY"), 3);
  EXPECT_EQ(record("COPY", "a"), "Ann^3");
  EXPECT_EQ(record("COPY", "c"), "Cy^7");
}

TEST_F(TapeSentences, ALongRecordTakesFullBlocksThatContinue) {
  const std::string path = image_device("TAPE");
  (void)run("ASSIGN TAPE TO MTU 0 BLK 64");
  // An image of 3 x (64 - 6) + 10 bytes: "k", a field mark and 182 bytes of record.
  const std::string long_record(3 * 58 + 10 - 2, 'x');
  ASSERT_TRUE(testing::make_records_file(account_ + "/LONG", {{"k", long_record}}));
  put_voc("LONG", voc({"F", account_ + "/LONG", account_ + "/D_ITEMS"}));
  EXPECT_EQ(run("T.DUMP LONG"), 1);
  const std::vector<std::string> entries = image_entries(path);
  ASSERT_EQ(entries.size(), 5u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(u16(entries[i], 0), 0u) << i;
    EXPECT_EQ(u16(entries[i], 2), 1u) << i;
    EXPECT_EQ(u16(entries[i], 4), 58u) << i;
  }
  EXPECT_EQ(u16(entries[3], 0), 1u);
  EXPECT_EQ(u16(entries[3], 4), 10u);
  (void)run("T.REW");
  ASSERT_TRUE(testing::make_records_file(account_ + "/LONG2", {}));
  put_voc("LONG2", voc({"F", account_ + "/LONG2", account_ + "/D_ITEMS"}));
  EXPECT_EQ(run("T.LOAD LONG2"), 1);
  EXPECT_EQ(record("LONG2", "k"), long_record);
}

TEST_F(TapeSentences, ARecordThatFillsTheRoomExactlyTakesOneBlockAndOneByteMoreTwo) {
  // With blocks of 64, a record image of 58 bytes and its length fill the 60 bytes after the
  // header; one of 59 bytes goes on in a second block.
  for (const std::size_t image : {58u, 59u}) {
    const std::string path = image_device("TAPE");
    (void)run("ASSIGN TAPE TO MTU 0 BLK 64");
    const std::string name = "FILL" + std::to_string(image);
    ASSERT_TRUE(testing::make_records_file(account_ + "/" + name, {{"k", std::string(image - 2, 'r')}}));
    ASSERT_NO_FATAL_FAILURE(put_voc(name, voc({"F", account_ + "/" + name, account_ + "/D_ITEMS"})));
    EXPECT_EQ(run("T.DUMP " + name), 1);
    const std::vector<std::string> entries = image_entries(path);
    ASSERT_EQ(entries.size(), image == 58 ? 2u : 3u) << image;
    EXPECT_EQ(u16(entries[0], 0), image == 58 ? 1u : 0u) << image;
    EXPECT_EQ(u16(entries[0], 2), image == 58 ? 0u : 1u) << image;
    EXPECT_EQ(u16(entries[0], 4), 58u) << image;
    if (image == 59) {
      EXPECT_EQ(u16(entries[1], 4), 1u);
    }
    (void)run("UNASSIGN TAPE");
  }
}

TEST_F(TapeSentences, APlainDumpEndsWithItsMarkAndTextMarkPadding) {
  const std::string path = image_device("TAPE");
  (void)run("ASSIGN TAPE TO MTU 0 BLK 512");
  EXPECT_EQ(run("T.DUMP ITEMS LBLADD"), 3);
  std::vector<std::string> entries = image_entries(path);
  ASSERT_GE(entries.size(), 2u);
  // The label, then the data.
  EXPECT_EQ(entries[0].substr(0, 2),
            "\xFF"
            "L");
  const std::string& data = entries[1];
  const std::size_t end = data.find(
      "\xFF"
      "X");
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(data.substr(0, 11),
            "a\xFE"
            "Ann\xFE"
            "3\xFE\xFB"
            "b\xFE");
  EXPECT_EQ(data.find_first_not_of('\xFB', end + 2), std::string::npos);
  (void)run("T.REW");
  EXPECT_EQ(run("T.LOAD COPY LBLADD"), 3);
  EXPECT_EQ(record("COPY", "a"), "Ann^3");
}

// A plain load checks the reel its label names and takes the block size the label gives.
TEST_F(TapeSentences, APlainLoadChecksTheLabelsReelAndBlockSize) {
  (void)image_device("TAPE");
  (void)run("ASSIGN TAPE TO MTU 0 BLK 512");
  // Reel 2, written with blocks of 1024 bytes; its data begins with the end of a record of reel 1.
  MTfile[0].reel = 2;
  MTfile[0].block_size = 1024;
  ASSERT_EQ(MTwrite_label(0, "", "", 3), 0);
  std::string data =
      "tail\xFB"
      "a\xFE"
      "Ann\xFE"
      "3\xFB"
      "\xFF"
      "X";
  data.resize(1024, '\xFB');
  ASSERT_EQ(MTwrite(0, data), 0);
  ASSERT_EQ(MTwrite_filemark(0), 0);
  MTfile[0].reel = 1;
  MTfile[0].block_size = 512;

  // Refused: nothing is loaded.
  (void)run("T.REW");
  DATAadd("N");
  std::string out = said("T.LOAD COPY LBLADD");
  EXPECT_TRUE(gave(out, msg::tape_reel_number.number)) << out;
  EXPECT_EQ(record("COPY", "a"), "-");
  EXPECT_EQ(record("COPY", "tail"), "-");

  // Taken: the block size is the label's, and what ends the record of the reel before is left.
  (void)run("T.REW");
  DATAadd("Y");
  out = said("T.LOAD COPY LBLADD");
  EXPECT_TRUE(gave(out, msg::tape_reel_number.number)) << out;
  EXPECT_TRUE(gave(out, msg::tape_label_block_size.number)) << out;
  EXPECT_EQ(record("COPY", "a"), "Ann^3");
  EXPECT_EQ(keyed("COPY"), 1);
  // The unit's own block size comes back after the load.
  EXPECT_EQ(MTfile[0].block_size, 512);
}

TEST_F(TapeSentences, ReformatToTapeWritesARecordABlockAndAMark) {
  const std::string path = image_device("TAPE");
  (void)run("ASSIGN TAPE TO MTU 0 BLK 32");
  put_voc("NAME", voc({"D", "1", "", "Name", "8L", "S"}));
  DATAadd("TAPE");
  const std::string out = said("REFORMAT ITEMS NAME");
  EXPECT_TRUE(gave(out, msg::tdump_records_dumped.number)) << out;
  const std::vector<std::string> entries = image_entries(path);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].size(), 32u);
  EXPECT_EQ(entries[0].substr(0, 5), "aAnn\xFF");
  EXPECT_TRUE(entries[3].empty());
}

TEST_F(TapeSentences, ADiskFileDumpHasItsBlockHeadersAndEndsInTwoMarks) {
  const std::string path = dir_ / "disk.dmp";
  std::ofstream(path, std::ios::binary);
  device("DISK", {"DF", path, "100", "F"});
  ASSERT_TRUE(gave(said("ASSIGN DISK TO MTU 1"), msg::tape_assigned_block.number));
  EXPECT_EQ(run("T.DUMP ITEMS MTU 1"), 3);
  const std::string bytes = bytes_of(path);
  ASSERT_EQ(bytes.size(), 3 * 112u);
  EXPECT_EQ(bytes.substr(0, 12), "    \xF6\xF6\xF6\xF6\xF6\xF6\xF6\xF6");
  EXPECT_EQ(bytes.substr(112, 4), "EOF\xFF");
  EXPECT_EQ(bytes.substr(224, 4), "EOF\xFF");
  (void)run("T.REW MTU 1");
  EXPECT_EQ(run("T.LOAD COPY MTU 1"), 3);
  EXPECT_EQ(keyed("COPY"), 3);
}

// A disk file dumped with labels at one block size reads back on a unit assigned with another:
// the label's block size is taken and the position moves to the first block after the label.
TEST_F(TapeSentences, ADiskFileLabelsBlockSizeIsTakenWhateverTheUnitWasAssignedWith) {
  const std::string path = dir_ / "labelled.dmp";
  std::ofstream(path, std::ios::binary);
  device("DISK", {"DF", path, "100", "F"});
  (void)run("ASSIGN DISK TO MTU 1");
  EXPECT_EQ(run("T.DUMP ITEMS MTU 1 LBLADD"), 3);
  (void)run("UNASSIGN DISK");
  for (const char* size : {"200", "160"}) {
    SCOPED_TRACE(size);
    (void)run(std::string("ASSIGN DISK TO MTU 1 BLK ") + size);
    const std::string read = said("T.RDLBL MTU 1");
    EXPECT_TRUE(gave(read, msg::tape_label_block_size.number)) << read;
    EXPECT_FALSE(gave(read, msg::tape_label_reposition_failed.number)) << read;
    EXPECT_EQ(MTfile[1].block_size, 100);
    int status = 0;
    EXPECT_EQ(MTread(1, status).substr(0, 5),
              "a\xFE"
              "Ann")
        << "the next block is the first after the label";
    EXPECT_EQ(status, 0);
    (void)run("T.REW MTU 1");
    const std::string loaded = said("T.LOAD COPY MTU 1 LBLADD OVERWRITING");
    EXPECT_NE(loaded.find("3 records"), std::string::npos) << loaded;
    EXPECT_FALSE(gave(loaded, msg::tape_label_reposition_failed.number)) << loaded;
    EXPECT_EQ(record("COPY", "c"), "Cy^7");
    (void)run("UNASSIGN DISK");
  }
}

TEST_F(TapeSentences, AFullImageAsksForTheNextReelAndAnotherUnitGoesOn) {
  // Room for the header, one block of 64 and its frame, but not two.
  const std::string a = image_device("A", 16 + 72 + 4);
  const std::string b = image_device("B");
  (void)run("ASSIGN A TO MTU 0 BLK 64");
  (void)run("ASSIGN B TO MTU 1 BLK 64");
  std::vector<std::pair<std::string, std::string>> many;
  for (int i = 0; i < 12; ++i) many.emplace_back("k" + std::to_string(i), std::string(20, 'r'));
  ASSERT_TRUE(testing::make_records_file(account_ + "/MANY", many));
  put_voc("MANY", voc({"F", account_ + "/MANY", account_ + "/D_ITEMS"}));
  DATAadd("1");
  const std::string out = said("T.DUMP MANY");
  EXPECT_TRUE(gave(out, msg::tdump_records_dumped.number)) << out;
  EXPECT_NE(out.find("12 records"), std::string::npos) << out;
  EXPECT_NE(out.find("1 B"), std::string::npos) << out;
  EXPECT_EQ(image_entries(a).size(), 1u);
  EXPECT_GE(image_entries(b).size(), 2u);
}

TEST_F(TapeSentences, TheLoadStopsAtFirstAndSkipsAKeyTooLongForTheFile) {
  const std::string path = image_device("TAPE");
  (void)run("ASSIGN TAPE TO MTU 0 BLK 512");
  EXPECT_EQ(run("T.DUMP ITEMS"), 3);
  (void)run("T.REW");
  EXPECT_EQ(run("T.LOAD COPY FIRST 2"), 2);
  EXPECT_EQ(keyed("COPY"), 2);
  // A counted block whose key is longer than any file takes.
  ASSERT_TRUE(os::make_tape_image(path, 0).ok());
  (void)run("T.REW");
  std::string block(512, '\0');
  const std::string image = std::string(300, 'K') + "\xFE" + "rec";
  block[1] = 2;
  block[4] = static_cast<char>(image.size() >> 8);
  block[5] = static_cast<char>(image.size() & 0xFF);
  block.replace(6, image.size(), image);
  const std::string small = "z\xFEzed";
  block[6 + image.size()] = 0;
  block[7 + image.size()] = static_cast<char>(small.size());
  block.replace(8 + image.size(), small.size(), small);
  ASSERT_EQ(MTwrite(0, block), 0);
  (void)run("T.REW");
  const std::string out = said("T.LOAD COPY");
  EXPECT_TRUE(gave(out, msg::tload_key_too_long.number)) << out;
  EXPECT_NE(out.find("300"), std::string::npos) << out;
  EXPECT_EQ(record("COPY", "z"), "zed");
  EXPECT_EQ(record("COPY", std::string(300, 'K').substr(0, 255)), "-");
}

// A load's selection is asked of each record loaded, not of the first one's values again;
// SAMPLED n takes every nth record of the dump.
TEST_F(TapeSentences, ALoadWithASelectionTakesTheRecordsThatPassIt) {
  (void)image_device("TAPE");
  (void)run("ASSIGN TAPE TO MTU 0 BLK 512");
  EXPECT_EQ(run("T.DUMP ITEMS"), 3);
  (void)run("T.REW");
  EXPECT_EQ(run("T.LOAD COPY WITH @ID = \"b\""), 1);
  EXPECT_EQ(record("COPY", "b"), "Bob^4");
  EXPECT_EQ(keyed("COPY"), 1);
  ASSERT_TRUE(testing::make_records_file(account_ + "/EVERY", {}));
  put_voc("EVERY", voc({"F", account_ + "/EVERY", account_ + "/D_ITEMS"}));
  (void)run("T.REW");
  EXPECT_EQ(run("T.LOAD EVERY SAMPLED 2"), 1);
  EXPECT_EQ(record("EVERY", "b"), "Bob^4");
  EXPECT_EQ(keyed("EVERY"), 1);
}

// In the PICK flavour a plain dump and its load name each record as they go, with its count
// in @NI; with the ids suppressed they do not.
TEST_F(TapeSentences, ThePickFlavourNamesEachRecordDumpedAndLoaded) {
  (void)image_device("TAPE");
  (void)run("ASSIGN TAPE TO MTU 0 BLK 512");
  const int kept = VFlavor;
  VFlavor = flavour::pick;  // the account's flavour, which each verb takes
  const std::string dumped = said("T.DUMP ITEMS LBLADD");
  (void)run("T.REW");
  const std::string loaded = said("T.LOAD COPY LBLADD");
  (void)run("T.REW");
  const std::string quiet = said("T.DUMP ITEMS LBLADD ID.SUPP");
  VFlavor = kept;
  for (const char* line : {"2001 1 a", "2001 2 b", "2001 3 c"})
    EXPECT_NE(dumped.find(line), std::string::npos) << line << "\n" << dumped;
  for (const char* line : {"2000 1 a", "2000 2 b", "2000 3 c"})
    EXPECT_NE(loaded.find(line), std::string::npos) << line << "\n" << loaded;
  EXPECT_EQ(keyed("COPY"), 3);
  EXPECT_TRUE(gave(quiet, msg::tdump_records_dumped.number)) << quiet;
  EXPECT_FALSE(gave(quiet, msg::tdump_record_dumped.number)) << quiet;
}

// A write that fails asks the operator: "i" skips the record, any other answer ("I" too) writes
// it again. The failing call is found by failing each file call of the load in turn.
TEST_F(TapeSentences, AFailedWriteOfTheLoadIsTriedAgainOrSkippedAsTheOperatorSays) {
  (void)image_device("TAPE");
  (void)run("ASSIGN TAPE TO MTU 0 BLK 512");
  ASSERT_EQ(run("T.DUMP ITEMS"), 3);
  for (const char* answer : {"I", "i"}) {
    SCOPED_TRACE(answer);
    bool asked = false;
    for (int nth = 1; nth < 400 && !asked; ++nth) {
      const std::string name = fmt::format("COPY{}{}", answer, nth);
      ASSERT_TRUE(testing::make_records_file(account_ + "/" + name, {}));
      ASSERT_NO_FATAL_FAILURE(put_voc(name, voc({"F", account_ + "/" + name, account_ + "/D_ITEMS"})));
      (void)run("T.REW");
      DATAadd(answer);
      os::arm_fault(nth, os::FaultAction::fail, EIO);
      const std::string out = said("T.LOAD " + name);
      os::disarm_fault();
      (void)DATAclear();
      if (!gave(out, msg::tload_write_failed.number)) continue;
      asked = true;
      const bool again = STR(answer) == "I";
      EXPECT_EQ(keyed(name), again ? 3 : 2) << out;
      EXPECT_NE(out.find(again ? "1102 3 records" : "1102 2 records"), std::string::npos) << out;
    }
    EXPECT_TRUE(asked) << "no failing call of the load reached the write";
  }
}

TEST_F(TapeSentences, ABlockThatBreaksTheLayoutEndsTheLoadKeepingWhatWasStored) {
  image_device("TAPE");
  (void)run("ASSIGN TAPE TO MTU 0 BLK 64");
  std::string good(64, '\0');
  good[1] = 1;
  const std::string image = "a\xFEone";
  good[5] = static_cast<char>(image.size());
  good.replace(6, image.size(), image);
  std::string bad(64, '\0');
  bad[1] = 1;
  bad[4] = 1;  // a piece of 256 bytes in a block of 64
  ASSERT_EQ(MTwrite(0, good), 0);
  ASSERT_EQ(MTwrite(0, bad), 0);
  (void)run("T.REW");
  (void)run("T.LOAD COPY");
  EXPECT_EQ(last_message, msg::tload_block_damaged.number);
  EXPECT_EQ(record("COPY", "a"), "one");
}

}  // namespace
}  // namespace kestrune
