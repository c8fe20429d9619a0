#include "conv/times.h"

#include <gtest/gtest.h>

#include <string>

#include "conv/codes/conversion.h"

namespace kestrune {
namespace {

TEST(TimeConversion, ShowsTheClockByCode) {
  const struct {
    STR value;
    STR code;
    STR expected;
  } cases[] = {
      {"47109", "MT", "13:05"},
      {"47109", "MTS", "13:05:09"},
      {"47109", "MTH", "01:05PM"},
      {"47109", "MTHS", "01:05:09PM"},
      {"47109", "MTHL", "01:05pm"},
      {"47109", "mths", "01:05:09PM"},
      {"47109", "MT.", "13.05"},
      {"0", "MTH", "12:00AM"},
      {"43200", "MTH", "12:00PM"},
      {"86400", "MTS", "00:00:00"},
      {"-1", "MTS", "23:59:59"},
      {"3600.9", "MTS", "01:00:00"},
      {"", "MTS", ""},
  };
  for (const auto& c : cases) {
    const Converted r = oconv(c.value, c.code);
    EXPECT_EQ(r.text, c.expected) << c.code << " " << c.value;
    EXPECT_EQ(r.status, ConvStatus::ok) << c.code;
  }
  EXPECT_EQ(oconv("abc", "MTS").status, ConvStatus::bad_data);
  EXPECT_EQ(oconv("abc", "MTS").text, "abc");
  EXPECT_EQ(oconv("1", "MTX").status, ConvStatus::bad_code);
  EXPECT_EQ(oconv("1", "MT:x").status, ConvStatus::bad_code);
}

TEST(TimeConversion, ReadsTimesStrictly) {
  const struct {
    STR text;
    int seconds;  // -1: not a time
  } cases[] = {
      {"13:05", 47100}, {"13:05:09", 47109}, {"01:05PM", 47100}, {"1:05 pm", 47100}, {"12:00AM", 0},
      {"12AM", 0},      {"12:30", 45000},    {"13", 46800},      {"1p", 46800},      {"23:59:59", 86399},
      {"24:00", -1},    {"13:60", -1},       {"13PM", -1},       {"0AM", -1},        {"1:2:3:4", -1},
      {"12:30x", -1},   {"12:", -1},         {":30", -1},        {"123:00", -1},     {"abc", -1},
  };
  for (const auto& c : cases) {
    int seconds = -1;
    const ConvStatus s = time_ic(c.text, "MTS", seconds);
    if (c.seconds < 0) {
      EXPECT_EQ(s, ConvStatus::bad_data) << c.text;
    } else {
      EXPECT_EQ(s, ConvStatus::ok) << c.text;
      EXPECT_EQ(seconds, c.seconds) << c.text;
    }
  }
  EXPECT_TRUE(timeform("12:30"));
  EXPECT_FALSE(timeform("2024-01-31"));
  int seconds = 0;
  EXPECT_EQ(time_ic("12:30", "XX", seconds), ConvStatus::bad_code);
}

TEST(TimeConversion, EverySecondOfADayComesBack) {
  const TimeCode code = *TimeCode::parse("MTS");
  std::string shown;
  std::string back;
  for (int s = 0; s < 86400; ++s) {
    shown.clear();
    back.clear();
    ASSERT_EQ(code.output(std::to_string(s), shown), ConvStatus::ok);
    ASSERT_EQ(code.input(shown, back), ConvStatus::ok) << shown;
    ASSERT_EQ(back, std::to_string(s)) << shown;
  }
}

}  // namespace
}  // namespace kestrune
