// WITH and WHEN phrases and PICK-style comparisons parsed into condition trees.

#include <gtest/gtest.h>

#include "base/text/string_functions.h"
#include "base/text/strings.h"
#include "query/retrieval_fixture.h"

namespace kestrune::testing {
namespace {

// A tree as text: a leaf is field number, operator and value ("2=Oslo", "2<3" against field 3);
// connectives are AND(...), OR(...), NOT(...); the FALSE node is F.
std::string show(const query_node* n) {
  if (!n) return "T";
  if (is_false(n) && n->is_leaf()) return "F";
  if (n->is_leaf()) {
    static const char* ops[] = {
        "?",      ">", "=",        ">=",          "<", "#", "<=", " MATCHES ", " NOT MATCHES ",
        " SAID ", "",  " IS NULL", " IS NOT NULL"};
    const int op = static_cast<int>(n->op);
    std::string out = std::to_string(n->binding ? n->binding->field_number() : -9);
    out += op >= 0 && op <= 12 ? ops[op] : "?";
    if (n->first)
      out += "@" + std::to_string(n->first->binding ? n->first->binding->field_number() : -9);
    else if (n->op != pred_op::is_null && n->op != pred_op::is_not_null)
      out += n->value;
    if (n->block_mode) out += "!";
    return out;
  }
  if (n->is_not()) return "NOT(" + show(n->first.get()) + ")";
  return std::string(n->is_and() ? "AND(" : "OR(") + show(n->first.get()) + "," + show(n->next.get()) + ")";
}

class RetrievalSelection : public RetrievalTest {
 protected:
  std::string where() { return show(top().where.get()); }
};

TEST_F(RetrievalSelection, PhrasesJoinIntoTheWhereTree) {
  const struct {
    const char* sentence;
    bool pick;
    const char* tree;
  } cases[] = {
      {"LIST CUST WITH CITY = \"Oslo\"", false, "OR(F,OR(F,2=Oslo))"},
      {"LIST CUST WITH CITY = \"Oslo\" \"Rome\"", false, "OR(F,OR(F,OR(2=Oslo,2=Rome)))"},
      {"LIST CUST WITH CITY = \"Oslo\" WITH NAME = \"Ann\"", false, "AND(OR(F,OR(F,2=Oslo)),OR(F,1=Ann))"},
      {"LIST CUST WITH CITY = \"Oslo\" WITH NAME = \"Ann\"", true, "OR(OR(F,OR(F,2=Oslo)),OR(F,1=Ann))"},
      {"LIST CUST WITH CITY = \"Oslo\" OR WITH NAME = \"Ann\"", false, "OR(OR(F,OR(F,2=Oslo)),OR(F,1=Ann))"},
      {"LIST CUST WITH CITY = \"Oslo\" AND NAME = \"Ann\"", false, "OR(F,AND(OR(F,2=Oslo),1=Ann))"},
      {"LIST CUST WITH NAME", false, "OR(F,OR(F,1#))"},
      {"LIST CUST WITH NOT CITY = \"Oslo\"", false, "OR(F,AND(T,2#Oslo))"},
      {"LIST CUST WITH CITY = \"Oslo\" OR = \"Rome\"", false, "OR(F,OR(OR(F,2=Oslo),2=Rome))"},
      {"LIST CUST WITH EVERY PHONES = \"1\" AND NAME = \"Ann\"", false, "OR(F,AND(OR(F,5=1!),1=Ann))"},
      {"LIST CUST WITH NAME = CITY", false, "OR(F,OR(F,1=@2))"},
      {"LIST CUST WITH BAL ISNULL", false, "OR(F,OR(F,3 IS NULL))"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(parse(c.sentence, "LIST", c.pick), 0) << c.sentence;
    EXPECT_EQ(where(), c.tree) << c.sentence;
  }
}

TEST_F(RetrievalSelection, SaidComparesSoundexCodesOfEveryValue) {
  const std::string smith = soundex("Smith"), jones = soundex("Jones");
  ASSERT_EQ(parse("LIST CUST WITH NAME SAID \"Smith\" \"Jones\""), 0);
  EXPECT_EQ(where(), "OR(F,OR(F,OR(1 SAID " + smith + ",1 SAID " + jones + ")))");
  ASSERT_EQ(parse("LIST CUST WITH NAME SAID \"Smith\" OR SAID \"Jones\""), 0);
  EXPECT_EQ(where(), "OR(F,OR(OR(F,1 SAID " + smith + "),1 SAID " + jones + "))");
  // A further value after OR, without its own operator, is a SOUNDEX code too.
  ASSERT_EQ(parse("LIST CUST WITH NAME SAID \"Smith\" OR \"Jones\""), 0);
  EXPECT_EQ(where(), "OR(F,OR(OR(F,1 SAID " + smith + "),1 SAID " + jones + "))");
}

TEST_F(RetrievalSelection, ComparisonWithoutFieldComparesTheCurrentField) {
  // "AND < CITY" compares BAL with CITY; "AND NOT CITY" asks that CITY be empty.
  // (BAL's conversion MD2 stores 1 as 100.)
  ASSERT_EQ(parse("LIST CUST WITH BAL > \"1\" AND < CITY"), 0);
  EXPECT_EQ(where(), "OR(F,AND(OR(F,3>100),3<@2))");
  ASSERT_EQ(parse("LIST CUST WITH BAL > \"1\" AND NOT CITY"), 0);
  EXPECT_EQ(where(), "OR(F,AND(OR(F,3>100),2=))");
}

TEST_F(RetrievalSelection, ComparisonWithoutFieldNeedsTheIdItem) {
  ASSERT_EQ(parse("LIST CUST WITH = \"7\""), 0);
  EXPECT_EQ(where(), "OR(F,OR(F,0=7))");
  // Without the @ID item: warning 20200, and the key is compared all the same.
  host_.dictionary.erase("@ID");
  ASSERT_EQ(parse("LIST CUST WITH = \"7\""), 0);
  EXPECT_EQ(where(), "OR(F,OR(F,0=7))");
}

TEST_F(RetrievalSelection, SecondFieldQualifiersHaveTheirOwnList) {
  ASSERT_EQ(parse("LIST CUST WITH NAME CONV \"MCU\" = CITY CONV \"MCL\" FMT \"5L\""), 0);
  const query_node& leaf = *top().where->next->next;
  ASSERT_TRUE(leaf.first);
  EXPECT_EQ(leaf.conversion, "MCU");
  EXPECT_EQ(leaf.first->conversion, std::string("MCL"));
  // Every qualifier of the second field is held against the second field: PHONES is multivalued.
  EXPECT_EQ(parse("LIST CUST WITH NAME = PHONES MULTIVALUED FMT \"5L\""), 0);
}

TEST_F(RetrievalSelection, NotWithPickPrecedenceNegatesThePhraseAsWritten) {
  // AND binds tighter: NOT (a OR (b AND c)) is NOT a AND (NOT b OR NOT c).
  ASSERT_EQ(parse("LIST CUST WITH NOT NAME = \"A\" OR CITY = \"B\" AND BAL = \"1\"", "LIST", true), 0);
  EXPECT_EQ(where(), "OR(F,AND(AND(T,1#A),OR(3#100,2#B)))");
  // Without the switch the phrase reads from left to right: NOT ((a OR b) AND c).
  ASSERT_EQ(parse("LIST CUST WITH NOT NAME = \"A\" OR CITY = \"B\" AND BAL = \"1\""), 0);
  EXPECT_EQ(where(), "OR(F,OR(AND(AND(T,1#A),2#B),3#100))");
}

TEST_F(RetrievalSelection, WhenPhrasesGoToTheirAssociation) {
  ASSERT_EQ(parse("LIST CUST PHONES WHEN PHONES = \"1\""), 0);
  EXPECT_FALSE(top().when_slot);
  ASSERT_EQ(top().restrictions.size(), 1u);
  EXPECT_TRUE(top().restrictions[0].condition);
  EXPECT_ANY_THROW(parse("LIST CUST WHEN NAME = \"1\""));  // 20178: single-valued
}

}  // namespace
}  // namespace kestrune::testing
