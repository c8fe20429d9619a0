// The row engine over small files: selection in three-valued logic, joins, outer joins,
// grouping, DISTINCT, subqueries and sorted output.

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "base/messages/fatal.h"
#include "base/messages/layer.h"
#include "base/msg.h"
#include "base/process/settings.h"
#include "base/text/strings.h"
#include "exec/plan/plan_step.h"
#include "exec/rows/run/predicate.h"
#include "exec/rows/run/run_state.h"
#include "exec/rows/run/union_rows.h"
#include "file/header.h"
#include "file/header_io.h"
#include "file/open/records.h"
#include "os/fault.h"
#include "query/model/cursor_hooks.h"
#include "record/select/select.h"
#include "rows_fixture.h"

namespace kestrune::testing {
namespace {

const std::string null(1, '\x80');

class Rows : public RowsTest {
 public:
  void SetUp() override {
    RowsTest::SetUp();
    // CUST: name, city, age.   ORD: customer, quantity, items (multivalued).
    make_file("CUST", {{"1", voc({"Ann", "Oslo", "30"})},
                       {"2", voc({"Bob", "Rome", "45"})},
                       {"3", voc({"Cy", "Oslo", null})},
                       {"4", voc({"Dee", "", "22"})},
                       {"5", voc({"Eve", "", "30"})}});
    make_file("ORD", {{"10", voc({"1", "2",
                                  "A\xFD"
                                  "B"})},
                      {"11", voc({"1", "5", "C"})},
                      {"12", voc({"2", "1", "A"})},
                      {"13", voc({"9", "4", "B"})},
                      {"14", voc({null, "3", ""})},
                      {"15", voc({"1", null, ""})}});
  }

