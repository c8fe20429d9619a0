#include <gtest/gtest.h>

#include <random>

#include "nls/map.h"
#include "nls/maps/map_stream.h"
#include "nls/nls_fixture.h"
#include "nls/session/map_walk.h"
#include "nls/session/session.h"

namespace kestrune {
namespace {

std::string mapped(STR text, const nls_map* map, int mode = map_mode::every_byte, int* status = nullptr) {
  int s = 0;
  std::string out = NLSSTRmap(text, map, &s, mode);
  if (status) *status = s;
  return out;
}

const MapPair& builtin(STR name) {
  MapPair pair;
  EXPECT_EQ(NLSfindmap(name, pair), 0) << name;
  return *builtin_map(name);
}

TEST(BuiltinMaps, WriteMarksAndNullAsPrivateCodePoints) {
  const MapPair& utf8 = builtin("UTF8");
  EXPECT_EQ(mapped("\xFE", utf8.output), "\xEF\xA3\xBE");
  EXPECT_EQ(mapped("\x80", utf8.output), "\xEF\xA3\xB7");
  EXPECT_EQ(mapped("Zo\xC3\xAB\xFE", utf8.output), "Zo\xC3\xAB\xEF\xA3\xBE");
  EXPECT_EQ(mapped("\xEF\xA3\xBE\xEF\xA3\xB7x", utf8.input), "\xFE\x80x");
  EXPECT_EQ(mapped("A\xE2\x82\xAC", builtin("UNICODE").output), STR("\0A\x20\xAC", 4));
  EXPECT_EQ(mapped("A", builtin("CODEUNI").output), STR("A\0", 2));
  EXPECT_EQ(mapped(STR("\0A\xF8\xFE", 4), builtin("UNICODE").input), "A\xFE");
}

TEST(BuiltinMaps, ReplaceWhatTheirKindCannotCarry) {
  int status;
  // Two bytes cannot hold U+1F600: it becomes the replacement, never another character.
  EXPECT_EQ(mapped("\xF0\x9F\x98\x80", builtin("UNICODE").output, 0, &status), STR("\0?", 2));
  EXPECT_EQ(status, map_replaced);
  EXPECT_EQ(mapped("\xF0\x9F\x98\x80"
                   "A",
                   builtin("CODEUNI").output, 0, &status),
            STR("?\0A\0", 4));
  EXPECT_EQ(status, map_replaced);
  EXPECT_EQ(mapped(STR("\0A\0", 3), builtin("UNICODE").input, 0, &status), "A\xEF\xBF\xBD");
  EXPECT_EQ(status, map_replaced);
  EXPECT_EQ(mapped("a\xFFz", builtin("UTF8").input, 0, &status), "a\xEF\xBF\xBDz");
  EXPECT_EQ(status, map_replaced);
  EXPECT_EQ(mapped("ab\xE2\x82", builtin("UTF8").input, 0, &status), "ab\xEF\xBF\xBD");
  EXPECT_EQ(mapped("fine", builtin("UTF8").input, 0, &status), "fine");
  EXPECT_EQ(status, map_ok);
}

TEST(BuiltinMaps, CarryTheirFixedFlags) {
  const struct {
    STR name;
    std::int32_t input, output;
  } cases[] = {{"UNICODE", 0x102, 0x302}, {"CODEUNI", 0x104, 0x304}, {"UTF8", 0x101, 0x301}};
  for (const auto& c : cases) {
    EXPECT_EQ(builtin(c.name).input->flags, c.input) << c.name;
    EXPECT_EQ(builtin(c.name).output->flags, c.output) << c.name;
    EXPECT_EQ(builtin(c.name).input->replacement_text(), "\xEF\xBF\xBD");
    EXPECT_FALSE(builtin(c.name).input->is_output());
    EXPECT_TRUE(builtin(c.name).output->is_output());
  }
}

TEST(BuiltinMaps, NoneIsNoMapAndUnknownNamesAreNotFound) {
  MapPair pair{builtin_map("UTF8")->input, nullptr, 5};
  EXPECT_EQ(NLSfindmap("NONE", pair), 0);
  EXPECT_EQ(pair.input, nullptr);
  EXPECT_EQ(pair.output, nullptr);
  EXPECT_EQ(NLSfindmap("NO-SUCH-MAP", pair), -1);
  EXPECT_EQ(mapped("as is", nullptr), "as is");
}

TEST(MapModes, KeepMarksAndStandaloneNullsOnly) {
  const nls_map* out = builtin("UTF8").output;
  const struct {
    STR text;
    int mode;
    STR result;
  } cases[] = {
      {"A\xFE\x80\xFE"
       "B",
       map_mode::keep_marks,
       "A\xFE\x80\xFE"
       "B"},
      {"A\x80", map_mode::keep_marks, "A\xEF\xA3\xB7"},
      {"\x80\xFD", map_mode::keep_marks, "\x80\xFD"},
      {"\x80\xF8", map_mode::keep_marks, "\xEF\xA3\xB7\xF8"},
      {"A\xF9", map_mode::keep_marks, "A\xF9"},
      {"\xF8\xF9\xFA\xFE", map_mode::show_marks, "\xF8\xF9\xFA\xFE"},
  };
  for (const auto& c : cases) EXPECT_EQ(mapped(c.text, out, c.mode), c.result) << int(c.mode);
}

TEST(MapModes, ShowMarksAsTheTerminalDoes) {
  set_mark_graphics([] { return std::string("][}|{"); });
  EXPECT_EQ(mapped("a\xFE\xFD\xF9", builtin("UTF8").output, map_mode::show_marks), "a[}\xF9");
  set_mark_graphics(nullptr);
}

MapBuffer table(std::initializer_list<std::array<STR, 2>> entries, int width = 0) {
  MapBuffer map;
  for (const auto& [in, out] : entries) EXPECT_EQ(NLSaddmap(map, in, out, width, EntryType::plain), 0) << in;
  EXPECT_EQ(NLSaddmap(map, "", "3F", width, EntryType::plain), 0);
  return map;
}

TEST(TableMaps, PrefersTheLongestMatchAndFallsBackToThePrefix) {
  const MapBuffer map = table({{"4142", "58"}, {"414243", "59"}, {"44", "5A"}, {"45", "4546"}});
  int status;
  EXPECT_EQ(mapped("ABD", &map.map(), 0, &status), "XZ");
  EXPECT_EQ(status, map_ok);
  EXPECT_EQ(mapped("ABCAB", &map.map()), "YX");
  EXPECT_EQ(mapped("E", &map.map()), "EF");
  EXPECT_EQ(mapped("AQ", &map.map(), 0, &status), "?");
  EXPECT_EQ(status, map_replaced);
  // The longer entry first, then its prefix, makes the same map.
  const MapBuffer other = table({{"414243", "59"}, {"4142", "58"}, {"44", "5A"}});
  EXPECT_EQ(mapped("ABDABC", &other.map()), "XZY");
}

TEST(TableMaps, ComposesFourHexadecimalDigitsAfterAComposePrefix) {
  MapBuffer map;
  set_map_kind(map, static_cast<std::int32_t>(MapKind::utf8), 0);
  ASSERT_EQ(NLSaddmap(map, "5C75", "5C75", 0, EntryType::compose), 0);  // \u
  ASSERT_EQ(NLSaddmap(map, "", "EFBFBD", 0, EntryType::plain), 0);
  EXPECT_EQ(mapped("\\u00E9!", &map.map()), "\xC3\xA9!");
  EXPECT_EQ(mapped("\\u00G9", &map.map()), "\\u00G9");
  EXPECT_EQ(mapped("x\\u00", &map.map()), "x\\u00");
}

TEST(TableMaps, RefusesBadArgumentLengths) {
  MapBuffer map;
  EXPECT_EQ(NLSaddmap(map, "0102030405060708", "41", 0, EntryType::plain), 0);
  EXPECT_EQ(mapped("\x01\x02\x03\x04\x05\x06\x07\x08", &map.map()), "A");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(NLSaddmap(map, "010203040506070809", "41", 0, EntryType::plain), -1);
  EXPECT_EQ(NLSaddmap(map, "012", "41", 0, EntryType::plain), -1);
  EXPECT_EQ(NLSaddmap(map, "01", "414", 0, EntryType::plain), -1);
  EXPECT_EQ(NLSaddmap(map, "0G", "41", 0, EntryType::plain), -1);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("Bad ip argument length 18"), std::string::npos);
  EXPECT_NE(said.find("Bad op argument length 3"), std::string::npos);
}

TEST(TableMaps, KeepMappingAcrossPageSwitches) {
  // Three-byte inputs under 64 lead bytes need far more than one page of cells.
  MapBuffer map;
  auto hex = [](int a, int b, int c) {
    char s[7];
    std::snprintf(s, sizeof s, "%02X%02X%02X", a, b, c);
    return std::string(s);
  };
  for (int a = 0xC0; a < 0x100; ++a) {
    for (int b = 0x80; b < 0xC0; ++b) {
      for (int c = 0x80; c < 0x90; ++c)
        ASSERT_EQ(NLSaddmap(map, hex(a, b, c), hex(c, b, a), 1, EntryType::plain), 0);
    }
  }
  ASSERT_GT(map.map().cells, 2 * static_cast<std::int32_t>(cell::page_size));
  for (int a = 0xC0; a < 0x100; ++a) {
    for (int b = 0x80; b < 0xC0; b += 7) {
      for (int c = 0x80; c < 0x90; ++c) {
        const std::string in = *testing::fromhex(hex(a, b, c)), out = *testing::fromhex(hex(c, b, a));
        ASSERT_EQ(mapped(in, &map.map()), out) << hex(a, b, c);
      }
    }
  }
}

TEST(DisplayWidth, FollowsTheMapAndTheWideRanges) {
  const nls_map* out = builtin("UTF8").output;
  EXPECT_EQ(NLSDISlen("\xE4\xB8\xAD", out), 2);
  EXPECT_EQ(NLSDISlen("\t", out), 0);
  EXPECT_EQ(NLSDISlen("A", out), 1);
  EXPECT_EQ(NLSDISlen("Zo\xC3\xAB", out), 3);
  EXPECT_EQ(NLSDISlen("Zo\xC3\xAB", nullptr), 3);
  EXPECT_EQ(NLSDISlen("Zo\xC3\xAB", builtin("UTF8").input), 0);
  const MapBuffer wide = table({{"41", "4141"}}, 2);
  EXPECT_EQ(NLSDISlen("AA", &wide.map()), 4);
}

TEST(RoundTrip, HoldsForTheBuiltinsAndFailsForALossyMap) {
  for (const STR name : {"UTF8", "UNICODE", "CODEUNI"}) {
    const MapPair& pair = builtin(name);
    EXPECT_EQ(NLSmaptext(*pair.input, *pair.output, map_mode::every_byte), 1) << name;
    EXPECT_EQ(NLSmaptext(*pair.output, *pair.input, map_mode::every_byte), 1) << name;
  }
  // Kept marks are single bytes, which only UTF-8 tells apart from its other bytes.
  const MapPair& utf8 = builtin("UTF8");
  EXPECT_EQ(NLSmaptext(*utf8.output, *utf8.input, map_mode::keep_marks), 1);
  EXPECT_EQ(NLSmaptext(*builtin("UNICODE").output, *builtin("UNICODE").input, map_mode::keep_marks), 0);
  const MapBuffer in = table({{"41", "41"}, {"42", "41"}});
  const MapBuffer out = table({{"41", "41"}}, 1);
  EXPECT_EQ(NLSmaptext(in.map(), out.map(), 0), 0);
}

TEST(ResultRing, PassesTextThroughWhenNlsIsOff) {
  const int was = NLSon;
  NLSon = 0;
  const STR text = "unchanged";
  EXPECT_EQ(NLStSTRmap(text, builtin("UTF8").output, nullptr).data(), text.data());
  NLSon = 1;
  const STR first = NLStSTRmap("\xFE", builtin("UTF8").output, nullptr);
  EXPECT_EQ(first, "\xEF\xA3\xBE");
  EXPECT_STREQ(NLStstrmap("\xFD", builtin("UTF8").output, nullptr), "\xEF\xA3\xBD");
  NLSon = was;
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

/// A stream over fixed bytes that counts how far it was read.
class Bytes final : public ByteStream {
 public:
  explicit Bytes(STR bytes) : bytes_(bytes) {}
  int get() override { return at_ < bytes_.size() ? static_cast<unsigned char>(bytes_[at_++]) : -1; }
  std::size_t read() const { return at_; }

 private:
  STR bytes_;
  std::size_t at_ = 0;
};

std::vector<std::string> characters(ByteStream& stream, const nls_map* map,
                                    std::vector<int>* statuses = nullptr) {
  std::vector<std::string> out;
  for (;;) {
    const MappedCharacter c = NLSgetc_mapped(stream, map);
    if (statuses) statuses->push_back(c.status);
    if (c.status == -1) return out;
    out.emplace_back(c.text);
  }
}

TEST(MappedStreams, ReadOneCharacterAtATimeAndNoFurtherThanNeeded) {
  Bytes text("Zo\xC3\xAB\xEF\xA3\xBE!");
  const nls_map* utf8 = builtin_map("UTF8")->input;
  EXPECT_EQ(NLSgetc_mapped(text, utf8).text, "Z");
  EXPECT_EQ(text.read(), 1u);
  EXPECT_EQ(NLSgetc_mapped(text, utf8).text, "o");
  EXPECT_EQ(NLSgetc_mapped(text, utf8).text, "\xC3\xAB");
  EXPECT_EQ(text.read(), 4u);
  EXPECT_EQ(characters(text, utf8), (std::vector<std::string>{"\xFE", "!"}));
}

TEST(MappedStreams, KeepBytesReadAheadForTheNextCharacter) {
  const MapBuffer map = table({{"4142", "58"}, {"414243", "59"}, {"44", "5A"}});
  Bytes text("ABDABCAB");
  EXPECT_EQ(characters(text, &map.map()), (std::vector<std::string>{"X", "Z", "Y", "X"}));
  std::vector<int> statuses;
  Bytes two_byte(STR("\0A\0", 3));
  EXPECT_EQ(characters(two_byte, builtin_map("UNICODE")->input, &statuses), (std::vector<std::string>{"A"}));
  EXPECT_EQ(statuses, (std::vector<int>{0, -1}));  // the cut-off character is lost
}

TEST(MappedStreams, WithoutAMapTakeUtf8AndReplaceBrokenSequences) {
  Bytes text(
      "\xC3"
      "A\xE2\x82\xAC\xFE");
  std::vector<int> statuses;
  EXPECT_EQ(characters(text, nullptr, &statuses),
            (std::vector<std::string>{"\xEF\xBF\xBD", "A", "\xE2\x82\xAC", "\xFE"}));
  EXPECT_EQ(statuses, (std::vector<int>{-2, 0, 0, 0, -1}));
}

// The bytes a map takes to themselves are remembered for the map; every other byte still takes
// the whole walk. Each text is read twice, so that the second read meets remembered bytes.
TEST(MappedStreams, ReadTheSameCharactersWhetherABytesMappingIsRememberedOrNot) {
  const nls_map* utf8 = builtin_map("UTF8")->input;
  const struct {
    STR bytes;
    std::vector<std::string> characters;
    std::vector<int> statuses;
  } cases[] = {
      {"SELECT @ID;\n", {"S", "E", "L", "E", "C", "T", " ", "@", "I", "D", ";", "\n"}, {}},
      {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z",
       {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "z"},
       {}},
      {"\xEF\xA3\xBE\xEF\xA3\xBD", {"\xFE", "\xFD"}, {}},
      {"\xC3"
       "A\xE2\x82"
       "B",
       {"\xEF\xBF\xBD", "A", "\xEF\xBF\xBD", "B"},
       {-2, 0, -2, 0, -1}},
  };
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& c : cases) {
      Bytes text(c.bytes);
      std::vector<int> statuses;
      EXPECT_EQ(characters(text, utf8, &statuses), c.characters) << pass << " " << c.bytes;
      if (!c.statuses.empty()) {
        EXPECT_EQ(statuses, c.statuses) << pass << " " << c.bytes;
      }
    }
  }
}

