#include <gtest/gtest.h>

#include "base/messages/fatal.h"
#include "model_fixture.h"
#include "query/model/condition.h"

namespace kestrune {
namespace {

QueryNodePtr leaf(pred_op op, column_binding* binding = nullptr, ClauseKind clause = ClauseKind::with) {
  auto n = std::make_shared<query_node>();
  n->op = op;
  n->binding = binding;
  n->clause = clause;
  return n;
}
QueryNodePtr node(QueryNodePtr a, std::int16_t connective, QueryNodePtr b,
                  ClauseKind clause = ClauseKind::with) {
  return qtree_node_new(std::move(a), connective, std::move(b), clause);
}

TEST(ConditionTrees, ConstantsFoldAwayAndTheFalseNodeSurvives) {
  EXPECT_TRUE(is_true(nullptr));
  const QueryNodePtr x = leaf(pred_op::equal);
  EXPECT_EQ(qtree_fold_constants(node(nullptr, query_token::or_, x)), x) << "OR over FALSE drops FALSE";
  const QueryNodePtr true_leaf = leaf(pred_op::true_);
  EXPECT_EQ(qtree_fold_constants(node(true_leaf, query_token::or_, x)), nullptr) << "OR(TRUE, x) is TRUE";
  EXPECT_EQ(qtree_fold_constants(node(false_node(), query_token::and_, x)), false_node());
  EXPECT_EQ(qtree_fold_constants(node(true_leaf, query_token::and_, x)), x);
  const QueryNodePtr nested =
      node(node(false_node(), query_token::and_, x), query_token::or_, leaf(pred_op::less));
  EXPECT_EQ(qtree_fold_constants(nested)->op, pred_op::less);
  QueryStatement statement;
  QueryNodePtr f = false_node();
  qtree_free(statement, f);
  EXPECT_EQ(false_node()->op, pred_op::false_);
}

TEST(ConditionTrees, AndBindsTighterThanOrInWith) {
  const QueryNodePtr a = leaf(pred_op::equal), b = leaf(pred_op::less), c = leaf(pred_op::greater);
  // A OR B AND C as the grammar joins it from left to right: AND(OR(A, B), C).
  QueryNodePtr tree = node(node(a, query_token::or_, b), query_token::and_, c);
  qtree_and_precedence(tree);
  ASSERT_TRUE(tree->is_or());
  EXPECT_EQ(tree->first, a);
  ASSERT_TRUE(tree->next->is_and());
  EXPECT_EQ(tree->next->first, c);
  EXPECT_EQ(tree->next->next, b);
  // Clauses of different kinds are not combined.
  QueryNodePtr mixed = node(node(a, query_token::or_, b, ClauseKind::where), query_token::and_, c);
  qtree_and_precedence(mixed);
  EXPECT_TRUE(mixed->is_and());
}

TEST(ConditionTrees, NegationComplementsLeavesAndSwapsConnectives) {
  const struct {
    pred_op op, negated;
  } cases[] = {{pred_op::greater, pred_op::less_equal},  {pred_op::equal, pred_op::not_equal},
               {pred_op::less, pred_op::greater_equal},  {pred_op::not_said, pred_op::said},
               {pred_op::matches, pred_op::not_matches}, {pred_op::is_null, pred_op::is_not_null},
               {pred_op::in_list, pred_op::not_in_list}, {pred_op::between, pred_op::not_between}};
  for (const auto& c : cases) EXPECT_EQ(qtree_negate(leaf(c.op))->op, c.negated) << static_cast<int>(c.op);
  const QueryNodePtr tree = qtree_negate(node(leaf(pred_op::equal), query_token::and_, leaf(pred_op::less)));
  EXPECT_TRUE(tree->is_or());
  EXPECT_EQ(tree->first->op, pred_op::not_equal);
  EXPECT_EQ(tree->next->op, pred_op::greater_equal);
  const QueryNodePtr x = leaf(pred_op::less);
  const QueryNodePtr not_x = std::make_shared<query_node>();
  not_x->connective = query_token::not_;
  not_x->first = x;
  EXPECT_EQ(qtree_negate(not_x), x);
  EXPECT_EQ(x->op, pred_op::less) << "NOT NOT x is x, unchanged";
  const QueryNodePtr inner = qtree_negate(node(not_x, query_token::or_, leaf(pred_op::equal)));
  EXPECT_EQ(inner->first, x);
  EXPECT_EQ(x->op, pred_op::less);
  EXPECT_EQ(qtree_negate(nullptr), false_node());
  EXPECT_EQ(qtree_negate(false_node()), nullptr);
}

TEST(ConditionTrees, TwoBoundsOnOneSingleValuedColumnBecomeOneBetween) {
  column_binding x, y, multi;
  multi.value_mode = 'M';
  const QueryNodePtr low = leaf(pred_op::greater, &x), high = leaf(pred_op::less, &x);
  QueryNodePtr tree = node(high, query_token::and_, low);
  qtree_bounds_to_between(tree);
  ASSERT_TRUE(tree->is_leaf());
  EXPECT_EQ(tree->op, pred_op::bounds);
  EXPECT_EQ(tree->first, low) << "the lower bound first";
  EXPECT_EQ(tree->next, high);

  QueryNodePtr equal = node(leaf(pred_op::equal, &x), query_token::and_, leaf(pred_op::less, &x));
  qtree_bounds_to_between(equal);
  EXPECT_TRUE(equal->is_and()) << "x = 1 AND x < 5 stays";

  QueryNodePtr apart =
      node(node(leaf(pred_op::greater_equal, &x), query_token::and_, leaf(pred_op::equal, &y)),
           query_token::and_, leaf(pred_op::less_equal, &x));
  qtree_bounds_to_between(apart);
  ASSERT_TRUE(apart->is_and());
  EXPECT_EQ(apart->first->op, pred_op::bounds) << "bounds apart in the chain still pair";
  EXPECT_EQ(apart->next->op, pred_op::equal);

  auto multivalued = [&](pred_op op) {
    QueryNodePtr n = leaf(op, &multi);
    n->value_multi = 'M';
    return n;
  };
  QueryNodePtr values = node(multivalued(pred_op::greater), query_token::and_, multivalued(pred_op::less));
  qtree_bounds_to_between(values);
  EXPECT_TRUE(values->is_and()) << "on a multivalued column each bound may hold on another value";

  qtree_between_to_and(tree.get());
  EXPECT_TRUE(tree->is_and());
}

TEST(ConditionTrees, WildcardsBecomePatterns) {
  const struct {
    STR text, pattern;
  } cases[] = {{"ABC", "ABC"},       {"[ABC", "...'ABC'"}, {"ABC]", "'ABC'..."},
               {"[B]", "...'B'..."}, {"A^C", "'A'1X'C'"},  {"[A'B]", "...A'B..."}};
  for (const auto& c : cases) EXPECT_EQ(match_pattern_from_wildcards(c.text), c.pattern) << c.text;
}

TEST(ConditionTrees, AVeryLongOrChainIsReleasedWithoutRecursion) {
  QueryNodePtr tree = leaf(pred_op::equal);
  for (int i = 0; i < 300000; ++i) tree = node(tree, query_token::or_, leaf(pred_op::equal));
  QueryNodePtr folded = qtree_fold_constants(tree);
  qtree_and_precedence(folded);
  tree.reset();
  folded.reset();
  SUCCEED();
}

class Leaves : public testing::ModelTest {};

TEST_F(Leaves, SqlLeavesConvertLiteralsWithTheColumnsConversion) {
  start(true);
  const ColumnPtr since = column(d_item("SINCE", 4, "D", "11R", "S", "", "DATE"));
  const QueryNodePtr l = sql_pred_leaf(statement_, since, literal("1968-01-02", 'D'), nullptr,
                                       static_cast<int>(pred_op::equal), false, nullptr, nullptr);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->value, "2");
  EXPECT_EQ(l->value_multi, 'S');
  EXPECT_TRUE(l->single_pair);
  const ColumnPtr bal = column(d_item("BAL", 3, "MD2", "10R"));
  const QueryNodePtr money = sql_pred_leaf(statement_, bal, literal("12.5"), nullptr,
                                           static_cast<int>(pred_op::greater), false, nullptr, nullptr);
  ASSERT_TRUE(money);
  EXPECT_EQ(money->value, "1250");
  const ColumnPtr name = column(d_item("NAME", 1, "", "12L"));
  EXPECT_FALSE(sql_pred_leaf(statement_, name, literal("5"), nullptr, static_cast<int>(pred_op::equal), false,
                             nullptr, nullptr))
      << "text against a number";
  EXPECT_FALSE(sql_pred_leaf(statement_, bal, literal("x"), nullptr, static_cast<int>(pred_op::matches),
                             false, nullptr, nullptr));
}

TEST_F(Leaves, ReversedLiteralBoundsAreRefused) {
  start(true);
  const ColumnPtr n = column(d_item("QTY", 2, "", "5R"));
  EXPECT_FALSE(sql_pred_leaf(statement_, n, literal("10"), literal("5"), static_cast<int>(pred_op::between),
                             false, nullptr, nullptr));
  EXPECT_TRUE(sql_pred_leaf(statement_, n, literal("5"), literal("10"), static_cast<int>(pred_op::between),
                            false, nullptr, nullptr));
}

TEST_F(Leaves, RetrievalLeavesConvertTheirValueAndMatchWildcardsUnderPickSyntax) {
  const QueryNodePtr money =
      with_pred_leaf(statement_, d_item("BAL", 3, "MD2", "10R"), pred_op::greater, "12.50", nullptr, {});
  EXPECT_EQ(money->value, "1250");
  EXPECT_EQ(money->clause, ClauseKind::with);
  const QueryNodePtr plain =
      with_pred_leaf(statement_, d_item("NAME", 1, "", "12L"), pred_op::equal, "[nn", nullptr, {});
  EXPECT_EQ(plain->op, pred_op::equal);
  statement_.pick_syntax = true;
  const QueryNodePtr pick =
      with_pred_leaf(statement_, d_item("NAME", 1, "", "12L"), pred_op::equal, "[nn", nullptr, {});
  EXPECT_EQ(pick->op, pred_op::matches);
  EXPECT_EQ(pick->value, "...'nn'");
  EXPECT_THROW(
      with_pred_leaf(statement_, d_item("NAME", 1, "", "12L"), pred_op::equal, "Ann", nullptr, {true}),
      FatalUnwind);
}

TEST_F(Leaves, WhenConditionsAreFiledByAssociation) {
  start(true);
  const ColumnPtr phone = column(d_item("PHONES", 5, "", "8L", "M", "TEL"));
  const ColumnPtr kind = column(d_item("KINDS", 6, "", "8L", "M", "TEL"));
  auto shown = std::make_unique<column_spec>();
  shown->binding = phone->binding;
  top_->output_columns.push_back(std::move(shown));
  const QueryNodePtr l = sql_pred_leaf(statement_, phone, text("111"), nullptr,
                                       static_cast<int>(pred_op::equal), false, nullptr, nullptr);
  ASSERT_TRUE(l);
  ASSERT_TRUE(when_clause_assoc(statement_, l, query_token::and_));
  ASSERT_EQ(top_->restrictions.size(), 1u);
  EXPECT_EQ(top_->restrictions[0].name, "CUST_TEL");
  EXPECT_EQ(top_->restrictions[0].condition, l);
  const QueryNodePtr k = sql_pred_leaf(statement_, kind, literal("home"), nullptr,
                                       static_cast<int>(pred_op::equal), false, nullptr, nullptr);
  ASSERT_TRUE(k);
  ASSERT_TRUE(when_clause_assoc(statement_, k, query_token::or_));
  ASSERT_EQ(top_->restrictions.size(), 1u) << "the same association joins its entry";
  EXPECT_TRUE(top_->restrictions[0].condition->is_or());
  EXPECT_EQ(top_->restrictions[0].references.size(), 2u);

  const ColumnPtr name = column(d_item("NAME", 1, "", "12L"));
  const QueryNodePtr single = sql_pred_leaf(statement_, name, literal("Ann"), nullptr,
                                            static_cast<int>(pred_op::equal), false, nullptr, nullptr);
  ASSERT_TRUE(single);
  EXPECT_FALSE(when_clause_assoc(statement_, single, query_token::and_));
  const ColumnPtr other = column(d_item("LINES", 7, "", "8L", "M", "ORD"));
  const QueryNodePtr hidden = sql_pred_leaf(statement_, other, literal("x"), nullptr,
                                            static_cast<int>(pred_op::equal), false, nullptr, nullptr);
  ASSERT_TRUE(hidden);
  EXPECT_FALSE(when_clause_assoc(statement_, hidden, query_token::and_)) << "no column of ORD is shown";
}

TEST_F(Leaves, KeyLayoutAndKeyImage) {
  query_block empty;
  EXPECT_EQ(query_key_layout(empty), std::string("\xFF\xFF\x00\x01\x00\x00\x00\x00", 8));
  EXPECT_EQ(query_key_layout(*top_), std::string("\xFF\xFF\x00\x01\x00\x01\x00\x00\x00\x04"
                                                 "CUST\0\0\0\0",
                                                 18));
  table_->key = "K1";
  table_->value_position = 2;
  const std::string image = qcols_key_image(*top_);
  const std::uint32_t total = 2 + 2 + 2 + 2 + 1;
  std::string expected("\x00\x02\x00\x00\x00\x02K1\x0A", 9);
  expected.append(reinterpret_cast<const char*>(&total), 4);
  EXPECT_EQ(image, expected);
}

}  // namespace
}  // namespace kestrune
