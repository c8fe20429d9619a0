#include "base/text/strings.h"

#include <gtest/gtest.h>

#include "base/fake_text_locale.h"
#include "base/process/settings.h"
#include "base/text/collate.h"

namespace kestrune {
namespace {

TEST(StringConstants, HoldTheirBytes) {
  EXPECT_EQ(space, " ");
  EXPECT_EQ(blank_and_tab, " \t");
  EXPECT_EQ(quotes, "\\\"'");
  EXPECT_EQ(kwotes, "\\\"'\xFE");
  EXPECT_EQ(AMSTR, "\xFE");
  EXPECT_EQ(VMSTR, "\xFD");
  EXPECT_EQ(SVMSTR, "\xFC");
  EXPECT_EQ(SMSTR, "\xFF");
  EXPECT_EQ(COMMA, ",");
  EXPECT_EQ(BELL, "\x07");
  EXPECT_EQ(DICT, "DICT");
  EXPECT_EQ(SAVLST, "&SAVEDLISTS&");
  EXPECT_EQ(STKWRT, "STACKWRITE");
  EXPECT_EQ(RELLVL, "RELLEVEL");
  EXPECT_EQ(LOGIN, "LOGIN");
  EXPECT_EQ(DEVFIL, "&DEVICE&");
  EXPECT_EQ(PDICT, "PDICT");
  EXPECT_TRUE(nulstr.empty());
  const unsigned char saved = settings().null_byte;
  settings().null_byte = 0x81;
  EXPECT_EQ(sql_null_text(), "\x81");
  settings().null_byte = saved;
}

TEST(CountedStrings, ConvertToAndFromZeroTerminated) {
  const std::string copy = STRtstr(STR("a\0b", 3));
  EXPECT_EQ(copy.size(), 3u);
  EXPECT_EQ(copy.c_str()[3], '\0');
  EXPECT_EQ(STRtstr("").c_str()[0], '\0');
  EXPECT_EQ(strtSTR("abc"), "abc");
  EXPECT_EQ(strtSTR(""), "");
  EXPECT_EQ(strtSTR(nullptr), "");
  char buffer[4];
  EXPECT_STREQ(STRscpy(buffer, "ab"), "ab");
  EXPECT_STREQ(STRscpy(buffer, "abcdef"), "abc");  // cut to the buffer
  std::string destination = "xxxxx";
  EXPECT_EQ(strScpy(destination, "hi"), "hi");
}

TEST(CountedStrings, CopyAndAppendIntoTheDestination) {
  std::string d = "old";
  EXPECT_EQ(STRcpy(d, "new text"), "new text");
  EXPECT_EQ(STRncpy(d, "abcdef", 3), "abc");
  EXPECT_EQ(STRncpy(d, "ab", 10), "ab");
  EXPECT_EQ(STRcat(d, "cd"), "abcd");
  EXPECT_EQ(STRncat(d, "efg", -1), "abcd");
  EXPECT_EQ(STRncat(d, "efg", 10), "abcdefg");
  EXPECT_EQ(STRncat(d, "hij", 1), "abcdefgh");
  EXPECT_EQ(STRappend(d, "!"), "abcdefgh!");
  d.reserve(100);
  const char* before = d.data();
  STRcat(d, "no allocation when there is room");
  EXPECT_EQ(d.data(), before);
  STRcat(d, STR(d).substr(0, 3));  // a view of the destination itself
  EXPECT_TRUE(d.ends_with("roomabc"));
}

TEST(CountedStrings, CompareByUnsignedBytes) {
  EXPECT_LT(STRcmp("AB", "ABC"), 0);
  EXPECT_GT(STRcmp("ABC", "AB"), 0);
  EXPECT_EQ(STRcmp("", ""), 0);
  EXPECT_GT(STRcmp("\xFE", "z"), 0);
  EXPECT_LT(STRcmp("abcdefghijklmnop1", "abcdefghijklmnop2"), 0);
  EXPECT_GT(STRcmp("abcdefghijklmnop\xFE", "abcdefghijklmnop2"), 0);
  EXPECT_EQ(STRcmp(STR("a\0b", 3), STR("a\0b", 3)), 0);
  EXPECT_EQ(STRncmp("ABCX", "ABCY", 3), 0);
  EXPECT_LT(STRncmp("ABCX", "ABCY", 4), 0);
  EXPECT_EQ(STRncmp("A", "B", -1), 0);
  EXPECT_EQ(STRdiff("", ""), 0);
  EXPECT_EQ(STRdiff("ab", "abc"), 1);
  EXPECT_EQ(STRdiff("abc", "abd"), 1);
  EXPECT_EQ(STRdiff("abc", "abc"), 0);
}

// Orders texts backwards, and records the byte limit it was given.
class BackwardCollation : public Collation {
 public:
  mutable int last_limit = -1;
  int compare(STR left, STR right, int byte_limit) const override {
    last_limit = byte_limit;
    return right.compare(left);
  }
  bool active() const override { return true; }
  // The right-justified comparison, which `STRcmp` never uses.
  int collate(STR, STR, bool) const { return 0; }
};

TEST(CountedStrings, CompareByTheCollationInForce) {
  BackwardCollation backward;
  set_collation(&backward);
  EXPECT_GT(STRcmp("a", "b"), 0);
  EXPECT_EQ(backward.last_limit, 0);
  EXPECT_GT(STRncmp("ax", "bx", 1), 0);
  EXPECT_EQ(backward.last_limit, 1);
  EXPECT_EQ(STRdiff("a", "b"), 1);  // never by collation
  set_collation(nullptr);
  EXPECT_LT(STRcmp("a", "b"), 0);
}

TEST(CountedStrings, LowerMarks) {
  std::string a = "\xFF\xFE\xFD\xFC\xFB\xFA\xF9\xF8x";
  std::string b = a;
  lower(a);
  EXPECT_EQ(a, "\xFE\xFD\xFC\xFB\xFA\xF9\xF8\xF8x");
  STRlower_marks(b);
  EXPECT_EQ(b, "\xFE\xFD\xFC\xFB\xFB\xFA\xF9\xF8x");
}

TEST(CountedStrings, UpperCaseWithoutNationalLanguageSupport) {
  std::string s = "ab1\xE0\xE1z\x80\xFF";
  ltu(s);
  EXPECT_EQ(s, "AB1\xE0\xE1Z\x80\xFF");
}

TEST(CountedStrings, UpperCaseWithNationalLanguageSupport) {
  testing::FakeTextLocale locale;
  // Lead bytes carry their continuation bytes along unexamined, even when those look like letters.
  std::string s =
      "a\xC3"
      "b\xE0"
      "cdef";
  ltu(s);
  EXPECT_EQ(s,
            "A\xC3"
            "b\xE0"
            "cdEF");
  std::string cut = "ab\xE0";  // a lead byte at the end
  ltu(cut);
  EXPECT_EQ(cut, "AB\xE0");

  locale.character_types = true;
  std::string latin = "\xC3\xA9t\xC3\xA9";
  ltu(latin);
  EXPECT_EQ(latin, "\xC3\x89T\xC3\x89");
  std::string four_byte = "a\xF0\x9F\x98\x80";
  ltu(four_byte);
  EXPECT_EQ(four_byte, "a\xF0\x9F\x98\x80");  // the locale cannot convert it: unchanged
}

TEST(CountedStrings, UpperCaseThroughTheHook) {
  testing::FakeTextLocale locale;
  locale.hook_slot = TextHook::case_change;
  const struct {
    int code;
    STR hook_text;
    STR result;
  } cases[] = {
      {0, "hooked", "hooked"}, {1, "HOOKEDx", "HOOKEDX"}, {-1, "ignored", "ABC"}, {7, "ignored", "abc"}};
  for (const auto& c : cases) {
    locale.hook_answer = {c.code, std::string(c.hook_text)};
    std::string s = "abc";
    ::testing::internal::CaptureStderr();
    ltu(s);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(s, c.result) << c.code;
    EXPECT_EQ(printed.find("status 7") != std::string::npos, c.code == 7) << printed;
  }
  EXPECT_EQ(locale.hook_modes.front(), 1);
}

TEST(CountedStrings, RepeatAndFindTheLastByte) {
  EXPECT_EQ(STRrepeat("ab", 3), "ababab");
  EXPECT_EQ(STRrepeat("ab", 0), "");
  EXPECT_EQ(STRrepeat("ab", -4), "");
  EXPECT_EQ(STRrepeat("", 1000), "");
  // Past the longest value nothing is built: a short text repeated a billion times is refused.
  EXPECT_EQ(STRrepeat("abcd", 1'000'000'000), std::nullopt);
  const std::size_t saved = settings().largest_value;
  settings().largest_value = 6;
  EXPECT_EQ(STRrepeat("ab", 3), "ababab");
  EXPECT_EQ(STRrepeat("ab", 4), std::nullopt);
  settings().largest_value = saved;
  EXPECT_EQ(STRrchr("a,b,c", ','), 3u);
  EXPECT_EQ(STRrchr("", ','), std::nullopt);
  EXPECT_EQ(STRrchr("abc", 'x'), std::nullopt);
  EXPECT_EQ(STRrchr(STR("a\0b", 3), '\0'), 1u);
}

TEST(CountedStrings, SplitAndJoinAreInverses) {
  const struct {
    STR text;
    std::vector<std::string> pieces;
  } cases[] = {{"", {""}}, {",", {"", ""}}, {"a,,b", {"a", "", "b"}}, {"ab,", {"ab", ""}}};
  for (const auto& c : cases) {
    EXPECT_EQ(split_copies(c.text, ','), c.pieces) << c.text;
    EXPECT_EQ(join_at(c.pieces, ','), c.text) << c.text;
    for (std::size_t n = 1; n <= c.pieces.size(); ++n)
      EXPECT_EQ(piece_at(c.text, ',', int(n)), c.pieces[n - 1]);
  }
  EXPECT_EQ(piece_at("a,b", ',', 3), "");
}

}  // namespace
}  // namespace kestrune
