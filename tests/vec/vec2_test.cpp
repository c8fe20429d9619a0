#include <gtest/gtest.h>

#include "base/process/settings.h"
#include "marks.h"
#include "messages.h"
#include "vec/vec.h"

namespace kestrune {
namespace {
using testing::m;

struct PairCase {
  Vec2Op op;
  std::string x;
  bool x_reuse;
  std::string z;
  std::string y;
  bool y_reuse;
  std::string expected;
};

TEST(Vec2, PairsElementsByTheFinerDelimiter) {
  const PairCase cases[] = {
      {Vec2Op::equal, m("a]b"), false, "", "a", false, m("1]0")},
      {Vec2Op::equal, m("a]b"), false, "", "b", true, m("0]1")},
      {Vec2Op::equal, m("a]~]3"), false, "", m("a]~]03"), false, m("1]~]1")},
      {Vec2Op::not_equal, m("1]2"), false, "", m("1]3"), false, m("0]1")},
      {Vec2Op::less, m("9]10]b"), false, "", m("10]9]a"), false, m("1]0]0")},
      {Vec2Op::less_equal, m("2]3"), false, "", m("2]2"), false, m("1]0")},
      {Vec2Op::greater, m("10]a"), false, "", m("9]b"), false, m("1]0")},
      {Vec2Op::greater_equal, m("1]2"), false, "", m("1]3"), false, m("1]0")},
      {Vec2Op::concat, m("1\\2]3"), false, "", m("p]q"), false, m("1p\\2]3q")},
      {Vec2Op::concat, m("a^b^c"), false, "", "x", false, m("ax^b^c")},
      {Vec2Op::concat, "x", false, "", m("a^b^c"), false, m("xa^b^c")},
      {Vec2Op::concat, m("a]~]c"), false, "", m("1]2]3"), false, m("a1]~]c3")},
      {Vec2Op::concat, m("a{b"), false, "", m("1{2"), false, m("a1{b2")},
      {Vec2Op::concat, m("a{b"), false, "", m("1}2"), false, m("a1{b2")},
      {Vec2Op::splice, m("a]b"), false, "-", m("1]2"), false, m("a-1]b-2")},
      {Vec2Op::splice, m("a]b"), false, m("~"), m("1]2"), false, m("~]~")},
      {Vec2Op::splice, m("a]b"), false, "", m("1]2"), false, m("a1]b2")},
      {Vec2Op::trim, m("xxaxx]xb]~"), false, "", "x", true, m("a]b]~")},
      {Vec2Op::trim_front, m("xxaxx"), false, "", "x", true, m("axx")},
      {Vec2Op::trim_back, m("xxaxx"), false, "", "x", true, m("xxa")},
      {Vec2Op::trim, m("xxa"), false, "", "", true, m("xxa")},
      {Vec2Op::substring, m("abcdef]ghij"), false, m("3]1"), m("2]2"), false, m("bcd]h")},
      {Vec2Op::sql_substring, m("abcd]abcd]abcd]abcd"), false, m("3]3]3]"), m("0]-1]5]2"), false,
       m("ab]a]]bcd")},
      {Vec2Op::sql_substring, m("abcd]~"), false, "", m("1]1"), false, m("abcd]~")},
      {Vec2Op::logical_and, m("~]~]1]0]abc"), false, "", m("0]1]1]~]1"), false, m("0]~]1]0]1")},
      {Vec2Op::logical_or, m("~]~]0]1]"), false, "", m("0]1]0]~]"), false, m("~]1]0]1]0")},
      {static_cast<Vec2Op>(77), m("a]b"), false, "", "c", false, m("]")},
  };
  for (const auto& c : cases) {
    testing::RaisedMessages raised;
    EXPECT_EQ(vec2({c.x, c.x_reuse}, c.z, {c.y, c.y_reuse}, c.op, 0), c.expected)
        << static_cast<int>(c.op) << " " << c.x << " " << c.y;
  }
}

TEST(Vec2, SameOperandTwiceIsEqualWhereverNotNull) {
  const std::string a = m("1]x]~^b");
  EXPECT_EQ(vec2({a, false}, "", {a, false}, Vec2Op::equal, 0), m("1]1]~^1"));
}

TEST(Vec2, NeverChangesItsInputs) {
  const std::string x = m("xxaxx]xbx");
  const std::string copy = x;
  EXPECT_EQ(vec2({x, false}, "", {"x", true}, Vec2Op::trim, 0), m("a]b"));
  EXPECT_EQ(x, copy);
}

TEST(Vec2, ComparisonModeLetsAnEmptyKeyCountAsZero) {
  EXPECT_EQ(vec2({"", false}, "", {"0", false}, Vec2Op::equal, 1), "1");
}

TEST(VecBuild, ChoosesPiecesByTheCondition) {
  const struct {
    std::string condition;
    std::string then_array;
    bool then_reuse;
    std::string else_array;
    bool else_reuse;
    std::string expected;
  } cases[] = {
      {"1", m("a]b^c"), false, m("x^y"), false, m("a]b")},
      {"0", m("a]b^c"), false, m("x]z^y"), false, m("x]z")},
      {m("1]0]1"), "t", true, m("e1]e2]e3"), false, m("t]e2]t")},
      {m("1]0]1"), "t", false, m("e1]e2]e3"), false, m("t]e2]")},
      {m("~]abc]0.0]"), m("1]2]3]4"), false, m("a]b]c]d"), false, m("a]2]c]d")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(vec_build(c.condition, {c.then_array, c.then_reuse}, {c.else_array, c.else_reuse}), c.expected)
        << c.condition;
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

/// National language support on for one test: positions count UTF-8 characters.
class NlsOn : public ::testing::Test {
 protected:
  void SetUp() override { settings().nls_on = true; }
  void TearDown() override { settings().nls_on = false; }
};

TEST_F(NlsOn, SubstringsCountCharactersNotBytes) {
  const std::string word = "\xC3\xA9t\xC3\xA9";  // three characters, five bytes
  const std::string vm(1, mark::value);
  EXPECT_EQ(vec1(word + vm + "abc", "", 2, 2, 0, Vec1Op::substring), "t\xC3\xA9" + vm + "bc");
  EXPECT_EQ(vec2({word, false}, "2", {"2", false}, Vec2Op::substring, 0), "t\xC3\xA9");
  EXPECT_EQ(vec2({word, false}, "", {"3", false}, Vec2Op::sql_substring, 0), "\xC3\xA9");
  EXPECT_EQ(vec2({word, false}, "", {"0", false}, Vec2Op::sql_substring, 0), word);
  EXPECT_EQ(vec1(word, "", 0, 0, 0, Vec1Op::length), "3");
}

// FMT of each element measures characters, as FMT of one value does: a character is never cut,
// nor padded as though each of its bytes were one.
TEST_F(NlsOn, FormatsMeasureCharactersNotBytes) {
  const std::string word =
      "\xE6\x97\xA5\xE6\x9C\xAC"
      "a";  // three characters, seven bytes
  const std::string vm(1, mark::value), tm(1, mark::text);
  EXPECT_EQ(vec1(word + vm + "b", "6L", 0, 0, 0, Vec1Op::format), word + "   " + vm + "b     ");
  EXPECT_EQ(vec1(word, "5R", 0, 0, 0, Vec1Op::format), "  " + word);
  EXPECT_EQ(vec1(word, "2L", 0, 0, 0, Vec1Op::format), "\xE6\x97\xA5\xE6\x9C\xAC" + tm + "a ");
}

}  // namespace
}  // namespace kestrune
