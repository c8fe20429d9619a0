#include "base/numbers/number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>

#include "base/fake_text_locale.h"
#include "base/process/settings.h"

namespace kestrune {
namespace {

TEST(Stfori, TellsIntegersFromDoubles) {
  const struct {
    STR text;
    bool is_integer;
    double value;
  } cases[] = {
      {"12", true, 12},
      {"12.", true, 12},
      {"12.0", false, 12},
      {"1234567890", false, 1234567890},
      {"007", true, 7},
      {"-0", true, 0},
      {"+5", true, 5},
      {" \t-5 ", true, -5},
      {"1e3", false, 1000},
      {"12e0", true, 12},
      {"0.05", false, 0.05},
      {"-2.5E-3", false, -0.0025},
      {"123456789", true, 123456789},
      {"1e+002", false, 100},
      {"120e-1", false, 12},
      {"3.25", false, 3.25},
      {"00.5", false, 0.5},
      {"0.00", false, 0},
      {"123456789.123456789", false, 123456789.123456789},
  };
  for (const auto& c : cases) {
    const ParsedNumber p = stfori(c.text);
    EXPECT_FALSE(p.stop) << c.text;
    EXPECT_EQ(p.is_integer, c.is_integer) << c.text;
    EXPECT_EQ(p.is_integer ? p.integer : p.real, c.value) << c.text;
  }
}

TEST(Stfori, StopsAtTheFirstByteNotUsed) {
  const struct {
    STR text;
    std::size_t stop;
    double value;
  } cases[] = {
      {"", 0, 0},   {"abc", 0, 0}, {"12abc", 2, 12}, {"- 5", 1, 0}, {".", 0, 0},      {"-", 0, 0},
      {"1e", 1, 1}, {"1e+", 1, 1}, {"1ex", 1, 1},    {"1 2", 2, 1}, {"1e4000", 4, 0},
  };
  for (const auto& c : cases) {
    const ParsedNumber p = stfori(c.text);
    ASSERT_TRUE(p.stop) << c.text;
    EXPECT_EQ(*p.stop, c.stop) << c.text;
    EXPECT_EQ(p.is_integer ? p.integer : p.real, c.value) << c.text;
  }
}

TEST(Stfori, RejectsWhatADoubleCannotHold) {
  for (STR text : {"1e400", "1e-400", "0e999", "-1e308"}) {
    const ParsedNumber p = stfori(text);
    EXPECT_TRUE(p.stop) << text;
    EXPECT_TRUE(p.is_integer && p.integer == 0) << text;
  }
  EXPECT_FALSE(stfori("1e307").stop);
  EXPECT_FALSE(stfori("1e-306").stop);
}

TEST(Stfori, AgreesWithTheCLibraryOnRandomNumbers) {
  std::mt19937_64 random(7);
  for (int i = 0; i < 20000; ++i) {
    const double value =
        std::ldexp(static_cast<double>(random() >> 11), static_cast<int>(random() % 200) - 150);
    char text[64];
    std::snprintf(text, sizeof text, "%.*g", 1 + static_cast<int>(random() % 17), value);
    const double expected = std::strtod(text, nullptr);
    const ParsedNumber p = stfori(text);
    ASSERT_FALSE(p.stop) << text;
    const double got = p.is_integer ? p.integer : p.real;
    // Scaling in exact powers of ten keeps the result within a unit or two of the last place.
    EXPECT_LE(std::fabs(got - expected), 2 * std::fabs(std::nextafter(expected, 0) - expected)) << text;
  }
}

TEST(Stfori, ReadsPlainDecimalsAsTheFullGrammarDoes) {
  // A leading blank sends the same number through the whole grammar.
  std::mt19937_64 random(5);
  for (int i = 0; i < 20000; ++i) {
    const int integer_digits = 1 + static_cast<int>(random() % 10);
    const int fraction_digits = static_cast<int>(random() % 11);
    std::string text;
    for (int d = 0; d < integer_digits; ++d) text += static_cast<char>('0' + random() % 10);
    if (fraction_digits > 0 || random() % 2) text += '.';
    for (int d = 0; d < fraction_digits; ++d) text += static_cast<char>('0' + random() % 10);
    const ParsedNumber plain = STRparse_number(text);
    const ParsedNumber scanned = STRparse_number(" " + text);
    ASSERT_FALSE(plain.stop) << text;
    EXPECT_EQ(plain.is_integer, scanned.is_integer) << text;
    if (plain.is_integer)
      EXPECT_EQ(plain.integer, scanned.integer) << text;
    else
      EXPECT_EQ(plain.real, scanned.real) << text;
  }
}

TEST(StrParseNumber, GivesLongIntegersAsTextInExtendedPrecision) {
  Settings& s = settings();
  const int saved = s.exact_digits;
  s.exact_digits = 25;
  EXPECT_EQ(STRparse_number("-12345678901234567890").long_number, "-12345678901234567890");
  EXPECT_EQ(STRparse_number(" 1234567890\xFE"
                            "rest")
                .long_number,
            "1234567890");
  EXPECT_EQ(STRparse_number("123456789").long_number, "");                   // fits an integer
  EXPECT_EQ(STRparse_number("12345678901.5").long_number, "");               // not an integer
  EXPECT_EQ(STRparse_number("12345678901 ").long_number, "");                // does not end the text
  EXPECT_EQ(STRparse_number("12345678901234567890123456").long_number, "");  // beyond 25 digits
  s.exact_digits = 15;
  EXPECT_EQ(STRparse_number("12345678901234567890").long_number, "");
  s.exact_digits = saved;

  const ParsedNumber two = STRparse_number2("42");
  EXPECT_TRUE(two.is_integer);
  EXPECT_EQ(two.real, 42);
}

TEST(Numform, AcceptsOnlyWholeNumbersInRange) {
  const std::string digits308(308, '9');
  const std::string digits309(309, '9');
  const struct {
    std::string text;
    bool number;
  } cases[] = {
      {"1.5e10", true},  {"1e400", false},   {"", false},     {"  ", false},
      {digits308, true}, {digits309, false}, {" -12 ", true}, {"0.", true},
      {".5", true},      {".", false},       {"1e", false},   {"1e-306", true},
      {"1e-307", false}, {"12a", false},     {"000", true},   {"+-1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(numform(c.text), c.number) << c.text;
}

TEST(Intform, WantsASignAndDigits) {
  EXPECT_TRUE(intform("-12").is_integer);
  EXPECT_FALSE(intform("12.0").is_integer);
  EXPECT_EQ(intform("12.0").stop, 2u);
  EXPECT_FALSE(intform("-").is_integer);
  EXPECT_FALSE(intform("").is_integer);
}

TEST(IntegerReaders, StopAtTheFirstNonDigitAndWrap) {
  EXPECT_EQ(STRtoi("123abc"), 123);
  EXPECT_EQ(STRtoi("-42"), -42);
  EXPECT_EQ(STRtoi(" 5"), 0);
  EXPECT_EQ(STRtoi(""), 0);
  EXPECT_EQ(STRtoi("4294967297"), 1);
  EXPECT_EQ(STRtoint_prefix("+7x"), 7);
  EXPECT_EQ(STRtoll("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(STRtol64("12345678901234"), 12345678901234);
  EXPECT_EQ(STRtonumber("4294967297", true), 4294967297);
  EXPECT_EQ(STRtonumber("-4294967297", false), -1);
  EXPECT_EQ(atonumber(" \n\t-77z"), -77);
  EXPECT_EQ(atonumber(nullptr), 0);
}

TEST(IntegerText, CoversTheWholeRange) {
  EXPECT_EQ(zeitoa(0).view(), "0");
  EXPECT_EQ(zeitoa(-2147483647 - 1).view(), "-2147483648");
  EXPECT_EQ(zeitoa(2147483647).view(), "2147483647");
  EXPECT_EQ(zeltoa(-5).view(), "-5");
  EXPECT_EQ(numbertoa(std::numeric_limits<std::int64_t>::min()).view(), "-9223372036854775808");
  EXPECT_EQ(numbertoa(std::numeric_limits<std::int64_t>::max()).view(), "9223372036854775807");
  std::mt19937_64 random(3);
  for (int i = 0; i < 1000; ++i) {
    const auto v = static_cast<std::int64_t>(random());
    EXPECT_EQ(numbertoa(v).view(), std::to_string(v));
  }
}

TEST(Dtoa, RoundsAndTrimsAtThePrecision) {
  const struct {
    double value;
    int precision;
    bool round;
    bool trim;
    STR text;
  } cases[] = {
      {0.5, 4, true, true, "0.5"},
      {2.0 / 3, 4, true, true, "0.6667"},
      {1.0, 4, true, true, "1"},
      {-0.00001, 4, true, true, "0"},
      {-0.00001, 4, true, false, "0.0000"},
      {1e20, 4, true, true, "100000000000000000000"},
      {123.456, 2, true, true, "123.46"},
      {123.456, 2, false, true, "123.45"},
      {99.99999, 4, true, true, "100"},
      {99.99999, 4, false, true, "99.9999"},
      {-0.5, 0, true, true, "-1"},
      {-0.5, 0, false, true, "0"},
      {1.0, 4, true, false, "1.0000"},
      {2.5, 0, true, false, "3"},  // no decimals shown: no point
      {0.0, 4, true, true, "0"},
      {0.0, 4, true, false, "0.0000"},
      {1.005, 2, true, true, "1.01"},  // 1.00499999999999989... shows as 1.00500000000000
      {1234567890123456789.0, 4, true, true, "1234567890123460000"},
      {0.1 + 0.2, 15, true, true, "0.3"},
      {1.0 / 3, -1, true, true, "0.333333333333333"},
      {0.00005, 4, true, true, "0.0001"},
      {-123.4, 15, true, true, "-123.4"},
      {2.5, 0, true, true, "3"},
      {1e-5, 15, true, true, "0.00001"},
      {123456789012.345678, 6, true, true, "123456789012.346"},
      {999999999999999.9, 2, true, true, "1000000000000000"},
      // Whole numbers.
      {-0.0, 4, true, true, "0"},
      {-39.0, 2, true, true, "-39"},
      {39.0, 4, false, true, "39"},
      {39.0, 2, true, false, "39.00"},
      {999999999999999.0, 0, true, true, "999999999999999"},
      {-999999999999999.0, 4, true, true, "-999999999999999"},
      {1e15, 4, true, true, "1000000000000000"},
      {2147483648.0, 4, true, true, "2147483648"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(dtoa(c.value, c.precision, c.round, c.trim), c.text)
        << c.value << " at " << c.precision << (c.round ? " round" : "") << (c.trim ? " trim" : "");
}

TEST(Dtoa, ShowsWhatCannotBeANumberPlainly) {
  EXPECT_EQ(dtoa(std::numeric_limits<double>::infinity(), 4), "inf");
  EXPECT_EQ(dtoa(-std::numeric_limits<double>::infinity(), 4), "-inf");
  EXPECT_EQ(dtoa(std::nan(""), 4), "nan");
  EXPECT_EQ(dtoa(1.7976931348623157e308, 0).size(), 309u);
}

TEST(Dtoa, ReadsBackWithinFifteenDigits) {
  std::mt19937_64 random(11);
  for (int i = 0; i < 20000; ++i) {
    const double value =
        std::ldexp(static_cast<double>(random() >> 11), static_cast<int>(random() % 120) - 80);
    const std::string text = dtoa(value, 15);
    const double back = stf(text);
    // Fifteen significant digits, or fifteen decimals when those are fewer.
    EXPECT_LE(std::fabs(back - value), std::max(std::fabs(value) * 1e-14, 1e-15)) << value << " -> " << text;
  }
}

TEST(DecimalPoint, FollowsTheConversionSettingsAndTheLocale) {
  settings().decimal_point = ',';
  EXPECT_EQ(dtoa(1.25, 4), "1,25");
  EXPECT_EQ(stf("-1,5"), -1.5);
  EXPECT_TRUE(stfori("1.5").stop);
  settings().decimal_point = '.';
  testing::FakeTextLocale locale;
  locale.point = "\xC2\xB7";  // a point of two bytes
  EXPECT_EQ(dtoa(1.25, 4),
            "1\xC2\xB7"
            "25");
  EXPECT_EQ(stf("2\xC2\xB7"
                "5"),
            2.5);
  EXPECT_TRUE(
      numform("2\xC2\xB7"
              "5"));
  EXPECT_FALSE(numform("2.5"));
}

TEST(DtoaFixed, AppliesOnlyToLongIntegers) {
  EXPECT_EQ(dtoa_fixed(123456789012345.0, 0, true, true)->view(), "123456789012345");
  EXPECT_EQ(dtoa_fixed(1234567890123456.0, 4, true, true)->view(), "1234567890123460");
  EXPECT_EQ(dtoa_fixed(-123456789012345.0, 0, true, true)->view(), "-123456789012345");
  EXPECT_FALSE(dtoa_fixed(12345678901234.0, 0, true, true));      // fewer than 15 digits
  EXPECT_FALSE(dtoa_fixed(1e17, 0, true, true));                  // longer than 16 bytes
  EXPECT_FALSE(dtoa_fixed(-1234567890123456.0, 0, false, true));  // 17 bytes with its sign
  EXPECT_FALSE(dtoa_fixed(std::nan(""), 0, true, true));
}

TEST(Bigger, GrowsToAPowerOfTwo) {
  std::string buffer(10, 'x');
  std::size_t capacity = 16;
  EXPECT_EQ(bigger(buffer, capacity, 10), 32u);
  EXPECT_EQ(capacity, 32u);
  EXPECT_GE(buffer.capacity(), 32u);
  EXPECT_EQ(bigger(buffer, capacity, 10), 32u);  // room enough now
}

}  // namespace
}  // namespace kestrune
