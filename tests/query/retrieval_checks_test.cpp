// The grouping, ordering, UNION, select-list and FOR UPDATE checks over blocks that retrieval
// sentences built.

#include <gtest/gtest.h>

#include "query/parse/names/association_members.h"
#include "query/parse/retrieval_actions.h"
#include "query/parse/statement_checks.h"
#include "query/retrieval_fixture.h"

namespace kestrune::testing {
namespace {

class StatementChecks : public RetrievalTest {
 protected:
  field_ref field(const std::string& name) {
    field_ref ref;
    ref.name = name;
    ref.record = host_.dictionary.at(name);
    ref.scope = &table();
    ref.resolved_block = &top();
    return ref;
  }
  // An output column that is a set function over `ref`.
  void add_sum(const field_ref& ref) {
    auto shown = std::make_unique<column_spec>();
    shown->column = qcol_make(statement_, &ref, nullptr, {}, column_kind::field, 0);
    shown->column->set_function = query_token::sum;
    top().output_columns.push_back(std::move(shown));
  }
};

TEST_F(StatementChecks, GroupedColumnsMustBeSingleValuedAndCoverTheOutput) {
  ASSERT_EQ(parse("LIST CUST NAME"), 0);
  EXPECT_FALSE(group_by_add_column(statement_, top(), field("PHONES")));  // 950017
  top().group_by.clear();
  ASSERT_TRUE(group_by_add_column(statement_, top(), field("NAME")));
  top().grouping |= 1;
  EXPECT_FALSE(group_check_select_list(top()));  // @ID is not grouped: 950019
  top().output_columns.erase(top().output_columns.begin());
  EXPECT_TRUE(group_check_select_list(top()));
  add_sum(field("BAL"));
  EXPECT_TRUE(group_check_select_list(top()));
  EXPECT_TRUE(select_check_set_functions(top()));
}

TEST_F(StatementChecks, SetFunctionsBesidePlainColumnsNeedGrouping) {
  ASSERT_EQ(parse("LIST CUST"), 0);
  top().output_columns.clear();
  add_sum(field("BAL"));
  EXPECT_TRUE(select_check_set_functions(top()));
  EXPECT_TRUE(top().set_functions);  // one row
  ASSERT_EQ(parse("LIST CUST NAME"), 0);
  add_sum(field("BAL"));
  EXPECT_FALSE(select_check_set_functions(top()));  // 950028
}

TEST_F(StatementChecks, OrderOfAGroupedQueryNeedsOutputColumns) {
  ASSERT_EQ(parse("SORT CUST NAME BY NAME", "SORT"), 0);
  EXPECT_TRUE(order_by_check_columns(top()));
  ASSERT_EQ(parse("SORT CUST NAME BY CITY", "SORT"), 0);
  EXPECT_FALSE(order_by_check_columns(top()));  // 950019
}

TEST_F(StatementChecks, SelectListsTakeSingleValuedPlainColumns) {
  ASSERT_EQ(parse("LIST CUST"), 0);
  const field_ref phones = field("PHONES"), name = field("NAME");
  EXPECT_FALSE(slist_column_check(*qcol_make(statement_, &phones, nullptr, {}, column_kind::field, 0)));
  EXPECT_TRUE(slist_column_check(*qcol_make(statement_, &name, nullptr, {}, column_kind::field, 0)));
  add_sum(name);
  EXPECT_FALSE(query_for_update_check(statement_, nullptr, false));  // 950255
}

TEST_F(StatementChecks, AssociationMembersComeFromTheDictionary) {
  ASSERT_EQ(parse("LIST CUST"), 0);
  EXPECT_EQ(assoc_member_phrase(statement_, host_, table(), "TEL"), rec("PH^PHONES KINDS"));
  EXPECT_EQ(assoc_member_phrase(statement_, host_, table(), "PHONES"), rec("PH^PHONES KINDS"));
  EXPECT_EQ(assoc_member_phrase(statement_, host_, table(), "NAME"), "");  // 950218
  EXPECT_EQ(assoc_member_phrase(statement_, host_, table(), "NONE"), "");  // 950220
  std::vector<column_binding*> members;
  ASSERT_TRUE(assoc_member_bindings(statement_, host_, table(), "TEL", rec("PH^PHONES KINDS @DC9"), members));
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0]->field_number(), 9);  // a field by number: multivalued, right-justified
  EXPECT_EQ(members[0]->desc.justification, 'R');
  EXPECT_EQ(members[2]->field_number(), 5);
  members.clear();
  EXPECT_FALSE(assoc_member_bindings(statement_, host_, table(), "TEL", rec("PH^PHONES NOPE"), members));
}

TEST_F(StatementChecks, AnAssociationByFieldNumberIsItsShownMembers) {
  host_.dictionary["QTY"] = rec("A^7^Qty^C;8^M");      // controls field 8: association @DC7
  host_.dictionary["PRICE"] = rec("A^8^Price^D;7^M");  // depends on field 7
  ASSERT_EQ(parse("LIST CUST QTY PRICE NAME"), 0);
  EXPECT_EQ(assoc_member_phrase(statement_, host_, table(), "@DC7"), rec("PH^QTY PRICE"));
  EXPECT_EQ(assoc_member_phrase(statement_, host_, table(), "@DC3"), rec("PH^@DC3"));  // nothing shown has it
}

TEST(StatementTextSlice, CutsTheMemberFromItsFrom) {
  const struct {
    const char* echo;
    std::size_t from;
    const char* word;
    const char* slice;
  } cases[] = {
      {"FROM T SELECT A UNION", 0, "UNION", "FROM T SELECT A;"},
      {"(FROM T SELECT A ) ", 1, ")", "FROM T SELECT A ;"},
      {"x FROM T SELECT A ;", 2, ";", "FROM T SELECT A ;"},
  };
  for (const auto& c : cases) EXPECT_EQ(stmt_text_slice(c.echo, c.from, c.word), c.slice) << c.echo;
}

}  // namespace
}  // namespace kestrune::testing
