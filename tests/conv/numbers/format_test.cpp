#include "conv/numbers/format.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrune {
namespace {

const std::string tm(1, mark::text);

struct Case {
  std::string value;
  STR code;
  std::string expected;
  ConvStatus status = ConvStatus::ok;
};

void check(const Case& c, const FormatOptions& options = {}) {
  std::string out = "<";
  EXPECT_EQ(format(c.value, c.code, out, options), c.status) << c.code << " " << c.value;
  EXPECT_EQ(out, "<" + c.expected) << c.code << " " << c.value;
}

TEST(Format, JustifiesFillsAndMasks) {
  const Case cases[] = {
      {"abc", "10L", "abc       "},
      {"abc", "10R", "       abc"},
      {"abc", "10U", "abc       "},
      {"ab", "5.L", "ab..."},
      {"ab", "5*R", "***ab"},
      {"7", "R%3", "007"},
      {"42", "R%5", "00042"},
      {"5", "r%%", "05"},
      {"5", "r#2", " 5"},
      {"abc", "l#6", "abc   "},
      {"0123456789AB", "l#8 #8", "01234567 89AB    "},
      {"123456789", "R(###-##-####)", "123-45-6789"},
      {"1234", "R###\\####", "  1#234"},
      {"abc", "0L", "abc"},
      {"", "3L", "   "},
  };
  for (const Case& c : cases) check(c);
}

TEST(Format, FoldsLongTextWithTextMarks) {
  const Case cases[] = {
      {"abcdefghij", "4L", "abcd" + tm + "efgh" + tm + "ij  "},
      {"abcdefghij", "4R", "abcd" + tm + "efgh" + tm + "  ij"},
      {"abcdefghij", "4U", "abcd" + tm + "efgh" + tm + "ij  "},
      {"the quick brown fox", "10T", "the quick " + tm + "brown fox "},
      {"abcdefghijkl", "5T", "abcde" + tm + "fghij" + tm + "kl   "},
      {"a" + tm + "bc", "3L", "a  " + tm + "bc "},
      {"abcdefg", "R%3", "abc" + tm + "def" + tm + "00g"},
  };
  for (const Case& c : cases) check(c);
}

TEST(Format, NumericFormatsRoundHalvesAwayFromZero) {
  const Case cases[] = {
      {"1234.5", "10R2#10", "   1234.50"},
      {"1234.567", "10R2", "   1234.57"},
      {"123456", "M10R2", "   1234.56"},
      {"-1234.5", "12R2,$", "  -$1,234.50"},
      {"-5", "10R2C", "    5.00CR"},
      {"-5", "10R2E", "    <5.00>"},
      {"-5", "10R2M", "     5.00-"},
      {"-5", "10R2N", "      5.00"},
      {"5", "10R2D", "    5.00DB"},
      {"2.5", "5R0", "    3"},
      {"-2.5", "5R0", "   -3"},
      {"-0.4", "5R0", "    0"},
      {"0.125", "5R2", " 0.13"},
      {"0", "10R2Z", "          "},
      {"1.5E3", "8R1", "  1500.0"},
      {"1234567", "L0,", "1,234,567"},
      {"0.005", "R2T", "0.00"},
  };
  for (const Case& c : cases) check(c);
}

TEST(Format, ReportsBadFormatsAndValues) {
  const Case cases[] = {
      {"abc", "10", "abc", ConvStatus::bad_code},   {"abc", "", "abc", ConvStatus::bad_code},
      {"5", "10LCE", "5", ConvStatus::bad_code},    {"5", "10Labc", "5", ConvStatus::bad_code},
      {"abc", "10R2", "abc", ConvStatus::bad_data}, {"", "10R2", "      0.00"},
  };
  for (const Case& c : cases) check(c);
  // The column builder tries a format on an empty value to know whether it is valid.
  EXPECT_NE(format("", "10").status, ConvStatus::ok);
  EXPECT_EQ(format("", "10L").status, ConvStatus::ok);
}

TEST(Format, TakesTheCallersNumberAndUltixMode) {
  FormatOptions ultix;
  ultix.ultix = true;
  check({"", "10R2", "", ConvStatus::bad_data}, ultix);
  check({"", "10L", "          "}, ultix);  // not numeric: no change

  FormatOptions number;
  number.value_number = 2.5;
  check({"0", "10R2", "      2.50"}, number);
  check({"3", "10R2", "      3.00"}, number);  // only a value that reads as 0 is replaced
  number.value_number = 0.0;
  check({"0", "10R2", "      0.00"}, number);
}

// Two-byte characters (lead bytes 0xC0 to 0xDF), each one column wide.
class TwoByteMeasure final : public TextMeasure {
 public:
  std::size_t character_length(STR text, std::size_t at) const override {
    return (static_cast<unsigned char>(text[at]) & 0xE0) == 0xC0 ? 2 : 1;
  }
  int display_width(STR) const override { return 1; }
};

TEST(Format, PadsByCharactersThroughAMeasure) {
  const TwoByteMeasure measure;
  FormatOptions options;
  options.measure = &measure;
  check({"\xC3\xA9t\xC3\xA9", "5L", "\xC3\xA9t\xC3\xA9  "}, options);
  check({"\xC3\xA9t\xC3\xA9", "2L", "\xC3\xA9t" + tm + "\xC3\xA9 "}, options);
  check({"\xC3\xA9t\xC3\xA9", "5L", "\xC3\xA9t\xC3\xA9"}, {});  // bytes: already 5 wide
}

}  // namespace
}  // namespace kestrune
