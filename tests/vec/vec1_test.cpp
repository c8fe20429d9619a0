#include <gtest/gtest.h>

#include "base/msg.h"
#include "base/process/settings.h"
#include "conv/settings.h"
#include "marks.h"
#include "messages.h"
#include "vec/vec.h"

namespace kestrune {
namespace {
using testing::m;

struct Vec1Case {
  Vec1Op op;
  std::string data;
  std::string argument;
  int i1, i2, i3;
  std::string expected;
};

TEST(Vec1, AppliesEachOperationToEveryElement) {
  const Vec1Case cases[] = {
      {Vec1Op::count, m("abab]b]~"), "b", 0, 0, 0, m("2]1]~")},
      {Vec1Op::field, m("a.b.c]x.y"), ".", 0, 2, 2, m("b.c]y")},
      {Vec1Op::field, m("~"), m("]"), 0, 1, 1, m("~")},
      {Vec1Op::field, m("~"), ".", 0, 1, 1, m("~")},
      {Vec1Op::index, m("abcb]xyz]~"), "b", 0, 2, 0, m("4]0]0")},
      {Vec1Op::num, m("]12]1.5e2]x"), "", 0, 0, 0, m("1]1]1]0")},
      {Vec1Op::repeat, m("ab]c]~"), "", 2, 0, 0, m("abab]cc]~")},
      {Vec1Op::repeat, m("ab"), "", -4, 0, 0, ""},
      {Vec1Op::trim, m("  a   b ]~"), "", 0, 0, 0, m("a b]~")},
      {Vec1Op::trim_front, m("  a ] b"), "", 0, 0, 0, m("a ]b")},
      {Vec1Op::trim_back, m("  a ] b"), "", 0, 0, 0, m("  a] b")},
      {Vec1Op::logical_not, m("]0]0.0]5]abc]~"), "", 0, 0, 0, m("1]1]1]0]0]~")},
      {Vec1Op::length, m("ab]~]"), "", 0, 0, 0, m("2]0]0")},
      {Vec1Op::length_or_null, m("ab]~"), "", 0, 0, 0, m("2]~")},
      {Vec1Op::seq, m("A]]~"), "", 0, 0, 0, m("65]0]~")},
      {Vec1Op::space, m("3]-3]x"), "", 0, 0, 0, m("   ]]")},
      {Vec1Op::character, m("321]~"), "", 0, 0, 0, m("A]~")},
      {Vec1Op::substring, m("abcdef]xy]~"), "", 2, 3, 0, m("bcd]y]~")},
      {Vec1Op::substring, m("abc"), "", 0, -2, 0, ""},
      {Vec1Op::substring, m("abc"), "", 4, 2, 0, ""},
      {Vec1Op::negate, m("5]-2.5]]~"), "", 0, 0, 0, m("-5]2.5]0]~")},
      {Vec1Op::negate, "-2147483648", "", 0, 0, 0, "2147483648"},
      {Vec1Op::absolute, m("-5]2.25]-0.5"), "", 0, 0, 0, m("5]2.25]0.5")},
      {Vec1Op::is_null, m("~]]a~"), "", 0, 0, 0, m("1]0]0")},
      {Vec1Op::replace, m("a\\b]c"), "X", 0, 0, 0, m("X]X")},
      {Vec1Op::replace, m("~^"), "X", 0, 0, 0, m("X^X")},
      {Vec1Op::unichar, m("65]63742"), "", 0, 0, 0, m("A]^")},
      {Vec1Op::uniseq, m("A]]"), "", 0, 0, 0, m("65]]")},
      {Vec1Op::display_length, m("abc]~"), "NONE", 0, 0, 0, m("3]0")},
      {Vec1Op::empty_to_null, m("]a]~"), "", 0, 0, 0, m("~]a]~")},
      {Vec1Op::null_to_empty, m("~]a]"), "", 0, 0, 0, m("]a]")},
      {Vec1Op::oconv, m("123]~]x"), "MD2", 0, 0, 0, m("1.23]~]x")},
      {Vec1Op::oconv_empty_zero, m("]5"), "MD2", 0, 0, 0, m("0.00]0.05")},
      {Vec1Op::iconv, m("1.5]2"), "MD2", 0, 0, 0, m("150]200")},
      {Vec1Op::oconv_of_iconv, m("1.5"), "MD2", 0, 0, 0, m("1.50")},
      {Vec1Op::format, m("ab]~"), "4R", 0, 0, 0, m("  ab]~")},
      {static_cast<Vec1Op>(99), m("a]b^c"), "", 0, 0, 0, m("]^")},
  };
  for (const auto& c : cases) {
    testing::RaisedMessages raised;
    EXPECT_EQ(vec1(c.data, c.argument, c.i1, c.i2, c.i3, c.op), c.expected)
        << static_cast<int>(c.op) << " on " << c.data;
  }
}

TEST(Vec1, TheEmptyArrayIsOneEmptyElement) {
  EXPECT_EQ(vec1("", "", 0, 0, 0, Vec1Op::length), "0");
  EXPECT_EQ(vec1("", "", 0, 0, 0, Vec1Op::num), "1");
  EXPECT_EQ(vec1("", "", 0, 0, 0, Vec1Op::logical_not), "1");
  EXPECT_EQ(vec1("", "", 0, 0, 0, Vec1Op::seq), "0");
  EXPECT_EQ(vec1(m("ab]"), "", 0, 0, 0, Vec1Op::length), m("2]0"));
}

TEST(Vec1, EveryDelimiterComesBackAsItWas) {
  const std::string data =
      "a\xF7"
      "b\xF8"
      "c\xF9"
      "d\xFA"
      "e\xFB"
      "f\xFC"
      "g\xFD"
      "h\xFE"
      "i\xFF"
      "j";
  EXPECT_EQ(vec1(data, "", 0, 0, 0, Vec1Op::length),
            "1\xF7"
            "1\xF8"
            "1\xF9"
            "1\xFA"
            "1\xFB"
            "1\xFC"
            "1\xFD"
            "1\xFE"
            "1\xFF"
            "1");
}

TEST(Vec1, AppendsToTheCallersBuffer) {
  std::string out = "kept:";
  vec1(m("a]bc"), "", 0, 0, 0, Vec1Op::length, out);
  EXPECT_EQ(out, m("kept:1]2"));
}

TEST(Vec1, WarnsOfElementsThatAreNotNumbers) {
  const struct {
    Vec1Op op;
    std::string data, expected;
    std::vector<int> warnings;
  } cases[] = {
      {Vec1Op::character, "65x", "A", {40025}},
      {Vec1Op::negate, m("12abc]3"), m("-12]-3"), {40025}},
      {Vec1Op::absolute, m("x]y"), m("0]0"), {40025, 40025}},
      {Vec1Op::unichar, "66z", "B", {40025}},
      {Vec1Op::negate, "", "0", {}},
  };
  for (const auto& c : cases) {
    testing::RaisedMessages raised;
    EXPECT_EQ(vec1(c.data, "", 0, 0, 0, c.op), c.expected) << c.data;
    EXPECT_EQ(raised.take(), c.warnings) << c.data;
  }
}

TEST(Vec1, RepeatingPastTheLongestValueIsFatal) {
  // Found by the fuzzers: a long element repeated a vast number of times grew until memory ran out.
  testing::RaisedMessages raised;
  EXPECT_THROW(vec1(m("abcd]e"), "", 1'000'000'000, 0, 0, Vec1Op::repeat), FatalUnwind);
  EXPECT_EQ(raised.take(), std::vector<int>{msg::value_too_long.number});
  // Empty elements stay empty at once, as the scalar repeat gives them.
  EXPECT_EQ(vec1(m("]]"), "", 2'147'483'647, 0, 0, Vec1Op::repeat), m("]]"));
  const std::size_t saved = settings().largest_value;
  settings().largest_value = 7;
  EXPECT_EQ(vec1(m("ab]c"), "", 2, 0, 0, Vec1Op::repeat), m("abab]cc")) << "the whole result fits";
  EXPECT_THROW(vec1(m("ab]cc"), "", 2, 0, 0, Vec1Op::repeat), FatalUnwind);
  settings().largest_value = saved;
}

TEST(Vec1, ANullElementOfSpaceIsFatal) {
  testing::RaisedMessages raised;
  EXPECT_THROW(vec1(m("2]~"), "", 0, 0, 0, Vec1Op::space), FatalUnwind);
  EXPECT_EQ(raised.take(), std::vector<int>{msg::value_has_no_text.number});
  EXPECT_EQ(vec_position.field, 0);
}

TEST(Vec1, KeepsTheStatusOfTheLastConversion) {
  (void)vec1(m("x]12"), "MD2", 0, 0, 0, Vec1Op::oconv);
  EXPECT_EQ(vec_status, 0);
  (void)vec1(m("12]x"), "MD2", 0, 0, 0, Vec1Op::oconv);
  EXPECT_EQ(vec_status, 1);
}

// A correlative that records where the walk stands and converts again inside the element,
// as an F correlative that names another field does.
class PositionRecorder final : public Correlatives {
 public:
  ConvStatus evaluate(STR value, STR, std::string& out) override {
    seen.push_back(vec_position);
    if (nest) (void)vec1(m("1]2"), "", 0, 0, 0, Vec1Op::length);
    out += value;
    return ConvStatus::ok;
  }
  std::vector<VecPosition> seen;
  bool nest = false;
};

TEST(Vec1, CountsFieldValueAndSubvaluePositionsAndRestoresAnEnclosingWalk) {
  PositionRecorder recorder;
  conversion_settings().correlatives = &recorder;
  for (const bool nest : {false, true}) {
    recorder.seen.clear();
    recorder.nest = nest;
    (void)vec1(m("a]b\\c^d"), "F;1", 0, 0, 0, Vec1Op::oconv);
    ASSERT_EQ(recorder.seen.size(), 4u);
    const int expected[][3] = {{1, 1, 1}, {1, 2, 1}, {1, 2, 2}, {2, 1, 1}};
    for (std::size_t k = 0; k < 4; ++k) {
      EXPECT_EQ(recorder.seen[k].field, expected[k][0]) << nest << k;
      EXPECT_EQ(recorder.seen[k].value, expected[k][1]) << nest << k;
      EXPECT_EQ(recorder.seen[k].subvalue, expected[k][2]) << nest << k;
    }
    EXPECT_EQ(vec_position.field, 0);
    EXPECT_EQ(vec_position.value, 0);
  }
  conversion_settings().correlatives = nullptr;
}

TEST(Vec1, ReplacementKeepsSubvaluesInsideTheElement) {
  EXPECT_EQ(vec1(m("a\\b]c"), "X", 0, 0, 0, Vec1Op::replace), m("X]X"));
}

}  // namespace
}  // namespace kestrune
