#include "vec/correlatives.h"

#include <gtest/gtest.h>

#include "base/values/at_variables.h"
#include "conv/codes/conversion.h"
#include "conv/settings.h"
#include "marks.h"
#include "messages.h"
#include "vec/vec.h"

namespace kestrune {
namespace {
using testing::m;

/// A record in @RECORD and @ID, and the evaluator plugged into the conversions.
class CorrelativeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    conversion_settings().correlatives = &evaluator;
    ATvar[at::id].store_string("K1");
    ATvar[at::record].store_string(m("7^3]4^5^ab]cd^150"));
  }
  void TearDown() override {
    conversion_settings().correlatives = nullptr;
    ATvar[at::id].release();
    ATvar[at::record].release();
  }
  CorrelativeEvaluator evaluator;
};

TEST_F(CorrelativeTest, EvaluatesFAndACorrelativesOverTheRecord) {
  const struct {
    std::string code, value, expected;
  } cases[] = {
      {"F;2;3;*", "", m("15]0")},
      {"F;2;3R;*", "", m("15]20")},
      {"F;1;C2;/", "", "3"},
      {"F1;C2;R", "", "1"},
      {"F;0", "", "K1"},
      {"F;\"ab\";'cd';:", "", "abcd"},
      {"F;2;S", "", "7"},
      {"F;1;C5;>", "", "1"},
      {"F;1;C7;#", "", "0"},
      {"F;2;C3;[", "", m("1]0")},
      {"F;2(MD2)", "", m("0.03]0.04")},
      {"F;LPV;C1;+", "5", "6"},
      {"F;4;C2;C1;[]", "", m("b]d")},
      {"F;C1;\"a\";\"b\";IF", "", "a"},
      {"F;C;NULL", "", "0"},
      {"F;C1;C2;\\;-", "", "1"},
      {"F;C1;P;+", "", "2"},
      {"F;C1;C2;^", "", "1"},
      {"F;C1;C0;&;C1;!", "", "1"},
      {"F;5;I(MD2)", "", "15000"},
      {"A;1*2", "", m("21]0")},
      {"A;1R*2", "", m("21]28")},
      {"A1+\"1\"", "", "8"},
      {"A;(1+\"1\")*\"2\"", "", "16"},
      {"A;-1", "", "-7"},
      {"A;\"a\":\"b\"", "", "ab"},
      {"A;IF 1 > \"5\" THEN \"big\" ELSE \"small\"", "", "big"},
      {"A;if 1 lt \"5\" then \"big\" else \"small\"", "", "small"},
      {"A;R(1,\"3\")", "", "1"},
      {"A;S(2)", "", "7"},
      {"A;2(MD2)", "", m("0.03]0.04")},
      {"A;4[\"2\",\"1\"]", "", m("b]d")},
      {"A;1 = \"7\" AND 2 <> \"3\"", "", m("0]0")},
      {"A;1 >= \"7\" OR 0", "", "1"},
      {"A;ISNULL(1)", "", "0"},
      {"A;LPV + 1", "2", "9"},
      {"A;5(F;LPV;C50;+)", "", "200"},
  };
  for (const auto& c : cases) {
    testing::RaisedMessages raised;
    const Converted r = oconv(c.value, c.code);
    EXPECT_EQ(r.text, c.expected) << c.code;
    EXPECT_EQ(r.status, ConvStatus::ok) << c.code;
    EXPECT_EQ(raised.take(), std::vector<int>{}) << c.code;
  }
}

TEST_F(CorrelativeTest, ABadCorrelativeIsABadCode) {
  for (const std::string code :
       {"F;2;zz", "F;", "A;1 +", "A;IF 1 THEN 2", "A;\"open", "A;N(NAME)", "A;1 1"}) {
    const Converted r = oconv("v", code);
    EXPECT_EQ(r.status, ConvStatus::bad_code) << code;
    EXPECT_EQ(r.text, "v") << code;
  }
}

TEST_F(CorrelativeTest, AFieldInsideAnElementWalkTakesTheValueAtTheSamePlace) {
  EXPECT_EQ(vec1(m("a]b"), "F;2", 0, 0, 0, Vec1Op::oconv), m("3]4"));
  EXPECT_EQ(vec1(m("1]2"), "F;LPV;2;+", 0, 0, 0, Vec1Op::oconv), m("4]6"));
}

TEST_F(CorrelativeTest, ChainsApplyConversionsAndCorrelativesInTurn) {
  const std::string id_before = "OTHER";
  ATvar[at::id].store_string(id_before);
  EXPECT_EQ(apply_correlatives("K9", m("1^2"), "150", "F;LPV;C50;+" + m("]") + "MD2"), "2.00");
  EXPECT_EQ(apply_correlatives("K9", m("1^2"), m("100]250"), "MD2"), m("1.00]2.50"));
  EXPECT_EQ(apply_correlatives("K9", m("1^2"), "", "F;0"), "K9");
  // A value mark inside quotes belongs to the correlative.
  EXPECT_EQ(apply_correlatives("K9", m("1^2"), "", "A;\"x" + m("]") + "y\"" + m("]") + "MCU"), m("X]Y"));
  EXPECT_EQ(ATvar[at::id].string(), id_before);
}

TEST_F(CorrelativeTest, TheStoredOperandServesTheNextCorrelativeOnly) {
  fcorr_store("41");
  EXPECT_EQ(oconv("1", "F;LPV;C1;+").text, "42");
  EXPECT_EQ(oconv("1", "F;LPV;C1;+").text, "2");
}

}  // namespace
}  // namespace kestrune