  // SELECT @ID FROM CUST WHERE ... with the tree `where` makes; the ids in key order.
  template <class F>
  std::vector<std::string> customers(F where) {
    query_block* top = start(true);
    cust_ = table("CUST");
    output(top, field(cust_, "@ID", 0));
    top->where = where(*this);
    EXPECT_GE(run(), 0);
    std::vector<std::string> ids = sink_.rows;
    sink_.rows.clear();
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  ColumnPtr age() { return field(cust_, "AGE", 3, "5R"); }
  ColumnPtr city() { return field(cust_, "CITY", 2); }

  table_ref* cust_ = nullptr;
};

using Ids = std::vector<std::string>;

TEST_F(Rows, WhereDecidesEachRowInThreeValuedLogic) {
  const struct {
    const char* query;
    QueryNodePtr (*where)(Rows&);
    Ids ids;
  } cases[] = {
      {"AGE > 25",
       [](Rows& t) { return t.leaf(t.age(), pred_op::greater, t.literal("25")); },
       {"1", "2", "5"}},
      {"NOT AGE > 25: the null age stays unknown",
       [](Rows& t) { return negated(t.leaf(t.age(), pred_op::greater, t.literal("25"))); },
       {"4"}},
      {"AGE > 25 OR AGE IS NULL",
       [](Rows& t) {
         return both(t.leaf(t.age(), pred_op::greater, t.literal("25")), query_token::or_,
                     t.leaf(t.age(), pred_op::is_null, t.null_literal()));
       },
       {"1", "2", "3", "5"}},
      {"NOT (CITY = 'Oslo' AND AGE < 40): unknown AND true is unknown",
       [](Rows& t) {
         return negated(both(t.leaf(t.city(), pred_op::equal, t.literal("Oslo", 'L')), query_token::and_,
                             t.leaf(t.age(), pred_op::less, t.literal("40"))));
       },
       {"2", "4", "5"}},
      {"AGE BETWEEN 22 AND 30",
       [](Rows& t) { return t.leaf(t.age(), pred_op::between, t.literal("22"), t.literal("30")); },
       {"1", "4", "5"}},
      {"CITY = '' holds for empty cities",
       [](Rows& t) { return t.leaf(t.city(), pred_op::equal, t.literal("", 'L')); },
       {"4", "5"}},
  };
  for (const auto& c : cases) EXPECT_EQ(customers(c.where), c.ids) << c.query;
}

TEST_F(Rows, AMultivaluedFieldHoldsWhenAnyValueDoes) {
  query_block* top = start(true);
  table_ref* ord = table("ORD");
  output(top, field(ord, "@ID", 0));
  top->where = leaf(field(ord, "ITEMS", 3, "5L", "M"), pred_op::equal, literal("B", 'L'));
  EXPECT_EQ(run(), 2);
  std::sort(sink_.rows.begin(), sink_.rows.end());
  EXPECT_EQ(sink_.rows, (Ids{"10", "13"}));
}

TEST_F(Rows, RetrievalSelectionComparesTheFieldWithItsValue) {
  query_block* top = start(false);
  cust_ = table("CUST");
  output(top, field(cust_, "@ID", 0));
  field_ref ref;
  ref.name = "CITY";
  ref.record = voc({"D", "2", "", "CITY", "10L", "S"});
  ref.scope = cust_;
  ref.resolved_block = top;
  (void)field(cust_, "CITY", 2);
  top->where = with_pred_leaf(statement_, ref, pred_op::equal, "Oslo", nullptr, {});
  ASSERT_TRUE(top->where);
  EXPECT_EQ(run(), 2);
  std::sort(sink_.rows.begin(), sink_.rows.end());
  EXPECT_EQ(sink_.rows, (Ids{"1", "3"}));
}

TEST_F(Rows, AJoinPairsEveryOuterRowWithTheInnerRowsThatMatch) {
  query_block* top = start(true);
  cust_ = table("CUST");
  table_ref* ord = table("ORD");
  output(top, field(cust_, "NAME", 1));
  output(top, field(ord, "@ID", 0));
  top->where = leaf(field(ord, "CUST", 1), pred_op::equal, field(cust_, "@ID", 0));
  run();
  std::sort(sink_.rows.begin(), sink_.rows.end());
  EXPECT_EQ(sink_.rows, (Ids{"Ann|10", "Ann|11", "Ann|15", "Bob|12"}))
      << "the order whose customer is null matches nobody";
}

TEST_F(Rows, AnOuterJoinGivesTheNullRowWhereNothingMatches) {
  query_block* top = start(true);
  cust_ = table("CUST");
  table_ref* ord = table("ORD");
  output(top, field(cust_, "NAME", 1));
  output(top, field(ord, "@ID", 0));
  ord->on_condition = leaf(field(ord, "CUST", 1), pred_op::equal, field(cust_, "@ID", 0));
  plan_in_written_order(*top);
  plan_step_of(*top, ord)->outer_inner = true;
  run();
  std::sort(sink_.rows.begin(), sink_.rows.end());
  EXPECT_EQ(sink_.rows, (Ids{"Ann|10", "Ann|11", "Ann|15", "Bob|12", "Cy|~", "Dee|~", "Eve|~"}));
}

TEST_F(Rows, ARowThatCannotBeReadFailsTheStatementWithTheFileLayersMessage) {
  // SELECT @ID FROM CUST '1' '2' '3', the record of 2 unreadable, then one the character set
  // cannot map: neither is a row that is not there.
  for (const int unreadable : {read_status::unreadable, read_status::unmappable_record}) {
    SCOPED_TRACE(unreadable);
    sink_.rows.clear();
    query_block* top = start(true);
    cust_ = table("CUST");
    output(top, field(cust_, "@ID", 0));
    for (const char* id : {"1", "2", "3"}) cust_->explicit_ids.push_back(literal(id, 'L'));
    static int given = 0;
    given = unreadable;
    cust_->reader = [](table_ref& t, STR key, std::string& record) {
      if (key == "2") {
        if (given == read_status::unreadable) warning(msg::back_link_broken, t.display_name);
        return given;
      }
      int status = 0;
      record = DBread(*t.open_file, key, status);
      return status;
    };
    last_message = 0;
    const std::optional<int> unwound = run_in_layer(LayerKind::query, [&] { (void)run(); });
    ASSERT_TRUE(unwound) << "the statement went on without the row";
    EXPECT_EQ(*unwound, given == read_status::unreadable ? msg::back_link_broken.number
                                                         : msg::change_row_unreadable.number);
    EXPECT_EQ(std::count(sink_.rows.begin(), sink_.rows.end(), "3"), 0);
  }
}

// The same through the file layer, the Nth file call failing: a read by id that fails is never
// a row that is not there, so the statement lists every row or fails.
TEST_F(Rows, AFailingFileCallUnderAReadByIdNeverDropsTheRow) {
  int failed = 0;
  for (std::int64_t nth = 1; nth < 200; ++nth) {
    SCOPED_TRACE(nth);
    sink_.rows.clear();
    query_block* top = start(true);
    cust_ = table("CUST");
    output(top, field(cust_, "@ID", 0));
    for (const char* id : {"1", "2", "3"}) cust_->explicit_ids.push_back(literal(id, 'L'));
    std::int64_t result = 0;
    const std::int64_t before = os::file_calls();
    os::arm_fault(nth, os::FaultAction::fail, EIO);
    const std::optional<int> unwound = run_in_layer(LayerKind::query, [&] { result = run(); });
    const bool reached = os::file_calls() - before >= nth;
    os::disarm_fault();
    if (!reached) break;
    const bool whole = sink_.rows == (Ids{"1", "2", "3"});
    EXPECT_TRUE(unwound || result < 0 || whole) << ::testing::PrintToString(sink_.rows);
    if (unwound || result < 0) ++failed;
  }
  EXPECT_GT(failed, 0);
}

class Grouping : public Rows {
 protected:
  // SELECT CITY, COUNT(*), SUM(AGE) FROM CUST GROUP BY CITY
  query_block* grouped() {
    query_block* top = start(true);
    cust_ = table("CUST");
    ColumnPtr c = city();
    top->group_by.push_back(c->binding);
    top->grouping = 1;
    output(top, c);
    count_ = set_function(query_token::count_star, nullptr);
    output(top, count_);
    output(top, set_function(query_token::sum, age()));
    return top;
  }
  ColumnPtr count_;
};

TEST_F(Grouping, EmptyKeysAreOneGroupAndNullsAreLeftOutOfSums) {
  grouped();
  EXPECT_EQ(run(), 3);
  EXPECT_EQ(sink_.rows, (Ids{"|2|52", "Oslo|2|30", "Rome|1|45"}));
}

TEST_F(Grouping, RunningSumsPastAnyWordSizeStartAfreshInEachGroup) {
  // AMT: group, amount. Sums beyond 32 bits, a negative amount, and an amount that is not a
  // number, which counts as 0. The averages of a column without decimals are whole, rounded half
  // away from zero.
  make_file("AMT", {{"1", voc({"a", "4000000000"})},
                    {"2", voc({"a", "5000000000"})},
                    {"3", voc({"a", "-1"})},
                    {"4", voc({"b", "6"})},
                    {"5", voc({"b", "2"})},
                    {"6", voc({"c", "7"})},
                    {"7", voc({"c", "x"})}});
  query_block* top = start(true);
  table_ref* amt = table("AMT");
  ColumnPtr group = field(amt, "G", 1);
  top->group_by.push_back(group->binding);
  top->grouping = 1;
  output(top, group);
  output(top, set_function(query_token::sum, field(amt, "AMOUNT", 2, "12R")));
  output(top, set_function(query_token::ave, field(amt, "AMOUNT", 2, "12R")));
  EXPECT_EQ(run(), 3);
  EXPECT_EQ(sink_.rows, (Ids{"a|8999999999|3000000000", "b|8|4", "c|7|4"}));
}

TEST_F(Grouping, ARunningSumWithAFractionKeepsItUnderADecimalComma) {
  make_file("AMT", {{"1", voc({"a", "1,25"})}, {"2", voc({"a", "1,25"})}, {"3", voc({"a", "1,25"})}});
  settings().decimal_point = ',';
  query_block* top = start(true);
  table_ref* amt = table("AMT");
  ColumnPtr group = field(amt, "G", 1);
  top->group_by.push_back(group->binding);
  top->grouping = 1;
  output(top, group);
  ColumnPtr amount = field(amt, "AMOUNT", 2, "12R");
  amount->is_float = true;
  output(top, set_function(query_token::sum, amount));
  run();
  settings().decimal_point = '.';
  EXPECT_EQ(sink_.rows, (Ids{"a|3,75"}));
}

TEST_F(Grouping, HavingDropsAGroupAndTheNextStartsAfresh) {
  query_block* top = grouped();
  top->having = leaf(count_, pred_op::greater, literal("1"));
  run();
  EXPECT_EQ(sink_.rows, (Ids{"|2|52", "Oslo|2|30"}));
}

TEST_F(Grouping, SetFunctionsWithoutGroupsGiveOneRowAlsoOverNoRows) {
  query_block* top = start(true);
  cust_ = table("CUST");
  top->set_functions = true;
  output(top, set_function(query_token::count_star, nullptr));
  output(top, set_function(query_token::sum, age()));
  top->where = leaf(age(), pred_op::greater, literal("100"));
  run();
  EXPECT_EQ(sink_.rows, (Ids{"0|~"}));
}

TEST_F(Grouping, DistinctDeliversEachRowOnce) {
  query_block* top = start(true);
  cust_ = table("CUST");
  top->distinct = true;
  output(top, city());
  run();
  std::sort(sink_.rows.begin(), sink_.rows.end());
  EXPECT_EQ(sink_.rows, (Ids{"", "Oslo", "Rome"}));
}

TEST_F(Grouping, DistinctNumbersAreEqualByValueToTheLastDigit) {
  make_file("N", {{"1", voc({"1"})},
                  {"2", voc({"1.0"})},
                  {"3", voc({"-0"})},
                  {"4", voc({"0"})},
                  {"5", voc({"12345678901234567"})},
                  {"6", voc({"12345678901234568"})},
                  {"7", voc({"-2.50"})},
                  {"8", voc({"-2.5"})},
                  {"9", voc({".5"})},
                  {"10", voc({"00.50"})},
                  {"11", voc({"-0.0"})}});
  query_block* top = start(true);
  table_ref* n = table("N");
  top->distinct = true;
  ColumnPtr value = field(n, "V", 1, "20R");
  value->is_number = true;
  output(top, value);
  EXPECT_EQ(run(), 6);
}

class Subqueries : public Rows {
 protected:
  // A subquery over ORD giving `column` (CUST, 1, or QTY, 2).
  query_block* orders(query_block* top, int location, const char* name) {
    query_block* sub = subquery(top);
    ord_ = table("ORD");
    output(sub, field(ord_, name, location, location == 2 ? "5R" : "10L"));
    statement_.building = top;
    return sub;
  }
  ColumnPtr sub_column(query_block* sub) {
    return qcol_make(statement_, nullptr, sub, {}, column_kind::subquery, 0);
  }
  QueryNodePtr in_leaf(ColumnPtr left, query_block* sub) {
    auto n = std::make_shared<query_node>();
    n->op = pred_op::in_subquery;
    n->binding = left->binding;
    n->left_col = std::move(left);
    n->right_col = sub_column(sub);
    sub->subquery_type = 505;
    return n;
  }
  // Correlates `sub` with the outer customer: ORD.CUST = CUST.@ID.
  void correlate(query_block* sub) {
    statement_.building = sub;
    field_ref outer;
    outer.name = "@ID";
    outer.record = voc({"D", "0", "", "@ID", "10L", "S"});
    outer.scope = cust_;
    outer.resolved_block = statement_.top();
    outer.resolved_outer = true;
    ColumnPtr id = qcol_make(statement_, &outer, nullptr, {}, column_kind::field, 0);
    sub->where = leaf(field(ord_, "CUST", 1), pred_op::equal, id);
    sub->correlated = true;
    statement_.building = statement_.top();
  }
  std::vector<std::string> run_ids() {
    run();
    std::vector<std::string> ids = sink_.rows;
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  query_block* customers_top() {
    query_block* top = start(true);
    cust_ = table("CUST");
    output(top, field(cust_, "@ID", 0));
    return top;
  }
  table_ref* ord_ = nullptr;
};

TEST_F(Subqueries, InRunsOnceAndANullAmongTheValuesMakesNotInUnknown) {
  query_block* top = customers_top();
  query_block* sub = orders(top, 1, "CUST");
  top->where = in_leaf(field(cust_, "@ID", 0), sub);
  EXPECT_EQ(run_ids(), (Ids{"1", "2"}));
  EXPECT_TRUE(top->stmt->options & stmt_option::subquery_run_ahead);

  sink_.rows.clear();
  top = customers_top();
  sub = orders(top, 1, "CUST");
  top->where = negated(in_leaf(field(cust_, "@ID", 0), sub));
  EXPECT_EQ(run_ids(), Ids{}) << "order 14 has a null customer";
}

TEST_F(Subqueries, InTakesEachValueOfAMultivaluedColumn) {
  // @ID IN (SELECT V FROM MV): one record of MV holds X and Y, the other Z.
  make_file("MV", {{"1", voc({"X\xFDY"})}, {"2", voc({"Z"})}});
  make_file("W", {{"W", voc({""})}, {"X", voc({""})}, {"Y", voc({""})}, {"Z", voc({""})}});
  query_block* top = start(true);
  cust_ = table("W");
  output(top, field(cust_, "@ID", 0));
  query_block* sub = subquery(top);
  output(sub, field(table("MV"), "V", 1, "5L", "M"));
  statement_.building = top;
  top->where = in_leaf(field(cust_, "@ID", 0), sub);
  EXPECT_EQ(run_ids(), (Ids{"X", "Y", "Z"}));
}

TEST(InSubqueryValues, AnEmptySetHoldsNothingEvenForANullValue) {
  const std::string null(sql_null_text());
  ValueTree empty;
  ValueTree one;
  one.insert("A");
  ValueTree with_null;
  with_null.insert("A");
  with_null.null_seen = true;
  const struct {
    const ValueTree* values;
    std::string left;
    Truth expected;
  } cases[] = {
      {&empty, null, Truth::false_},   {&empty, "A", Truth::false_}, {&one, null, Truth::unknown},
      {&one, "A", Truth::true_},       {&one, "B", Truth::false_},   {&with_null, "B", Truth::unknown},
      {&with_null, "A", Truth::true_},
  };
  for (const auto& c : cases)
    EXPECT_EQ(in_subquery_compare(*c.values, c.left, false), c.expected)
        << c.left << " in " << c.values->size();
}

TEST_F(Subqueries, ExistsIsDecidedForEachOuterRow) {
  for (const bool negate : {false, true}) {
    sink_.rows.clear();
    query_block* top = customers_top();
    query_block* sub = orders(top, 1, "CUST");
    correlate(sub);
    sub->subquery_type = query_token::exists;
    auto exists = std::make_shared<query_node>();
    exists->op = pred_op::exists;
    exists->left_col = sub_column(sub);
    top->where = negate ? negated(exists) : exists;
    EXPECT_EQ(run_ids(), negate ? (Ids{"3", "4", "5"}) : (Ids{"1", "2"}));
  }
}

TEST_F(Subqueries, AnUnknownComparisonInACorrelatedAllStaysUnknown) {
  // AGE > ALL (SELECT QTY FROM ORD WHERE ORD.CUST = CUST.@ID): order 15 gives customer 1 a
  // null quantity, so for customer 1 the answer is unknown, and NOT of it is unknown too.
  for (const bool negate : {false, true}) {
    sink_.rows.clear();
    query_block* top = customers_top();
    query_block* sub = orders(top, 2, "QTY");
    correlate(sub);
    sub->subquery_type = static_cast<std::int16_t>(pred_op::greater);
    sub->quantifier = query_token::all;
    QueryNodePtr all = leaf(age(), pred_op::greater, sub_column(sub));
    ASSERT_TRUE(all);
    top->where = negate ? negated(all) : all;
    EXPECT_EQ(run_ids(), negate ? Ids{} : (Ids{"2", "3", "4", "5"}));
  }
}

TEST_F(Subqueries, NotEqualAnyKeepsTheFirstValueThatIsNotNull) {
  // @ID <> ANY (SELECT CUST FROM ORD '14' '10' ...): order 14's customer is null, order 10's 1,
  // order 12's 2. Two different values make it true for every customer; one value leaves the
  // customer who has it unknown.
  const auto differ = [&](std::vector<const char*> ids) {
    sink_.rows.clear();
    query_block* top = customers_top();
    query_block* sub = orders(top, 1, "CUST");
    for (const char* id : ids) ord_->explicit_ids.push_back(literal(id, 'L'));
    sub->subquery_type = static_cast<std::int16_t>(pred_op::not_equal);
    sub->quantifier = query_token::any;
    top->where = leaf(field(cust_, "@ID", 0), pred_op::not_equal, sub_column(sub));
    return run_ids();
  };
  EXPECT_EQ(differ({"14", "10", "12"}), (Ids{"1", "2", "3", "4", "5"}));
  EXPECT_EQ(differ({"14", "10"}), (Ids{"2", "3", "4", "5"}));
  EXPECT_EQ(differ({"10", "14"}), (Ids{"2", "3", "4", "5"}));
}

TEST_F(Subqueries, GreaterThanAnyAfterANullStillComparesWithTheValues) {
  // AGE > ANY (SELECT QTY FROM ORD '15' '13'): order 15's quantity is null, order 13's is 4.
  query_block* top = customers_top();
  query_block* sub = orders(top, 2, "QTY");
  for (const char* id : {"15", "13"}) ord_->explicit_ids.push_back(literal(id, 'L'));
  sub->subquery_type = static_cast<std::int16_t>(pred_op::greater);
  sub->quantifier = query_token::any;
  top->where = leaf(age(), pred_op::greater, sub_column(sub));
  EXPECT_EQ(run_ids(), (Ids{"1", "2", "4", "5"})) << "customer 3's age is null";
}

TEST_F(Subqueries, ADistinctSubqueryTakesEqualNumbersForOneValue) {
  // AGE > (SELECT DISTINCT V FROM FIVE): 5 and 5.0 are one value.
  make_file("FIVE", {{"a", voc({"5"})}, {"b", voc({"5.0"})}});
  query_block* top = customers_top();
  query_block* sub = subquery(top);
  ColumnPtr v = field(table("FIVE"), "V", 1, "5R");
  v->is_number = true;
  output(sub, v);
  sub->distinct = true;
  statement_.building = top;
  sub->subquery_type = static_cast<std::int16_t>(pred_op::greater);
  top->where = leaf(age(), pred_op::greater, sub_column(sub));
  EXPECT_EQ(run_ids(), (Ids{"1", "2", "4", "5"}));
}

TEST_F(Subqueries, ASubqueryInAnOnConditionIsDecidedForEachRow) {
  // SELECT CUST.@ID, ORD.@ID FROM CUST, ORD with ORD's ON condition
  // EXISTS (SELECT * FROM CUST C2 WHERE C2.@ID = ORD.CUST): the orders of customers on file.
  query_block* top = customers_top();
  table_ref* ord = table("ORD");
  output(top, field(ord, "@ID", 0));
  query_block* sub = subquery(top);
  table_ref* again = table("CUST");
  output(sub, field(again, "@ID", 0));
  field_ref outer;
  outer.name = "CUST";
  outer.record = voc({"D", "1", "", "CUST", "10L", "S"});
  outer.scope = ord;
  outer.resolved_block = top;
  outer.resolved_outer = true;
  ColumnPtr customer = qcol_make(statement_, &outer, nullptr, {}, column_kind::field, 0);
  sub->where = leaf(field(again, "@ID", 0), pred_op::equal, customer);
  sub->correlated = true;
  sub->subquery_type = query_token::exists;
  statement_.building = top;
  auto exists = std::make_shared<query_node>();
  exists->op = pred_op::exists;
  exists->left_col = sub_column(sub);
  ord->on_condition = exists;
  plan_in_written_order(*top);
  const std::vector<std::string> rows = run_ids();
  EXPECT_EQ(rows.size(), 20u) << "four orders of customers on file, for each of five customers";
  EXPECT_EQ(std::count(rows.begin(), rows.end(), "1|13"), 0);
  EXPECT_EQ(std::count(rows.begin(), rows.end(), "1|12"), 1);
}

TEST_F(Subqueries, AGroupedSubqueryStartsItsGroupsAfreshForEachOuterRow) {
  // AGE = ANY (SELECT SUM(AMT) FROM G WHERE G.OWNER = CUST.@ID GROUP BY GRP), the rows of G in
  // group order. Customer 1's groups are a (30) and b (45): a decides, before b is summed up.
  // Customer 2 (age 45) has only a (5), so b's 45 must not come back for it.
  make_file("G",
            {{"g1", voc({"1", "a", "30"})}, {"g2", voc({"1", "b", "45"})}, {"g3", voc({"2", "a", "5"})}});
  query_block* top = customers_top();
  for (const char* id : {"1", "2"}) cust_->explicit_ids.push_back(literal(id, 'L'));
  query_block* sub = subquery(top);
  table_ref* g = table("G");
  for (const char* id : {"g1", "g2", "g3"}) g->explicit_ids.push_back(literal(id, 'L'));
  ColumnPtr group = field(g, "GRP", 2);
  sub->group_by.push_back(group->binding);
  sub->grouping = 1 | group_flag::in_order;
  output(sub, set_function(query_token::sum, field(g, "AMT", 3, "5R")));
  field_ref outer;
  outer.name = "@ID";
  outer.record = voc({"D", "0", "", "@ID", "10L", "S"});
  outer.scope = cust_;
  outer.resolved_block = top;
  outer.resolved_outer = true;
  ColumnPtr id = qcol_make(statement_, &outer, nullptr, {}, column_kind::field, 0);
  sub->where = leaf(field(g, "OWNER", 1), pred_op::equal, id);
  sub->correlated = true;
  sub->subquery_type = static_cast<std::int16_t>(pred_op::equal);
  sub->quantifier = query_token::any;
  statement_.building = top;
  top->where = leaf(age(), pred_op::equal, sub_column(sub));
  EXPECT_EQ(run_ids(), Ids{"1"});
}

TEST_F(Subqueries, AScalarSubqueryWithTwoRowsFailsTheStatement) {
  query_block* top = customers_top();
  query_block* sub = orders(top, 1, "CUST");
  top->where = leaf(field(cust_, "@ID", 0), pred_op::equal, sub_column(sub));
  EXPECT_EQ(run(), -1);
  EXPECT_TRUE(sink_.rows.empty());
}

TEST_F(Subqueries, ALockAbortInACorrelatedSubqueryFailsTheStatement) {
  query_block* top = customers_top();
  query_block* sub = orders(top, 1, "CUST");
  correlate(sub);
  sub->subquery_type = query_token::exists;
  ord_->explicit_ids.push_back(literal("10", 'L'));
  ord_->reader = [](table_ref&, STR, std::string&) { return read_status::latch; };
  auto exists = std::make_shared<query_node>();
  exists->op = pred_op::exists;
  exists->left_col = sub_column(sub);
  top->where = negated(exists);
  EXPECT_EQ(run(), -1) << "a subquery cut short is no answer";
  EXPECT_TRUE(sink_.rows.empty());
}

TEST_F(Subqueries, ExistsOverGroupsOrAnAggregateIsDecidedByItsFirstRow) {
  // EXISTS (SELECT COUNT(*) FROM ORD), EXISTS (SELECT CUST FROM ORD GROUP BY CUST), and the
  // second correlated with the customer: a group row decides the predicate as a plain row does.
  const auto exists_over = [&](bool grouped, bool correlated) {
    sink_.rows.clear();
    query_block* top = customers_top();
    query_block* sub = subquery(top);
    ord_ = table("ORD");
    if (grouped) {
      ColumnPtr c = field(ord_, "CUST", 1);
      sub->group_by.push_back(c->binding);
      sub->grouping = 1;
      output(sub, c);
    } else {
      sub->set_functions = true;
      output(sub, set_function(query_token::count_star, nullptr));
    }
    statement_.building = top;
    if (correlated) correlate(sub);
    sub->subquery_type = query_token::exists;
    auto exists = std::make_shared<query_node>();
    exists->op = pred_op::exists;
    exists->left_col = sub_column(sub);
    top->where = exists;
    return run_ids();
  };
  EXPECT_EQ(exists_over(false, false), (Ids{"1", "2", "3", "4", "5"}));
  EXPECT_EQ(exists_over(true, false), (Ids{"1", "2", "3", "4", "5"}));
  EXPECT_EQ(exists_over(true, true), (Ids{"1", "2"}));
  EXPECT_EQ(exists_over(false, true), (Ids{"1", "2", "3", "4", "5"})) << "COUNT(*) gives a row over no rows";
}

TEST_F(Subqueries, ASelectListIsReadAgainForEachOuterRow) {
  // Orders 10 and 12 (of customers 1 and 2) in list 1, read by a correlated EXISTS and by the
  // inner step of a join: every outer row sees the whole list.
  const auto orders_list = [] {
    SELLIST& list = Select[1];
    SELclose(list);
    (void)SELmake(list, 0);
    SELappend(list, "10");
    SELappend(list, "12");
    (void)SELactivate(list);
  };
  orders_list();
  query_block* top = customers_top();
  query_block* sub = orders(top, 1, "CUST");
  ord_->input_list = &Select[1];
  correlate(sub);
  sub->subquery_type = query_token::exists;
  auto exists = std::make_shared<query_node>();
  exists->op = pred_op::exists;
  exists->left_col = sub_column(sub);
  top->where = exists;
  EXPECT_EQ(run_ids(), (Ids{"1", "2"}));

  orders_list();
  sink_.rows.clear();
  top = customers_top();
  table_ref* ord = table("ORD");
  ord->input_list = &Select[1];
  output(top, field(ord, "@ID", 0));
  top->where = leaf(field(ord, "CUST", 1), pred_op::equal, field(cust_, "@ID", 0));
  plan_in_written_order(*top);
  ASSERT_EQ(plan_step_of(*top, ord)->letter, access::select_list);
  EXPECT_EQ(run_ids(), (Ids{"1|10", "2|12"}));
  SELclose(Select[1]);
}

TEST_F(Rows, SortedOutputKeepsValuesThatHoldLineFeeds) {
  make_file("PEOPLE", {{"1", voc({"Al"})}, {"2", voc({"Zed\nX"})}, {"3", voc({"Bob"})}});
  query_block* top = start(true);
  table_ref* people = table("PEOPLE");
  ColumnPtr name = field(people, "NAME", 1);
  top->stmt->options |= stmt_option::sorted;
  top->sort_keys.push_back({.binding = name->binding, .name = "NAME", .descending = true});
  output(top, name);
  run();
  EXPECT_EQ(sink_.rows, (Ids{"Zed\nX", "Bob", "Al"}));
}

TEST_F(Rows, AnIntegerComparesWithADecimalUnrounded) {
  // N is an integer, D a decimal of scale 2 stored as 240 (2.40).
  make_file("NUMS", {{"1", voc({"2", "240"})}, {"2", voc({"3", "240"})}});
  const struct {
    pred_op op;
    bool integer_left;
    Ids ids;
  } cases[] = {{pred_op::equal, true, {}},       {pred_op::less, true, {"1"}},
               {pred_op::greater, true, {"2"}},  {pred_op::equal, false, {}},
               {pred_op::greater, false, {"1"}}, {pred_op::less_equal, false, {"2"}}};
  for (const auto& c : cases) {
    sink_.rows.clear();
    query_block* top = start(true);
    table_ref* nums = table("NUMS");
    output(top, field(nums, "@ID", 0));
    ColumnPtr whole = field(nums, "N", 1, "5R");
    ColumnPtr decimal = field(nums, "D", 2, "10R", "S", "MD2");
    top->where = c.integer_left ? leaf(whole, c.op, decimal) : leaf(decimal, c.op, whole);
    run();
    std::sort(sink_.rows.begin(), sink_.rows.end());
    EXPECT_EQ(sink_.rows, c.ids) << static_cast<int>(c.op) << " integer left " << c.integer_left;
  }
}

TEST_F(Rows, UnionKeepsDistinctRowsInByteOrderAndUnionAllKeepsThemAll) {
  make_file("PEOPLE", {{"1", voc({"Oslo"})}, {"2", voc({"Zed\nX"})}});
  // SELECT CITY FROM CUST UNION [ALL] SELECT NAME FROM PEOPLE
  const auto members = [&](QueryStatement& cities, QueryStatement& names) {
    cur_ = &cities;
    query_block* a = start(true);
    output(a, field(table("CUST"), "CITY", 2));
    cur_ = &names;
    query_block* b = start(true);
    output(b, field(table("PEOPLE"), "NAME", 1));
    cur_ = &statement_;
  };
  for (const bool all : {false, true}) {
    QueryStatement cities, names;
    members(cities, names);
    UnionNode tree;
    tree.all = all;
    tree.left = std::make_unique<UnionNode>();
    tree.left->member = &cities;
    tree.right = std::make_unique<UnionNode>();
    tree.right->member = &names;
    query_block* top = start(true);
    statement_of(*top).sink = &sink_;
    sink_.rows.clear();
    EXPECT_EQ(union_rows_output(*top, tree), 0);
    if (all) {
      std::sort(sink_.rows.begin(), sink_.rows.end());
      EXPECT_EQ(sink_.rows, (Ids{"", "", "Oslo", "Oslo", "Oslo", "Rome", "Zed\nX"}));
    } else {
      EXPECT_EQ(sink_.rows, (Ids{"", "Oslo", "Rome", "Zed\nX"})) << "a line feed in a value stays in its row";
    }
    query_block_free(cities);
    query_block_free(names);
  }
}

// A source cursor whose rows are given, then ended by `last` (-1 the end, else a failure).
class GivenRows : public SqlCursorHooks {
 public:
  GivenRows(std::vector<std::string> rows, int last) : rows_(std::move(rows)), last_(last) {}
  SQCURSOR* cursor_new(int&) override { return nullptr; }
  void cursor_free(SQCURSOR*) override {}
  void union_member(SQCURSOR&, std::string, std::unique_ptr<QueryStatement>) override {}
  std::unique_ptr<QueryStatement> union_member_take(SQCURSOR&) override { return nullptr; }
  QueryStatement* union_member_statement(SQCURSOR&) override { return nullptr; }
  void union_node(SQCURSOR&, SQCURSOR*, SQCURSOR*, bool) override {}
  SQCURSOR* union_leftmost(SQCURSOR& tree) override { return &tree; }
  std::shared_ptr<SQCURSOR> union_tree_hold(SQCURSOR*) override { return nullptr; }
  int union_tree_prepare(SQCURSOR&) override { return 0; }
  int cursor_execute(SQCURSOR&) override { return 0; }
  int cursor_fetch(SQCURSOR&, std::string& row) override {
    if (++fetches > 100) return -1;  // a loop that never ends is stopped here
    if (next_ < rows_.size()) return row = rows_[next_++], 0;
    return last_;
  }
  void cursor_close(SQCURSOR&) override { ++closes; }
  int fetches = 0, closes = 0;