// A map that its holder may change is read as it stands at every read.
TEST(MappedStreams, ReadAMapOfTheirOwnAsItNowStands) {
  MapBuffer map = table({{"41", "41"}, {"42", "43"}});
  Bytes first("AB");
  EXPECT_EQ(characters(first, &map.map()), (std::vector<std::string>{"A", "C"}));
  map.cells()[0x41] = 0x5A;
  Bytes again("AB");
  EXPECT_EQ(characters(again, &map.map()), (std::vector<std::string>{"Z", "C"}));
}

TEST(MappedStreams, RememberEachStreamsShiftState) {
  int a = 0, b = 0;
  const nls_map* map = builtin_map("UTF8")->input;
  const nls_map* other = builtin_map("UNICODE")->input;
  const nls_map* current = nullptr;
  EXPECT_EQ(NLSstream_state(0, &a, map, current), 0);
  EXPECT_EQ(current, map);
  current = other;
  EXPECT_EQ(NLSstream_state(1, &a, map, current), 0);
  current = nullptr;
  EXPECT_EQ(NLSstream_state(0, &a, map, current), 0);
  EXPECT_EQ(current, other);
  EXPECT_EQ(NLSstream_state(0, &b, map, current), 0);
  EXPECT_EQ(current, map);
  EXPECT_EQ(NLSstream_state(2, &a, nullptr, current), 0);
  EXPECT_EQ(NLSstream_state(0, &a, map, current), 0);
  EXPECT_EQ(current, map);
  EXPECT_EQ(NLSstream_state(7, &a, map, current), -1);
  (void)NLSstream_state(2, &b, nullptr, current);
  (void)NLSstream_state(2, &a, nullptr, current);
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

TEST(DamagedMaps, MapWronglyButNeverReadOutsideThemselves) {
  std::mt19937 random(7);
  MapBuffer good;
  for (int b = 0; b < 256; b += 3) {
    char in[5], out[7];
    std::snprintf(in, sizeof in, "%02X%02X", b, (b * 7) & 0xFF);
    std::snprintf(out, sizeof out, "%02X%02X%02X", b, b ^ 0x55, 0x41);
    ASSERT_EQ(NLSaddmap(good, STR(in, 2), STR(out, 2), 0, EntryType::plain), 0);
    ASSERT_EQ(NLSaddmap(good, in, out, 1, EntryType::plain), 0);
  }
  ASSERT_EQ(NLSaddmap(good, "5C75", "5C75", 0, EntryType::compose), 0);
  std::uniform_int_distribution<int> any_byte(0, 255);
  for (int round = 0; round < 300; ++round) {
    MapBuffer damaged(good.map());
    std::uniform_int_distribution<std::uint32_t> any_cell(
        0, static_cast<std::uint32_t>(damaged.map().cells) - 1);
    for (int k = 0; k < 40; ++k) {
      const std::uint16_t values[] = {
          0, 1, 0xFF, 0x100, 0xFF00, 0xFFFF, static_cast<std::uint16_t>(random())};
      damaged.cells()[any_cell(random)] = values[random() % 7];
    }
    damaged.map().flags = static_cast<std::int32_t>(random() % 8) | map_flag::has_shifts;
    damaged.map().algorithmic = static_cast<std::int32_t>(random() % 2);
    damaged.map().replacement = static_cast<std::int32_t>(random());
    std::string text;
    for (int k = 0; k < 64; ++k) text.push_back(static_cast<char>(any_byte(random)));
    for (const int mode : {0, 1, 2, 4}) {
      int status;
      (void)NLSSTRmap(text, &damaged.map(), &status, mode);
    }
    (void)NLSDISlen(text, &damaged.map());
    (void)NLSmaptext(damaged.map(), good.map(), 0);
  }
}

}  // namespace
}  // namespace kestrune
