#include "conv/codes/conversion.h"

#include "base/process/text_locale.h"
#include "conv/number_text.h"
#include "conv/settings.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace kestrune {
namespace {

struct Case {
  STR value;
  STR code;
  STR expected;
  ConvStatus status = ConvStatus::ok;
};

TEST(MaskedDecimal, OutputScalesAndRoundsOnTheDigits) {
  const Case cases[] = {
      {"123456", "MD2", "1234.56"},
      {"123456", "MD2,", "1,234.56"},
      {"123456", "MD2,$", "$1,234.56"},
      {"1234", "MD0", "1234"},
      {"1234", "MD", "1234"},
      {"123456", "MD22", "1234.56"},
      {"123456", "MD21", "12345.60"},
      {"123456", "MD12", "1234.6"},
      {"125", "MD12", "1.3"},
      {"-125", "MD12", "-1.3"},
      {"124", "MD12", "1.2"},
      {"-4", "MD1", "-0.4"},
      {"-4", "MD01", "0"},
      {"99999999999999999999995", "MD11", "9999999999999999999999.5"},
      {"99999999999999999999995", "MD01", "10000000000000000000000"},
      {"99999999999999999999995", "MD02", "1000000000000000000000"},
      {"12.5", "MD2", "0.13"},
      {"-123456", "MD2", "-1234.56"},
      {"-123456", "MD2C", "1234.56CR"},
      {"123456", "MD2D", "1234.56DB"},
      {"-5", "MD2B", "0.05DB"},
      {"-123456", "MD2E", "<1234.56>"},
      {"-123456", "MD2M", "1234.56-"},
      {"-123456", "MD2N", "1234.56"},
      {"0", "MD2Z", ""},
      {"123456", "MD2#10", "   1234.56"},
      {"123456", "ML2#10", "1234.56   "},
      {"123456", "MR2*10", "***1234.56"},
      {"123456", "MR2%10", "0001234.56"},
      {"123456", "MD2$F#12", "$    1234.56"},
      {"123456", "MD2F", "$1234.56"},
      {"0", "MD2FZ#6", "      "},
      {"123456", "md2,$", "$1,234.56"},
      {"1234567", "MD2,[EUR ,.,\\,, net]", "EUR 12.345,67 net"},
      {"", "MD2", ""},
      {"abc", "MD2", "abc", ConvStatus::bad_data},
      {"12a", "MD2", "12a", ConvStatus::bad_data},
      {"123", "MD2CE", "123", ConvStatus::bad_code},
      {"123", "MD2[x", "123", ConvStatus::bad_code},
  };
  for (const Case& c : cases) {
    const Converted r = oconv(c.value, c.code);
    EXPECT_EQ(r.text, c.expected) << c.code << " " << c.value;
    EXPECT_EQ(r.status, c.status) << c.code << " " << c.value;
  }
}

// A whole number in a style of no decimals comes out as it went in when it is written plainly,
// and is read as a number otherwise: leading zeros and a plus sign go, "-0" is 0, and the
// style's own options still apply.
TEST(MaskedDecimal, WholeNumbersInAPlainStyle) {
  const Case cases[] = {
      {"0", "MD0", "0"},
      {"7", "MD0", "7"},
      {"-7", "MD0", "-7"},
      {"123456789012345678901234567890", "MD0", "123456789012345678901234567890"},
      {"-2147483648", "MD", "-2147483648"},
      {"42", "MR0", "42"},
      {"007", "MD0", "7"},
      {"-007", "MD0", "-7"},
      {"-0", "MD0", "0"},
      {"+5", "MD0", "5"},
      {" 5", "MD0", "5"},
      {"5.5", "MD0", "6"},
      {"1E3", "MD0", "1000"},
      {"-", "MD0", "-", ConvStatus::bad_data},
      {"0", "MD0Z", ""},
      {"12345", "MD0,", "12,345"},
      {"-5", "MD0C", "5CR"},
      {"-5", "MD0E", "<5>"},
      {"5", "MD0$", "$5"},
      {"5", "MD0#4", "   5"},
      {"5", "MD1", "0.5"},
      {"5", "MD10", "5.0"},
  };
  for (const Case& c : cases) {
    const Converted r = oconv(c.value, c.code);
    EXPECT_EQ(r.text, c.expected) << c.code << " " << c.value;
    EXPECT_EQ(r.status, c.status) << c.code << " " << c.value;
  }
}

// A counted position lays out as that many single positions, whatever the text's length and
// the justification; a long count costs only the output it lays.
TEST(MaskedDecimal, CountedPositionsLayOutAsTheirSingleForms) {
  for (const char* justify : {"MD2", "ML2", "MR2"}) {
    for (const char* value : {"5", "123456", "-98765432101", "12345678901234567890"}) {
      const std::string counted = std::string(justify) + "#3-*4-%5";
      const std::string single = std::string(justify) + "###-****-%%%%%";
      EXPECT_EQ(oconv(value, counted).text, oconv(value, single).text) << counted << " " << value;
    }
  }
  const std::string vm = "\xFD";
  std::string values, expected;
  for (int i = 0; i < 100; ++i) {
    values += (i ? vm : "") + std::to_string(i + 100);
    const std::string shown =
        std::to_string(i / 100 + 1) + "." + std::to_string(i % 100 / 10) + std::to_string(i % 10);
    expected += (i ? vm : "") + std::string(100000 - shown.size(), ' ') + shown;
  }
  const Converted r = oconv(values, "MD2#100000");
  EXPECT_EQ(r.status, ConvStatus::ok);
  EXPECT_TRUE(r.text == expected) << r.text.size() << " bytes, " << expected.size() << " expected";
}

TEST(MaskedDecimal, InputReadsWhatOutputWrites) {
  const Case cases[] = {
      {"12.5", "MD2", "1250"},
      {"$1,234.56", "MD2,$", "123456"},
      {"1234.56", "MD2", "123456"},
      {"1234.56CR", "MD2C", "-123456"},
      {"<1234.56>", "MD2E", "-123456"},
      {"1234.56-", "MD2M", "-123456"},
      {"   1234.56", "MD2#10", "123456"},
      {"***1234.56", "MR2*10", "123456"},
      {"12.5", "MD0", "13"},
      {"12.5", "MD00", "13"},
      {"-12.5", "MD0", "-13"},
      {"12.345", "MD2", "1235"},
      {"1234.6", "MD12", "123460"},
      {"123.4567", "MD42", "12345.67"},
      {"-0.001", "MD2", "0"},
      {"EUR 12.345,67 net", "MD2,[EUR ,.,\\,, net]", "1234567"},
      {"", "MD2", ""},
      {"12,5x", "MD2", "12,5x", ConvStatus::bad_data},
      {"1.2.3", "MD2", "1.2.3", ConvStatus::bad_data},
  };
  for (const Case& c : cases) {
    const Converted r = iconv(c.value, c.code);
    EXPECT_EQ(r.text, c.expected) << c.code << " " << c.value;
    EXPECT_EQ(r.status, c.status) << c.code << " " << c.value;
  }
}

TEST(MaskedDecimal, FollowTheNumberConventions) {
  const NumberConventions saved = conversion_settings().numbers;
  date_locale_setup({",", ".", "EUR"});
  EXPECT_EQ(oconv("123456", "MD2").text, "1234,56");
  EXPECT_EQ(oconv("123456", "MD2,$").text, "EUR1.234,56");
  EXPECT_EQ(iconv("EUR1.234,56", "MD2,$").text, "123456");
  EXPECT_EQ(iconv("12,5", "MD2").text, "1250");
  bool negative = false;
  int decimals = 0;
  EXPECT_EQ(numeric_scan("-1,50", negative, decimals, 0), "1,5");
  EXPECT_TRUE(negative);
  EXPECT_EQ(decimal_point(), ",") << "number texts share the conversions' decimal point";
  date_locale_setup(saved);
  EXPECT_EQ(decimal_point(), ".");
}

TEST(MaskedDecimal, RandomAmountsComeBackThroughOutputAndInput) {
  std::mt19937_64 random(20485);
  const STR codes[] = {"MD2", "MD2,$", "MD2C", "MD2E", "MD0,", "MR2*16", "MD4M"};
  for (int i = 0; i < 20000; ++i) {
    const long long magnitude = static_cast<long long>(random() % 10000000000000ULL);
    const long long amount = (random() & 1) ? -magnitude : magnitude;
    const std::string value = std::to_string(amount);
    for (STR code : codes) {
      const Converted shown = oconv(value, code);
      ASSERT_EQ(shown.status, ConvStatus::ok) << code << " " << value;
      const Converted back = iconv(shown.text, code);
      ASSERT_EQ(back.status, ConvStatus::ok) << code << " " << shown.text;
      ASSERT_EQ(back.text, value) << code << " " << shown.text;
    }
  }
}

}  // namespace
}  // namespace kestrune
