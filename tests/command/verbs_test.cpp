#include "command/verbs.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

int verb_first() { return 1; }
int verb_second(std::span<const std::string> words) { return static_cast<int>(words.size()); }

// Rows entered out of order still come back in table order, and lookup is exact. The test takes
// the rows of LISTU and PASSWD, which the system does not have.
const VerbRows test_rows{{{85, "TEST.SECOND", verb_second}, {84, "TEST.FIRST", verb_first}}};

TEST(VerbTable, RowsComeInTableOrderAndMatchByteForByte) {
  const std::vector<const VerbEntry*> table = verb_table();
  ASSERT_GE(table.size(), 2u);
  for (std::size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1]->row, table[i]->row);
  ASSERT_NE(find_verb("TEST.FIRST"), nullptr);
  EXPECT_EQ(find_verb("TEST.FIRST")->row, 84);
  EXPECT_EQ(verb_mode(find_verb("TEST.SECOND")->handler), 'A');
  EXPECT_EQ(find_verb("test.first"), nullptr);
  EXPECT_EQ(find_verb("TEST.FIRS"), nullptr);
}

}  // namespace
}  // namespace kestrune
