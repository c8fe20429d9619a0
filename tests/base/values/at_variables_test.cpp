#include "base/values/at_variables.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

TEST(AtVariables, EveryNameAndAliasFindsItsSlot) {
  int named = 0;
  for (int i = 0; i < at_variable_count; ++i) {
    const AtVariableDef& d = ATdef[static_cast<std::size_t>(i)];
    if (d.name.empty()) continue;
    ++named;
    EXPECT_EQ(find_at_variable(d.name), i) << d.name;
    if (!d.alias.empty()) {
      EXPECT_EQ(find_at_variable(d.alias), i) << d.alias;
    }
  }
  EXPECT_EQ(named, 67);
  const struct {
    STR word;
    int slot;
  } known[] = {{"@WHO", at::who},
               {"@ACCOUNT", at::logname},
               {"@USER.NO", at::userno},
               {"@TERM.TYPE", at::term_type},
               {"@PATH", at::path},
               {"@CASCADE", at::cascade},
               {"@RECCOUNT", 21},
               {"@DF.IOTYPE", 66},
               {"@AUTHORIZATION", at::authorization}};
  for (const auto& k : known) EXPECT_EQ(find_at_variable(k.word), k.slot) << k.word;
  EXPECT_EQ(ATdef[51].flags, 0x300u);
  EXPECT_FALSE(find_at_variable("@who"));
  EXPECT_FALSE(find_at_variable(""));
  EXPECT_FALSE(find_at_variable("@NOSUCH"));
}

TEST(Flavours, KeywordsAndNames) {
  EXPECT_EQ(flavour_of_keyword(600), flavour::piopen);
  EXPECT_EQ(flavour_of_keyword(211), flavour::pick);
  EXPECT_EQ(flavour_of_keyword(1), flavour::ideal);
  EXPECT_EQ(flavour_name(flavour::reality), "REALITY");
  EXPECT_EQ(flavour_name(flavour::piopen), "PI/Open");
  EXPECT_EQ(flavour_name(flavour::ideal), "IDEAL");
}

}  // namespace
}  // namespace kestrune
