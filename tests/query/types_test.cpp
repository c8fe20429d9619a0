#include <gtest/gtest.h>

#include "query/model/column.h"
#include "query/model/sql_types.h"

namespace kestrune {
namespace {

TEST(SqlTypeText, ParsesAbbreviatedNamesWithTheirNumbers) {
  const struct {
    STR text;
    sql_type_code code;
    std::int32_t length;
    std::int16_t scale;
    STR conversion;
  } cases[] = {
      {"DEC,7,2", sql_type_code::decimal, 7, 2, "MD2"},
      {"NUM,7,2", sql_type_code::decimal, 7, 2, "MD2"},
      {"DEC,7", sql_type_code::integer, 7, 0, ""},
      {"VARB", sql_type_code::bit_varying, 2032, 0, ""},
      {"NV,0", sql_type_code::nvarchar, 254, 0, ""},
      {"nc,5", sql_type_code::national_char, 5, 0, ""},
      {"VARCHAR,0", sql_type_code::varchar, 254, 0, ""},
      {"CHAR", sql_type_code::character, 1, 0, ""},
      {"FLOAT,20", sql_type_code::float_, 15, 0, ""},
      {"FLOAT,7", sql_type_code::float_, 7, 0, ""},
      {"SMALLINT", sql_type_code::smallint, 5, 0, ""},
      {"DOUBLE", sql_type_code::double_precision, 0, 0, ""},
      {"DATE", sql_type_code::date, 0, 0, ""},
      {"TIME", sql_type_code::time, 0, 0, ""},
      {"BIT,9999", sql_type_code::bit, 2032, 0, ""},
      {"XYZ", sql_type_code::none, 0, 0, ""},
  };
  for (const auto& c : cases) {
    std::string conversion;
    const ParsedSqlType t = sqltype_parse(c.text, conversion);
    EXPECT_EQ(t.code, c.code) << c.text;
    EXPECT_EQ(t.length, c.length) << c.text;
    EXPECT_EQ(t.scale, c.scale) << c.text;
    EXPECT_EQ(conversion, c.conversion) << c.text;
  }
  std::string given = "MD3";
  sqltype_parse("DEC,7,2", given);
  EXPECT_EQ(given, "MD3") << "a conversion already given stays";
}

TEST(SqlTypeConversion, GivesTheCodesOfEachType) {
  const struct {
    SqlTypeRecord type;
    STR conversion, format;
    std::int32_t length;
  } cases[] = {
      {{sql_type_code::decimal, 5, 2, true}, "MD22", "6R", 5},
      {{sql_type_code::decimal, 0, 0, false}, "MD00", "10R", 9},
      {{sql_type_code::numeric, 0, 3, false}, "MD33", "10R", 8},
      {{sql_type_code::integer, 0, 0, false}, "MD0", "10R", 0},
      {{sql_type_code::character, 12, 0, true}, "", "12L", 12},
      {{sql_type_code::float_, 15, 0, true}, "QX", "16R", 15},
      {{sql_type_code::double_precision, 0, 0, false}, "QX", "30R", 0},
      {{sql_type_code::varchar, 254, 0, true}, "", "10T", 254},
      {{sql_type_code::date, 0, 0, false}, "D", "11R", 0},
      {{sql_type_code::time, 0, 0, false}, "MTS", "8R", 0},
  };
  for (const auto& c : cases) {
    query_column column;
    sql_type_conversion(c.type, column);
    EXPECT_EQ(column.conversion, c.conversion) << sql_type_name(c.type.code);
    EXPECT_EQ(column.text, c.format) << sql_type_name(c.type.code);
    EXPECT_EQ(column.sql_length, c.length) << sql_type_name(c.type.code);
  }
}

TEST(SqlTypeLimits, RefuseTypesOutsideTheirRange) {
  const struct {
    SqlTypeRecord type;
    bool ok;
  } cases[] = {
      {{sql_type_code::character, 0, 0, false}, true},   {{sql_type_code::character, 255, 0, true}, false},
      {{sql_type_code::varchar, 65536, 0, true}, false}, {{sql_type_code::float_, 0, 0, true}, false},
      {{sql_type_code::decimal, 0, 0, true}, false},     {{sql_type_code::decimal, 10, 10, true}, false},
      {{sql_type_code::decimal, 3, 5, true}, false},     {{sql_type_code::decimal, 9, 9, true}, true},
  };
  for (auto c : cases)
    EXPECT_EQ(sql_type_record_check(c.type), c.ok) << sql_type_name(c.type.code) << c.type.length;
  SqlTypeRecord absent{sql_type_code::varchar, 0, 0, false};
  ASSERT_TRUE(sql_type_record_check(absent));
  EXPECT_EQ(absent.length, 254);
}

TEST(FormatCodes, JustificationIsTheFirstLetterOutsideQuotes) {
  const struct {
    STR format;
    char justification;
    int width;
  } cases[] = {{"10L", 'L', 10},   {"8R", 'R', 8}, {"12T", 'L', 12},      {"5U", 'U', 5},
               {"'R'10L", 'L', 0}, {"", 'L', 0},   {"20\"LR\"R", 'R', 20}};
  for (const auto& c : cases) {
    EXPECT_EQ(format_justification(c.format), c.justification) << c.format;
    EXPECT_EQ(format_width(c.format), c.width) << c.format;
  }
}

}  // namespace
}  // namespace kestrune
