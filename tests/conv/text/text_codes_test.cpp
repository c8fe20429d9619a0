// Character classes, radix, bit strings and floating numbers.
#include <gtest/gtest.h>

#include <string>

#include "conv/codes/conversion.h"
#include "conv/number_text.h"
#include "conv/numbers/bits.h"
#include "conv/numbers/radix.h"
#include "conv/settings.h"
#include "conv/text/text_classes.h"

namespace kestrune {
namespace {

struct Case {
  std::string value;
  STR code;
  std::string expected;
  ConvStatus status = ConvStatus::ok;
};

void check_output(const Case& c) {
  const Converted r = oconv(c.value, c.code);
  EXPECT_EQ(r.text, c.expected) << c.code << " " << c.value;
  EXPECT_EQ(r.status, c.status) << c.code << " " << c.value;
}

void check_input(const Case& c) {
  const Converted r = iconv(c.value, c.code);
  EXPECT_EQ(r.text, c.expected) << c.code << " " << c.value;
  EXPECT_EQ(r.status, c.status) << c.code << " " << c.value;
}

TEST(CharacterClasses, KeepDropAndChangeCase) {
  const Case cases[] = {
      {"abc D\xC3\xA9"
       "f1",
       "MCU",
       "ABC D\xC3\xA9"
       "F1"},
      {"ABC Def", "MCL", "abc def"},
      {"hello wORLD  o'neil", "MCT", "Hello World  O'neil"},
      {"a1b2-c", "MCA", "abc"},
      {"a1b2-c", "MC/A", "12-"},
      {"a1b2-c", "MCN", "12"},
      {"a1b2-c", "MC/N", "ab-c"},
      {"a1b2-c", "MCB", "a1b2c"},
      {"a1b2-c", "MC/B", "-"},
      {"a\x01"
       "b\x7F",
       "MCP", "a^001b^127"},
      {"abc", "mcu", "ABC"},
      {"abc", "MCZ", "abc", ConvStatus::bad_code},
  };
  for (const Case& c : cases) {
    check_output(c);
    check_input(c);  // the same both ways
  }
  conversion_settings().capitalise_switch = 1;
  check_output({"hello wORLD", "MCT", "Hello WORLD"});
  conversion_settings().capitalise_switch = 0;
}

TEST(TextHelpers, MakeNonPrintingVisibleAndRaiseMarks) {
  EXPECT_EQ(np_conv(std::string("L\xFF") + "ab\x1B"), "L^255ab^027");
  std::string id = std::string("a") + mark::value + mark::subvalue + mark::segment;
  ZEraise(id);
  EXPECT_EQ(id, std::string("a") + mark::field + mark::value + mark::segment);
  std::string low = "\xF8\xFA\xFB\xFE\xFF";
  ZEraise_marks(low);
  EXPECT_EQ(low, "\xF8\xFA\xFC\xFF\xFF");
}

TEST(Radix, NumbersInHexOctalAndBinary) {
  const Case out[] = {
      {"255", "MX", "FF"},
      {"-1", "MX", "FFFFFFFF"},
      {"4294967295", "MX", "FFFFFFFF"},
      {"0", "MX", "0"},
      {"8", "MO", "10"},
      {"5", "MB", "101"},
      {"FF", "XD", "255"},
      {"4294967296", "MX", "4294967296", ConvStatus::bad_data},
      {"12.5", "MX", "12.5", ConvStatus::bad_data},
      {"5", "MX2", "5", ConvStatus::bad_code},
      {std::string("AB") + mark::field, "MX0C", "4142FE"},
      {"AB", "mx0c", "4142"},
      {"A", "MO0C", "101"},
      {"A", "MB0C", "01000001"},
  };
  for (const Case& c : out) check_output(c);
  const Case in[] = {
      {"ff", "MX", "255"},
      {"FFFFFFFF", "MX", "4294967295"},
      {"101", "MB", "5"},
      {"17", "MO", "15"},
      {"255", "XD", "FF"},
      {"G", "MX", "G", ConvStatus::bad_data},
      {"100000000", "MX", "100000000", ConvStatus::bad_data},
      {"4142", "MX0C", "AB"},
      {"414", "MX0C", "414", ConvStatus::bad_data},
      {"4G", "MX0C", "4G", ConvStatus::bad_data},
      {"01000001", "MB0C", "A"},
      {"401", "MO0C", "401", ConvStatus::bad_data},  // above one byte
  };
  for (const Case& c : in) check_input(c);
}

TEST(Radix, HelperFunctions) {
  std::string out;
  EXPECT_EQ(dtx("255", out), ConvStatus::ok);
  EXPECT_EQ(out, "FF");
  out.clear();
  EXPECT_EQ(dtx("-1", out), ConvStatus::ok);
  EXPECT_EQ(out, "FFFFFFFF");
  out.clear();
  EXPECT_EQ(dtx("12.5", out), ConvStatus::bad_data);
  EXPECT_EQ(out, "12.5");
  EXPECT_EQ(xtd("ff"), "255");
  EXPECT_EQ(xtd("7fffffffffffffff"), "9223372036854775807");
  EXPECT_EQ(xtd("xyz"), std::nullopt);
  EXPECT_EQ(xtd(""), std::nullopt);
  EXPECT_EQ(xtd("10000000000000000"), std::nullopt);
  EXPECT_EQ(otd("777"), 511);
  EXPECT_EQ(otd("8"), std::nullopt);
  out.clear();
  mx0c_oc("\x01\xAB", out);
  EXPECT_EQ(out, "01AB");
}

TEST(BitStrings, InternalFormCountsItsBits) {
  const Case in[] = {
      {"10110", "BB", "B01"},
      {"1010", "BB", "A4"},
      {"1f", "BX", "1F,"},
      {"X'1F'", "BP", "1F,"},
      {"B'101'", "BP", "A3"},
      {"101", "B", "A3"},
      {"x'0a'", "B", "0A,"},
      {"102", "BB", "102", ConvStatus::bad_data},
      {"1G", "BX", "1G", ConvStatus::bad_data},
      {"B'12'", "BP", "B'12'", ConvStatus::bad_data},
  };
  for (const Case& c : in) check_input(c);
  const Case out[] = {
      {"B01", "BB", "10110"},
      {"B01", "BX", "B0"},
      {"1F,", "B", "1F"},
      {"B01", "B", "10110"},
      {"1F,", "BP", "X'1F'"},
      {"B01", "BP", "B'10110'"},
      {"1F,", "BB", "00011111"},
      {"ZZ", "BX", "ZZ", ConvStatus::bad_data},
      {"B5", "BB", "B5", ConvStatus::bad_data},
      {"B01", "BQ", "B01", ConvStatus::bad_code},
  };
  for (const Case& c : out) check_output(c);
  EXPECT_EQ(bit_string_length("B01"), 5u);
  EXPECT_EQ(bit_string_length("1F,"), 8u);
  EXPECT_EQ(bit_string_length("A4"), 4u);
  EXPECT_EQ(bitstr_bin_oc("A3"), "101");
  EXPECT_EQ(bitstr_bin_oc("A"), std::nullopt);
}

TEST(FloatingNumbers, ExactOnTheDigits) {
  const Case out[] = {
      {"1.5E3", "Q", "1500"},
      {"1.5E3", "QX", "1500"},
      {"3.14159", "Q2", "3.14"},
      {"2.5", "Q0", "3"},
      {"1500", "QE", "1.5E3"},
      {"0.00123", "Q2E", "1.23E-3"},
      {"9.96", "Q1E", "1.0E1"},
      {"-0.0", "Q", "0"},
      {"1e-2", "Q", "0.01"},
      {"abc", "Q", "abc", ConvStatus::bad_data},
      {"1", "QZ", "1", ConvStatus::bad_code},
  };
  for (const Case& c : out) check_output(c);
  check_input({"1.5e3", "QX", "1500"});
  check_input({"-2.50", "Q", "-2.5"});
  check_input({"1e", "Q", "1e", ConvStatus::bad_data});
}

TEST(NumericScan, GivesTheCanonicalDigits) {
  const struct {
    STR text;
    int flags;
    STR digits;
    bool negative;
    int decimals;
  } cases[] = {
      {" +007.50 ", 0, "7.5", false, 1},
      {"-0.50", 0, ".5", true, 1},
      {"100", 0, "100", false, 0},
      {"1.0", 0, "1", false, 0},
      {"-0", 0, "0", false, 0},
      {"0.000", 0, "0", false, 0},
      {"", scan::warn, "0", false, 0},
      {"abc", 0, "0", false, 0},
      {"1.2.3", 0, "0", false, 0},
      {"1.50", scan::keep_zeros, "1.50", false, 2},
      {"1.23456", scan::cut_to_precision, "1.2345", false, 4},
  };
  for (const auto& c : cases) {
    bool negative = true;
    int decimals = -1;
    EXPECT_EQ(numeric_scan(c.text, negative, decimals, c.flags), c.digits) << c.text;
    EXPECT_EQ(negative, c.negative) << c.text;
    EXPECT_EQ(decimals, c.decimals) << c.text;
  }
  bool negative = false;
  int decimals = 0;
  EXPECT_EQ(numeric_scan("1.23456", negative, decimals, scan::cut_to_precision, 2), "1.23");
}

}  // namespace
}  // namespace kestrune
