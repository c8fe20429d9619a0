#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "base/process/settings.h"
#include "base/text/collate.h"

namespace kestrune {
namespace {

TEST(Comp, RightJustifiedComparesNumbersByValue) {
  const struct {
    std::string left, right;
    int expected;
  } cases[] = {
      {"A10", "A9", 1},    {"A9", "A10", -1},   {"-5", "3", -1},  {"3", "-5", 1}, {"-10", "-9", -1},
      {"-9", "-10", 1},    {"007", "7", 0},     {"+3", "3", 0},   {"10", "9", 1}, {"9", "10", -1},
      {"1.5", "1.25", -1},  // digit runs, not decimals: 5 before 25
      {"AB", "AC", -1},    {"A", "AB", -1},     {"", "", 0},      {"", "A", -1},  {"A", "", 1},
      {"5", "A", -1},      {"A", "5", 1},       {"A5", "AB", -1}, {"-", "-1", 1}, {"-A", "-B", -1},
      {"00", "0", 0},      {"X-2", "X-10", -1},  // a "-" inside the key is an ordinary byte
      {"-1A", "-1B", -1},                        // after the first number the reversal no longer applies
      {"\xFE", "z", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(comp(c.left, c.right, Justify::right), c.expected) << c.left << " : " << c.right;
  }
}

TEST(Comp, OtherJustifications) {
  EXPECT_EQ(comp("ZZ", "AAA", Justify::shorter_first), -1);
  EXPECT_EQ(comp("AB", "AA", Justify::shorter_first), 1);
  EXPECT_EQ(comp("ZZ", "AAA", Justify::left), 1);
  EXPECT_EQ(comp("A10", "A9", Justify::left), -1);
  EXPECT_EQ(comp("", "A", Justify::left), -1);
  EXPECT_EQ(comp("\xFE", "z", Justify::left), 1);  // bytes compare unsigned
  EXPECT_EQ(comp("abc", "abc", Justify::left), 0);
}

TEST(Comp, RightJustifiedIsAnOrder) {
  // Sorting random keys with it must give a consistent order: antisymmetric and transitive.
  std::mt19937 random(3);
  const std::string alphabet = "0129-+AZ.";
  std::vector<std::string> keys;
  for (int i = 0; i < 300; ++i) {
    std::string key;
    for (int n = static_cast<int>(random() % 5); n > 0; --n) key += alphabet[random() % alphabet.size()];
    keys.push_back(key);
  }
  for (const auto& a : keys) {
    for (const auto& b : keys)
      ASSERT_EQ(comp(a, b, Justify::right), -comp(b, a, Justify::right)) << a << " " << b;
  }
  std::sort(keys.begin(), keys.end(),
            [](const std::string& a, const std::string& b) { return comp(a, b, Justify::right) < 0; });
  for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
    for (std::size_t j = i + 1; j < keys.size(); ++j) {
      ASSERT_LE(comp(keys[i], keys[j], Justify::right), 0) << keys[i] << " " << keys[j];
    }
  }
}

// A collation that orders by reversed bytes, so that its use shows.
class ReversedCollation final : public Collation {
 public:
  int compare(STR left, STR right, int) const override { return -left.compare(right); }
  bool active() const override { return true; }
  int collate(STR left, STR right, bool ascending) const override {
    ++collated;
    const int r = left.compare(right) > 0 ? -1 : left.compare(right) < 0 ? 1 : 0;
    return ascending ? r : -r;
  }
  mutable int collated = 0;
};

TEST(Comp, TheLocaleCollatesWhereItIsInForce) {
  ReversedCollation reversed;
  set_collation(&reversed);
  const int left = comp("A", "B", Justify::left);
  const int right_text = comp("A", "B", Justify::right);
  const int right_numbers = comp("9", "10", Justify::right);  // a digit first: never the locale
  const int negative = comp("-9", "-10", Justify::right);
  const int key = compare("A", "B", 0);
  set_collation(nullptr);
  EXPECT_EQ(left, 1);
  EXPECT_EQ(right_text, 1);
  EXPECT_EQ(reversed.collated, 1);
  EXPECT_EQ(right_numbers, -1);
  EXPECT_EQ(negative, 1);
  EXPECT_EQ(key, 1);
}

TEST(Compare, NumbersByValueAndTheRestAsText) {
  const struct {
    std::string left, right;
    int mode, expected;
  } cases[] = {
      {"10", "9", 0, 1},
      {"9", "10", 0, -1},
      {"A", "9", 0, 1},
      {"10", "10.0", 0, 0},
      {"2.5", "10", 0, -1},
      {"-3", "2", 0, -1},
      {"1e2", "99", 0, 1},
      {"", "5", 0, -1},
      {"", "5", 1, -1},
      {"", "-5", 1, -1},  // "-5" does not begin with a digit: as text
      {"5", "", 1, 1},
      {"", "0", 1, 0},
      {"", "", 1, 0},
      {"abc", "abd", 0, -1},
      {"1.00000000001", "1", 0, 0},  // the difference is below the smallest that counts
      {"1.0000000001", "1", 0, 1},
      {"1.001", "1", 0, 1},
      {"1.00001", "1", 8, 0},  // equal as shown at 4 places
      {"1.001", "1", 8, 1},
      {"2147483647", "-2147483647", 0, 1},
      {"12A", "12", 0, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare(c.left, c.right, c.mode), c.expected)
        << c.left << " : " << c.right << " mode " << c.mode;
  }
}

TEST(CompoundKey, PartByPart) {
  const std::string tm = "\xFB";
  EXPECT_EQ(compound_key_compare("A", "B", 1, 0), -1);
  EXPECT_EQ(compound_key_compare("A", "B", 1, 2), 1);  // reversed
  EXPECT_EQ(compound_key_compare("10", "9", 1, 0), -1);
  EXPECT_EQ(compound_key_compare("10", "9", 1, 1), 1);  // by value
  EXPECT_EQ(compound_key_compare("10", "9", 1, 3), -1);
  EXPECT_EQ(compound_key_compare("A" + tm + "10", "A" + tm + "9", 2, 0b0100), 1);
  EXPECT_EQ(compound_key_compare("A" + tm + "10", "A" + tm + "9", 2, 0b1100), -1);
  EXPECT_EQ(compound_key_compare("A" + tm + "10", "A" + tm + "9", 1, 0b0100), 0);  // one part only
  EXPECT_EQ(compound_key_compare("A", "A" + tm + "B", 2, 0), -1);  // key 1 has no further part
  EXPECT_EQ(compound_key_compare("A" + tm + "B", "A", 2, 0), 1);
  EXPECT_EQ(compound_key_compare("B" + tm + "A", "A" + tm + "B", 2, 0), 1);
  EXPECT_EQ(compound_key_compare("A" + tm, "A" + tm, 3, 0), 0);
  EXPECT_EQ(compound_key_compare("x", "y", 0, 0), 0);
  EXPECT_EQ(compound_key_compare("", "", 40, ~0ull), 0);
}

}  // namespace
}  // namespace kestrune
