// A fetched column's value as its bound variable receives it, by the column's SQL type.

#include "sqlclient/opcodes/values.h"

#include <gtest/gtest.h>

#include <string>

#include "base/process/settings.h"

namespace kestrune {
namespace {

constexpr int character = 1, number = 102;  // the client's types
constexpr int bigint = -5, tinyint = -6, bit = -7, unlisted = 1234;

TEST(ColumnValues, EveryTypeStoresIntoTheVariable) {
  const struct {
    int sql_type, client_type;
    const char* value;
    VarType stored;
  } cases[] = {
      {bigint, number, "9007199254740", VarType::number},
      {bigint, number, "42", VarType::integer},
      {tinyint, number, "7", VarType::integer},
      {bit, number, "1", VarType::integer},
      {bigint, character, "123456789012", VarType::string},
      {unlisted, character, "text", VarType::string},
  };
  for (const auto& c : cases) {
    SQLSTMT statement;
    VAR variable = VAR::of_string("the previous row's");
    SQLCOLUMN column;
    column.variable = &variable;
    column.sql_type = c.sql_type;
    column.client_type = c.client_type;
    column.value = c.value;
    EXPECT_EQ(sqlc_column_to_var(statement, column), 0) << c.sql_type << " " << c.value;
    EXPECT_EQ(variable.type(), c.stored) << c.sql_type << " " << c.value;
    if (variable.type() == VarType::string) {
      EXPECT_EQ(variable.string(), c.value);
    }
  }
}

TEST(ColumnValues, AnUnlistedTypeIsNotANumber) {
  SQLSTMT statement;
  VAR variable = VAR::of_string("kept");
  SQLCOLUMN column;
  column.variable = &variable;
  column.sql_type = unlisted;
  column.client_type = number;
  column.value = "abc";
  // Read as a character type: a number of text that is not one fails its numeric check.
  EXPECT_EQ(sqlc_column_to_var(statement, column), -1);
}

TEST(NumberTexts, DigitsAreCountedAroundTheDecimalPointInForce) {
  const struct {
    char point;
    const char* text;
    int status, integer, total;
  } cases[] = {
      {'.', "  -00123.4500 ", 0, 3, 5},
      {'.', "1.5E2", 0, 3, 3},
      {'.', "12e-1", 0, 1, 2},
      {'.', "1,5", 1, 0, 0},
      {',', "1,25", 0, 1, 3},
      {',', "1.25", 1, 0, 0},
      {'.', "", 1, 0, 0},
      {'.', "1E123", 1, 0, 0},
  };
  const char before = settings().decimal_point;
  for (const auto& c : cases) {
    settings().decimal_point = c.point;
    DigitCount digits;
    EXPECT_EQ(numstr_scan(c.text, digits), c.status) << c.text << " " << c.point;
    if (c.status != 0) continue;
    EXPECT_EQ(digits.integer, c.integer) << c.text;
    EXPECT_EQ(digits.total, c.total) << c.text;
  }
  settings().decimal_point = before;
}

}  // namespace
}  // namespace kestrune
