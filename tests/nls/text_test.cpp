#include <gtest/gtest.h>

#include "nls/text.h"

namespace kestrune {
namespace {

TEST(InternalText, CountsCharactersByTheirLeadBytes) {
  const struct {
    STR text;
    std::size_t characters;
  } cases[] = {{"\xC3\xA9"
                "A",
                2},
               {"\xE2\x82\xAC\xFE\x80", 3},
               {"\xF0\x9F\x98\x80", 4},
               {"ab\xC3", 3},
               {"", 0}};
  for (const auto& c : cases) EXPECT_EQ(NLSSTRlen(c.text), c.characters) << c.text;
}

TEST(InternalText, EncodesMarksAndNullAsSingleBytes) {
  const struct {
    std::uint32_t code;
    STR bytes;
  } cases[] = {{0xF8FE, "\xFE"}, {0xF8F7, "\x80"},   {0x20AC, "\xE2\x82\xAC"},
               {0x41, "A"},      {0xE9, "\xC3\xA9"}, {0x1F600, "\xF0\x9F\x98\x80"},
               {0x200000, ""}};
  for (const auto& c : cases) {
    char out[4];
    EXPECT_EQ(STR(out, static_cast<std::size_t>(NLSuc2utf(c.code, out))), c.bytes) << std::hex << c.code;
  }
}

TEST(InternalText, DecodesCharactersAndRefusesStrayBytes) {
  std::uint32_t code = 7;
  EXPECT_EQ(NLSutf2uc("\xFD", code), 1);
  EXPECT_EQ(code, 0xF8FDu);
  EXPECT_EQ(NLSutf2uc("\x80", code), 1);
  EXPECT_EQ(code, 0xF8F7u);
  EXPECT_EQ(NLSutf2uc("\xE2\x82\xAC", code), 3);
  EXPECT_EQ(code, 0x20ACu);
  code = 7;
  EXPECT_EQ(NLSutf2uc("\xA9", code), 0);
  EXPECT_EQ(NLSutf2uc("\xE2\x82", code), 0);  // cut off
  EXPECT_EQ(code, 7u);
}

TEST(InternalText, ComposesHexadecimalDigitsInPlace) {
  char buffer[] = "00e9";
  EXPECT_EQ(UTFcompose(buffer, 4), 2);
  EXPECT_EQ(STR(buffer, 2), "\xC3\xA9");
  char bad[] = "00G9";
  EXPECT_EQ(UTFcompose(bad, 4), 0);
  EXPECT_EQ(STR(bad, 4), "00G9");
  EXPECT_EQ(UTFcompose(bad, 0), 0);
}

TEST(InternalText, SkipsForwardAndBackOverCharacters) {
  const STR text =
      "\xC3\xA9\xC3\xA9"
      "A";
  EXPECT_EQ(NLSSTRskip(text, 2).position, 4u);
  EXPECT_EQ(NLSSTRskip(text, 2).left, 0);
  EXPECT_EQ(NLSSTRskip(text, 9).position, 5u);
  EXPECT_EQ(NLSSTRskip(text, 9).left, 6);
  EXPECT_EQ(NLSSTRskip(text, 0).position, 0u);
  EXPECT_EQ(NLSSTRbackskip("A\xE2\x82\xAC", 1), 1u);
  EXPECT_EQ(NLSSTRbackskip("A\xC3\xA9", 1), 1u);
  EXPECT_EQ(NLSSTRbackskip("AB", 5), 0u);
}

}  // namespace
}  // namespace kestrune
