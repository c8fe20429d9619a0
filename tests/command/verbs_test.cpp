#include "command/verbs.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

// The groups of verbs enter their rows in whatever order the library was linked; the table still
// comes back in row order, and a name matches only byte for byte.
TEST(VerbTable, RowsComeInTableOrderAndMatchByteForByte) {
  const std::vector<const VerbEntry*> table = verb_table();
  ASSERT_GE(table.size(), 2u);
  for (std::size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1]->row, table[i]->row);
  const VerbEntry* who = find_verb("WHO");
  ASSERT_NE(who, nullptr);
  EXPECT_EQ(who->row, 83);
  EXPECT_EQ(verb_mode(who->handler), '0');
  const VerbEntry* cases = find_verb("CASE");
  ASSERT_NE(cases, nullptr);
  EXPECT_EQ(verb_mode(cases->handler), 'A');
  EXPECT_EQ(find_verb("who"), nullptr);
  EXPECT_EQ(find_verb("WH"), nullptr);
  EXPECT_EQ(find_verb("WHO "), nullptr);
}

}  // namespace
}  // namespace kestrune
