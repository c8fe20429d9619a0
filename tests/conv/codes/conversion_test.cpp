#include "conv/codes/conversion.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "conv/numbers/format.h"
#include "conv/settings.h"

namespace kestrune {
namespace {

const std::string vm(1, mark::value);
const std::string sm(1, mark::subvalue);
const std::string fm(1, mark::field);

TEST(Conversion, ConvertsEachElementAndKeepsTheMarks) {
  Converted r = oconv("123" + vm + "456" + sm + "789" + fm + fm + "1", "MD2");
  EXPECT_EQ(r.text, "1.23" + vm + "4.56" + sm + "7.89" + fm + fm + "0.01");
  EXPECT_EQ(r.status, ConvStatus::ok);

  r = oconv("100" + vm + "abc", "MD2");
  EXPECT_EQ(r.text, "1.00" + vm + "abc");
  EXPECT_EQ(r.status, ConvStatus::partial);

  r = oconv("abc" + vm + "def", "MD2");
  EXPECT_EQ(r.text, "abc" + vm + "def");
  EXPECT_EQ(r.status, ConvStatus::bad_data);

  r = iconv("1.5" + vm + "2", "MD2");
  EXPECT_EQ(r.text, "150" + vm + "200");
}

TEST(Conversion, ChainsCodesJoinedByValueMarks) {
  const std::string chain = "MX" + vm + "MCL";
  EXPECT_EQ(oconv("255", chain).text, "ff");
  EXPECT_EQ(iconv("ff", chain).text, "255");  // the last code first
  const Converted bad = oconv("abc", chain);
  EXPECT_EQ(bad.status, ConvStatus::bad_data);
  EXPECT_EQ(bad.text, "abc");
  EXPECT_EQ(oconv("255", "MX" + vm + "ZZ").status, ConvStatus::bad_code);

  const Conversion parsed = Conversion::parse(chain);
  ASSERT_TRUE(parsed.valid());
  std::string out;
  EXPECT_EQ(parsed.output("10", out), ConvStatus::ok);
  EXPECT_EQ(parsed.output("11", out), ConvStatus::ok);
  EXPECT_EQ(out, "ab");  // appended
}

// Group, pattern, range and length codes are none of this system's: they are refused like any
// unknown code.
TEST(Conversion, BadAndEmptyCodes) {
  for (STR code : {"ZZZ", "M", "MZ", "MD2CE", "DZ", "Q2X", "BQ", "X", "MC", "G0.1", "P(3N)", "R1,5", "L5"}) {
    const Converted r = oconv("12", code);
    EXPECT_EQ(r.status, ConvStatus::bad_code) << code;
    EXPECT_EQ(r.text, "12") << code;
    EXPECT_FALSE(Conversion::parse(code).valid()) << code;
  }
  EXPECT_EQ(oconv("12", "").text, "12");
  EXPECT_EQ(oconv("12", "").status, ConvStatus::ok);
}

class CountingCorrelatives final : public Correlatives {
 public:
  ConvStatus evaluate(STR value, STR code, std::string& out) override {
    out += std::string(code) + "(" + std::string(value) + ")";
    return ConvStatus::ok;
  }
};

TEST(Conversion, CorrelativesAndTranslationsNeedTheirEvaluators) {
  EXPECT_EQ(oconv("5", "F;1;2;+").status, ConvStatus::bad_code);
  EXPECT_EQ(oconv("5", "A;1+2").status, ConvStatus::bad_code);
  EXPECT_EQ(oconv("5", "TCUSTOMERS;X;1;1").status, ConvStatus::bad_code);
  CountingCorrelatives correlatives;
  conversion_settings().correlatives = &correlatives;
  const Converted r = oconv("5" + vm + "6", "F;1");
  conversion_settings().correlatives = nullptr;
  EXPECT_EQ(r.status, ConvStatus::ok);
  EXPECT_EQ(r.text, "F;1(5" + vm + "6)");  // the whole value, marks and all
}

class UpperCaseHook final : public LocaleConversionHook {
 public:
  int answer = 0;
  ConversionHookAnswer format(STR value, STR) override { return {answer, "hook:" + std::string(value)}; }
  ConversionHookAnswer oconv(STR value, STR) override { return {answer, "hook:" + std::string(value)}; }
  ConversionHookAnswer iconv(STR value, STR) override { return {answer, "hook:" + std::string(value)}; }
};

TEST(Conversion, AskTheLocaleHookFirst) {
  UpperCaseHook hook;
  conversion_settings().locale_hook = &hook;
  const struct {
    int answer;
    std::string converted;
    ConvStatus status;
    std::string formatted;
    ConvStatus format_status;
  } cases[] = {
      {0, "hook:123", ConvStatus::ok, "hook:123", ConvStatus::ok},
      {1, "1.23", ConvStatus::ok, "123  ", ConvStatus::ok},
      {-1, "1.23", ConvStatus::ok, "123  ", ConvStatus::ok},
      {2, "123", ConvStatus::bad_data, "", ConvStatus::bad_data},
      {3, "123", ConvStatus::bad_code, "", ConvStatus::bad_code},
      {7, "123", ConvStatus::bad_data, "", ConvStatus::bad_data},
  };
  for (const auto& c : cases) {
    hook.answer = c.answer;
    const Converted r = oconv("123", "MD2");
    EXPECT_EQ(r.text, c.converted) << c.answer;
    EXPECT_EQ(r.status, c.status) << c.answer;
    const Converted f = format("123", "5L");
    EXPECT_EQ(f.text, c.formatted) << c.answer;
    EXPECT_EQ(f.status, c.format_status) << c.answer;
  }
  conversion_settings().locale_hook = nullptr;
}

// Any bytes as code and value: a status, and the value unchanged when the code or the value
// is refused.
TEST(Conversion, AnyBytesGiveAStatusNeverACrash) {
  std::mt19937 random(7);
  const STR prefixes[] = {"D", "MT", "MD", "ML", "MR", "MC", "MX", "MO", "MB", "B", "Q", "XD", "", "M"};
  const std::string alphabet =
      std::string("0123456789DMYWQJALEHSRX/-.,$[]#%*\\()CBZNTF ") + mark::value + mark::text;
  for (int i = 0; i < 20000; ++i) {
    std::string code(prefixes[random() % std::size(prefixes)]);
    const int code_tail = static_cast<int>(random() % 8);
    for (int k = 0; k < code_tail; ++k) code += alphabet[random() % alphabet.size()];
    std::string value;
    const int length = static_cast<int>(random() % 24);
    for (int k = 0; k < length; ++k)
      value += (random() % 4 == 0) ? static_cast<char>(random() % 256) : alphabet[random() % alphabet.size()];
    for (const Converted& r : {oconv(value, code), iconv(value, code)}) {
      const int s = static_cast<int>(r.status);
      ASSERT_TRUE(s >= 0 && s <= 3) << code;
      if (r.status == ConvStatus::bad_code || r.status == ConvStatus::bad_data) {
        ASSERT_EQ(r.text, value) << code;
      }
    }
    const Converted f = format(value, code);
    ASSERT_LE(static_cast<int>(f.status), 2);
    if (f.status != ConvStatus::ok) {
      ASSERT_TRUE(f.text == value || f.text.empty()) << code;
    }
  }
}

// Masks of long runs laid once for each value, chained or formatted: what a code asks for may be
// longer than a value can hold. Such a result fails as bad data, the value back unchanged.
TEST(Conversion, ResultsLongerThanTheLongestFail) {
  ConversionSettings& settings = conversion_settings();
  const std::size_t saved = settings.largest_result;
  settings.largest_result = 1000;
  const std::string three = "1" + vm + "2" + vm + "3";
  struct Case {
    std::string value, code;
    ConvStatus status;
    std::size_t length;  // of the result, when it converts
  };
  const Case cases[] = {
      {"1", "MR#600", ConvStatus::ok, 600},
      {"1", "MR#600#400", ConvStatus::ok, 1000},
      {"1", "MR#600#401", ConvStatus::bad_data, 0},
      {three, "MR#300", ConvStatus::ok, 902},
      {three, "MR#400", ConvStatus::bad_data, 0},                 // each value fits, the three do not
      {"1", "MR#400" + vm + "MR#1001", ConvStatus::bad_data, 0},  // the second of a chain
      {"1", "Q" + vm + "MR#999999", ConvStatus::bad_data, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const Converted r = oconv(c.value, c.code);
    EXPECT_EQ(r.status, c.status);
    if (c.status == ConvStatus::ok)
      EXPECT_EQ(r.text.size(), c.length);
    else
      EXPECT_EQ(r.text, c.value);
  }
  EXPECT_EQ(format("x", "1001L").status, ConvStatus::bad_data);
  EXPECT_EQ(format("x", "1001L").text, "x");
  EXPECT_EQ(format("x", "1000L").text.size(), 1000u);
  EXPECT_EQ(format("12", "R2#1001").status, ConvStatus::bad_data);
  settings.largest_result = saved;
}

// Positions are counted in a signed 32-bit number: a mask with more than a value can hold is
// not a mask, whatever its runs add up to.
TEST(Conversion, MasksOfMorePositionsThanAValueHoldsAreBadCodes) {
  std::string mask;
  for (int i = 0; i < 2148; ++i) mask += "#999999";  // 2,147,997,852 positions
  EXPECT_EQ(oconv("1", "MR" + mask).status, ConvStatus::bad_code);
  EXPECT_EQ(format("1", "R" + mask).status, ConvStatus::bad_code);
  mask.resize(mask.size() - 7);
  ConversionSettings& settings = conversion_settings();
  const std::size_t saved = settings.largest_result;
  settings.largest_result = 1 << 20;
  EXPECT_EQ(oconv("1", "MR" + mask).status, ConvStatus::bad_data);  // a mask, too long a result
  settings.largest_result = saved;
}

}  // namespace
}  // namespace kestrune