 private:
  std::vector<std::string> rows_;
  std::size_t next_ = 0;
  int last_;
};

TEST_F(Rows, ASourceCursorThatFailsEndsTheRowsWithItsError) {
  const struct { int last, expected; } cases[] = {{-1, 0}, {930154, 930154}, {950251, 950251}, {-2, -1}};
  SqlCursorHooks* const plugged = cursor_hooks();
  for (const auto& c : cases) {
    GivenRows source({"a", "b"}, c.last);
    set_sql_cursor_hooks(&source);
    sink_.rows.clear();
    query_block* top = start(true);
    top->union_tree = std::shared_ptr<SQCURSOR>(reinterpret_cast<SQCURSOR*>(&source), [](SQCURSOR*) {});
    statement_of(*top).sink = &sink_;
    EXPECT_EQ(qengine(*top), c.expected) << c.last;
    EXPECT_EQ(sink_.rows, (Ids{"a", "b"})) << c.last;
    EXPECT_EQ(source.fetches, 3) << c.last;
    EXPECT_EQ(source.closes, 1) << c.last;
    top->union_tree.reset();
    set_sql_cursor_hooks(plugged);
  }
}

TEST_F(Grouping, CountStarCountsTheFileOnlyWithoutGroupsOrRestrictions) {
  query_block* top = start(true);
  cust_ = table("CUST");
  output(top, set_function(query_token::count_star, nullptr));
  top->set_functions = true;
  run();
  EXPECT_EQ(sink_.rows, (Ids{"5"}));

  sink_.rows.clear();
  top = start(true);
  cust_ = table("CUST");
  output(top, set_function(query_token::count_star, nullptr));
  top->set_functions = true;
  cust_->restriction = leaf(age(), pred_op::greater, literal("25"));
  run();
  EXPECT_EQ(sink_.rows, (Ids{"3"})) << "the restriction counts";

  sink_.rows.clear();
  top = start(true);
  cust_ = table("CUST");
  ColumnPtr c = city();
  top->group_by.push_back(c->binding);
  top->grouping = 1;
  output(top, set_function(query_token::count_star, nullptr));
  run();
  EXPECT_EQ(sink_.rows, (Ids{"2", "2", "1"})) << "one count a group";
}

TEST_F(Rows, ACountLeavesTheRecordCountInTheFileHeader) {
  FDESC& file = *files_.at("CUST");
  const auto header = [&](int field) { return read_header_field(file, file.handle, field).value_or(-1); };
  // An SQL count keeps nothing for a file that was never counted.
  query_block* top = start(true, query_stmt_kind::list);
  cust_ = table("CUST");
  output(top, set_function(query_token::count_star, nullptr));
  run();
  EXPECT_EQ(sink_.rows, (Ids{"5"}));
  EXPECT_EQ(header(header_field::sql_flags) & 0x20, 0);
  // Item-stamp bits and the changed mark stay as they were.
  ASSERT_TRUE(write_header_field(file, file.handle, header_field::sql_flags, 0x18));
  const std::int64_t before = std::time(nullptr);
  start(false, query_stmt_kind::count);
  cust_ = table("CUST");
  EXPECT_EQ(run(), 5);
  EXPECT_EQ(header(header_field::sql_value), 5);
  EXPECT_EQ(header(header_field::sql_flags), 0x38);
  EXPECT_GE(header(header_field::sql_time), before);
  EXPECT_LE(header(header_field::sql_time), std::time(nullptr));
  // Once counted, an SQL count keeps its count too.
  ASSERT_TRUE(write_header_field(file, file.handle, header_field::sql_value, 0));
  sink_.rows.clear();
  top = start(true, query_stmt_kind::list);
  cust_ = table("CUST");
  output(top, set_function(query_token::count_star, nullptr));
  run();
  EXPECT_EQ(sink_.rows, (Ids{"5"}));
  EXPECT_EQ(header(header_field::sql_value), 5);
}

TEST_F(Rows, RetrievalCountAndSelectTakeTheFastPathOnlyWithoutSelection) {
  query_block* top = start(false, query_stmt_kind::count);
  cust_ = table("CUST");
  EXPECT_EQ(run(), 5);
  top = start(false, query_stmt_kind::count);
  cust_ = table("CUST");
  top->first_limit = 2;
  EXPECT_EQ(run(), 2) << "FIRST runs the row loop";

  SELLIST list;
  ASSERT_EQ(SELinit(list), 0);
  ASSERT_EQ(SELmake(list, list_kind::memory), 0);
  top = start(false, query_stmt_kind::sselect);
  cust_ = table("CUST");
  ColumnPtr id = field(cust_, "@ID", 0);
  top->sort_keys.push_back({.binding = id->binding, .name = "@ID", .descending = true});
  statement_of(*top).output_list = &list;
  EXPECT_EQ(run(), 5);
  ASSERT_EQ(SELactivate(list), 0);
  std::string ids, next;
  while (readnext(list, next) == 0) ids += next;
  EXPECT_EQ(ids, "54321");
}

TEST_F(Rows, AMergeJoinMatchesNoNullsAndKeepsLineFeedsInValues) {
  make_file("A", {{"a1", voc({"x"})}, {"a2", voc({null})}, {"a3", voc({"y\nz"})}, {"a4", voc({"w"})}});
  make_file("B", {{"b1", voc({"x"})}, {"b2", voc({null})}, {"b3", voc({"x"})}, {"b4", voc({"y\nz"})}});
  query_block* top = start(true);
  table_ref* a = table("A");
  table_ref* b = table("B");
  output(top, field(a, "@ID", 0));
  output(top, field(b, "@ID", 0));
  ColumnPtr av = field(a, "V", 1), bv = field(b, "V", 1);
  // The merge step alone joins: the planner takes the join predicate out of WHERE.
  plan_in_written_order(*top);
  plan_step* probed = plan_step_of(*top, b);
  probed->letter = access::merge_probed;
  probed->merge_column = bv;
  probed->primary_merge = av;
  run();
  std::sort(sink_.rows.begin(), sink_.rows.end());
  EXPECT_EQ(sink_.rows, (Ids{"a1|b1", "a1|b3", "a3|b4"}));
}

TEST_F(Rows, ExplicitIdsNotOnFileAreLeftToReport) {
  query_block* top = start(false);
  cust_ = table("CUST");
  output(top, field(cust_, "NAME", 1));
  for (const char* id : {"2", "99", "1"}) cust_->explicit_ids.push_back(literal(id, 'L'));
  EXPECT_EQ(run(), 2);
  EXPECT_EQ(sink_.rows, (Ids{"Bob", "Ann"})) << "in the order given";
  ASSERT_EQ(cust_->explicit_ids.size(), 1u);
  EXPECT_EQ(cust_->explicit_ids.front()->text, "99");
}

TEST_F(Rows, ATableReadByItsKeysAloneHasARowForEachIdWithItsPartsAsFields) {
  query_block* top = start(true);
  table_ref* keys = table("CUST");
  keys->access_method = access::key_only;
  const std::string parts =
      "A\xFB"
      "B";
  for (const std::string& id : {parts, std::string("99")}) keys->explicit_ids.push_back(literal(id, 'L'));
  output(top, field(keys, "@ID", 0));
  output(top, field(keys, "F1", 1));
  output(top, field(keys, "F2", 2));
  EXPECT_EQ(run(), 2);
  EXPECT_EQ(sink_.rows, (Ids{parts + "|A|B", "99|99|"})) << "no file is read: 99 is not in CUST";
}

TEST_F(Rows, ACursorOverExplicitIdsOrAListReadsThemAgainWhenRewound) {
  int cursor = 0;  // stands for the statement cursor the call layer attaches
  query_block* top = start(true);
  cust_ = table("CUST");
  output(top, field(cust_, "@ID", 0));
  for (const char* id : {"2", "1"}) cust_->explicit_ids.push_back(literal(id, 'L'));
  top->sql_statement = reinterpret_cast<SQCURSOR*>(&cursor);
  statement_of(*top).statement = &statement_;
  statement_of(*top).sink = &sink_;
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(cursor_qengine(*top, 0), 0);
    EXPECT_EQ(cursor_qengine(*top, 0), 0);
    EXPECT_EQ(cursor_qengine(*top, 0), -1);
    EXPECT_EQ(cursor_qengine(*top, cursor_rewind), 0);
  }
  EXPECT_EQ(sink_.rows, (Ids{"2", "1", "2", "1"}));

