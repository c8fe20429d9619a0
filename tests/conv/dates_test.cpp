#include "conv/dates.h"

#include <gtest/gtest.h>

#include <string>

#include "base/time/dates.h"
#include "conv/codes/conversion.h"
#include "conv/locale_time.h"
#include "conv/settings.h"
#include "nls/session/session.h"

namespace kestrune {
namespace {

constexpr int jan_31_2024 = 20485;

TEST(DateConversion, ShowsADayByCode) {
  const struct {
    int day;
    STR code;
    STR expected;
  } cases[] = {
      {jan_31_2024, "D", "31 JAN 2024"},
      {jan_31_2024, "D2/", "01/31/24"},
      {jan_31_2024, "D4/", "01/31/2024"},
      {jan_31_2024, "D-YMD[4,2,2]", "2024-01-31"},
      {jan_31_2024, "DY", "2024"},
      {jan_31_2024, "D2Y", "24"},
      {jan_31_2024, "DMA", "JANUARY"},
      {jan_31_2024, "DMAL", "January"},
      {jan_31_2024, "DWAL", "Wednesday"},
      {jan_31_2024, "DWA", "WEDNESDAY"},
      {jan_31_2024, "DW", "3"},
      {jan_31_2024, "DD", "31"},
      {jan_31_2024, "DM", "1"},
      {jan_31_2024, "DQ", "1"},
      {jan_31_2024, "DJ", "31"},
      {jan_31_2024, "DL", "31 Jan 2024"},
      {jan_31_2024, "D2", "31 JAN 24"},
      {jan_31_2024, "D0", "31 JAN"},
      {jan_31_2024, "D/E", "31/01/2024"},
      {jan_31_2024, "D.DMY", "31.01.2024"},
      {jan_31_2024, "DYMD", "2024 01 31"},
      {jan_31_2024, "D DMAY[,3]", "31 JAN 2024"},
      {jan_31_2024, "d2-", "01-31-24"},
      {jan_31_2024 + 5, "D", "05 FEB 2024"},
      {0, "D", "31 DEC 1967"},
      {1, "D4-", "01-01-1968"},
      {-140608, "D", "31 DEC 1582"},
      {-140607, "D", "11 JAN 1583"},
      {-140607, "DJ", "11"},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(date_oc(c.day, c.code, out), ConvStatus::ok) << c.code;
    EXPECT_EQ(out, c.expected) << c.code << " " << c.day;
  }
  conversion_settings().european_dates = true;
  EXPECT_EQ(oconv("20485", "D4/").text, "31/01/2024");
  conversion_settings().european_dates = false;
}

TEST(DateConversion, ShowsFarAndLeapDaysAlikeByEveryRoute) {
  // Each day by each code, through the code called by name, the general conversion and a
  // conversion read once and applied again, as a report does.
  const struct {
    int day;
    STR code;
    STR expected;
  } cases[] = {
      {0, "D4-", "12-31-1967"},
      {0, "D2/", "12/31/67"},
      {0, "DMDY", "12 31 1967"},
      {0, "D4E", "31 DEC 1967"},
      {0, "D4/E", "31/12/1967"},
      {-1, "D4-", "12-30-1967"},
      {-1, "DW", "6"},
      {1, "D", "01 JAN 1968"},
      {366, "D4-", "12-31-1968"},
      {366, "DJ", "366"},
      {367, "D2/", "01/01/69"},
      {732, "D4-", "01-01-1970"},
      {732, "DWAL", "Thursday"},
      {-24777, "D4-", "02-28-1900"},
      {-24776, "D4-", "03-01-1900"},
      {-24776, "DJ", "60"},
      {11748, "D4-", "02-29-2000"},
      {11749, "D-YMD[4,2,2]", "2000-03-01"},
      {20514, "D4-", "02-29-2024"},
      {20514, "D4", "29 FEB 2024"},
      {20514, "DMAL", "February"},
      {20820, "DJ", "366"},
      {20820, "DQ", "4"},
      {-97824, "D4-", "03-01-1700"},
      {-134349, "D4/E", "29/02/1600"},
      {-140607, "D4-", "01-11-1583"},
      {-140608, "D4-", "12-31-1582"},
      {-200000, "D4-", "05-23-1420"},
      {2933628, "D4-", "12-31-9999"},
      {2933629, "D4-", "01-01-10000"},
      {2933629, "D2/", "01/01/00"},
      {INT32_MAX, "D4-", "07-10-5881578"},
      {INT32_MAX, "DWA", "MONDAY"},
      {20485, "D-YMD[6,3,3]", "002024-001-031"},
      {20485, "DMA[3]", "JAN"},
  };
  for (const auto& c : cases) {
    std::string named;
    EXPECT_EQ(date_oc(c.day, c.code, named), ConvStatus::ok) << c.code;
    EXPECT_EQ(named, c.expected) << c.code << " " << c.day;
    const std::string value = std::to_string(c.day);
    EXPECT_EQ(oconv(value, c.code).text, c.expected) << c.code << " " << c.day;
    const Conversion read = Conversion::parse(c.code);
    std::string applied = "[";
    EXPECT_EQ(read.output(value, applied), ConvStatus::ok) << c.code;
    EXPECT_EQ(applied, "[" + std::string(c.expected)) << c.code << " " << c.day;
  }
}

TEST(DateConversion, ReadsEveryWholeForm) {
  for (STR text :
       {"31 JAN 2024", "01/31/24", "01/31/2024", "2024-01-31", "20240131", "31 January 2024",
        "January 31, 2024", "Wednesday, January 31, 2024", "jan 31 2024", "31-jan-24", "1/31/2024"}) {
    int day = 0;
    EXPECT_EQ(date_ic(text, "D", day), ConvStatus::ok) << text;
    EXPECT_EQ(day, jan_31_2024) << text;
  }
  const struct {
    STR text;
    STR code;
    int day;
  } ordered[] = {
      {"31/01/2024", "D/E", jan_31_2024},
      {"2024 01 31", "DYMD", jan_31_2024},
      {"31.01.24", "D.DMY", jan_31_2024},
      {"01/31/2024", "D/MD", jan_31_2024},
  };
  for (const auto& c : ordered) {
    int day = 0;
    EXPECT_EQ(date_ic(c.text, c.code, day), ConvStatus::ok) << c.text;
    EXPECT_EQ(day, c.day) << c.text;
  }
  for (STR text : {"31 FEB 2024", "29 FEB 2023", "5 JAN 1583", "13/01/2024", "abc", "31 JAN 2024 x",
                   "31 JAN 2024 7", "2024", "123456789", "31 JANX 2024", "01//", "0/0/0"}) {
    int day = 0;
    EXPECT_EQ(date_ic(text, "D", day), ConvStatus::bad_data) << text;
  }
  int day = 0;
  ASSERT_EQ(date_ic("01/31", "D/MD", day), ConvStatus::ok);  // this year
  EXPECT_EQ(calendar_date(day).year, current_year());
  EXPECT_EQ(oconv(std::to_string(day), "D/MD").text, "01/31");
  EXPECT_EQ(iconv("", "D").text, "");
  EXPECT_EQ(iconv("29 FEB 2024", "D").text, "20514");
  EXPECT_TRUE(dateform("2024-01-31"));
  EXPECT_FALSE(dateform("12:30"));
}

TEST(DateConversion, RefusesBadCodesAndValues) {
  for (STR code : {"DZ", "D5", "DYY", "DWY", "DA", "D-YMD[4,2,2", "D-YMD[4,2,2,2]", "DYMDx"}) {
    EXPECT_EQ(oconv("20485", code).status, ConvStatus::bad_code) << code;
    EXPECT_EQ(oconv("20485", code).text, "20485") << code;
  }
  EXPECT_EQ(oconv("abc", "D").status, ConvStatus::bad_data);
  EXPECT_EQ(oconv("abc", "D").text, "abc");
  EXPECT_EQ(oconv("20485.7", "D").text, "31 JAN 2024");
  EXPECT_EQ(oconv("-0.5", "D").text, "30 DEC 1967");  // a fraction belongs to the day it is in
  for (STR day : {"2147483647", "-2147483648"}) EXPECT_EQ(oconv(day, "D").status, ConvStatus::ok) << day;
  for (STR day : {"2147483648", "-2147483649", "99999999999"}) {
    EXPECT_EQ(oconv(day, "D").status, ConvStatus::bad_data) << day;
    EXPECT_EQ(oconv(day, "D").text, day) << day;
  }
  EXPECT_EQ(oconv("", "D").text, "");
}

TEST(DateConversion, PlacesTwoDigitYearsByThePivot) {
  const int saved = conversion_settings().century_pivot;
  EXPECT_EQ(set_century_pivot(1950), 1950);
  int day = 0;
  ASSERT_EQ(date_ic("01/31/49", "D2/", day), ConvStatus::ok);
  EXPECT_EQ(calendar_date(day).year, 2049);
  ASSERT_EQ(date_ic("01/31/50", "D2/", day), ConvStatus::ok);
  EXPECT_EQ(calendar_date(day).year, 1950);
  EXPECT_EQ(set_century_pivot(10000), -1);
  EXPECT_EQ(conversion_settings().century_pivot, 1950);
  EXPECT_EQ(set_century_pivot(30), current_year() - 70);
  conversion_settings().century_pivot = saved;
}

TEST(DateConversion, TheDefaultFormatFollowsDateCodeParse) {
  ASSERT_TRUE(date_code_parse("D2/"));
  EXPECT_EQ(oconv("20485", "D").text, "01/31/24");
  EXPECT_FALSE(date_code_parse("DZ"));
  EXPECT_EQ(oconv("20485", "D").text, "01/31/24");
  ASSERT_TRUE(date_code_parse("D"));
  EXPECT_EQ(oconv("20485", "D").text, "31 JAN 2024");
}

TEST(DateConversion, EveryDayFrom1600To2400ComesBack) {
  int first = 0;
  int last = 0;
  ASSERT_EQ(date_ic("01 JAN 1600", "D", first), ConvStatus::ok);
  ASSERT_EQ(date_ic("31 DEC 2400", "D", last), ConvStatus::ok);
  for (STR text : {"D", "D4/"}) {
    const DateCode code = *DateCode::parse(text);
    std::string shown;
    std::string back;
    for (int day = first; day <= last; ++day) {
      shown.clear();
      back.clear();
      const std::string value = std::to_string(day);
      ASSERT_EQ(code.output(value, shown), ConvStatus::ok) << day;
      ASSERT_EQ(code.input(shown, back), ConvStatus::ok) << shown;
      ASSERT_EQ(back, value) << text << " " << shown;
    }
  }
}

TEST(DateConversion, TakesTheLocalesDateCode) {
  LocaleConventions conventions;
  conventions.time.date_code[0] = "D4-";
  take_time_conventions(conventions);
  EXPECT_EQ(oconv("20485", "D").text, "01-31-2024");
  conventions.time.date_code[0] = "DZ";
  take_time_conventions(conventions);  // refused: the format stays
  EXPECT_EQ(oconv("20485", "D").text, "01-31-2024");
  ASSERT_TRUE(date_code_parse("D"));
}

TEST(DateConversion, GivesTheClockItsTexts) {
  const ConversionDateTimeText text;
  EXPECT_EQ(text.date(jan_31_2024), "31 JAN 2024");
  EXPECT_EQ(text.time_of_day(47109), "13:05:09");
  EXPECT_FALSE(text.locale_conventions());
}

TEST(DateConversion, TheClockFollowsTheLocalesTimeConventionsWhileTheyAreInForce) {
  const ConversionDateTimeText text;
  set_date_time_text(&text);
  LocaleConventions::Time& time = NLSLCGlobal.conventions.time;
  time.date_code[0] = "D4/";
  time.time_code[0] = "MTH";
  NLSLCGlobal.current[locale_category::time].type = CategoryType::strings;
  // Without national language support and locales on, the locale is not in force.
  EXPECT_EQ(text.time_of_day(47109), "13:05:09");
  EXPECT_EQ(timedate().substr(8, 2), "  ");
  NLSon = NLSlcmode = 1;
  EXPECT_TRUE(text.locale_conventions());
  EXPECT_EQ(text.time_of_day(47109), "01:05PM");
  EXPECT_EQ(text.date(jan_31_2024), "01/31/2024");
  const std::string clock = timedate();  // "hh:mmAM mm/dd/yyyy"
  EXPECT_EQ(clock.size(), 7u + 1 + 10) << clock;
  EXPECT_EQ(clock[7], ' ') << clock;
  EXPECT_EQ(clock.substr(14), std::to_string(current_year())) << clock;
  // A locale without its own codes keeps the standard ones.
  time.time_code[0].clear();
  time.date_code[0].clear();
  EXPECT_EQ(text.time_of_day(47109), "13:05:09");
  EXPECT_EQ(text.date(jan_31_2024), "31 JAN 2024");
  NLSon = NLSlcmode = 0;
  NLSLCGlobal.current[locale_category::time].type = CategoryType::none;
  set_date_time_text(nullptr);
}

}  // namespace
}  // namespace kestrune
