#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/process/settings.h"
#include "base/text/pattern.h"

namespace kestrune {
namespace {

using namespace std::string_literals;

const std::string vm = "\xFD";
const std::string null_value = "\x80";

TEST(Pattern, Matches) {
  const struct {
    std::string pattern, string;
    bool matches;
  } cases[] = {
      {"3N", "123", true},
      {"3N", "12", false},
      {"3N", "1234", false},
      {"0X", "", true},
      {"...", "", true},
      {"", "", true},
      {"", "a", false},
      {"1N" + vm + "1A", "5", true},
      {"1N" + vm + "1A", "Q", true},
      {"1N" + vm + "1A", "5Q", false},
      {"~1N", "a", true},
      {"~1N", "5", false},
      {"~1N", "", false},
      {"'ABC'", "ABC", true},
      {"'ABC'", "ABD", false},
      {"~'ABC'", "ABD", true},
      {"~'ABC'", "ABC", false},
      {"~'ABC'", "AB", false},
      {"\"A B\"1N", "A B7", true},
      {"3a2n", "abc12", true},
      {"3A", "ab1", false},
      {"2-3A", "ab", true},
      {"2-3A", "abcd", false},
      {"3-2A", "abc", true},  // swapped
      {"0A1N", "abc1", true},
      {"0N", "", true},
      {"a...b", "axxb", true},
      {"a...b", "axxc", false},
      {"...a...b", "xaybzb", true},
      {"1X1X", "\xFE\xFD", true},
      {"~1A", "1", true},
      {"~0X", "", true},
      {"~1X", "a", false},
      {"12", "12", true},
      {"1-2", "1-2", true},
      {"1-2N", "7", true},
      {"2-", "2-", true},
      {"A", "A", true},
      {"A", "a", false},  // case matters
      // A count has at most eight digits: nine are literal, and the pattern goes on after them.
      {"1234567890N", "123456789", true},
      {"1234567890N", "1234567890", true},
      {"1234567890N", "123456789a", false},
      {"00000003A", "abc", true},
      // The null value as the last element of an alternative ends it.
      {"3N" + null_value, "123", true},
      {"3N" + null_value + "1A", "123", false},
      // Two "~" in a row fail their alternative; the next is still tried.
      {"~~1N" + vm + "1A", "a", true},
      {"~~1N", "a", false},
      // Three dots that cannot match as a wildcard are tried as literal dots.
      {"~...", "", true},
      {"~...", "...", true},
      {"~...", "..", false},
      {"....R", ".xR", true},  // the dots read as literal dots, then "...R" again
      {"....R", "x.xR", false},
      // The null value alone never matches the first alternative.
      {"3N", null_value, false},
      {"3N" + vm + "0X", null_value, true},
      {null_value, "anything", true},
      {null_value, "", true},
      {null_value, null_value, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(match_pattern(c.string, c.pattern), c.matches) << c.pattern << " ~ " << c.string;
    EXPECT_EQ(match_compile(c.string, c.pattern, 0, false).matched, c.matches)
        << c.pattern << " ~ " << c.string;
  }
}

TEST(Pattern, QuotedLiteralThatFailsDoesNotMatchItsQuote) {
  // LIKE 'abc%' becomes "abc"...: a value that begins with abc in double quotes is not selected.
  EXPECT_TRUE(match_pattern("abcdef", "\"abc\"..."));
  EXPECT_FALSE(match_pattern("\"abc\"def", "\"abc\"..."));
  EXPECT_FALSE(match_pattern("'ab'", "'ab'"));
  // A quote that nothing closes runs to the value mark or the end, and only when that fails is
  // it an ordinary character.
  EXPECT_TRUE(match_pattern("abc", "'abc"));
  EXPECT_TRUE(match_pattern("'abc", "'abc"));
  EXPECT_TRUE(match_pattern("ab", "'ab" + vm + "1N"));
  EXPECT_TRUE(match_pattern("'ab", "'ab" + vm + "1N"));
  EXPECT_TRUE(match_pattern("7", "'ab" + vm + "1N"));
  EXPECT_FALSE(match_pattern("'abc", "'ab" + vm + "1N"));
  // Read as ordinary characters, the quote's text meets "~~"; read as a literal it matches.
  EXPECT_TRUE(match_compile_b("x'ab~~", "0X'ab~~", 0).matched);
  EXPECT_TRUE(match_pattern("x'ab~~", "0X'ab~~"));
  for (const auto& form : {0, 1}) {
    const PatternMatch m = form ? match_compile_b("\"abc\"def", "\"abc\"...", 1)
                                : match_compile("\"abc\"def", "\"abc\"...", 1, false);
    EXPECT_FALSE(m.matched);
  }
}

TEST(Pattern, FieldOfAnElement) {
  const struct {
    std::string pattern, string;
    int element;
    std::string greedy, shortest;
  } cases[] = {
      {"1A0N", "A123", 2, "123", "123"},
      {"0X'-'0X", "a-b-c", 1, "a-b", "a"},
      {"0X'-'0X", "a-b-c", 3, "c", "b-c"},
      {"~1N1A", "xA", 2, "A", "A"},  // "~" is not an element
      {"0A0X", "abc", 1, "abc", ""},
      {"a...", "abc", 2, "bc", "bc"},  // the last wildcard of the shortest form takes the rest
      {"3N", "123", 2, "", ""},        // no such element
      {"1A1N", "A1", 0, "", ""},
      {"...'.'...", "x.y.z", 1, "x.y", "x"},
  };
  for (const auto& c : cases) {
    const PatternMatch greedy = match_compile(c.string, c.pattern, c.element, false);
    const PatternMatch shortest = match_compile_b(c.string, c.pattern, c.element);
    EXPECT_TRUE(greedy.matched) << c.pattern;
    EXPECT_TRUE(shortest.matched) << c.pattern;
    EXPECT_EQ(greedy.field, c.greedy) << c.pattern << " element " << c.element;
    EXPECT_EQ(shortest.field, c.shortest) << c.pattern << " element " << c.element;
  }
  // In the shortest form a range takes all it can and never gives back.
  EXPECT_TRUE(match_compile("ab", "1-2A1A", 0, false).matched);
  EXPECT_FALSE(match_compile_b("ab", "1-2A1A", 0).matched);
  // A failed match returns no field.
  EXPECT_EQ(match_compile("abc", "2A1N", 1, false).field, "");
}

TEST(Pattern, SecondMatcher) {
  const struct {
    std::string pattern, string;
    bool matches;
  } cases[] = {
      {"3N", "123", true},        {"3N", "1234", false},         {"1N}1A", "Q", true},
      {"1N OR 1A", "Q", true},    {"1N" + vm + "1A", "5", true}, {"", "", true},
      {"", "x", false},           {"0N", "1" + vm + "2", true},  // a value mark counts as a digit
      {"~2N", "a" + vm, true},                                   // ...and, not being a digit, as a non-digit
      {"~1N", "5", false},        {"'ab", "'ab", false},  // a quote that nothing closes ends the matching
      {"a'b", "a'b", true},                               // ...but inside a run it is an ordinary character
      {"ab.c1d", "ab.c1d", true}, {"~'ab'", "ac", true},         {"~'ab'", "a", false},
      {"2-4X", "abcde", false},   {"2-4X", "abcd", true},        {"~1A", "5", true},
      {"...x...", "axbxc", true}, {"'a}b'", "a}b", true},        {null_value, "x", true},
      {"0X", null_value, false},  {"~~1N}1A", "a", true},        {"1-0N", "5", true},
      {"1-2A...b", "ab", true},  // the wildcard failed from b and must still be tried from a
  };
  for (const auto& c : cases) {
    EXPECT_EQ(match_alt(c.string, c.pattern, 0).matched, c.matches) << c.pattern << " ~ " << c.string;
  }
  EXPECT_EQ(match_alt("a-b-c", "0X'-'0X", 1).field, "a");
  EXPECT_EQ(match_alt("A123", "1A0N", 2).field, "123");
  EXPECT_EQ(match_alt("ab12", "0A0N", 1).field, "ab");
}

TEST(Pattern, SecondMatcherLetsItsChoicePointsGrow) {
  // Twenty-five ranges that each must end up taking one letter: the match needs a choice point
  // for every one of them.
  std::string pattern;
  for (int i = 0; i < 25; ++i) pattern += "1-5A";
  pattern += "1N";
  EXPECT_TRUE(match_alt(std::string(25, 'q') + "5", pattern, 0).matched);
  EXPECT_FALSE(match_alt(std::string(24, 'q') + "5", pattern, 0).matched);
  EXPECT_EQ(match_alt(std::string(25, 'q') + "5", pattern, 26).field, "5");
}

TEST(Pattern, SettingHandsMatchfieldToTheSecondMatcher) {
  settings().second_matcher = true;
  const PatternMatch greedy = match_compile("a-b-c", "0X'-'0X", 1, true);
  const PatternMatch not_allowed = match_compile("a-b-c", "0X'-'0X", 1, false);
  const PatternMatch shortest = match_compile_b("Q", "1N}1A", 0);
  const bool matches = match_pattern("Q", "1N}1A");
  settings().second_matcher = false;
  EXPECT_EQ(greedy.field, "a");  // the second matcher's X takes the least
  EXPECT_EQ(not_allowed.field, "a-b");
  EXPECT_TRUE(shortest.matched);
  EXPECT_FALSE(matches);  // MATCHES keeps the first matcher, where "}" is an ordinary character
}

TEST(Pattern, ManyWildcardsDoNotBacktrackWithoutEnd) {
  std::string pattern;
  for (int i = 0; i < 10; ++i) pattern += "...a";
  const std::string as(200, 'a');
  EXPECT_FALSE(match_pattern(as, pattern + "b"));
  EXPECT_FALSE(match_compile_b(as, pattern + "b", 0).matched);
  EXPECT_TRUE(match_pattern(as + "b", pattern + "b"));
  std::string opens;
  for (int i = 0; i < 10; ++i) opens += "0Aa";
  EXPECT_FALSE(match_pattern(as, opens + "b"));
  EXPECT_FALSE(match_alt(as, opens + "b", 0).matched);
  EXPECT_FALSE(match_alt(as, pattern + "b", 0).matched);
}

// A locale that reads internal characters, calls "é" a letter, and has a pattern routine whose
// answer the test chooses.
class TestLocale final : public PatternLocale {
 public:
  bool by_character() const override { return true; }
  bool has_classes() const override { return classes; }
  bool is_alphabetic(STR c) const override {
    return c == "\xC3\xA9" || (c.size() == 1 && std::isalpha(c[0]));
  }
  bool is_numeric(STR c) const override { return c.size() == 1 && std::isdigit(c[0]); }
  std::optional<PatternHookAnswer> call_hook(STR, STR, int) override { return answer; }

  bool classes = false;
  std::optional<PatternHookAnswer> answer;
};

class LocaleInForce {
 public:
  explicit LocaleInForce(PatternLocale* locale) { set_pattern_locale(locale); }
  ~LocaleInForce() { set_pattern_locale(nullptr); }
};

TEST(Pattern, InternalCharactersUnderNationalLanguageSupport) {
  const std::string e_acute = "\xC3\xA9";
  EXPECT_FALSE(match_pattern(e_acute, "1X"));
  EXPECT_TRUE(match_pattern(e_acute, "2X"));
  TestLocale locale;
  const LocaleInForce in_force(&locale);
  EXPECT_TRUE(match_pattern(e_acute, "1X"));
  EXPECT_FALSE(match_pattern(e_acute, "2X"));
  EXPECT_FALSE(match_pattern(e_acute, "1A"));  // ASCII classes until the locale has its own
  EXPECT_TRUE(match_pattern("x" + e_acute + "y", "1A'" + e_acute + "'1A"));
  EXPECT_EQ(match_compile("ab" + e_acute + "cd", "2X1X0X", 2, false).field, e_acute);
  locale.classes = true;
  EXPECT_TRUE(match_pattern(e_acute + "t" + e_acute, "3A"));
  // Damaged text: a lead byte without its continuation is a character of its own.
  EXPECT_TRUE(
      match_pattern("\xC3"
                    "a",
                    "2X"));
  EXPECT_TRUE(match_pattern("\xE2\x82", "1X"));
}

TEST(Pattern, LocaleRoutineAnswers) {
  TestLocale locale;
  const LocaleInForce in_force(&locale);
  locale.answer = PatternHookAnswer{0, true, "from the routine"};
  PatternMatch m = match_compile("x", "1N", 1, false);
  EXPECT_TRUE(m.matched);
  EXPECT_EQ(m.field, "from the routine");
  locale.answer = PatternHookAnswer{1, false, "123"};  // match this string in place of the caller's
  EXPECT_TRUE(match_pattern("x", "3N"));
  EXPECT_EQ(match_compile_b("x", "1N0N", 2).field, "23");
  locale.answer = PatternHookAnswer{-1, true, "ignored"};
  EXPECT_FALSE(match_pattern("x", "3N"));
  EXPECT_TRUE(match_pattern("123", "3N"));
  locale.answer = PatternHookAnswer{7, true, "ignored"};  // a failure of the routine: no match
  ::testing::internal::CaptureStderr();
  m = match_compile("123", "3N", 1, false);
  const std::string warned = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(m.matched);
  EXPECT_EQ(m.field, "");
  EXPECT_NE(warned.find("(code 7)"), std::string::npos) << warned;
}

// An independent model of the pattern language for patterns without quotes: the elements are
// chosen first and then written out, and the model decides by plain recursion.
struct ModelElement {
  enum { letter, digit, any, literal } kind;
  bool negated;
  int least, most;  // most -1: no limit
  char literal_char;
};

bool model_member(const ModelElement& e, char c) {
  bool in = true;
  if (e.kind == ModelElement::letter) in = std::isalpha(static_cast<unsigned char>(c));
  if (e.kind == ModelElement::digit) in = std::isdigit(static_cast<unsigned char>(c));
  if (e.kind == ModelElement::literal) in = c == e.literal_char;
  return in != e.negated;
}

bool model_matches(const std::vector<ModelElement>& elements, std::size_t k, const std::string& s,
                   std::size_t at) {
  if (k == elements.size()) return at == s.size();
  const ModelElement& e = elements[k];
  std::size_t taken = 0;
  while (static_cast<int>(taken) < e.least) {
    if (at + taken >= s.size() || !model_member(e, s[at + taken])) return false;
    ++taken;
  }
  for (;;) {
    if (model_matches(elements, k + 1, s, at + taken)) return true;
    if (e.most >= 0 && static_cast<int>(taken) >= e.most) return false;
    if (at + taken >= s.size() || !model_member(e, s[at + taken])) return false;
    ++taken;
  }
}

TEST(Pattern, AgreesWithAModelOnRandomPatterns) {
  std::mt19937 random(7);
  const auto pick = [&](int n) { return static_cast<int>(random() % n); };
  const std::string alphabet = "ab1.-";
  for (int round = 0; round < 100000; ++round) {
    std::vector<ModelElement> elements;
    std::string pattern;
    bool plain = true;  // false when the written form would read otherwise
    for (int n = pick(5); n > 0; --n) {
      ModelElement e{ModelElement::literal, pick(4) == 0, 1, 1, "ab."[pick(3)]};
      std::string piece = e.negated ? "~" : "";
      const int shape = pick(6);
      if (shape == 0) {
        piece += e.literal_char;
      } else {
        e.kind = static_cast<decltype(e.kind)>(pick(3));
        const char code = "ANX"[e.kind];
        if (e.kind == ModelElement::any) e.negated = false, piece.clear();
        if (shape == 1) {
          e.least = 0, e.most = -1;
          piece += "0"s + code;
        } else if (shape == 2) {
          e.least = pick(3) + 1, e.most = e.least + pick(3);
          piece += std::to_string(e.least) + "-" + std::to_string(e.most) + code;
        } else if (shape == 3 && e.kind == ModelElement::any) {
          e.least = 0, e.most = -1;
          piece += "...";
        } else {
          e.least = e.most = pick(3) + 1;
          piece += std::to_string(e.least) + code;
        }
      }
      // A dot or digit beside another could run into a count or into "...".
      const auto joins = [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-';
      };
      if (!pattern.empty() && joins(pattern.back()) && joins(piece.front())) plain = false;
      pattern += piece;
      elements.push_back(e);
    }
    if (!plain) continue;
    // Half the strings are written from the elements, some then spoiled at one place, so that
    // near misses are common.
    std::string string;
    if (pick(2) == 0) {
      for (int n = pick(7); n > 0; --n) string += alphabet[pick(static_cast<int>(alphabet.size()))];
    } else {
      for (const ModelElement& e : elements) {
        const int count = e.least + (e.most < 0 ? pick(4) : pick(e.most - e.least + 1));
        for (int k = 0; k < count; ++k) {
          char c;
          do c = alphabet[pick(static_cast<int>(alphabet.size()))];
          while (!model_member(e, c));
          string += c;
        }
      }
      if (!string.empty() && pick(3) == 0) string[pick(static_cast<int>(string.size()))] = alphabet[pick(5)];
    }
    const bool expected = model_matches(elements, 0, string, 0);
    EXPECT_EQ(match_pattern(string, pattern), expected) << pattern << " ~ " << string;
    // Both forms decide the same where the shortest form's rules cannot differ.
    bool has_range = false;
    for (const auto& e : elements) has_range = has_range || (e.most > e.least);
    if (!has_range) {
      EXPECT_EQ(match_compile_b(string, pattern, 0).matched, expected) << pattern << " ~ " << string;
    }
    // The second matcher reads "~" before a run of characters as negating the whole run.
    bool negated_character = false;
    for (const auto& e : elements)
      negated_character = negated_character || (e.kind == ModelElement::literal && e.negated);
    if (!negated_character) {
      EXPECT_EQ(match_alt(string, pattern, 0).matched, expected) << pattern << " ~ " << string;
    }
  }
}

TEST(Pattern, AnyBytesAreSafe) {
  std::mt19937 random(11);
  const std::string pieces[] = {"A",    "n",    "X",    "0",        "1",    "9",    "12345678", "-",
                                ".",    "...",  "~",    "'",        "\"",   "\xFD", "}",        " OR ",
                                "\x80", "\xC3", "\xA9", "\xE2\x82", "\xFE", "a",    "Z"};
  TestLocale locale;
  for (int round = 0; round < 4000; ++round) {
    std::string pattern;
    std::string string;
    for (int n = static_cast<int>(random() % 12); n > 0; --n) pattern += pieces[random() % std::size(pieces)];
    for (int n = static_cast<int>(random() % 12); n > 0; --n) string += pieces[random() % std::size(pieces)];
    const int element = static_cast<int>(random() % 5);
    set_pattern_locale(round % 2 ? &locale : nullptr);
    locale.classes = round % 4 == 1;
    const PatternMatch a = match_compile(string, pattern, element, false);
    const PatternMatch b = match_compile_b(string, pattern, element);
    const PatternMatch c = match_alt(string, pattern, element);
    for (const PatternMatch* m : {&a, &b, &c}) {
      EXPECT_LE(m->field.size(), string.size());
      if (!m->field.empty()) {
        EXPECT_NE(string.find(m->field), std::string::npos);
      }
    }
    EXPECT_EQ(match_pattern(string, pattern), a.matched);
  }
  set_pattern_locale(nullptr);
}

}  // namespace
}  // namespace kestrune