  // The same over a select list.
  SELLIST& list = Select[3];
  SELclose(list);
  (void)SELmake(list, 0);
  for (const char* id : {"2", "1"}) SELappend(list, id);
  (void)SELactivate(list);
  sink_.rows.clear();
  top = start(true);
  cust_ = table("CUST");
  output(top, field(cust_, "@ID", 0));
  cust_->input_list = &list;
  top->sql_statement = reinterpret_cast<SQCURSOR*>(&cursor);
  statement_of(*top).statement = &statement_;
  statement_of(*top).sink = &sink_;
  for (int pass = 0; pass < 2; ++pass) {
    while (cursor_qengine(*top, 0) == 0) {
    }
    EXPECT_EQ(cursor_qengine(*top, cursor_rewind), 0);
  }
  EXPECT_EQ(sink_.rows, (Ids{"2", "1", "2", "1"}));
  SELclose(list);
}

TEST_F(Rows, IdsOfTheSelectListNotOnFileAreLeftToReportUpToAMarker) {
  const auto listed = [&](int missing) {
    SELLIST& list = Select[2];
    SELclose(list);
    (void)SELmake(list, 0);
    SELappend(list, "1");
    for (int n = 0; n < missing; ++n) SELappend(list, "x" + std::to_string(n));
    SELappend(list, "2");
    (void)SELactivate(list);
    sink_.rows.clear();
    query_block* top = start(false);
    cust_ = table("CUST");
    cust_->input_list = &list;
    output(top, field(cust_, "NAME", 1));
    EXPECT_EQ(run(), 2);
    EXPECT_EQ(sink_.rows, (Ids{"Ann", "Bob"}));
    return cust_;
  };
  table_ref* few = listed(2);
  ASSERT_EQ(few->explicit_ids.size(), 2u);
  EXPECT_EQ(few->explicit_ids[1]->text, "x1");
  table_ref* many = listed(350);
  ASSERT_EQ(many->explicit_ids.size(), 302u);
  EXPECT_EQ(many->explicit_ids[300]->text, "x300");
  EXPECT_EQ(many->explicit_ids.back()->text, "49 more records");
}

TEST_F(Grouping, ARewoundCursorGivesItsRowsAgainWithItsLimitAndDistinct) {
  int cursor = 0;  // stands for the statement cursor the call layer attaches
  query_block* top = start(true);
  cust_ = table("CUST");
  output(top, city());
  top->distinct = true;
  top->first_limit = 2;
  top->sql_statement = reinterpret_cast<SQCURSOR*>(&cursor);
  statement_of(*top).statement = &statement_;
  statement_of(*top).sink = &sink_;
  for (int pass = 1; pass <= 2; ++pass) {
    sink_.rows.clear();
    while (cursor_qengine(*top, 0) == 0) {
    }
    EXPECT_EQ(sink_.rows.size(), 2u) << "pass " << pass;
    EXPECT_EQ(cursor_qengine(*top, cursor_rewind), 0);
  }
}

TEST_F(Grouping, ACursorOverRowsInGroupOrderGivesTheLastGroupToo) {
  int cursor = 0;  // stands for the statement cursor the call layer attaches
  query_block* top = start(true);
  cust_ = table("CUST");
  for (const char* id : {"1", "3", "2"}) cust_->explicit_ids.push_back(literal(id, 'L'));
  ColumnPtr c = city();
  top->group_by.push_back(c->binding);
  top->grouping = 1 | group_flag::in_order;  // the ids come in CITY order
  output(top, c);
  output(top, set_function(query_token::count_star, nullptr));
  top->sql_statement = reinterpret_cast<SQCURSOR*>(&cursor);
  statement_of(*top).statement = &statement_;
  statement_of(*top).sink = &sink_;
  while (cursor_qengine(*top, 0) == 0) {
  }
  EXPECT_EQ(sink_.rows, (Ids{"Oslo|2", "Rome|1"}));
}

TEST_F(Grouping, ACursorTakesOneRowACallAndGroupRowsAtTheEnd) {
  int cursor = 0;  // stands for the statement cursor the call layer attaches
  const auto attach = [&](query_block* top) {
    top->sql_statement = reinterpret_cast<SQCURSOR*>(&cursor);
    statement_of(*top).statement = &statement_;
    statement_of(*top).sink = &sink_;
  };
  query_block* top = start(true);
  cust_ = table("CUST");
  output(top, field(cust_, "@ID", 0));
  top->where = leaf(age(), pred_op::greater, literal("25"));
  attach(top);
  for (std::size_t call = 1; call <= 3; ++call) {
    EXPECT_EQ(cursor_qengine(*top, 0), 0);
    EXPECT_EQ(sink_.rows.size(), call);
  }
  EXPECT_EQ(cursor_qengine(*top, 0), -1);
  EXPECT_EQ(cursor_qengine(*top, 0), -1) << "the end stays the end";
  EXPECT_EQ(cursor_qengine(*top, cursor_rewind), 0);
  EXPECT_EQ(cursor_qengine(*top, 0), 0) << "a rewound cursor starts again";

  sink_.rows.clear();
  top = grouped();
  attach(top);
  EXPECT_EQ(cursor_qengine(*top, 0), 0);
  EXPECT_EQ(sink_.rows, (Ids{"|2|52", "Oslo|2|30", "Rome|1|45"}));
  EXPECT_EQ(cursor_qengine(*top, 0), -1);
}

TEST_F(Rows, SampledRowsAreEveryNthOfThoseThatQualify) {
  query_block* top = start(false);
  cust_ = table("CUST");
  output(top, field(cust_, "@ID", 0));
  top->sample_interval = 2;
  EXPECT_EQ(run(), 2);
  top = start(true);
  cust_ = table("CUST");
  output(top, field(cust_, "@ID", 0));
  top->sample_interval = 2;
  top->where = leaf(age(), pred_op::greater, literal("25"));
  EXPECT_EQ(run(), 1) << "of the three that qualify";
}

TEST_F(Rows, AVeryLongOrChainIsDecidedWithoutDeepRecursion) {
  // AGE = 0 OR AGE = 1 OR ... joined from left to right as the grammar does.
  query_block* top = start(true);
  cust_ = table("CUST");
  output(top, field(cust_, "@ID", 0));
  ColumnPtr a = age();
  QueryNodePtr tree = leaf(a, pred_op::equal, literal("0"));
  for (int n = 1; n < 20000; ++n)
    tree = both(tree, query_token::or_, leaf(a, pred_op::equal, literal(std::to_string(n))));
  top->where = tree;
  run();
  std::sort(sink_.rows.begin(), sink_.rows.end());
  EXPECT_EQ(sink_.rows, (Ids{"1", "2", "4", "5"}));
}

}  // namespace
}  // namespace kestrune::testing
