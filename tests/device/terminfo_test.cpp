#include <cstdio>

#include "device/terminal/cursor.h"
#include "device_fixture.h"

namespace kestrune::testing {
namespace {

std::string tput(const std::string& type, const std::string& args) {
  const std::string command = "TERMINFO= tput -T " + type + " " + args + " 2>/dev/null";
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[256];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    ::pclose(p);
  }
  return out;
}

using TerminfoTest = DeviceTest;

TEST_F(TerminfoTest, CursorAddressingAndClearToEndOfLineMatchTheSystem) {
  for (const std::string type : {"xterm", "xterm-256color", "linux"}) {
    ASSERT_EQ(term_init_type(type), 0);
    ASSERT_EQ(terminal_type(), type) << "the system's entry was not found";
    for (const auto& [col, row] : {std::pair{0, 0}, {5, 10}, {79, 23}, {9, 9}})
      EXPECT_EQ(expand_cursor(col, row), tput(type, "cup " + std::to_string(row) + " " + std::to_string(col)))
          << type << " " << col << "," << row;
    EXPECT_EQ(expand_cursor(-4, 0), tput(type, "el")) << type;
  }
}

TEST_F(TerminfoTest, SharedEntriesGiveOnlyTheirStandardPart) {
  ASSERT_EQ(term_init_type("xterm-256color"), 0);  // numbers of 32 bits
  EXPECT_GT(Terminfo->numbers[cap::columns], 0);
  // Slots 298 and 299 of a system entry are colour strings; the engine's defaults stand.
  EXPECT_EQ(Terminfo->string(cap::accept_keys), "10;13");
  EXPECT_EQ(Terminfo->string(cap::erase_keys), "8");
  EXPECT_EQ(Terminfo->string(cap::mark_graphics), "\x7F~}|{");
  ASSERT_EQ(term_init_type("tmux-256color"), 0);
  EXPECT_EQ(terminal_type(), "tmux-256color");
}

TEST_F(TerminfoTest, UnknownOrDamagedTypesFallBackToConsoleThenTheBuiltIn) {
  ASSERT_EQ(term_init_type("no-such-terminal"), 0);
  EXPECT_EQ(terminal_type(), "console");
  EXPECT_EQ(Terminfo->string(cap::erase_keys), "8;127");
  EXPECT_EQ(Terminfo->string(cap::key_lists + 4), "17659");

  // A damaged entry under TERMINFO is passed over for the next directory's.
  const std::string dir = home_ / "ti";
  std::filesystem::create_directories(dir + "/l");
  std::ofstream(dir + "/l/linux") << "\x1A\x01garbage";
  ::setenv("TERMINFO", dir.c_str(), 1);
  ASSERT_EQ(term_init_type("linux"), 0);
  EXPECT_EQ(terminal_type(), "linux");
  EXPECT_FALSE(Terminfo->string(cap::cursor_address).empty());
  ::unsetenv("TERMINFO");

  // No entry at all: the empty description, 79 by 24, no addressing.
  std::filesystem::remove(home_ / "terminfo/c/console");
  ASSERT_EQ(term_init_type("../../etc/passwd"), 0);
  EXPECT_EQ(terminal_type(), "");
  EXPECT_EQ(expand_cursor(3, 4), "");
  EXPECT_EQ(term.width, 79);
  EXPECT_EQ(term.length, 24);
}

TEST_F(TerminfoTest, DecodesEveryLengthItReads) {
  TerminalDescription d;
  d.names = "t|test";
  d.strings[5] = "\x1B[2J";
  d.numbers[0] = 80;
  const std::string bytes = encode_terminfo(d);
  ASSERT_TRUE(decode_terminfo(bytes, false).has_value());
  EXPECT_EQ(decode_terminfo(bytes, false)->names, "t|test");
  for (std::size_t cut : {std::size_t{0}, std::size_t{11}, bytes.size() - 1})
    EXPECT_FALSE(decode_terminfo(STR(bytes).substr(0, cut), false).has_value()) << cut;
  std::string bad_offset = bytes;
  const std::size_t offsets = 12 + d.names.size() + 1 + terminfo_booleans + 1 + 2 * terminfo_numbers;
  bad_offset[offsets + 2 * 5] = '\x7F';  // string 5 points past the table
  EXPECT_FALSE(decode_terminfo(bad_offset, false).has_value());
}

TEST_F(TerminfoTest, OlderLayoutMovesTheEngineSlotsUp) {
  // 25 booleans, 9 numbers, 263 strings; string 238 is @(-1) there.
  std::string b;
  const auto put16 = [&b](int v) {
    b += static_cast<char>(v & 0xFF), b += static_cast<char>((v >> 8) & 0xFF);
  };
  std::string table = std::string("CLEAR") + '\0' + "KEYS" + '\0' + "CLS" + '\0';
  put16(0x11A), put16(2), put16(25), put16(9), put16(263), put16(static_cast<int>(table.size()));
  b += std::string("o") + '\0';
  b += std::string(25, '\0');
  b += '\0';  // pad
  for (int i = 0; i < 9; ++i) put16(i == 8 ? 7 : -1);
  for (int i = 0; i < 263; ++i) put16(i == 238 ? 0 : i == 146 ? 6 : i == 5 ? 11 : -1);
  b += table;
  const auto d = decode_terminfo(b, false);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->string(350), "CLEAR");
  EXPECT_FALSE(d->has(238));
  EXPECT_EQ(d->string(274), "KEYS");
  EXPECT_FALSE(d->has(146));
  EXPECT_EQ(d->numbers[11], 7);
  EXPECT_EQ(d->numbers[8], -1);

  // Found in a shared directory, such an entry still gives no engine slot as a standard one.
  const auto shared = decode_terminfo(b, true);
  ASSERT_TRUE(shared.has_value());
  EXPECT_EQ(shared->string(5), "CLS");
  EXPECT_FALSE(shared->has(146));
  EXPECT_FALSE(shared->has(238));
  EXPECT_FALSE(shared->has(350));
  EXPECT_EQ(shared->numbers[8], -1);
  EXPECT_EQ(shared->numbers[11], -1);
}

TEST_F(TerminfoTest, EngineSlotsFallBackToStandardCapabilities) {
  TerminalDescription d;
  d.strings[5] = "CLS";
  d.strings[39] = "OFF";
  fill_engine_slots(d, false);
  EXPECT_EQ(d.string(350), "CLS");  // @(-1)
  EXPECT_EQ(d.string(355), "OFF");  // @(-6)
  EXPECT_EQ(d.string(477), "?");
  EXPECT_FALSE(d.has(cap::terminal_map));
}

TEST_F(TerminfoTest, DynamicArrayListsEveryCapabilityInItsOrder) {
  ASSERT_EQ(term_init_type("console"), 0);
  const std::string all = terminfo_dynarray(true);
  EXPECT_EQ(std::count(all.begin(), all.end(), mark::field), 634);
  EXPECT_TRUE(all.starts_with(Terminfo->names + "\xFE"
                                                "80\xFE"
                                                "24\xFE"));
  EXPECT_NE(all.find("\xFE\\E[H\\E[2J\xFE"), std::string::npos);  // clear screen, printable
}

}  // namespace
}  // namespace kestrune::testing
