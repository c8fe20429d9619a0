#include "base/text/string_functions.h"

#include <gtest/gtest.h>

#include "base/fake_text_locale.h"

namespace kestrune {
namespace {

TEST(Search, CountsOccurrences) {
  const struct {
    STR text, part;
    int n, separate, overlapping;
  } cases[] = {
      {"aaaa", "aa", 2, 3, 2}, {"aaaa", "aa", 3, 0, 3}, {"abcabc", "bc", 2, 5, 5},
      {"abc", "", 0, 1, 1},    {"abc", "", 7, 1, 1},    {"abc", "x", 1, 0, 0},
      {"abc", "b", 0, 0, 0},   {"", "a", 1, 0, 0},      {"ab", "abc", 1, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sindex(c.text, c.part, c.n), c.separate) << c.text << " " << c.part << " " << c.n;
    EXPECT_EQ(mem_index_n(c.text, c.part, c.n), c.separate) << c.text << " " << c.part << " " << c.n;
    EXPECT_EQ(str_index_n_overlap(c.text, c.part, c.n), c.overlapping)
        << c.text << " " << c.part << " " << c.n;
  }
}

TEST(Search, CountsCharactersWithNationalLanguageSupport) {
  testing::FakeTextLocale locale;
  const STR text = "\xC3\xA9x\xE2\x82\xACx\xC3\xA9x";  // é x € x é x
  EXPECT_EQ(sindex(text, "x", 2), 4);
  EXPECT_EQ(sindex(text, "\xC3\xA9x", 2), 5);
  EXPECT_EQ(str_index_n_overlap(text, "x", 3), 6);
  EXPECT_EQ(mem_index_n(text, "x", 2), 7);  // bytes
  // A match must begin at a character: the continuation byte 0xA9 is not one.
  EXPECT_EQ(sindex(text, "\xA9", 1), 0);
}

TEST(Search, MemFindReportsMatchesAndBeginningsAtTheEnd) {
  const struct {
    STR buffer, pattern;
    std::optional<std::size_t> at;
  } cases[] = {
      {"aaab", "aab", 1},           {"xxab", "abc", 2},      {"xxabcab", "abc", 2}, {"abab", "abc", 2},
      {"xyz", "abc", std::nullopt}, {"", "a", std::nullopt}, {"abc", "", 0},        {"xa", "ab", 1},
  };
  for (const auto& c : cases) {
    const std::optional<STR> found = mem_find(c.buffer, c.pattern);
    ASSERT_EQ(found.has_value(), c.at.has_value()) << c.buffer << " " << c.pattern;
    if (found) {
      EXPECT_EQ(found->data() - c.buffer.data(), static_cast<std::ptrdiff_t>(*c.at)) << c.buffer;
      EXPECT_EQ(found->data() + found->size(), c.buffer.data() + c.buffer.size());
    }
  }
}

TEST(Search, SpansSets) {
  EXPECT_EQ(STRspn("  \tx ", " \t"), 3u);
  EXPECT_EQ(STRspn("x", ""), 0u);
  EXPECT_EQ(str_span_set("abc,d", ",;"), 3u);
  EXPECT_EQ(str_span_set("abc", ","), 3u);
  EXPECT_EQ(str_span_set("\xFE"
                         "a",
                         "\xFE"),
            0u);
}

TEST(Tokenisers, SkipOrKeepEmptyTokens) {
  const STR text = ",,a,,b";
  EXPECT_EQ(STRtok(&text, ","), "a");
  EXPECT_EQ(STRtok(nullptr, ","), "b");
  EXPECT_EQ(STRtok(nullptr, ","), std::nullopt);

  const STR fields = "a,,b";
  EXPECT_EQ(STRtoa(&fields, ","), "a");
  EXPECT_EQ(STRtoa(nullptr, ","), "");
  EXPECT_EQ(STRtoa(nullptr, ","), "b");
  EXPECT_EQ(STRtoa(nullptr, ","), std::nullopt);

  Tokenizer walk("  verb the rest ");
  EXPECT_EQ(walk.token(" "), "verb");
  EXPECT_EQ(walk.rest(" "), "the rest ");
  EXPECT_EQ(walk.rest(" "), "the rest ");  // the rest stays for the next call
  EXPECT_EQ(walk.token(" "), "the");
  Tokenizer blank("   ");
  EXPECT_EQ(blank.rest(" "), std::nullopt);
}

TEST(Tokenisers, TakeQuotedTokensWhole) {
  const STR text = "x \"y z\" w 'open";
  EXPECT_EQ(STRtoq(&text, " ", "\"'")->token, "x");
  const std::optional<QuotedToken> second = STRtoq(nullptr, " ", "\"'");
  EXPECT_EQ(second->token, "y z");
  EXPECT_EQ(second->quote, '"');
  EXPECT_EQ(STRtoq(nullptr, " ", "\"'")->quote, 0);
  const std::optional<QuotedToken> unclosed = STRtoq(nullptr, " ", "\"'");
  EXPECT_EQ(unclosed->token, "open");
  EXPECT_EQ(unclosed->quote, '\'');
  EXPECT_EQ(STRtoq(nullptr, " ", "\"'"), std::nullopt);
}

TEST(Trimming, RemovesAndSqueezesWhiteSpace) {
  const struct {
    STR text, all, front, back;
  } cases[] = {
      {"  a   b\t", "a b", "a   b\t", "  a   b"},
      {"\t\t", "", "", ""},
      {"", "", "", ""},
      {"a\t \tb", "a b", "a\t \tb", "a\t \tb"},
  };
  for (const auto& c : cases) {
    std::string a(c.text), f(c.text), b(c.text);
    trim(a, true);
    trimf(f);
    trimb(b);
    EXPECT_EQ(a, c.all) << c.text;
    EXPECT_EQ(f, c.front) << c.text;
    EXPECT_EQ(b, c.back) << c.text;
  }
}

TEST(Trimming, TrimFunctionByType) {
  const struct {
    STR text, character, type, result;
  } cases[] = {
      {"xxaxxbxx", "x", "R", "axb"},     {"xxaxxbxx", "x", "A", "ab"}, {"xxaxxbxx", "x", "L", "axxbxx"},
      {"xxaxxbxx", "x", "T", "xxaxxb"},  {"xxaxxbxx", "x", "", "axb"}, {"xxaxxbxx", "x", "b", "axxb"},
      {"xxaxxbxx", "", "A", "xxaxxbxx"}, {"  a  b ", "", "D", "a b"},  {"  a  b ", "", "e", "  a  b"},
      {"  a  b ", "", "F", "a  b "},     {"xxaxx", "x", "Q", "xxaxx"}, {"xxx", "xyz", "R", ""},
  };
  for (const auto& c : cases) {
    std::string s(c.text);
    ptrim(s, c.character, c.type);
    EXPECT_EQ(s, c.result) << c.text << " " << c.character << " " << c.type;
  }
}

TEST(Trimming, UsesTheLocaleForCharactersAndSpace) {
  testing::FakeTextLocale locale;
  std::string multibyte =
      "\xE2\x82\xAC\xE2\x82\xAC"
      "a"
      "\xE2\x82\xAC";  // € € a €
  ptrim(multibyte, "\xE2\x82\xAC", "B");
  EXPECT_EQ(multibyte, "a");
  locale.character_types = true;
  std::string ideographic =
      "\xE3\x80\x80"
      "a"
      "\xE3\x80\x80\xE3\x80\x80"
      "b";
  trim(ideographic);
  EXPECT_EQ(ideographic, "a b");
}

TEST(Trimming, OffersItsWorkToTheHook) {
  testing::FakeTextLocale locale;
  locale.hook_slot = TextHook::trim;
  const struct {
    int code;
    STR answer, result, printed;
  } cases[] = {
      {0, "hk", "hk", ""},
      {1, " b  c ", " b  c ", ""},  // a trim does not go on with the hook's text
      {-1, "ignored", "a b", ""},
      {0, "a much longer answer", " a  b ", "longer"},
      {9, "x", " a  b ", "status 9"},
  };
  for (const auto& c : cases) {
    locale.hook_answer = {c.code, std::string(c.answer)};
    std::string s = " a  b ";
    ::testing::internal::CaptureStderr();
    trim(s);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(s, c.result) << c.code;
    if (c.printed.empty()) {
      EXPECT_EQ(printed, "") << c.code;
    } else {
      EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
    }
  }
  locale.hook_answer = {-1, ""};
  std::string s = "x";
  trimf(s);
  trimb(s);
  EXPECT_EQ(locale.hook_modes.back(), 3);
  EXPECT_EQ(locale.hook_modes[locale.hook_modes.size() - 2], 2);
}

TEST(CaseFolding, LowersLettersByTheRulesInForce) {
  std::string plain = "AbZ\xC3\x89\xFE";
  str_fold_case(plain);
  EXPECT_EQ(plain, "abz\xC3\x89\xFE");
  testing::FakeTextLocale locale;
  std::string walked =
      "A\xC3"
      "A"
      "B";  // the byte after a lead byte is passed over
  str_fold_case(walked);
  EXPECT_EQ(walked,
            "a\xC3"
            "Ab");
  locale.character_types = true;
  std::string latin = "\xC3\x89T\xC3\x89";
  str_fold_case(latin);
  EXPECT_EQ(latin, "\xC3\xA9t\xC3\xA9");
  locale.hook_slot = TextHook::case_change;
  locale.hook_answer = {1, "HOOK"};
  std::string hooked = "x";
  str_fold_case(hooked);
  EXPECT_EQ(hooked, "hook");
  EXPECT_EQ(locale.hook_modes.back(), 2);
}

TEST(Convert, ReplacesOrDropsCharacters) {
  EXPECT_EQ(convert("abc", "ab", "X"), "Xc");
  EXPECT_EQ(convert("abca", "aa", "XY"), "XbcX");  // the first equal character of the list counts
  EXPECT_EQ(convert("abc", "", "XYZ"), "abc");
  testing::FakeTextLocale locale;
  EXPECT_EQ(convert("\xC3\xA9t\xC3\xA9", "\xC3\xA9", "\xE2\x82\xAC"), "\xE2\x82\xACt\xE2\x82\xAC");
}

TEST(Soundex, CodesNames) {
  const struct {
    STR name, code;
  } cases[] = {{"Robert", "R163"}, {"Tymczak", "T522"}, {"Pfister", "P123"}, {"", ""},
               {"a", "A000"},      {"Lee", "L000"},     {"bbbb", "B000"},    {"Ashcraft", "A226"}};
  for (const auto& c : cases) EXPECT_EQ(soundex(c.name), c.code) << c.name;
}

TEST(Soundex, OffersItsWorkToTheHook) {
  testing::FakeTextLocale locale;
  locale.hook_slot = TextHook::soundex;
  locale.hook_answer = {0, "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"};
  EXPECT_EQ(soundex("x"), "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");  // four whole characters
  locale.hook_answer = {1, "Robert"};
  EXPECT_EQ(soundex("x"), "R163");
  locale.hook_answer = {5, "Robert"};
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(soundex("x"), "");
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("status 5"), std::string::npos);
}

TEST(Hexadecimal, WritesIntegersAndPassesOtherTexts) {
  const struct {
    STR text, hex32, hex64;
    bool not_integer;
  } cases[] = {
      {"255", "FF", "FF", false}, {"-1", "FFFFFFFF", "FFFFFFFFFFFFFFFF", false},
      {"0", "0", "0", false},     {"12x", "12x", "12x", true},
      {"", "", "", true},         {"4294967296", "0", "100000000", false},
  };
  for (const auto& c : cases) {
    const HexText narrow = dtx(c.text);
    const HexText wide = xtd64(c.text);
    EXPECT_EQ(narrow.text, c.hex32) << c.text;
    EXPECT_EQ(wide.text, c.hex64) << c.text;
    EXPECT_EQ(narrow.not_integer, c.not_integer) << c.text;
  }
}

TEST(LikePatterns, BecomeEnginePatterns) {
  const struct {
    STR like, escape, pattern;
  } cases[] = {
      {"a%b_", "", "\"a\"...\"b\"\"\"1X"},
      {"a\\%b", "\\", "\"a%b\""},
      {"a\\%b", "", "\"a\\\"...\"b\""},
      {"%", "", "..."},
      {"", "", ""},
      {"say \"hi\"", "", "\"say \"'\"'\"hi\"'\"'"},
      {"it''s", "", "\"it\"\"'\"\"s\""},
      {"it's", "", "\"it's\""},
      {"\\", "\\", "\"\\\""},
  };
  for (const auto& c : cases) EXPECT_EQ(sqlpmconv(c.like, c.escape), c.pattern) << c.like;
}

}  // namespace
}  // namespace kestrune
