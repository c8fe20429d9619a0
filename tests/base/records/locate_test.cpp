#include <gtest/gtest.h>

#include "base/records/dynamic_array.h"

namespace kestrune {
namespace {

std::string t(std::string_view readable) {
  std::string out;
  for (const char c : readable) out += c == '^' ? '\xFE' : c == ']' ? '\xFD' : c == '\\' ? '\xFC' : c;
  return out;
}

TEST(Locate, PlacesAmongFieldsValuesAndSubvalues) {
  const struct {
    std::string_view x, array;
    int f, v, s;
    std::string_view order;
    bool found;
    int position;
  } cases[] = {
      {"b", "a^b", 1, 0, 0, "", true, 2},       {"c", "a^b", 1, 0, 0, "", false, 3},
      {"aa", "a^b", 1, 0, 0, "AL", false, 2},   {"b", "a^b^c", 2, 0, 0, "", true, 2},  // starts at field 2
      {"a", "a^b^c", 2, 0, 0, "", false, 4},    {"y", "q^x]y]z", 2, 1, 0, "", true, 2},
      {"y", "x]y\\z", 1, 1, 2, "", false, 2},   {"z", "x]y\\z", 1, 2, 1, "", true, 2},
      {"b", "c]a", 1, 1, 0, "D", false, 2},     {"d", "c]b]a", 1, 1, 0, "DL", false, 1},
      {"9", "1]5]10", 1, 1, 0, "AR", false, 3},  // right-justified: 9 sorts before 10
      {"", "a]", 1, 1, 0, "", true, 2},          // an empty last element is found for an empty x
      {"x", "a]", 1, 1, 0, "", false, 3},       {"x", "a]", 1, 1, 0, "D", false, 1},
      {"", "", 1, 0, 0, "", true, 1},           {"x", "", 1, 0, 0, "", false, 1},
      {"x", "a", 3, 1, 0, "", false, 1},  // no field 3
  };
  for (const auto& c : cases) {
    int position = -1;
    EXPECT_EQ(locate(c.x, t(c.array), c.f, c.v, c.s, c.order, position), c.found) << c.x << " in " << c.array;
    EXPECT_EQ(position, c.position) << c.x << " in " << c.array;
  }
}

TEST(Locate, KeepsTheFieldReachedInTheCache) {
  const std::string array = t("a^x]y^b]c]d");
  FieldCache cache;
  int position = 0;
  EXPECT_TRUE(locate("c", array, 3, 1, 0, "", position, &cache));
  EXPECT_EQ(position, 2);
  EXPECT_EQ(cache.field, 3);
  // Searching an earlier field from the cached one still finds it.
  EXPECT_TRUE(locate("y", array, 2, 1, 0, "", position, &cache));
  EXPECT_EQ(position, 2);
  EXPECT_EQ(cache.field, 2);
}

}  // namespace
}  // namespace kestrune
